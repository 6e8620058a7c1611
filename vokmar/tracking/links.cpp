/*
 * Builds the tracked links of a mail and records what comes back through them: clicks and
 * opt-outs. click_url escapes the real target into a query parameter; handle_click later receives
 * that target and returns it only if the sent draft contains it as a link, otherwise an empty
 * string. Both handlers give record_result a piece of database work and a logging step that
 * depends on its outcome. An opt-out also changes the prospect's campaign status, in the same
 * session as its event.
 */
#include "vokmar/tracking/links.h"

#include <chrono>
#include <functional>
#include <optional>
#include <tuple>

#include "vokmar/campaigns/participation.h"
#include "vokmar/core/log/line_budget.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/mail/sent_links.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/time.h"
#include "vokmar/models/sending.h"
#include "vokmar/tracking/pixel.h"
#include "vokmar/tracking/recorder.h"
#include "vokmar/tracking/send_lookup.h"

namespace vokmar::tracking {

namespace log = core::log;

namespace {

constexpr char HEX[] = "0123456789ABCDEF";

// The byte has to be unsigned: 0xE9 gives the indexes 14 and 9 and so "%E9", while a negative char
// would index outside HEX.
void append_escape(std::string& out, unsigned char c) {
  out += '%';
  out += HEX[c >> 4];
  out += HEX[c & 0x0F];
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-' || c == '~';
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Delimiters such as / ? & and # pass, since they give the URL its structure. The percent sign
// passes here too, because location_value judges it by the two bytes after it.
bool unsafe_in_location(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return true;  // controls, the space, DEL and every byte beyond ASCII
  switch (c) {
    case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}': return true;
    default: return false;
  }
}

}  // namespace

// Escapes "%" and all delimiters, so decoding once gives the exact target and an "&" in it cannot
// end the parameter: "x=1&y" becomes "x%3D1%26y".
std::string encode_target(std::string_view target) {
  std::string out;
  out.reserve(target.size() * 3);
  for (char ch : target) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c))
      out += ch;
    else
      append_escape(out, c);
  }
  return out;
}

std::string click_url(const std::string& tracking_id, std::string_view target_url) {
  return tracking_base() + "/track/click/" + tracking_id + "?url=" + encode_target(target_url);
}

// Keeps escapes that are already valid, so a second run changes nothing: "a b%20c%zz" becomes
// "a%20b%20c%25zz".
std::string location_value(std::string_view target) {
  std::string out;
  out.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    const auto c = static_cast<unsigned char>(target[i]);
    if (c == '%') {
      // Both digits must be there: a "%4" at the very end becomes "%254".
      if (i + 2 < target.size() && is_hex(target[i + 1]) && is_hex(target[i + 2]))
        out += '%';
      else
        append_escape(out, c);
    } else if (unsafe_in_location(c)) {
      append_escape(out, c);
    } else {
      out += target[i];
    }
  }
  return out;
}

ClickOutcome record_click(db::Session& s, const std::string& tracking_id, const std::string& target_url) {
  const std::optional<SentUnder> sent = first_send(s, tracking_id);
  if (!sent) return ClickOutcome::unknown_id;
  const auto bodies =
      s.rows<std::string, std::string>("SELECT body, body_html FROM draft WHERE id = ?", sent->draft_id);
  if (bodies.empty()) return ClickOutcome::not_a_link;
  const auto& [body, body_html] = bodies.front();
  // Comes before the duplicate test, so that `duplicate` also means a confirmed link; handle_click
  // relies on this when it returns the target.
  if (!core::mail::is_link_of_sent_mail(target_url, body, body_html)) return ClickOutcome::not_a_link;
  const core::DateTime cutoff = core::utc_datetime(core::now_utc() - std::chrono::seconds(CLICK_WINDOW_SECONDS));
  // Looks at the message and not at the link: two different links of one mail clicked within the
  // window count as one click.
  if (event_since(s, tracking_id, "click", cutoff)) return ClickOutcome::duplicate;
  models::TrackingEvent e;
  e.tracking_id = tracking_id;
  e.prospect_id = sent->prospect_id;
  e.event_type = "click";
  e.event_metadata = std::string(core::text::head(target_url, CLICK_METADATA_CHARS));
  s.insert(e);
  return ClickOutcome::recorded;
}

OptoutOutcome record_optout(db::Session& s, const std::string& tracking_id) {
  const std::optional<SentUnder> sent = first_send(s, tracking_id);
  if (!sent) return OptoutOutcome::unknown_id;
  // Without a cutoff an earlier opt-out counts however old it is, and a repeat does not touch the
  // campaign status again.
  if (event_since(s, tracking_id, "opt_out", std::nullopt)) return OptoutOutcome::already;
  models::TrackingEvent e;
  e.tracking_id = tracking_id;
  e.prospect_id = sent->prospect_id;
  e.event_type = "opt_out";
  s.insert(e);
  // The campaign of the message is its draft's; none when the draft is gone or had none.
  const auto campaign = s.rows<std::optional<std::string>>("SELECT campaign_id FROM draft WHERE id = ?", sent->draft_id);
  campaigns::set_status(s, campaign.empty() ? std::nullopt : std::get<0>(campaign.front()), sent->prospect_id,
                        "opted_out");
  return OptoutOutcome::recorded;
}

boost::asio::awaitable<std::string> handle_click(std::string tracking_id, std::string target_url) {
  std::function<ClickOutcome(db::Session&)> piece = [tracking_id, target_url](db::Session& s) {
    return record_click(s, tracking_id, target_url);
  };
  // Logged on the worker once the unit has committed.
  std::function<void(const ClickOutcome&)> logged = [tracking_id](const ClickOutcome& outcome) {
    const log::Event ctx{{"tracking_id", log::user_text(tracking_id)}};
    // The id comes from the request, so unknown ones can arrive in large numbers; the bounded call
    // keeps them from flooding the log.
    if (outcome == ClickOutcome::unknown_id) log::emit_bounded(log::Level::warning, "tracking.click.unknown_id", ctx);
    if (outcome == ClickOutcome::recorded) log::info("tracking.click.recorded", ctx);
  };
  const ClickOutcome outcome = co_await record_result(std::move(piece), std::move(logged));
  // A duplicate still returns the target: the second click is not recorded but must reach its
  // page.
  if (outcome == ClickOutcome::unknown_id || outcome == ClickOutcome::not_a_link) co_return std::string();
  co_return target_url;
}

boost::asio::awaitable<void> handle_optout(std::string tracking_id) {
  std::function<OptoutOutcome(db::Session&)> piece = [tracking_id](db::Session& s) {
    return record_optout(s, tracking_id);
  };
  // Logged on the worker once the unit has committed.
  std::function<void(const OptoutOutcome&)> logged = [tracking_id](const OptoutOutcome& outcome) {
    const log::Event ctx{{"tracking_id", log::user_text(tracking_id)}};
    if (outcome == OptoutOutcome::unknown_id) log::emit_bounded(log::Level::warning, "tracking.optout.unknown_id", ctx);
    if (outcome == OptoutOutcome::recorded) log::info("tracking.optout.recorded", ctx);
  };
  // The outcome is dropped, so the caller cannot tell an unknown id from a recorded opt-out.
  co_await record_result(std::move(piece), std::move(logged));
}

}  // namespace vokmar::tracking
