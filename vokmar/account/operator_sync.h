#pragma once
// The one place where the account session meets the local operator records: after a login or a
// refresh the local operator is aligned with the session identity; on an identity read it is
// created when missing.

#include "vokmar/account/session_info.h"

namespace vokmar::account {

enum class OperatorSync {
  align,              // link or create the operator, realign its role and e-mail
  create_if_missing,  // only when no operator matches the identity
};

// May throw (a database conflict, for example); the callers log and go on.
void sync_local_operator(const SessionInfo& identity, OperatorSync mode);

}  // namespace vokmar::account
