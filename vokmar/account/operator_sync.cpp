/*
 * Passes the session identity on to the operators module, with empty text for a missing account
 * id; exceptions go through to the caller.
 */
#include "vokmar/account/operator_sync.h"

#include "vokmar/operators/service.h"

namespace vokmar::account {

bool local_operator_exists(const SessionInfo& identity) {
  return operators::find_operator_by_cloud_identity(identity.zarn_account_id.value_or(""), identity.email)
      .has_value();
}

void sync_local_operator(const SessionInfo& identity) {
  operators::sync_operator_from_cloud(identity.zarn_account_id.value_or(""), identity.email, identity.role);
}

}  // namespace vokmar::account
