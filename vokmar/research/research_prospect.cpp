#include "vokmar/research/research_prospect.h"

#include <chrono>
#include <utility>

#include "vokmar/config/settings.h"
#include "vokmar/core/text/json_text.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/ingestion/prospect_company.h"
#include "vokmar/core/research/compute.h"
#include "vokmar/core/research/heuristics.h"
#include "vokmar/core/research/web_search.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"
#include "vokmar/runtime/worker_pool.h"
#include "vokmar/research/grouped_writer.h"

namespace vokmar::research {

namespace json = boost::json;
namespace log = core::log;

namespace {

constexpr const char* STALE_REASON = "missing_reliability_score_or_facts";

bool fresh(const models::Research& row, std::int64_t ttl_days) {
  const auto age = core::now_utc() - core::ensure_utc(row.generated_at).instant();
  // In floating-point seconds, so no setting can overflow the comparison.
  return std::chrono::duration<double>(age).count() < static_cast<double>(ttl_days) * 86400.0;
}

std::string json_list(const json::array& list) { return core::text::json::dumps_spaced_utf8(list); }

std::string json_list(const std::vector<std::string>& list) {
  json::array a;
  for (const auto& s : list) a.emplace_back(s);
  return core::text::json::dumps_spaced_utf8(a);
}

// What the first unit of work found.
struct Lookup {
  std::optional<models::Research> served;
  bool stale = false;
  bool clone_needed = false;
};

}  // namespace

bool prospect_exists(db::Session& s, const std::string& prospect_id) {
  return s.scalar<std::int64_t>("SELECT 1 FROM prospect WHERE id = ?", prospect_id).has_value();
}

void throw_prospect_gone(const std::string& prospect_id) {
  log::info("research.prospect_gone", {{"prospect_id", prospect_id}});
  throw ProspectGoneError(PROSPECT_GONE_DETAIL);
}

std::string prospect_cache_key(const models::Prospect& prospect) {
  return cache_key(prospect.company_name, prospect.full_name.get(), prospect.email.get());
}

core::research::ProspectView research_view(const models::Prospect& prospect) {
  return core::research::ProspectView{prospect.id,         prospect.full_name.get(), prospect.company_name,
                                      prospect.email.get(), prospect.role_from_excel, prospect.category.get()};
}

bool is_incomplete(const models::Research& row) {
  return !row.reliability_score || !row.inferred_facts || row.inferred_facts->empty() || *row.inferred_facts == "[]";
}

models::Research clone_for(const models::Research& cached, const std::string& prospect_id) {
  models::Research clone = cached;
  clone.id = models::new_uuid();
  clone.prospect_id = prospect_id;
  clone.generated_at = models::now();
  if (!clone.candidates || clone.candidates->empty()) clone.candidates = std::string("[]");
  if (!clone.selected_candidate) clone.selected_candidate = 0;
  return clone;
}

boost::asio::awaitable<models::Research> research_prospect(models::Prospect prospect,
                                                           const models::Campaign* /*campaign: not read*/,
                                                           core::llm::LLMClient& llm, core::research::WebSearch& search,
                                                           ResearchRequest request) {
  const Settings& settings = get_settings();
  const std::int64_t ttl_days = settings.research_cache_ttl_days;
  const std::string model = settings.llm_model_research;
  const ResearchOptions options = request.options ? *request.options : ResearchOptions::from_settings();
  // Worked out on the worker pool with the lookup (it normalises and hashes the names).
  std::string key;
  const bool pinned = request.pinned_candidates.has_value();

  // The newest row of the key decides (an old expired or incomplete row never hides a fresh
  // one). Only a clone for this prospect writes: a read-only unit stops short of it
  // (`clone_needed`), and a unit that may write then reads and decides again.
  auto look_up = [&](db::Session& s, bool may_write) {
    Lookup found;
    std::optional<models::Research> cached =
        s.first<models::Research>("WHERE cache_key = ? ORDER BY generated_at DESC, rowid DESC LIMIT 1", key);
    if (!cached) return found;
    const bool incomplete = is_incomplete(*cached);
    if (!fresh(*cached, ttl_days) || incomplete || pinned) {
      found.stale = incomplete;
      return found;
    }
    if (cached->prospect_id.get() == prospect.id) {
      log::info("research.cache_hit", {{"prospect_id", prospect.id}, {"cache_key", key}});
      found.served = std::move(cached);
      return found;
    }
    if (!may_write) {
      found.clone_needed = true;
      return found;
    }
    if (!prospect_exists(s, prospect.id)) throw_prospect_gone(prospect.id);
    models::Research clone = clone_for(*cached, prospect.id);
    s.insert(clone);
    log::info("research.cache_hit_cloned", {{"prospect_id", prospect.id},
                                            {"source_prospect_id", cached->prospect_id.get()},
                                            {"cache_key", key}});
    found.served = std::move(clone);
    return found;
  };
  auto read_unit = [&] {
    key = prospect_cache_key(prospect);
    if (request.skip_cache) return Lookup{};
    return db::read_scope([&](db::Session& s) { return look_up(s, false); });
  };
  Lookup found = co_await runtime::run_blocking(std::move(read_unit));
  if (found.clone_needed) {
    auto clone_unit = [&] { return db::session_scope([&](db::Session& s) { return look_up(s, true); }); };
    found = co_await runtime::run_blocking(std::move(clone_unit));
  }
  if (found.served) co_return std::move(*found.served);
  if (found.stale)
    log::info("research.cache_stale_refresh", {{"prospect_id", prospect.id}, {"cache_key", key}, {"reason", STALE_REASON}});

  const bool has_company = !core::ingestion::prospect_company::effective_company(prospect.company_name).empty();
  log::info("research.start", {{"prospect_id", prospect.id}, {"has_company", has_company}});

  const core::research::ProspectView view = research_view(prospect);
  const core::research::ResearchOptionsView options_view = options.view();
  auto fetch = core::research::fetch_search_results(view, search, options_view);
  // Named members rather than a structured binding: the lambdas below refer to them.
  auto fetched = co_await std::move(fetch);
  const std::string& raw_text = fetched.first;
  const std::vector<core::research::SearchResult>& web_results = fetched.second;
  // The steps of the research compute, the work without waits on the worker pool: the prompt (the
  // system prompt is a file in a source checkout) before the model call, and the result from the
  // answer with the row, built and written together with the researches that finish meanwhile (in
  // one unit of work). The event loop only hands them over and awaits the model.
  std::string system;
  std::string user;
  auto prompt_unit = [&] {
    system = core::research::load_research_prompt();
    user = core::research::research_user_message(view, options_view, raw_text, request.pinned_candidates,
                                                 request.pinned_index);
  };
  co_await runtime::run_blocking(std::move(prompt_unit));
  auto call =
      core::research::research_with_retry(llm, std::move(system), std::move(user), std::move(request.sleep));
  const json::object answer = co_await std::move(call);

  models::Research row;
  auto store_unit = [&] {
    const core::research::ResearchResult result = core::research::research_result(
        view, raw_text, web_results, std::move(request.pinned_candidates), request.pinned_index, answer);
    row.prospect_id = prospect.id;
    row.company_summary = result.company_summary;
    row.company_website = result.company_website;
    row.inferred_role = result.inferred_role;
    row.linkedin_url = result.linkedin_url;
    row.relevant_signals = json_list(result.relevant_signals);
    row.sources = json_list(result.sources);
    row.raw_search_results = std::string(core::text::head(raw_text, RAW_SEARCH_RESULTS_MAX_CHARS));
    row.model = model;
    row.cache_key = key;
    row.reliability_score = result.reliability_score;
    row.reliability_flags = json_list(result.reliability_flags);
    row.inferred_facts = json_list(result.inferred_facts);
    row.candidates = json_list(result.candidates);
    row.selected_candidate = result.selected_candidate;
    row.interest_score = result.interest_score;
    // A prospect deleted meanwhile gets no research: its row would belong to nobody.
    return research_writer().write_result([&](db::Session& s) {
      if (!prospect_exists(s, prospect.id)) return false;
      s.insert(row);
      s.execute("UPDATE prospect SET detected_language = ?, detected_language_confidence = ? WHERE id = ?",
                result.detected_language, result.detected_language_confidence, prospect.id);
      return true;
    });
  };
  if (!co_await runtime::run_blocking(std::move(store_unit))) throw_prospect_gone(prospect.id);
  co_return row;
}

}  // namespace vokmar::research
