#pragma once
// Where errors meet HTTP: the answer to an exception out of a guard or a handler. An HttpError
// answers with its own status and detail, a body that failed validation with 422. Errors whose
// answer is the same wherever they arise are answered here once, so routes map only what is
// their own: a locked keystore (423), a database that refuses writes or stays locked by another
// unit of work beyond the busy timeout (503). Anything else is a logged 500.

#include <exception>

#include "vokmar/http/request.h"
#include "vokmar/http/response.h"

namespace vokmar::http {

inline constexpr const char* KEYSTORE_LOCKED_DETAIL =
    "Keystore bloccato: effettua il login per sbloccare le credenziali delle mailbox.";
inline constexpr const char* DATABASE_READ_ONLY_DETAIL =
    "Database in sola lettura: impossibile salvare le modifiche.";
inline constexpr const char* DATABASE_BUSY_DETAIL = "Database occupato: riprova tra poco.";

Response error_response(std::exception_ptr error, const RequestContext& ctx);

}  // namespace vokmar::http
