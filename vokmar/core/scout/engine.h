#pragma once
// One scout run: from the operator's description of the ideal customer to the public contacts of
// the companies' official sites. The model turns the description into search queries, the
// queries are paged through the search port and filtered to official sites, the sites are read
// a few at a time through the page fetcher with early stop and the domain cache, their contacts
// extracted locally, and the contacts of all sites merged by address. Companies mode reads one
// batch of up to `max_companies` sites; people mode reads batches of up to 100 until enough
// companies gave a named person.
//
// The run is a coroutine on the caller's event loop and starts no thread; its sites are read by
// `concurrency` coroutines of its own on the same loop. Every outside effect goes through the
// ports. A stop is no error: the run ends normally with what it found. An error of the search
// port, the prompt loader or the progress sink raised in the run's own steps ends the run with
// that error and no final report; nothing that happens while one site is read does.

#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vokmar/core/scout/engine_ports.h"
#include "vokmar/core/scout/types.h"
#include "vokmar/core/stop_signal.h"

namespace vokmar::core::scout {

using core::StopSignal;

// The ports of one run, given by name. The first six are required; the domain cache and the
// per-company callback may be left out.
struct ScoutRunPorts {
  std::shared_ptr<SearchPort> search;
  LlmComplete llm_complete;
  std::shared_ptr<PageFetcher> fetcher;
  ReadPrompt read_prompt;
  OnProgress on_progress;
  std::shared_ptr<const StopSignal> stop_event;
  std::shared_ptr<DomainCachePort> domain_cache = nullptr;
  CompanyDoneCallback on_company_done = {};
};

// The run's contacts, one per address (case-insensitively), in order of first appearance.
// Throws ValueError when a required port is missing.
boost::asio::awaitable<std::vector<ExtractedContact>> run_scout_core(ScoutParams params, ScoutRunPorts ports);

}  // namespace vokmar::core::scout
