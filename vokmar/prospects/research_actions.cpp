#include "vokmar/prospects/research_actions.h"

#include <exception>
#include <utility>

#include <boost/json.hpp>

#include "vokmar/account/errors.h"
#include "vokmar/core/llm/errors.h"
#include "vokmar/core/llm/humanize.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"
#include "vokmar/http/http_error.h"
#include "vokmar/http/rate_limited.h"
#include "vokmar/llm/get_llm.h"
#include "vokmar/prospects/research_chat.h"
#include "vokmar/prospects/research_record.h"
#include "vokmar/prospects/routes.h"
#include "vokmar/research/research_prospect.h"
#include "vokmar/review/regeneration.h"
#include "vokmar/review/service.h"
#include "vokmar/runtime/background_task.h"
#include "vokmar/runtime/worker_pool.h"
#include "vokmar/search/search_service.h"

namespace vokmar::prospects {

namespace asio = boost::asio;
namespace json = boost::json;
namespace log = core::log;

namespace {

// The contact again, after the clients were taken; `gone` when it was deleted meanwhile.
models::Prospect reload(const std::string& prospect_id, const char* gone) {
  auto found = db::read_scope([&](db::Session& s) { return s.get<models::Prospect>(prospect_id); });
  if (!found) throw http::NotFound(gone);
  return std::move(*found);
}

// The research of a contact with the given request, the retry waits of `run` applied.
asio::awaitable<models::Research> research_with(models::Prospect prospect, const ResearchClients& clients,
                                                const ResearchRun& run, research::ResearchRequest request) {
  if (run.sleep) request.sleep = run.sleep;
  co_return co_await research::research_prospect(std::move(prospect), nullptr, *clients.llm, *clients.search,
                                                 std::move(request));
}

// A contact deleted while its research ran: the route's answer for a contact gone meanwhile.
void raise_if_gone(const std::exception_ptr& failure, const char* gone) {
  try {
    std::rethrow_exception(failure);
  } catch (const research::ProspectGoneError&) {
    throw http::NotFound(gone);
  } catch (...) {
  }
}

// What the choice's first unit of work read.
struct ChoiceSource {
  std::vector<json::object> candidates;
  std::string cache_key;
};

struct Pinned {
  json::array candidates;
  std::int64_t index = 0;
  bool manual = false;
};

Pinned pin(const std::vector<json::object>& stored, const SelectCandidateRequest& request) {
  Pinned out;
  const std::string_view label = core::text::strip(request.manual_label);
  if (!label.empty()) {
    const std::size_t kept = std::min(stored.size(), MANUAL_KEEPS_CANDIDATES);
    for (std::size_t i = 0; i < kept; ++i) out.candidates.emplace_back(stored[i]);
    out.candidates.emplace_back(json::object{{"label", core::text::head(label, MANUAL_LABEL_MAX_CHARS)},
                                             {"detail", MANUAL_PROFILE_DETAIL},
                                             {"linkedin_url", ""}});
    out.index = static_cast<std::int64_t>(kept);
    out.manual = true;
    return out;
  }
  if (request.index >= 0 && static_cast<std::uint64_t>(request.index) < stored.size()) {
    for (const auto& c : stored) out.candidates.emplace_back(c);
    out.index = request.index;
    return out;
  }
  throw http::BadRequest(NO_VALID_CHOICE_DETAIL);
}

// The answer to a failure of the choice's research or regeneration. Always throws.
[[noreturn]] void raise_choice_failure(const std::exception_ptr& failure, const std::string& prospect_id) {
  try {
    std::rethrow_exception(failure);
  } catch (const account::RateLimitedError& e) {
    throw http::rate_limited_http(e);
  } catch (...) {
    raise_llm_failure("research.select_candidate.llm_error", prospect_id, std::current_exception());
  }
}

}  // namespace

ResearchRun process_research_run() {
  return ResearchRun{.clients = [] { return ResearchClients{llm::get_llm(false), search::get_search(false)}; },
                     .sleep = {}};
}

std::int64_t delete_superseded_research(const std::string& cache_key, const std::string& keep_id) {
  return db::session_scope(
      [&](db::Session& s) { return s.execute("DELETE FROM research WHERE cache_key = ? AND id <> ?", cache_key, keep_id); });
}

asio::awaitable<json::object> refresh_research(std::string prospect_id, ResearchRun run) {
  struct Found {
    std::string cache_key;
    std::int64_t under_key = 0;
  };
  auto first_unit = [&] {
    return db::read_scope([&](db::Session& s) {
      auto p = s.get<models::Prospect>(prospect_id);
      if (!p) throw http::NotFound(PROSPECT_NOT_FOUND_DETAIL);
      Found found{research::prospect_cache_key(*p), 0};
      found.under_key = s.count<models::Research>("WHERE cache_key = ?", found.cache_key);
      return found;
    });
  };
  const Found found = co_await runtime::run_blocking(std::move(first_unit));
  log::info("research.force_refresh.start",
            {{"prospect_id", prospect_id}, {"cache_key", found.cache_key}, {"old_research_deleted", found.under_key}});

  const ResearchClients clients = run.clients();
  auto second_unit = [&] { return reload(prospect_id, GONE_DURING_REFRESH_DETAIL); };
  models::Prospect prospect = co_await runtime::run_blocking(std::move(second_unit));

  research::ResearchRequest request;
  request.skip_cache = true;
  std::optional<models::Research> researched;
  std::exception_ptr failure;
  try {
    researched = co_await research_with(std::move(prospect), clients, run, std::move(request));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    raise_if_gone(failure, GONE_DURING_REFRESH_DETAIL);
    raise_llm_failure("research.force_refresh.llm_error", prospect_id, failure);
  }
  const models::Research& fresh = *researched;
  auto cleanup = [&] { return delete_superseded_research(found.cache_key, fresh.id); };
  const std::int64_t deleted = co_await runtime::run_blocking(std::move(cleanup));

  log::info("research.force_refresh.complete",
            {{"prospect_id", prospect_id},
             {"reliability_score", fresh.reliability_score ? log::Value(*fresh.reliability_score) : log::Value()}});
  co_return json::object{
      {"research_id", fresh.id},
      {"reliability_score", fresh.reliability_score ? json::value(*fresh.reliability_score) : json::value(nullptr)},
      {"old_research_deleted", deleted},
      {"generated_at", core::isoformat(core::ensure_utc(fresh.generated_at))}};
}

asio::awaitable<json::object> select_research_candidate(std::string prospect_id, SelectCandidateRequest request,
                                                        std::string actor, ResearchRun run) {
  auto first_unit = [&] {
    return db::read_scope([&](db::Session& s) {
      auto p = s.get<models::Prospect>(prospect_id);
      if (!p) throw http::NotFound(PROSPECT_NOT_FOUND_DETAIL);
      auto latest = current_research(s, prospect_id);
      if (!latest) throw http::NotFound(NO_RESEARCH_DETAIL);
      return ChoiceSource{latest->candidates_list(), research::prospect_cache_key(*p)};
    });
  };
  const ChoiceSource source = co_await runtime::run_blocking(std::move(first_unit));
  Pinned pinned = pin(source.candidates, request);

  const ResearchClients clients = run.clients();
  auto third_unit = [&] { return reload(prospect_id, GONE_DURING_CHOICE_DETAIL); };
  models::Prospect prospect = co_await runtime::run_blocking(std::move(third_unit));

  const std::string draft_id = request.draft_id.value_or("");
  std::optional<models::Research> fresh;
  json::value regenerated_draft_id = nullptr;
  json::value regenerate_error = nullptr;
  std::exception_ptr failure;
  try {
    research::ResearchRequest research_request;
    research_request.pinned_candidates = std::move(pinned.candidates);
    research_request.pinned_index = pinned.index;
    fresh = co_await research_with(std::move(prospect), clients, run, std::move(research_request));
    auto cleanup = [&] { return delete_superseded_research(source.cache_key, fresh->id); };
    co_await runtime::run_blocking(std::move(cleanup));
    log::info("research.select_candidate",
              {{"prospect_id", prospect_id}, {"index", pinned.index}, {"manual", pinned.manual}});
    if (!draft_id.empty()) {
      try {
        auto regeneration = review::regenerate_draft_with(draft_id, actor, "", clients.llm);
        const models::Draft draft = co_await std::move(regeneration);
        regenerated_draft_id = draft.id;
      } catch (const review::ReviewError& e) {
        regenerate_error = e.what();
      } catch (const review::RegenerationInProgress& e) {
        regenerate_error = e.what();
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (runtime::is_cancellation(failure)) std::rethrow_exception(failure);
    raise_if_gone(failure, GONE_DURING_CHOICE_DETAIL);
    raise_choice_failure(failure, prospect_id);
  }
  co_return json::object{{"research", serialize_research(*fresh)},
                         {"regenerated_draft_id", std::move(regenerated_draft_id)},
                         {"regenerate_error", std::move(regenerate_error)}};
}

}  // namespace vokmar::prospects
