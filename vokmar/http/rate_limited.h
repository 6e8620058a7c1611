#pragma once
// The one HTTP answer to a model call refused for a rate limit: 429 with an Italian detail that
// says when to retry, and no Retry-After header.

#include <cstdint>
#include <optional>
#include <type_traits>

#include "vokmar/http/http_error.h"

namespace vokmar::http {

TooManyRequests rate_limited_http(std::optional<std::int64_t> retry_after_seconds);

// For the rate-limit error of the account session (any error carrying `retry_after_seconds`,
// a whole number of seconds or none). Returned, not raised: the caller raises it in place of the
// caught error.
template <class E>
requires requires(const E& e) { std::optional<std::int64_t>(e.retry_after_seconds); }
TooManyRequests rate_limited_http(const E& exc) {
  return rate_limited_http(std::optional<std::int64_t>(exc.retry_after_seconds));
}

}  // namespace vokmar::http
