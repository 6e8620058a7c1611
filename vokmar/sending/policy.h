#pragma once
// The send-policy rules that decide whether a contact may still be written to and whether a
// draft is sendable. Everything that decides sendability asks these functions.

#include <array>
#include <optional>
#include <string_view>

#include "vokmar/core/send_policy_words.h"

namespace vokmar::sending {

using core::SEND_STATUS_SENT;

// Review status of a draft that may be sent.
inline constexpr std::string_view REVIEW_STATUS_APPROVED = "approved";

// Participation statuses after which the contact is not written to any more.
inline constexpr std::array<std::string_view, 1> SUPPRESSED_LINK_STATUSES{"opted_out"};

// True when the participation status is a suppression; none and "" are not.
bool is_suppressed(std::optional<std::string_view> status) noexcept;

// False only when a suppressed status would be replaced by one that is not suppressed.
bool may_overwrite_status(std::optional<std::string_view> current_status,
                          std::string_view requested_status) noexcept;

// An approved draft whose contact's participation is not suppressed.
bool is_sendable(std::string_view review_status, std::optional<std::string_view> link_status) noexcept;

}  // namespace vokmar::sending
