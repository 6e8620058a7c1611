/*
 * Wraps the user message for a rate limit, built from the optional wait, in a 429 error that is
 * returned to the caller.
 */
#include "vokmar/http/rate_limited.h"

#include "vokmar/core/llm/rate_limit_message.h"

namespace vokmar::http {

TooManyRequests rate_limited_http(std::optional<std::int64_t> retry_after_seconds) {
  return TooManyRequests(core::llm::rate_limit_user_message(retry_after_seconds));
}

}  // namespace vokmar::http
