/*
 * Builds the JSON records of a scout run and hands them to the broadcaster under the run's
 * channel. The late-client snapshot uses the same progress and done builders as live publishing,
 * so both carry the same keys. It reads the registry record and not the database, and so has
 * nothing to give once the registry no longer holds the run.
 */
#include "vokmar/scout/run_events.h"

namespace vokmar::scout {

namespace json = boost::json;

namespace {

// An absent count becomes JSON null, so the key stays present and differs from a count of 0.
json::value count_or_null(const std::optional<std::int64_t>& v) { return v ? json::value(*v) : json::value(nullptr); }

}  // namespace

std::string scout_channel(const std::string& run_id) { return http::run_channel(http::RunKind::scout, run_id); }

http::RunEventPtr progress_event(const core::scout::ScoutProgress& p, std::int64_t people_found,
                                 const std::string& target_kind, std::optional<std::int64_t> target_count) {
  json::object data;
  data["stage"] = p.stage;
  data["message"] = p.message;
  data["companies_done"] = p.companies_done;
  data["companies_total"] = p.companies_total;
  data["contacts_found"] = p.contacts_found;
  data["people_found"] = people_found;
  data["target_kind"] = target_kind;
  data["target_count"] = count_or_null(target_count);
  return http::make_run_event("progress", std::move(data));
}

http::RunEventPtr done_event(const std::string& status, std::int64_t companies_found, std::int64_t contacts_found,
                             std::int64_t people_found) {
  json::object data;
  data["status"] = status;
  data["companies_found"] = companies_found;
  data["contacts_found"] = contacts_found;
  data["people_found"] = people_found;
  // Derived from the status, so the two cannot disagree: "stopped" gives true, "done" gives false.
  data["stopped"] = status == "stopped";
  return http::make_run_event("done", std::move(data));
}

http::RunEventPtr error_event(const std::string& message) {
  return http::make_run_event("error", json::object{{"message", message}});
}

void publish_scout_event(const std::string& run_id, const http::RunEventPtr& event) {
  http::broadcaster().publish_sync(scout_channel(run_id), event);
}

std::vector<http::RunEventPtr> snapshot_events(const ScoutRunRegistry& registry, const std::string& run_id) {
  auto state = registry.get(run_id);
  if (!state) return {};
  core::scout::ScoutProgress p;
  p.stage = state->stage;
  p.companies_done = static_cast<int>(state->companies_done);
  p.companies_total = static_cast<int>(state->companies_total);
  p.contacts_found = static_cast<int>(state->contacts_found);
  // A record still open gives this one event; a finished one gives two, progress first.
  std::vector<http::RunEventPtr> out{progress_event(p, state->people_found, state->target_kind, state->target_count)};
  if (state->finished)
    out.push_back(done_event(state->stop_event->is_set() ? "stopped" : "done", state->companies_done,
                             state->contacts_found, state->people_found));
  return out;
}

}  // namespace vokmar::scout
