#include "vokmar/core/scout/collection.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <type_traits>
#include <utility>

#include "vokmar/core/log/log.h"
#include "vokmar/core/scout/domains.h"
#include "vokmar/core/scout/engine_constants.h"
#include "vokmar/core/scout/result_filters.h"
#include "vokmar/core/scout/sizing.h"

namespace vokmar::core::scout {

namespace {

// `part` (a view into `owner`) as a string: made of `owner` itself where the caller gave the
// results up, so that a candidate keeps the storage of its result's texts.
template <bool kOwned>
std::string own_part(std::conditional_t<kOwned, std::string, const std::string>& owner, std::string_view part) {
  if constexpr (kOwned) {
    const auto from = static_cast<std::size_t>(part.data() - owner.data());
    const std::size_t length = part.size();
    std::string out = std::move(owner);
    out.erase(0, from);
    out.resize(length);
    return out;
  } else {
    return std::string(part);
  }
}

template <class Results>
int file_results(_SearchState& state, Results& results, const std::unordered_set<std::string>& excluded) {
  constexpr bool kOwned = !std::is_const_v<Results>;
  int added = 0;
  // The domain and the company of a result are views into its URL or into these, until kept.
  std::string domain_buffer, company_buffer;
  for (auto& result : results) {
    ResultUrl url(result.url);  // read once for the domain, the document test and the origin
    const std::string_view domain = url.domain(domain_buffer);
    if (domain.empty() || _is_blacklisted(domain)) continue;
    if (_is_listing_title(result.title) || is_document_url(url, result.title)) {
      ++state.n_skipped_listing;
      continue;
    }
    const std::string_view company = registrable_domain(domain, company_buffer);
    if (state.seen_domains.contains(company)) continue;
    const std::string& kept = *state.seen_domains.emplace(company).first;
    std::string own_domain(domain);
    if (excluded.contains(kept) || excluded.contains(own_domain)) {
      ++state.n_excluded_known;
      continue;
    }
    const std::string_view name_in_title = company_name_in_title(result.title);
    std::string name = name_in_title.empty() ? own_domain : own_part<kOwned>(result.title, name_in_title);
    const std::size_t origin_length = url.origin_length();
    std::string origin = origin_length > 0 ? own_part<kOwned>(result.url, url.text().substr(0, origin_length))
                                           : candidate_origin_of(url, own_domain);
    // A snippet is moved out of results the caller gave up, copied otherwise.
    state.pending.push_back(
        CandidateCompany{std::move(name), std::move(own_domain), std::move(origin), std::move(result.snippet)});
    ++added;
  }
  return added;
}

}  // namespace

int _file_results(_SearchState& state, const std::vector<SearchResult>& results,
                  const std::unordered_set<std::string>& excluded) {
  return file_results(state, results, excluded);
}

int _file_results(_SearchState& state, std::vector<SearchResult>&& results,
                  const std::unordered_set<std::string>& excluded) {
  return file_results(state, results, excluded);
}

boost::asio::awaitable<std::vector<CandidateCompany>> _collect_batch(
    _SearchState& state, int wanted, SearchPort& search, const std::unordered_set<std::string>& excluded,
    const StopRequested& stop_requested, const NextRound& next_round) {
  std::vector<CandidateCompany> batch;
  auto missing = [&] { return wanted - static_cast<int>(batch.size()); };
  while (missing() > 0 && !(stop_requested && stop_requested())) {
    // Leftovers of the last page first.
    if (!state.pending.empty()) {
      const auto take = std::min<std::size_t>(static_cast<std::size_t>(missing()), state.pending.size());
      const auto end = state.pending.begin() + static_cast<std::ptrdiff_t>(take);
      std::move(state.pending.begin(), end, std::back_inserter(batch));
      state.pending.erase(state.pending.begin(), end);
      continue;
    }
    // The pool is used up: another round, or the end of the supply.
    if (static_cast<std::size_t>(state.cursor) >= state.queries.size()) {
      bool more = false;
      if (!state.exhausted && next_round) more = co_await next_round();
      if (!more) {
        state.exhausted = true;
        break;
      }
      continue;
    }
    const int num = _results_per_page(missing());
    SearchResponse response =
        co_await search.search(state.queries[static_cast<std::size_t>(state.cursor)], num, std::nullopt, state.page);
    ++state.n_pages;
    const std::size_t n_results = response.results.size();
    const int added = _file_results(state, std::move(response.results), excluded);
    state.stale_pages = added > 0 ? 0 : state.stale_pages + 1;
    log::debug("scout.search.page",
               {{"query_index", state.cursor},
                {"page", state.page},
                {"num", num},
                {"n_results", static_cast<std::int64_t>(n_results)},
                {"added", added},
                {"n_companies", static_cast<std::int64_t>(state.seen_domains.size()) - state.n_excluded_known}});
    if (n_results == 0 || state.stale_pages >= _STALE_PAGES_TOLERANCE ||
        state.page >= _MAX_PAGES_PER_QUERY) {
      ++state.cursor;
      state.page = 1;
      state.stale_pages = 0;
    } else {
      ++state.page;
    }
  }
  co_return batch;
}

void _log_search_done(const _SearchState& state, int n_companies) {
  if (state.n_excluded_known > 0) log::info("scout.search.excluded_known", {{"n_excluded", state.n_excluded_known}});
  log::info("scout.search.done", {{"n_queries", static_cast<std::int64_t>(state.queries.size())},
                                  {"n_pages", state.n_pages},
                                  {"n_companies", n_companies},
                                  {"n_excluded_known", state.n_excluded_known},
                                  {"n_skipped_listing", state.n_skipped_listing}});
}

}  // namespace vokmar::core::scout
