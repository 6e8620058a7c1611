#pragma once
// Click links and opt-outs: the two tracking events a recipient causes by following an address
// of a message, both keyed by the message's tracking id.

#include <string>
#include <string_view>

#include "vokmar/db/engine.h"
#include "vokmar/runtime/coro.h"

namespace vokmar::tracking {

// Seconds within which a second click of the same tracking id (any link) is not stored again.
inline constexpr int CLICK_WINDOW_SECONDS = 5;
// Code points of the target a click event keeps.
inline constexpr std::size_t CLICK_METADATA_CHARS = 500;

// The target as a query value: every UTF-8 byte other than ASCII letters, digits, "_", ".", "-"
// and "~" becomes "%" and two upper-case hexadecimal digits.
std::string encode_target(std::string_view target);

// The click address wrapping one link, from the settings current at the call:
// base + "/track/click/" + id + "?url=" + encode_target(target).
std::string click_url(const std::string& tracking_id, std::string_view target_url);

// The target as a Location header value: escapes already in it stay, while bytes that may not
// stand in a header or a URL (control characters, CR and LF included, the space, bytes beyond
// ASCII, a "%" that starts no escape, and `"` `<` `>` `\` `^` `` ` `` `{` `|` `}`) are
// percent-encoded, so no target can end the header or add another.
std::string location_value(std::string_view target);

enum class ClickOutcome { unknown_id, not_a_link, duplicate, recorded };

// The recording of one click in the caller's unit of work: redirected only when the target is a
// whole link of the mail sent under the id (core::mail::is_link_of_sent_mail over the draft's
// `body` and `body_html`), never a part of one or of its text; stored
// (with the target's first CLICK_METADATA_CHARS code points as its metadata) unless a click of the
// id is stored at or after now minus CLICK_WINDOW_SECONDS.
ClickOutcome record_click(db::Session& s, const std::string& tracking_id, const std::string& target_url);

enum class OptoutOutcome { unknown_id, already, recorded };

// The recording of one opt-out in the caller's unit of work: once per tracking id for ever (an
// opt-out the reply poller stored counts too); sets the prospect's participation in the campaign
// of the sent draft to "opted_out" through campaigns::set_status.
OptoutOutcome record_optout(db::Session& s, const std::string& tracking_id);

// Records a click as a piece of the tracking writer and returns the target to redirect to, or the
// empty text when the request must not be redirected. Logs "tracking.click.unknown_id" or
// "tracking.click.recorded" once the unit has committed. A database failure reaches the caller.
boost::asio::awaitable<std::string> handle_click(std::string tracking_id, std::string target_url);

// Records an opt-out as a piece of the tracking writer; logs "tracking.optout.unknown_id" or
// "tracking.optout.recorded" once the unit has committed. A database failure reaches the caller,
// with nothing stored (neither the event nor the status).
boost::asio::awaitable<void> handle_optout(std::string tracking_id);

}  // namespace vokmar::tracking
