#pragma once
// The live state of send runs: per campaign, the state of the run last started. Nothing here is
// stored; a restart forgets every run (their durable records are in sending/runs).
//
// Written on the event loop (the launcher, the progress callback, the end of the run's task, the
// stop route) and read there and on worker threads (the status and queue routes, the dashboard).
// One mutex guards the map and the mutable fields of every state; it is never held across a
// suspension, a database call or any input or output. Readers on other threads take copies.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/json/object.hpp>

#include "vokmar/core/time.h"
#include "vokmar/runtime/run_tasks.h"
#include "vokmar/sending/stop_event.h"

namespace vokmar::sending {

struct SendItemStatus {
  std::string status;  // "queued", "sending", "sent", "skipped" or "failed"
  std::optional<std::string> message;
  std::optional<core::DateTime> updated_at;
};

bool is_item_status(std::string_view status) noexcept;

class SendRunState {
 public:
  SendRunState(std::string run_id, std::string campaign_id, core::DateTime started_at, std::int64_t total);

  const std::string run_id;
  const std::string campaign_id;
  const core::DateTime started_at;
  const std::int64_t total;
  // Set by the stop route, waited on by the send loop; loop thread only.
  const std::shared_ptr<StopEvent> stop_event = std::make_shared<StopEvent>();
  // The run's task, set by the launcher before the registration; loop thread only.
  std::shared_ptr<runtime::RunTask> task;

  // One progress report of the send loop: the last event, the prospect's item status and the
  // counter of the reported status. Returns the counters after it.
  boost::json::object apply_report(const std::string& prospect_id, const std::string& status,
                                   const std::string& message);
  void set_item_status(const std::string& prospect_id, const std::string& status,
                       std::optional<std::string> message = std::nullopt);
  void mark_finished();
  // `finished` read under the registry's lock, which the caller holds.
  bool finished_unlocked() const { return finished_; }

  bool finished() const;
  std::int64_t sent() const;
  std::optional<SendItemStatus> item_status(const std::string& prospect_id) const;
  std::map<std::string, SendItemStatus> item_statuses() const;
  // "sent", "skipped_throttle", "skipped_opted_out", "failed", "total".
  boost::json::object progress_stats() const;
  // "run_id", "running", "started_at", "total", "sent", "skipped_throttle", "failed", "last_event".
  boost::json::object to_status_dict() const;

 private:
  boost::json::object progress_stats_locked() const;
  void set_item_status_locked(const std::string& prospect_id, const std::string& status,
                              std::optional<std::string> message);

  std::int64_t sent_ = 0;
  std::int64_t skipped_throttle_ = 0;
  std::int64_t skipped_opted_out_ = 0;
  std::int64_t failed_ = 0;
  bool finished_ = false;
  std::optional<boost::json::object> last_event_;
  std::map<std::string, SendItemStatus> item_statuses_;
};

namespace send_state {

// Stores the state under its campaign, replacing any earlier one. A reservation of the campaign
// is left to its holder, which drops it after the registration.
void register_run(std::shared_ptr<SendRunState> state);
void unregister(const std::string& campaign_id);
std::shared_ptr<SendRunState> get(const std::string& campaign_id);
// A state is registered and not finished, or a start of the campaign holds its reservation.
bool is_running(const std::string& campaign_id);
// Sets the stop event of an unfinished run; false without one.
bool stop(const std::string& campaign_id);

// A start (or a scheduled fire) holds the campaign between its running test and its
// registration, while its database work runs elsewhere: reserve is the running test and the
// reservation in one step; false when the campaign is running or reserved.
bool reserve(const std::string& campaign_id);
void release(const std::string& campaign_id);

// Holds a reservation until it is registered or dropped.
class Reservation {
 public:
  explicit Reservation(std::string campaign_id) : campaign_id_(std::move(campaign_id)) {
    held_ = reserve(campaign_id_);
  }
  ~Reservation() {
    if (held_) release(campaign_id_);
  }
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  bool held() const { return held_; }

 private:
  std::string campaign_id_;
  bool held_ = false;
};

void reset_for_testing();

}  // namespace send_state
}  // namespace vokmar::sending
