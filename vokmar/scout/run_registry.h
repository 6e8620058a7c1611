#pragma once
// The scout runs of the whole installation, in memory: at most one active run, a bounded
// first-in-first-out queue behind it, and the last FINISHED_HISTORY_MAX finished runs for late
// readers. A queued run starts by itself, in order, when the active run ends (on_finished, or
// unregister of the active run).
//
// Touched only on the event loop's thread, without a lock; no operation waits. Records are shared:
// the registry, the start, the runner and the task's completion all hold the same record. Nothing
// here reaches the database: a restart forgets every record (the durable rows are reconciled at
// start-up).

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "vokmar/core/errors.h"
#include "vokmar/core/time.h"
#include "vokmar/core/stop_signal.h"
#include "vokmar/runtime/run_tasks.h"

namespace vokmar::scout {

inline constexpr const char* QUEUED_STAGE = "queued";
inline constexpr std::size_t FINISHED_HISTORY_MAX = 20;

// The queue already holds the configured number of waiting runs.
VOKMAR_DECLARE_ERROR(QueueFullError, core::Error);

// The stop request the engine tests: it finishes the companies in progress and starts no new one.
using StopSignal = core::StopSignal;

struct ScoutRunState {
  ScoutRunState(std::string run_id, core::DateTime started_at)
      : run_id(std::move(run_id)), started_at(started_at), created_at(started_at) {}

  std::string run_id;
  core::DateTime started_at;  // the submission, renewed when the run really starts
  std::string stage;          // empty, QUEUED_STAGE, then the engine's stages
  std::int64_t companies_total = 0;
  std::int64_t companies_done = 0;
  std::int64_t contacts_found = 0;
  std::int64_t people_found = 0;
  std::string target_kind = "companies";
  std::optional<std::int64_t> target_count;
  bool finished = false;
  bool deleted = false;  // the operator deleted the run while it was active
  std::string query_text;
  std::string zone;
  std::optional<core::DateTime> created_at;  // the submission; none: started_at stands for it
  std::shared_ptr<StopSignal> stop_event = std::make_shared<StopSignal>();
  // The running task; set when the run starts, kept for the record's life.
  std::shared_ptr<runtime::RunTask> task;
  // The run's body; submit and the start of a queued run require it.
  std::function<boost::asio::awaitable<void>()> launch;

  // The active-run part of the status payload (ten keys).
  boost::json::object to_status_dict() const;
  // One entry of the status payload's "queued" list.
  boost::json::object to_queued_dict(std::int64_t position) const;
};

using StartFailedHandler = std::function<void(const std::string& run_id, const std::string& error)>;

class ScoutRunRegistry {
 public:
  // Runs are started on this executor (the event loop).
  explicit ScoutRunRegistry(boost::asio::any_io_executor loop = {}) : loop_(std::move(loop)) {}
  void set_executor(boost::asio::any_io_executor loop) { loop_ = std::move(loop); }
  const boost::asio::any_io_executor& executor() const { return loop_; }

  void set_start_failed_handler(StartFailedHandler handler) { start_failed_handler_ = std::move(handler); }

  // A run its caller started itself, made active outside the queue; throws when a run is active.
  void register_run(std::shared_ptr<ScoutRunState> state);
  // Forgets the run, queued or not, without history; the end of the active run starts the next.
  void unregister(const std::string& run_id);

  std::shared_ptr<ScoutRunState> get(const std::string& run_id) const;
  bool is_queued(const std::string& run_id) const;
  std::int64_t queue_length() const { return static_cast<std::int64_t>(queue_.size()); }
  std::shared_ptr<ScoutRunState> get_active() const;
  bool is_running() const { return get_active() != nullptr; }

  // Starts the run at once (0) when none is active and none waits, else queues it (its place,
  // from 1). Throws ValueError without `launch`, QueueFullError with `max_queued` runs waiting.
  std::int64_t submit(std::shared_ptr<ScoutRunState> state, std::int64_t max_queued);
  // Marks the run finished and starts the head of the queue; idempotent.
  void on_finished(const std::string& run_id);
  // Takes a queued run out of the queue and the registry (no history); false when not queued.
  bool dequeue(const std::string& run_id);
  // Sets the stop event of the active run; false for a queued, finished or unknown run.
  bool stop(const std::string& run_id);

  boost::json::array queued_payload() const;
  boost::json::object status_payload() const;

  std::size_t finished_count() const { return finished_.size(); }

 private:
  void start(const std::shared_ptr<ScoutRunState>& state);
  void mark_finished(const std::string& run_id);
  void start_queued();

  boost::asio::any_io_executor loop_;
  std::unordered_map<std::string, std::shared_ptr<ScoutRunState>> runs_;
  std::deque<std::string> queue_;
  std::optional<std::string> active_id_;
  std::deque<std::string> finished_;
  StartFailedHandler start_failed_handler_;
};

// The one registry of the process.
ScoutRunRegistry& scout_registry();

}  // namespace vokmar::scout
