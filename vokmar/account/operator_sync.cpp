#include "vokmar/account/operator_sync.h"

#include "vokmar/operators/service.h"

namespace vokmar::account {

void sync_local_operator(const SessionInfo& identity, OperatorSync mode) {
  const std::string account = identity.zarn_account_id.value_or("");
  if (mode == OperatorSync::create_if_missing &&
      operators::find_operator_by_cloud_identity(account, identity.email))
    return;
  operators::sync_operator_from_cloud(account, identity.email, identity.role);
}

}  // namespace vokmar::account
