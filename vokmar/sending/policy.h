#pragma once
// The send-policy rules: how a send run is really closed and whether it settles earlier
// interruptions, which send attempts count as mails that left, whether a contact may still be
// written to and whether a draft is sendable. Everything that decides or counts these asks these
// functions; words are compared exactly, letter case included.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vokmar/core/send_policy_words.h"

namespace vokmar::sending {

using core::SEND_STATUS_SENT;

// Review status of a draft that may be sent.
inline constexpr std::string_view REVIEW_STATUS_APPROVED = "approved";

// Participation statuses after which the contact is not written to any more.
inline constexpr std::array<std::string_view, 1> SUPPRESSED_LINK_STATUSES{"opted_out"};

// The status a run is closed with: an "error" that leaves contacts in the queue is an
// interruption; every other request (and an "error" with nothing left) stands unchanged.
std::string resolve_final_status(std::string_view requested_status, std::int64_t residual_queue);

// Whether a run closed with `final_status` settles the campaign's earlier interrupted runs: never
// when it is itself an interruption; otherwise when it sent something or left the queue empty.
bool closes_previous_interruptions(std::string_view final_status, std::int64_t sent,
                                   std::int64_t residual_queue) noexcept;

// Whether a send record with this status is a mail that left (the relay accepted it): "sent" only.
// Counting uses it; matching what comes back to a message does not filter on the status.
bool counts_as_sent(std::string_view status) noexcept;

// True when the participation status is a suppression; none and "" are not.
bool is_suppressed(std::optional<std::string_view> status) noexcept;

// False only when a suppressed status would be replaced by one that is not suppressed.
bool may_overwrite_status(std::optional<std::string_view> current_status,
                          std::string_view requested_status) noexcept;

// An approved draft whose contact's participation is not suppressed.
bool is_sendable(std::string_view review_status, std::optional<std::string_view> link_status) noexcept;

}  // namespace vokmar::sending
