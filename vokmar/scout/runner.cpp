#include "vokmar/scout/runner.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <set>
#include <utility>

#include "vokmar/config/paths.h"
#include "vokmar/core/cancellation.h"
#include "vokmar/core/llm/prompts.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/scout/contact_keys.h"
#include "vokmar/core/scout/engine.h"
#include "vokmar/core/scout/fetcher.h"
#include "vokmar/core/scout/mock_fetcher.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/url/address_scope.h"
#include "vokmar/llm/get_llm.h"
#include "vokmar/pipeline/fifo_semaphore.h"
#include "vokmar/runtime/worker_pool.h"
#include "vokmar/scout/domain_cache.h"
#include "vokmar/scout/run_events.h"
#include "vokmar/scout/run_records.h"
#include "vokmar/search/search_service.h"

namespace vokmar::scout {

namespace asio = boost::asio;
namespace cs = core::scout;
namespace log = core::log;

namespace {

// What the persistence steps of one run share; changed only while `lock` is held.
struct RunPersistence {
  pipeline::FifoSemaphore lock{1};
  std::set<std::string> companies_with_contacts;
  std::int64_t contacts_saved = 0;
};

std::string message_of(const std::exception_ptr& e) { return core::exception_message(e); }

// Stores one batch under the run's lock: the rows inserted, and whether the batch gave the run a
// new company with an included personal contact.
asio::awaitable<std::pair<std::int64_t, bool>> persist(const ScoutRunContext& ctx, const ScoutRunState& state,
                                                       RunPersistence& p, std::vector<cs::ExtractedContact> batch) {
  co_await p.lock.acquire();
  struct Release {
    pipeline::FifoSemaphore& lock;
    ~Release() { lock.release(); }
  } release{p.lock};
  if (state.deleted) co_return std::pair<std::int64_t, bool>{0, false};
  const std::size_t people_before = ctx.memories->people_found();
  const PersistOptions options{.include_generic = ctx.include_generic,
                               .include_personal = ctx.include_personal,
                               .one_per_company = ctx.one_per_company};
  auto store = runtime::run_blocking([run_id = ctx.run_id, &batch, options, memories = ctx.memories] {
    return persist_contacts(run_id, batch, options, memories.get());
  });
  const std::int64_t saved = co_await std::move(store);
  p.contacts_saved += saved;
  for (const auto& c : batch)
    if (!core::text::strip(c.email).empty()) p.companies_with_contacts.insert(cs::company_key(c));
  co_return std::pair<std::int64_t, bool>{saved, ctx.memories->people_found() > people_before};
}

}  // namespace

int engine_people_target(std::optional<std::int64_t> target_count) {
  return static_cast<int>(std::clamp<std::int64_t>(target_count.value_or(0), 0, std::numeric_limits<int>::max()));
}

std::string scout_user_agent() {
  const auto info = paths::version_info();
  const auto it = info.find("version");
  return "VokmarScout/" + (it == info.end() ? std::string() : it->second) + " (+" + SCOUT_PRODUCT_ADDRESS + ")";
}

PageClientOptions scout_page_client_options() {
  PageClientOptions options;
  // A developer build only: a packaged build never widens the address guard.
  if (!is_dev_build()) return options;
  const char* raw = std::getenv("VOKMAR_SCOUT_SITES_ADDRESS");
  if (!raw || !*raw) return options;
  const std::string text(raw);
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return options;
  const auto address = core::url::parse_ipv4(text.substr(0, colon));
  int port = 0;
  try {
    port = std::stoi(text.substr(colon + 1));
  } catch (...) {
    return options;
  }
  if (!address || port <= 0 || port > 65535) return options;
  options.connect_to = {"::" + text.substr(0, colon) + ":" + std::to_string(port)};
  options.allow_connection = [a = *address, port](const net::ConnectTarget& t) {
    const auto* v4 = std::get_if<core::url::Ipv4Bytes>(&t.address);
    if (v4 && *v4 == a && t.port == port) return true;
    return net::public_connections_only(t);
  };
  return options;
}

asio::awaitable<void> run_scout(std::shared_ptr<ScoutRunContext> ctx, std::shared_ptr<ScoutRunState> state_ptr) {
  ScoutRunState& state = *state_ptr;
  const Settings& settings = *ctx->settings;
  const std::string run_id = ctx->run_id;
  std::string final_status = "done";
  std::optional<std::string> error_text;
  std::vector<cs::ExtractedContact> contacts;
  auto persistence = std::make_shared<RunPersistence>();

  try {
    auto mark = runtime::run_blocking([run_id] { mark_run_running(run_id); });
    co_await std::move(mark);
    std::set<std::string> exclude;
    if (ctx->exclude_known) {
      auto load = runtime::run_blocking([] { return load_known_domains(); });
      exclude = co_await std::move(load);
    }
    cs::ScoutParams params{.query_text = ctx->query_text,
                           .target_role = ctx->target_role,
                           .zone = ctx->zone,
                           .max_companies = static_cast<int>(ctx->max_companies),
                           .max_pages_per_site = static_cast<int>(settings.scout_max_pages_per_site),
                           .concurrency = static_cast<int>(settings.scout_concurrency),
                           .exclude_domains = std::move(exclude),
                           .target_kind = ctx->target_kind,
                           .target_people = engine_people_target(ctx->target_count)};
    auto model = llm::get_llm(ctx->dry_run);
    std::shared_ptr<cs::PageFetcher> fetcher;
    if (ctx->dry_run)
      fetcher = std::make_shared<cs::MockFetcher>();
    else
      fetcher = std::make_shared<cs::SiteFetcher>(scout_user_agent(), settings.scout_fetch_delay_seconds,
                                                  std::make_shared<CurlPageClient>(scout_page_client_options()));
    cs::ScoutRunPorts ports{
        .search = search::get_search(ctx->dry_run),
        .llm_complete = [model](std::string prompt) -> asio::awaitable<std::string> {
          core::llm::GenerateOptions options;
          options.purpose = std::string(core::llm::PURPOSE_RESEARCH);
          // Without tools the answer is always text.
          auto answer = model->generate("", std::move(prompt), std::move(options));
          co_return co_await std::move(answer);
        },
        .fetcher = fetcher,
        .read_prompt = [](std::string_view name) { return core::llm::read_prompt(name); },
        .on_progress = ctx->on_progress,
        .stop_event = state.stop_event,
        .domain_cache = std::make_shared<SqliteDomainCache>(settings.scout_domain_cache_days),
        .on_company_done = [ctx, state_ptr, persistence](cs::CandidateCompany company,
                                              std::vector<cs::ExtractedContact> extracted)
            -> asio::awaitable<std::optional<bool>> {
          std::exception_ptr failure;
          bool verdict = false;
          try {
            auto step = persist(*ctx, *state_ptr, *persistence, std::move(extracted));
            verdict = (co_await std::move(step)).second;
          } catch (...) {
            if (core::is_cancellation(std::current_exception())) throw;
            failure = std::current_exception();
          }
          if (failure) {
            try {
              std::rethrow_exception(failure);
            } catch (...) {
              log::exception("scout.runner.persist_company_error",
                             {{"run_id", ctx->run_id}, {"domain", company.domain}, {"error", message_of(failure)}});
            }
            co_return false;
          }
          co_return verdict;
        },
    };
    auto engine = cs::run_scout_core(std::move(params), std::move(ports));
    contacts = co_await std::move(engine);
    if (state.stop_event->is_set()) final_status = "stopped";
  } catch (...) {
    if (core::is_cancellation(std::current_exception())) throw;
    log::exception("scout.runner.error", {{"run_id", run_id}, {"error", message_of(std::current_exception())}});
    final_status = "failed";
    error_text = friendly_run_error(std::current_exception());
  }

  std::int64_t companies_found = state.companies_done;
  try {
    auto residual = persist(*ctx, state, *persistence, std::move(contacts));
    co_await std::move(residual);
    companies_found =
        std::max<std::int64_t>(state.companies_done, static_cast<std::int64_t>(persistence->companies_with_contacts.size()));
  } catch (...) {
    if (core::is_cancellation(std::current_exception())) throw;
    const std::string message = message_of(std::current_exception());
    log::exception("scout.runner.persist_error", {{"run_id", run_id}, {"error", message}});
    final_status = "failed";
    error_text = "Errore di salvataggio dei risultati: " + message;
  }

  try {
    if (state.deleted) {
      auto sweep = runtime::run_blocking([run_id] { return sweep_deleted_run(run_id); });
      co_await std::move(sweep);
    } else {
      RunOutcome outcome{.status = final_status,
                         .error = error_text,
                         .companies_found = companies_found,
                         .contacts_found = persistence->contacts_saved};
      auto close = runtime::run_blocking([run_id, outcome] { close_run(run_id, outcome); });
      co_await std::move(close);
    }
  } catch (...) {
    if (core::is_cancellation(std::current_exception())) throw;
    log::exception("scout.runner.close_error", {{"run_id", run_id}});
  }

  // From here to the launcher's report to the registry nothing suspends.
  state.contacts_found = persistence->contacts_saved;
  state.people_found = static_cast<std::int64_t>(ctx->memories->people_found());
  state.finished = true;
  if (final_status == "failed")
    publish_scout_event(run_id, error_event(error_text && !error_text->empty() ? *error_text : "Errore sconosciuto"));
  else
    publish_scout_event(run_id, done_event(final_status, companies_found, persistence->contacts_saved, state.people_found));
  log::info("scout.runner.finished",
            {{"run_id", run_id},
             {"status", final_status},
             {"companies_found", companies_found},
             {"contacts_found", persistence->contacts_saved},
             {"people_found", state.people_found},
             {"target_kind", ctx->target_kind},
             {"target_count", ctx->target_count ? log::Value(*ctx->target_count) : log::Value(nullptr)}});
}

}  // namespace vokmar::scout
