/*
 * Drives one scout run: a first query round, then a loop that collects candidate sites, appends
 * them to companies_seen and reads the newly added tail. Companies mode goes through the loop at
 * most once; people mode repeats it until the target, the cap, a stop, an exhausted pool or an
 * empty batch ends it. _next_round is handed to _collect_batch as a callback, so the loop itself
 * does not ask for more queries. The run object lives in the coroutine frame of run_scout_core.
 */
#include "vokmar/core/scout/engine.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>

#include "vokmar/core/errors.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/scout/collection.h"
#include "vokmar/core/scout/contacts.h"
#include "vokmar/core/scout/domains.h"
#include "vokmar/core/scout/done_messages.h"
#include "vokmar/core/scout/engine_constants.h"
#include "vokmar/core/scout/queries.h"
#include "vokmar/core/scout/run_state.h"
#include "vokmar/core/scout/sizing.h"

namespace vokmar::core::scout {

namespace {

// Entries that normalize to nothing are dropped, and two spellings of one domain collapse into a
// single entry of the set.
std::unordered_set<std::string> canonical_exclusions(const std::set<std::string>& domains) {
  std::unordered_set<std::string> out;
  for (const std::string& d : domains) {
    std::string canonical = normalize_domain(d);
    if (!canonical.empty()) out.insert(std::move(canonical));
  }
  return out;
}

// Seconds rounded half-even on the exact binary value to two decimals, as Python's round does.
double round_2(double seconds) {
  char buffer[64];
  // Printing and parsing follow the same C locale, so strtod expects the decimal mark written
  // here. A value of 0.125 is exact in binary and becomes 0.12.
  std::snprintf(buffer, sizeof buffer, "%.2f", seconds);
  return std::strtod(buffer, nullptr);
}

// The cast keeps later arithmetic signed: a cap of -4 minus 0 sites gives -4, not a huge unsigned
// number.
int size_of(const auto& container) { return static_cast<int>(container.size()); }

}  // namespace

// The initializers after the first read the member params, since params_in has been moved from.
// Members are initialized in declaration order, so params must stay declared ahead of people_mode,
// target and excluded.
_ScoutRun::_ScoutRun(ScoutParams params_in, ScoutRunPorts ports_in)
    : params(std::move(params_in)),
      ports(std::move(ports_in)),
      started(std::chrono::steady_clock::now()),
      people_mode(_is_people_mode(params)),
      target(people_mode ? params.target_people : 0),
      excluded(canonical_exclusions(params.exclude_domains)) {}

void _ScoutRun::report(std::string stage, std::string message, int done, int total, int found, int people) const {
  if (ports.on_progress) ports.on_progress(ScoutProgress{std::move(stage), std::move(message), done, total, found, people});
}

boost::asio::awaitable<bool> _ScoutRun::_next_round() {
  if (!people_mode) co_return false;
  // The first round made by run() is included in the count, so with a limit of 5 at most four
  // rounds come from here.
  if (state.rounds >= _MAX_QUERY_ROUNDS) {
    log::info("scout.queries.exhausted",
              {{"rounds", state.rounds}, {"n_queries", size_of(state.queries)}, {"reason", "max_rounds"}});
    co_return false;
  }
  // Candidates still pending are added to the sites already taken, so the new round is sized with
  // both in view.
  const int needed = _companies_needed(params, _people_found(), size_of(companies_seen) + size_of(state.pending));
  const int wanted = _queries_wanted(needed);
  auto generate = _generate_queries(params, ports.llm_complete, ports.read_prompt, state, wanted);
  std::vector<std::string> new_queries = co_await std::move(generate);
  // Returning before add_queries leaves the round count unchanged, so a fruitless later round is
  // not counted, unlike the first one.
  if (new_queries.empty()) {
    log::info("scout.queries.exhausted",
              {{"rounds", state.rounds}, {"n_queries", size_of(state.queries)}, {"reason", "no_new_queries"}});
    co_return false;
  }
  state.add_queries(new_queries);
  log::info("scout.queries.round", {{"round", state.rounds},
                                    {"n_new", size_of(new_queries)},
                                    {"n_requested", wanted},
                                    {"n_queries", size_of(state.queries)}});
  co_return true;
}

boost::asio::awaitable<std::vector<ExtractedContact>> _ScoutRun::run() {
  report("queries", "Generazione query di ricerca dall'ICP");
  const int n_requested = _queries_wanted(_companies_needed(params));
  // The first round comes before any stop test, and counts even when it brings nothing.
  auto first_round = _generate_queries(params, ports.llm_complete, ports.read_prompt, state, n_requested);
  state.add_queries(co_await std::move(first_round));
  log::info("scout.queries.ready",
            {{"n_queries", size_of(state.queries)}, {"n_requested", n_requested}, {"round", state.rounds}});

  // Both callbacks capture this, so the run object must outlive the collection; awaiting it inside
  // the loop ensures that.
  const StopRequested stop_requested = [this] { return stopped(); };
  const NextRound next_round = [this] { return _next_round(); };
  while (!stopped()) {
    const int room = params.max_companies - size_of(companies_seen);
    // An exhausted pool does not end the loop while candidates are pending, since they can still
    // fill a batch. A cap of 0 or less ends it before any search.
    if (room <= 0 || (state.exhausted && state.pending.empty())) break;
    ++n_batches;
    // With a cap of 150, people mode asks for min(150, 100) = 100 sites, then for min(50, 100) =
    // 50.
    const int wanted = people_mode ? std::min(room, _BATCH_COMPANIES) : room;
    if (people_mode)
      report("search",
             "Lotto " + std::to_string(n_batches) + ": ricerca di nuove aziende \u00b7 " +
                 _people_suffix(_people_found(), target),
             companies_done, size_of(companies_seen), size_of(contacts), _people_found());
    else
      report("search", "Ricerca web delle aziende");
    auto collect = _collect_batch(state, wanted, *ports.search, excluded, stop_requested, next_round);
    std::vector<CandidateCompany> batch = co_await std::move(collect);
    const int n_batch = size_of(batch);
    if (!people_mode) _log_search_done(state, n_batch);
    // An empty batch skips the reading in people mode alone; companies mode still reports the
    // analysis of 0 sites.
    if (!(people_mode && batch.empty())) {
      const std::size_t first = companies_seen.size();
      companies_seen.insert(companies_seen.end(), std::make_move_iterator(batch.begin()),
                            std::make_move_iterator(batch.end()));
      const int total = size_of(companies_seen);
      std::string message = people_mode ? "Lotto " + std::to_string(n_batches) + ": lettura di " +
                                              std::to_string(n_batch) + " siti \u00b7 " +
                                              _people_suffix(_people_found(), target)
                                        : "Analisi di " + std::to_string(total) + " siti aziendali";
      report("extract", std::move(message), companies_done, total, size_of(contacts), _people_found());
      // The span points into companies_seen, which must not grow while the batch is read. The
      // append is therefore finished before, and the read is awaited before the loop can append
      // again.
      auto read = _extract_batch(std::span<const CandidateCompany>(companies_seen).subspan(first));
      co_await std::move(read);
      if (people_mode)
        log::info("scout.batch.done", {{"batch", n_batches},
                                       {"n_batch", n_batch},
                                       {"companies_done", companies_done},
                                       {"n_companies", total},
                                       {"n_pages", state.n_pages},
                                       {"people_found", _people_found()},
                                       {"target_people", target}});
    }
    if (!people_mode || n_batch == 0 || _target_reached()) break;
  }

  const int total = size_of(companies_seen);
  if (people_mode) {
    _log_search_done(state, total);
    // A run stopped short of its target logs none of the three people events.
    if (_target_reached()) {
      log::info("scout.people.target_reached",
                {{"people_found", _people_found()}, {"target_people", target}, {"companies_done", companies_done}});
    } else if (!stopped()) {
      log::info(total < params.max_companies ? "scout.people.exhausted" : "scout.people.cap_reached",
                {{"people_found", _people_found()},
                 {"target_people", target},
                 {"companies_done", companies_done},
                 {"n_companies", total},
                 {"n_queries", size_of(state.queries)},
                 {"n_pages", state.n_pages},
                 {"max_companies", params.max_companies}});
    }
  }
  if (stopped() && companies_done < total)
    log::info("scout.extract.stopped", {{"companies_done", companies_done}, {"companies_total", total}});
  // The contacts are moved out here, so the final totals use deduped. Its size can be below the
  // last progress count, which includes repeated addresses.
  std::vector<ExtractedContact> deduped = dedupe_by_email(std::move(contacts));
  report("done", _done_message(params, _people_found(), total, state.n_excluded_known, stopped()), companies_done,
         total, size_of(deduped), _people_found());
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  log::info("scout.run.done", {{"target_kind", params.target_kind},
                               {"n_companies", total},
                               {"companies_done", companies_done},
                               {"n_contacts", size_of(deduped)},
                               {"people_found", _people_found()},
                               {"target_people", target},
                               {"n_batches", n_batches},
                               {"n_query_rounds", state.rounds},
                               {"n_excluded_known", state.n_excluded_known},
                               {"cache_hits", cache_hits},
                               {"duration_s", round_2(elapsed.count())}});
  co_return deduped;
}

// As a coroutine it starts when awaited, so a missing port raises ValueError at the await, not at
// the call.
boost::asio::awaitable<std::vector<ExtractedContact>> run_scout_core(ScoutParams params, ScoutRunPorts ports) {
  if (!ports.search || !ports.fetcher || !ports.llm_complete || !ports.read_prompt || !ports.on_progress ||
      !ports.stop_event)
    throw ValueError("run_scout_core: the search, model, fetcher, prompt, progress and stop ports are required");
  _ScoutRun run(std::move(params), std::move(ports));
  auto whole = run.run();
  co_return co_await std::move(whole);
}

}  // namespace vokmar::core::scout
