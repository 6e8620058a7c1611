#pragma once
// The body of one scout run: marks its row running, loads the known domains when asked, runs the
// scout engine over web search, the model, the site fetcher (or the dry-run one) and the
// persistent domain cache, stores each company's contacts as soon as the engine hands them over,
// stores the engine's final list, closes the row (or sweeps the contacts of a run deleted
// meanwhile), and publishes the final event. Database work goes to the worker pool; everything
// else runs on the event loop.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "vokmar/config/settings.h"
#include "vokmar/core/scout/engine_ports.h"
#include "vokmar/scout/contact_store.h"
#include "vokmar/scout/page_client.h"
#include "vokmar/scout/run_registry.h"

namespace vokmar::scout {

// The address in the site fetcher's user agent.
inline constexpr const char* SCOUT_PRODUCT_ADDRESS = "https://vokmar.example";

// Values fixed by the start for one run, shared by its progress callback, runner and launcher.
struct ScoutRunContext {
  std::string run_id;
  const Settings* settings = nullptr;  // read once at the start; serves the whole run
  std::string query_text;
  std::string target_role;
  std::string zone;
  bool dry_run = false;
  bool include_generic = true;
  bool include_personal = true;
  bool one_per_company = false;
  bool exclude_known = true;
  std::string target_kind = "companies";
  std::optional<std::int64_t> target_count;
  std::int64_t max_companies = 1;
  // The run's record; held by the registry (and by the runner while it runs), not by the context,
  // which the record's launcher holds.
  std::weak_ptr<ScoutRunState> state;
  // people_companies and (under the one-per-company rule) included_companies.
  std::shared_ptr<RunMemories> memories;
  core::scout::OnProgress on_progress;
};

// The engine's people target: the run's count, at most the largest int (0 without a count).
int engine_people_target(std::optional<std::int64_t> target_count);

// "VokmarScout/<version> (+<address>)".
std::string scout_user_agent();

// The site fetcher's page-client options. In a developer build VOKMAR_SCOUT_SITES_ADDRESS
// ("127.0.0.1:<port>", for tests) sends every site to that one socket address and admits it
// beside the public ones.
PageClientOptions scout_page_client_options();

// Runs to the end of the run; only a cancellation leaves it early.
boost::asio::awaitable<void> run_scout(std::shared_ptr<ScoutRunContext> ctx, std::shared_ptr<ScoutRunState> state);

}  // namespace vokmar::scout
