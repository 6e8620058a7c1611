#include "vokmar/sending/policy.h"

#include <algorithm>

namespace vokmar::sending {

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
