/*
 * Builds the HTTP layer's TooManyRequests error, leaving the wording, with or without a wait time,
 * to core.
 */
#include "vokmar/api/ai_errors.h"

#include "vokmar/core/rate_limit_message.h"

namespace vokmar::api {

TooManyRequests rate_limited_http(std::optional<std::int64_t> retry_after_seconds) {
  return TooManyRequests(core::rate_limit_user_message(retry_after_seconds));
}

}  // namespace vokmar::api
