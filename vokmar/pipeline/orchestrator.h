#pragma once
// The preparation run of one campaign: every participation still `new` or `research_failed` is
// claimed, researched and drafted, a bounded number of prospects at a time, each step reported to
// the caller. A stop asked during the run is honoured when a prospect gets its slot and between
// its research and its generation; work under way always ends normally.
//
// Everything runs on the caller's event loop; each unit of work runs on the worker pool, and no
// unit of work is held open across research or generation.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "vokmar/runtime/coro.h"
#include "vokmar/models/campaigns.h"
#include "vokmar/models/research.h"
#include "vokmar/pipeline/run_registry.h"

namespace vokmar::pipeline {

// Called on the loop with (prospect id, stage, message); stages "researching", "research_failed",
// "generating", "generation_failed", "drafted".
using ProgressCallback = std::function<void(const std::string&, const std::string&, const std::string&)>;

// The two steps of a prospect's work, bound by the caller to its model and search clients and
// research options. Each stores what it makes (the research record, the draft) and returns it;
// any failure is thrown.
struct ProspectWork {
  std::function<boost::asio::awaitable<models::Research>(const models::Prospect&, const models::Campaign&)> research;
  std::function<boost::asio::awaitable<models::Draft>(const models::Prospect&, const models::Research&,
                                                      const models::Campaign&)>
      generate;
};

struct RunOptions {
  // Prospects worked on at once; none or 0: the setting pipeline_concurrency. Never below 1.
  std::optional<std::int64_t> concurrency;
  // None: the run makes its own, which nobody sets.
  std::shared_ptr<StopSignal> stop_event;
  ProgressCallback on_progress;
  // When non-empty, only the eligible participations of these prospects are taken.
  std::vector<std::string> prospect_ids;
};

struct RunStatistics {
  std::int64_t total = 0;
  std::int64_t drafted = 0;  // the whole campaign's drafted participations at the end
  std::int64_t failed = 0;   // the whole campaign's research_failed participations at the end
  bool stopped = false;

  boost::json::object to_json() const;
  bool operator==(const RunStatistics&) const = default;
};

// Runs the campaign's pipeline. Throws core::ValueError "Campaign {id} not found" before any
// work for a missing campaign.
boost::asio::awaitable<RunStatistics> run_pipeline(std::string campaign_id, ProspectWork work,
                                                   RunOptions options = {});

// The concurrency a run uses: `given` unless none or 0, else the setting; at least 1.
std::int64_t effective_concurrency(std::optional<std::int64_t> given, std::int64_t setting);

// The operator's wording of a research or generation failure.
std::string _failure_message(const std::exception_ptr& exc);

}  // namespace vokmar::pipeline
