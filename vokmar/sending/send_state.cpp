/*
 * Keeps the live send runs in a process-wide map by campaign, beside a set of campaigns reserved
 * for a start. Reports move a state's item statuses and counters, and readers get copies or JSON
 * snapshots. Functions that take the mutex pass the work to helpers ending in _locked, which
 * expect it held, since it cannot be locked twice by one thread. A start reserves, registers and
 * then releases, so is_running stays true throughout.
 */
#include "vokmar/sending/send_state.h"

#include <array>
#include <mutex>
#include <set>

#include "vokmar/core/log/log.h"
#include "vokmar/sending/service.h"

namespace vokmar::sending {

namespace json = boost::json;
namespace log = core::log;

namespace {

// The one lock of the registry and of every state's mutable fields.
std::mutex registry_mutex;

// Built on first use; touch the contents only with registry_mutex held.
std::map<std::string, std::shared_ptr<SendRunState>, std::less<>>& runs() {
  static std::map<std::string, std::shared_ptr<SendRunState>, std::less<>> map;
  return map;
}
// Kept apart from the runs because a reservation has no state yet: running_locked looks at both,
// stop at the runs alone.
std::set<std::string, std::less<>>& reservations() {
  static std::set<std::string, std::less<>> set;
  return set;
}

// The reports "suppressed" and REPORT_NOT_APPROVED are not item statuses; apply_report turns them
// into "skipped" before the test.
constexpr std::array<std::string_view, 5> ITEM_STATUSES{"queued", "sending", "sent", "skipped", "failed"};

}  // namespace

bool is_item_status(std::string_view status) noexcept {
  for (auto s : ITEM_STATUSES)
    if (s == status) return true;
  return false;
}

SendRunState::SendRunState(std::string run_id, std::string campaign_id, core::DateTime started_at, std::int64_t total)
    : run_id(std::move(run_id)), campaign_id(std::move(campaign_id)), started_at(started_at), total(total) {}

// The caller holds registry_mutex. The whole entry is replaced, so a call without a message clears
// the earlier one.
void SendRunState::set_item_status_locked(const std::string& prospect_id, const std::string& status,
                                          std::optional<std::string> message) {
  // The current instant in the zone of the start (UTC for every state the launcher builds).
  core::DateTime now = core::utc_datetime(core::now_utc());
  // With a start at offset +60 minutes, 08:00 UTC is stored as clock 09:00 with that offset;
  // without an offset the clock is not shifted.
  now.clock += started_at.offset.value_or(std::chrono::minutes{0});
  now.offset = started_at.offset;
  item_statuses_[prospect_id] = SendItemStatus{status, std::move(message), now};
}

void SendRunState::set_item_status(const std::string& prospect_id, const std::string& status,
                                   std::optional<std::string> message) {
  std::lock_guard lock(registry_mutex);
  set_item_status_locked(prospect_id, status, std::move(message));
}

json::object SendRunState::apply_report(const std::string& prospect_id, const std::string& status,
                                        const std::string& message) {
  // One lock spans the event, the item and the counter, so a reader never sees a report half
  // applied.
  std::lock_guard lock(registry_mutex);
  last_event_ = json::object{{"prospect_id", prospect_id}, {"status", status}, {"message", message}};
  // A suppressed contact and a draft no longer approved read "skipped"; only the first counts.
  const std::string item = status == "suppressed" || status == REPORT_NOT_APPROVED ? "skipped" : status;
  // An unknown status such as "mystery" changes last_event_ but neither an item nor a counter.
  if (is_item_status(item)) set_item_status_locked(prospect_id, item, message);
  // Tests the reported status, not the item: by the item, a suppressed contact would count as a
  // throttle skip.
  if (status == "sent")
    ++sent_;
  else if (status == "skipped")
    ++skipped_throttle_;
  else if (status == "suppressed")
    ++skipped_opted_out_;
  else if (status == "failed")
    ++failed_;
  return progress_stats_locked();
}

void SendRunState::mark_finished() {
  std::lock_guard lock(registry_mutex);
  // The state stays in the map, so its final counters can be read until the campaign's next run
  // replaces it.
  finished_ = true;
}

bool SendRunState::finished() const {
  std::lock_guard lock(registry_mutex);
  return finished_;
}

std::int64_t SendRunState::sent() const {
  std::lock_guard lock(registry_mutex);
  return sent_;
}

std::optional<SendItemStatus> SendRunState::item_status(const std::string& prospect_id) const {
  std::lock_guard lock(registry_mutex);
  const auto it = item_statuses_.find(prospect_id);
  if (it == item_statuses_.end()) return std::nullopt;
  // A copy, since the next report may overwrite the entry once the lock is gone.
  return it->second;
}

std::map<std::string, SendItemStatus> SendRunState::item_statuses() const {
  std::lock_guard lock(registry_mutex);
  return item_statuses_;
}

json::object SendRunState::progress_stats_locked() const {
  // The caller holds the lock. Keys keep this order when serialized, and the tests compare the
  // text.
  return json::object{{"sent", sent_},
                      {"skipped_throttle", skipped_throttle_},
                      {"skipped_opted_out", skipped_opted_out_},
                      {"failed", failed_},
                      {"total", total}};
}

json::object SendRunState::progress_stats() const {
  std::lock_guard lock(registry_mutex);
  return progress_stats_locked();
}

json::object SendRunState::to_status_dict() const {
  // The fields are read directly because finished() and sent() would lock the same mutex again.
  // "last_event" is null until the first report.
  std::lock_guard lock(registry_mutex);
  return json::object{{"run_id", run_id},
                      {"running", !finished_},
                      {"started_at", core::isoformat(core::ensure_utc(started_at))},
                      {"total", total},
                      {"sent", sent_},
                      {"skipped_throttle", skipped_throttle_},
                      {"failed", failed_},
                      {"last_event", last_event_ ? json::value(*last_event_) : json::value(nullptr)}};
}

namespace send_state {

void register_run(std::shared_ptr<SendRunState> state) {
  // The ids are copied first because the state is moved into the map; the log line is written
  // after the lock is released.
  const std::string campaign_id = state->campaign_id;
  const std::string run_id = state->run_id;
  {
    std::lock_guard lock(registry_mutex);
    runs()[campaign_id] = std::move(state);
  }
  log::info("send_state.register", {{"campaign_id", campaign_id}, {"run_id", run_id}});
}

void unregister(const std::string& campaign_id) {
  std::lock_guard lock(registry_mutex);
  // Does nothing for an unknown campaign and leaves a reservation in place.
  runs().erase(campaign_id);
}

std::shared_ptr<SendRunState> get(const std::string& campaign_id) {
  std::lock_guard lock(registry_mutex);
  const auto it = runs().find(campaign_id);
  // Null when the campaign has no state; otherwise the shared pointer keeps the state alive even
  // if a new run replaces it.
  return it == runs().end() ? nullptr : it->second;
}

namespace {
// The caller holds the lock, hence finished_unlocked rather than finished().
bool running_locked(const std::string& campaign_id) {
  if (reservations().contains(campaign_id)) return true;
  const auto it = runs().find(campaign_id);
  return it != runs().end() && !it->second->finished_unlocked();
}
}  // namespace

bool is_running(const std::string& campaign_id) {
  std::lock_guard lock(registry_mutex);
  return running_locked(campaign_id);
}

bool stop(const std::string& campaign_id) {
  std::shared_ptr<SendRunState> state;
  {
    std::lock_guard lock(registry_mutex);
    const auto it = runs().find(campaign_id);
    if (it == runs().end() || it->second->finished_unlocked()) return false;
    // This copy keeps the state alive after the lock is dropped; the event is then set outside it.
    state = it->second;
  }
  state->stop_event->set();
  log::info("send_state.stop_requested", {{"campaign_id", campaign_id}});
  return true;
}

bool reserve(const std::string& campaign_id) {
  std::lock_guard lock(registry_mutex);
  // Test and insertion share one lock, so of two simultaneous starts only one gets true.
  if (running_locked(campaign_id)) return false;
  reservations().insert(campaign_id);
  return true;
}

void release(const std::string& campaign_id) {
  std::lock_guard lock(registry_mutex);
  // Erases whoever holds the reservation, so call it only after reserve returned true, as
  // Reservation does through held_.
  reservations().erase(campaign_id);
}

void reset_for_testing() {
  std::lock_guard lock(registry_mutex);
  runs().clear();
  reservations().clear();
}

}  // namespace send_state
}  // namespace vokmar::sending
