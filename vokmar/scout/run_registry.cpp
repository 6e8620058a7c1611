#include "vokmar/scout/run_registry.h"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vokmar/core/cancellation.h"
#include "vokmar/core/log/log.h"
#include "vokmar/runtime/run_tasks.h"

namespace vokmar::scout {

namespace asio = boost::asio;
namespace json = boost::json;
namespace log = core::log;

namespace {

json::value optional_count(const std::optional<std::int64_t>& v) { return v ? json::value(*v) : json::value(nullptr); }

std::string rendered(const core::DateTime& at) { return core::isoformat(core::ensure_utc(at)); }

std::string no_runner_message(const std::string& run_id) {
  return "Il run " + run_id + " non ha un runner da avviare";
}

// The body waits for the loop's next turn, so the registry has made the run active before the
// runner does anything.
asio::awaitable<void> after_this_step(asio::awaitable<void> body) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  co_await std::move(body);
}

}  // namespace

json::object ScoutRunState::to_status_dict() const {
  json::object o;
  o["run_id"] = run_id;
  o["running"] = !finished;
  o["started_at"] = rendered(started_at);
  o["stage"] = stage;
  o["companies_total"] = companies_total;
  o["companies_done"] = companies_done;
  o["contacts_found"] = contacts_found;
  o["people_found"] = people_found;
  o["target_kind"] = target_kind;
  o["target_count"] = optional_count(target_count);
  return o;
}

json::object ScoutRunState::to_queued_dict(std::int64_t position) const {
  json::object o;
  o["run_id"] = run_id;
  o["query_text"] = query_text;
  o["zone"] = zone;
  o["created_at"] = rendered(created_at.value_or(started_at));
  o["position"] = position;
  o["target_kind"] = target_kind;
  o["target_count"] = optional_count(target_count);
  return o;
}

void ScoutRunRegistry::register_run(std::shared_ptr<ScoutRunState> state) {
  if (auto active = get_active())
    throw std::runtime_error("Un run Scout è già in esecuzione (run_id=" + active->run_id + ")");
  const std::string id = state->run_id;
  runs_[id] = std::move(state);
  active_id_ = id;
  log::info("scout_state.register", {{"run_id", id}});
}

void ScoutRunRegistry::unregister(const std::string& run_id) {
  std::erase(queue_, run_id);
  std::erase(finished_, run_id);
  if (auto it = runs_.find(run_id); it != runs_.end()) {
    it->second->finished = true;
    runs_.erase(it);
  }
  if (active_id_ == run_id) {
    active_id_.reset();
    start_queued();
  }
  log::debug("scout_state.unregister", {{"run_id", run_id}});
}

std::shared_ptr<ScoutRunState> ScoutRunRegistry::get(const std::string& run_id) const {
  auto it = runs_.find(run_id);
  return it == runs_.end() ? nullptr : it->second;
}

bool ScoutRunRegistry::is_queued(const std::string& run_id) const {
  return std::find(queue_.begin(), queue_.end(), run_id) != queue_.end();
}

std::shared_ptr<ScoutRunState> ScoutRunRegistry::get_active() const {
  if (!active_id_) return nullptr;
  auto state = get(*active_id_);
  return state && !state->finished ? state : nullptr;
}

std::int64_t ScoutRunRegistry::submit(std::shared_ptr<ScoutRunState> state, std::int64_t max_queued) {
  if (!state->launch) throw core::ValueError(no_runner_message(state->run_id));
  if (!get_active() && queue_.empty()) {
    runs_[state->run_id] = state;
    start(state);
    return 0;
  }
  if (queue_length() >= max_queued)
    throw QueueFullError("La coda Scout è piena (" + std::to_string(max_queued) + " run in attesa)");
  state->stage = QUEUED_STAGE;
  runs_[state->run_id] = state;
  queue_.push_back(state->run_id);
  const std::int64_t position = queue_length();
  log::info("scout_state.queued", {{"run_id", state->run_id}, {"position", position}});
  return position;
}

void ScoutRunRegistry::start(const std::shared_ptr<ScoutRunState>& state) {
  if (!state->launch) throw core::ValueError(no_runner_message(state->run_id));
  state->started_at = core::utc_datetime(core::now_utc());
  if (state->stage == QUEUED_STAGE) state->stage.clear();
  asio::awaitable<void> body = state->launch();
  state->task = runtime::start_run_task(loop_, "scout:" + state->run_id, after_this_step(std::move(body)),
                                        [this, state](std::exception_ptr error) {
                                          if (error && !core::is_cancellation(error))
                                            log::error("scout_state.runner_crashed",
                                                       {{"run_id", state->run_id},
                                                        {"error", core::exception_message(error)}});
                                          on_finished(state->run_id);
                                        });
  active_id_ = state->run_id;
  log::info("scout_state.started", {{"run_id", state->run_id}, {"queue_length", queue_length()}});
}

void ScoutRunRegistry::mark_finished(const std::string& run_id) {
  if (auto state = get(run_id)) {
    state->finished = true;
    if (std::find(finished_.begin(), finished_.end(), run_id) == finished_.end()) finished_.push_back(run_id);
  }
  if (active_id_ == run_id) active_id_.reset();
  while (finished_.size() > FINISHED_HISTORY_MAX) {
    runs_.erase(finished_.front());
    finished_.pop_front();
  }
}

void ScoutRunRegistry::start_queued() {
  // Once the application is shutting down the queue waits for the next start's reconciliation.
  if (runtime::run_tasks_closed()) return;
  while (!queue_.empty() && !get_active()) {
    const std::string run_id = queue_.front();
    queue_.pop_front();
    auto state = get(run_id);
    if (!state || state->finished) continue;
    try {
      start(state);
      return;
    } catch (const std::exception& e) {
      const std::string message = e.what();
      log::exception("scout_state.start_failed", {{"run_id", run_id}, {"error", message}});
      mark_finished(run_id);
      if (start_failed_handler_) {
        try {
          start_failed_handler_(run_id, message);
        } catch (...) {
          log::exception("scout_state.start_failed_handler_error", {{"run_id", run_id}});
        }
      }
    }
  }
}

void ScoutRunRegistry::on_finished(const std::string& run_id) {
  mark_finished(run_id);
  start_queued();
}

bool ScoutRunRegistry::dequeue(const std::string& run_id) {
  auto it = std::find(queue_.begin(), queue_.end(), run_id);
  if (it == queue_.end()) return false;
  queue_.erase(it);
  runs_.erase(run_id);
  log::info("scout_state.dequeued", {{"run_id", run_id}, {"queue_length", queue_length()}});
  return true;
}

bool ScoutRunRegistry::stop(const std::string& run_id) {
  auto state = get(run_id);
  if (!state || state->finished || is_queued(run_id)) return false;
  state->stop_event->set();
  log::info("scout_state.stop_requested", {{"run_id", run_id}});
  return true;
}

json::array ScoutRunRegistry::queued_payload() const {
  json::array out;
  std::int64_t position = 0;
  for (const auto& id : queue_) {
    ++position;
    if (auto state = get(id)) out.push_back(state->to_queued_dict(position));
  }
  return out;
}

json::object ScoutRunRegistry::status_payload() const {
  auto active = get_active();
  json::object o = active ? active->to_status_dict() : json::object{{"running", false}};
  o["queued"] = queued_payload();
  o["queue_length"] = queue_length();
  return o;
}

ScoutRunRegistry& scout_registry() {
  static ScoutRunRegistry registry;
  return registry;
}

}  // namespace vokmar::scout
