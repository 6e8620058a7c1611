#pragma once
// The state of one scout run and its inner operations, shared by the run's own steps and by the
// coroutines that read its sites. Everything runs on the run's one loop thread: the counters and
// lists are changed without locks, each change between two suspension points.

#include <chrono>
#include <cstddef>
#include <exception>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vokmar/core/scout/engine.h"
#include "vokmar/core/scout/search_state.h"

namespace vokmar::core::scout {

class _ScoutRun {
 public:
  _ScoutRun(ScoutParams params, ScoutRunPorts ports);

  // The whole run: first query round, batch loop, end.
  boost::asio::awaitable<std::vector<ExtractedContact>> run();

  // The size of people_domains.
  int _people_found() const { return static_cast<int>(people_domains.size()); }
  // People mode and the target met.
  bool _target_reached() const { return people_mode && _people_found() >= target; }
  // Another query round when the pool is used up (people mode only): true when it added queries.
  boost::asio::awaitable<bool> _next_round();
  // Reads the sites of one batch, at most max(1, concurrency) at once, taken in batch order; one
  // site's failure ends that site only. Logs the failed sites in batch order once all are done.
  // Raises only for a cancellation of the run.
  boost::asio::awaitable<void> _extract_batch(std::span<const CandidateCompany> batch);
  // One site: its turn's stop and target tests, the domain cache, the download with early stop and
  // the extraction, the callback, then the counts and the site's report.
  boost::asio::awaitable<void> _process_company(const CandidateCompany& company);

  bool stopped() const { return ports.stop_event && ports.stop_event->is_set(); }
  void report(std::string stage, std::string message, int companies_done = 0, int companies_total = 0,
              int contacts_found = 0, int people_found = 0) const;

  ScoutParams params;
  ScoutRunPorts ports;
  std::chrono::steady_clock::time_point started;
  bool people_mode;
  int target;
  _SearchState state;
  std::unordered_set<std::string> excluded;
  std::vector<CandidateCompany> companies_seen;
  std::vector<ExtractedContact> contacts;
  std::unordered_set<std::string> people_domains;
  int companies_done = 0;
  int cache_hits = 0;
  int n_batches = 0;

 private:
  // One reader of a batch: takes the next site not yet taken until none is left (or the run is
  // cancelled), keeping each site's failure in `outcomes`.
  boost::asio::awaitable<void> read_sites(std::span<const CandidateCompany> batch, std::size_t& next,
                                          std::vector<std::exception_ptr>& outcomes);
};

}  // namespace vokmar::core::scout
