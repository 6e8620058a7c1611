/*
 * Builds the address of the open pixel and stores the opens it brings in. handle_open wraps
 * record_open as a piece for record_result, which runs it in a unit of the tracking writer and
 * calls the logging function after the commit. record_open needs a send record for the id and no
 * recent open of it before it inserts an event.
 */
#include "vokmar/tracking/pixel.h"

#include <chrono>
#include <functional>
#include <optional>
#include <tuple>

#include "vokmar/config/local_server.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/log/line_budget.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/time.h"
#include "vokmar/models/record.h"
#include "vokmar/models/sending.h"
#include "vokmar/tracking/recorder.h"
#include "vokmar/tracking/send_lookup.h"

namespace vokmar::tracking {

namespace log = core::log;

std::string gif_1x1_bytes() { return std::string(reinterpret_cast<const char*>(GIF_1x1.data()), GIF_1x1.size()); }

std::string new_tracking_id() { return models::new_uuid(); }

std::string tracking_base() {
  // Callers append paths that begin with "/", so a base that kept its own would give two in a row.
  std::string base = effective_tracking_base_url(get_settings());
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string pixel_url(const std::string& tracking_id) { return tracking_base() + "/track/open/" + tracking_id + ".gif"; }

OpenOutcome record_open(db::Session& s, const std::string& tracking_id) {
  const std::optional<SentUnder> sent = first_send(s, tracking_id);
  if (!sent) return OpenOutcome::unknown_id;
  // An open at 12:00:40 is a duplicate of one stored at 12:00:10 or later. Duplicates are not
  // stored, so they do not extend the window.
  const core::DateTime cutoff = core::utc_datetime(core::now_utc() - std::chrono::seconds(OPEN_WINDOW_SECONDS));
  if (event_since(s, tracking_id, "open", cutoff)) return OpenOutcome::duplicate;
  models::TrackingEvent e;
  e.tracking_id = tracking_id;
  e.prospect_id = sent->prospect_id;
  e.event_type = "open";
  s.insert(e);
  return OpenOutcome::recorded;
}

boost::asio::awaitable<void> handle_open(std::string tracking_id) {
  // The piece may run twice, so it holds its own copy of the id and leaves the logging to the
  // second function.
  std::function<OpenOutcome(db::Session&)> piece = [tracking_id](db::Session& s) { return record_open(s, tracking_id); };
  // Logged on the worker once the unit has committed.
  std::function<void(const OpenOutcome&)> logged = [tracking_id](const OpenOutcome& outcome) {
    const log::Event ctx{{"tracking_id", log::user_text(tracking_id)}};
    switch (outcome) {
      case OpenOutcome::unknown_id: log::emit_bounded(log::Level::warning, "tracking.open.unknown_id", ctx); break;
      case OpenOutcome::duplicate: log::emit_bounded(log::Level::debug, "tracking.open.dedup", ctx); break;
      case OpenOutcome::recorded: log::info("tracking.open.recorded", ctx); break;
    }
  };
  co_await record_result(std::move(piece), std::move(logged));
}

}  // namespace vokmar::tracking
