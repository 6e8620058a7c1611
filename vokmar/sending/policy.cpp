/*
 * Pure functions over status words and counts: they read no database and keep no state, so callers
 * must pass current values.
 */
#include "vokmar/sending/policy.h"

#include <algorithm>

namespace vokmar::sending {

std::string resolve_final_status(std::string_view requested_status, std::int64_t residual_queue) {
  // An "error" with 220 contacts left becomes an interruption; with 0 or a negative count it stays
  // an error.
  if (requested_status == core::RUN_ERROR && residual_queue > 0) return core::RUN_INTERRUPTED;
  return std::string(requested_status);
}

bool closes_previous_interruptions(std::string_view final_status, std::int64_t sent,
                                   std::int64_t residual_queue) noexcept {
  // Tested before the sent count, or an interrupted run that sent 5 mails would settle earlier
  // interruptions, itself included among the unfinished work.
  if (final_status == core::RUN_INTERRUPTED) return false;
  if (sent > 0) return true;
  return residual_queue == 0;
}

bool counts_as_sent(std::string_view status) noexcept { return status == core::SEND_STATUS_SENT; }

bool is_suppressed(std::optional<std::string_view> status) noexcept {
  if (!status || status->empty()) return false;
  return std::find(SUPPRESSED_LINK_STATUSES.begin(), SUPPRESSED_LINK_STATUSES.end(), *status) !=
         SUPPRESSED_LINK_STATUSES.end();
}

bool may_overwrite_status(std::optional<std::string_view> current_status,
                          std::string_view requested_status) noexcept {
  return !is_suppressed(current_status) || is_suppressed(requested_status);
}

bool is_sendable(std::string_view review_status, std::optional<std::string_view> link_status) noexcept {
  return review_status == REVIEW_STATUS_APPROVED && !is_suppressed(link_status);
}

}  // namespace vokmar::sending
