#pragma once
// The one place where the account session meets the local operator records: after a login or a
// refresh the local operator is aligned with the session identity; on an identity read it is
// created when missing.

#include "vokmar/account/session_info.h"

namespace vokmar::account {

// Whether a local operator matches the identity (its account id or, failing that, its e-mail).
// May throw (a database error); the callers log and go on.
bool local_operator_exists(const SessionInfo& identity);

// Links or creates the operator and realigns its role and e-mail. May throw (a database conflict,
// for example); the callers log and go on.
void sync_local_operator(const SessionInfo& identity);

}  // namespace vokmar::account
