#pragma once
// The search client of the running application: its ports wired to the settings and to the
// account session, and the one process-wide instance. Every other area takes search from here.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "vokmar/core/errors.h"
#include "vokmar/search/serper_client.h"

namespace vokmar::search {

inline constexpr std::string_view SEARCH_RATE_LIMITED_MESSAGE = "Ricerca temporaneamente limitata (troppe richieste).";

// The gateway search cannot go out: the operator is not logged in, or the session expired. Not a
// session error: it carries the session error (when there was one) as its nested cause.
VOKMAR_DECLARE_ERROR(SearchLoginRequiredError, core::Error);

// mock false: the process-wide client, built at the first such call and never replaced (it reads
// the settings and the session at every search). mock true: a new mock client at every call.
std::shared_ptr<SerperClient> get_search(bool mock = false);

// A client with the application's ports and the given network layer and waits (tests, benchmarks).
std::shared_ptr<SerperClient> make_search_client(SerperClientOptions options);

// The personal key and the base URL from the current settings.
SerperSettings serper_settings();

// The session's current access token after a forced verification (an expired token is rotated
// first), read afresh from the token file. Blocking: never on the event loop.
// SearchLoginRequiredError when nobody is logged in or the session cannot be renewed; the
// verification's other failures pass through.
std::string fresh_search_token();

// The account session's RateLimitedError for an exhausted search, with the announced wait.
std::exception_ptr make_rate_limited_error(std::optional<std::int64_t> retry_after);

}  // namespace vokmar::search
