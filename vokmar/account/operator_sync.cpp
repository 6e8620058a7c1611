#include "vokmar/account/operator_sync.h"

namespace vokmar::account {

void sync_local_operator(const SessionInfo&, OperatorSync) {}

}  // namespace vokmar::account
