/*
 * Searches the web for one prospect and turns the answers into the text for the research model and
 * a list of results that may hold homonyms. The query texts are derived first; the two or three
 * main queries then run together, and the time-filtered one starts only after they have succeeded.
 * Company, person and recent results become tagged text blocks, whereas homonym results are only
 * returned as records. Drawing candidates from such records is a separate step that does no
 * searching.
 */
#include "vokmar/core/research/web_search.h"

#include <array>
#include <set>
#include <tuple>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "vokmar/core/closing.h"
#include "vokmar/core/ingestion/prospect_company.h"
#include "vokmar/core/research/candidates.h"
#include "vokmar/core/research/heuristics.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::research {

namespace {

std::string quoted(std::string_view name) {
  std::string out = "\"";
  out += name;
  out += '"';
  return out;
}

void append_blocks(std::vector<std::string>& parts, const std::vector<SearchResult>& results,
                   const std::optional<std::string>& company_domain) {
  for (auto& block : format_results(results, company_domain)) parts.push_back(std::move(block));
}

struct Query {
  std::string text;
  std::int64_t num;
};

// Runs the queries (two or three) at the same time and waits for all of them. The first query
// to fail ends the wait: the others are cancelled and that first failure is raised as it is.
boost::asio::awaitable<std::vector<SearchResponse>> search_together(WebSearch& search,
                                                                    std::vector<Query> queries) {
  namespace asio = boost::asio;
  using asio::experimental::make_parallel_group;
  using asio::experimental::wait_for_one_error;
  const auto ex = co_await asio::this_coro::executor;
  auto op = [&](std::size_t i) {
    // The deferred token leaves each search unstarted until the group launches it. The lambda
    // reads `queries` by reference, which holds because this coroutine's frame owns the vector
    // until the group has ended.
    return asio::co_spawn(ex, search.search(queries[i].text, queries[i].num), asio::deferred);
  };
  std::vector<SearchResponse> out;
  std::exception_ptr failure;
  // `order` lists the operations as they finished, so the scan finds the earliest failure, not the
  // lowest index. With order {2, 0, 1}, a failed query 2 is chosen over the cancellation errors it
  // caused in 0 and 1.
  auto first_failure = [&failure](const auto& order, const auto& errors) {
    for (std::size_t i : order)
      if (errors[i]) {
        failure = errors[i];
        return;
      }
  };
  // The group's size is fixed at compile time, hence one branch for each count. Any size other
  // than three takes the branch that reads two queries.
  if (queries.size() == 3) {
    auto group =
        make_parallel_group(op(0), op(1), op(2)).async_wait(wait_for_one_error(), asio::use_awaitable);
    auto [order, e0, r0, e1, r1, e2, r2] = co_await std::move(group);
    first_failure(order, std::array<std::exception_ptr, 3>{e0, e1, e2});
    // The answers follow the order of the queries, whichever finished first; callers pick them by
    // index.
    if (!failure) out = {std::move(r0), std::move(r1), std::move(r2)};
  } else {
    auto group = make_parallel_group(op(0), op(1)).async_wait(wait_for_one_error(), asio::use_awaitable);
    auto [order, e0, r0, e1, r1] = co_await std::move(group);
    first_failure(order, std::array<std::exception_ptr, 2>{e0, e1});
    if (!failure) out = {std::move(r0), std::move(r1)};
  }
  // The group completes only when all its operations have ended, so no search is still using this
  // frame when the failure leaves it.
  if (failure) std::rethrow_exception(failure);
  co_return out;
}

bool is_cancellation(const boost::system::system_error& e) {
  return e.code() == boost::asio::error::operation_aborted;
}

// The recent query: a failure counts as an answer without results; a cancellation ends the research.
boost::asio::awaitable<std::vector<SearchResult>> recent_results(WebSearch& search, std::string query,
                                                                 std::string tbs) {
  std::vector<SearchResult> results;
  try {
    auto call = search.search(std::move(query), RECENT_QUERY_RESULTS, std::move(tbs));
    SearchResponse response = co_await std::move(call);
    results = std::move(response.results);
  } catch (const boost::system::system_error& e) {
    if (is_cancellation(e)) throw;
  } catch (const std::exception&) {
  }
  co_return results;
}

const text::regex::Regex& linkedin_title_suffix_re() {
  // The separator must stand directly before the network's name. "Mario Rossi - CTO | LinkedIn
  // Italia" loses " | LinkedIn Italia" and keeps " - CTO", and a title that is just "LinkedIn" has
  // no separator and stays whole.
  static const text::regex::Regex rx(R"(\s*[-|–—]\s*linkedin.*$)", text::regex::kIgnoreCase);
  return rx;
}

std::string candidate_label(std::string_view title, std::string_view full_name) {
  std::string label(text::strip(title));
  try {
    label = linkedin_title_suffix_re().sub(label, "", 1);
  } catch (const text::regex::RegexLimitError&) {
    // A title that defeats the pattern keeps its suffix.
  }
  label = std::string(text::strip(label));
  // A title such as "| LinkedIn" is empty once the suffix is gone; the searched name then stands
  // in, so the label is not blank.
  if (label.empty()) label = std::string(full_name);
  return std::string(text::head(label, CANDIDATE_LABEL_MAX));
}

}  // namespace

ResearchQueries research_queries(const ProspectView& prospect) {
  ResearchQueries q;
  // An empty company selects the other form of the queries; the tests expect it for placeholders
  // such as "privato" and "n/a".
  q.company = ingestion::prospect_company::effective_company(prospect.company_name);
  const std::string name = quoted(prospect.full_name);
  if (!q.company.empty()) {
    q.person = name + " " + q.company;
    q.recent = q.company;
  } else {
    // The role is used only without a company. One made of spaces strips to nothing, which leaves
    // the quoted name alone.
    const std::string_view role = prospect.role_from_excel ? text::strip(*prospect.role_from_excel) : "";
    q.person = role.empty() ? name : name + " " + std::string(role);
    q.recent = name;
  }
  q.homonyms = name + " site:" + std::string(LINKEDIN_DOMAIN) + "/in";
  return q;
}

// The three references are used again after each suspension, so the caller must keep the objects
// alive until the awaitable has finished.
boost::asio::awaitable<std::pair<std::string, std::vector<SearchResult>>> fetch_search_results(
    const ProspectView& prospect, WebSearch& search, const ResearchOptionsView& options) {
  refuse_when_closing();
  const ResearchQueries q = research_queries(prospect);
  // The domain plays no part in the queries; it only lets the formatting recognise the company's
  // own site.
  const std::optional<std::string> domain = corporate_email_domain(prospect.email);
  std::vector<std::string> parts;
  std::vector<SearchResult> person_results;
  std::vector<SearchResult> homonym_results;

  if (!q.company.empty()) {
    // The order of this list fixes the meaning of `answers[0]` to `answers[2]` below.
    auto batch = search_together(search, {{q.company, COMPANY_QUERY_RESULTS},
                                          {q.person, PERSON_QUERY_RESULTS},
                                          {q.homonyms, HOMONYMS_QUERY_RESULTS}});
    std::vector<SearchResponse> answers = co_await std::move(batch);
    SearchResponse& company = answers[0];
    SearchResponse& person = answers[1];
    SearchResponse& homonyms = answers[2];
    parts.push_back("=== Risultati ricerca azienda: " + q.company + " ===");
    append_blocks(parts, company.results, domain);
    parts.push_back("\n=== Risultati ricerca persona: " + q.person + " ===");
    append_blocks(parts, person.results, domain);
    // The move comes after the blocks are built, since formatting still reads these results.
    person_results = std::move(person.results);
    homonym_results = std::move(homonyms.results);
  } else {
    auto batch = search_together(
        search, {{q.person, PERSON_ONLY_QUERY_RESULTS}, {q.homonyms, HOMONYMS_QUERY_RESULTS}});
    std::vector<SearchResponse> answers = co_await std::move(batch);
    SearchResponse& person = answers[0];
    SearchResponse& homonyms = answers[1];
    parts.push_back("=== Risultati ricerca persona (prospect senza azienda): " + q.person + " ===");
    append_blocks(parts, person.results, domain);
    person_results = std::move(person.results);
    homonym_results = std::move(homonyms.results);
  }

  if (options.tbs && !options.tbs->empty()) {
    auto call = recent_results(search, q.recent, *options.tbs);
    std::vector<SearchResult> recent = co_await std::move(call);
    // An empty recent section leaves no header, unlike the main sections, whose headers stay even
    // without results.
    if (!recent.empty()) {
      parts.push_back("\n=== Risultati RECENTI (" + options.window_label + "): " + q.recent + " ===");
      append_blocks(parts, recent, domain);
    }
  }

  std::string text;
  // Each block already ends in a newline, so joining leaves a blank line between blocks and, with
  // the newline that opens a later header, two blank lines before that header.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += '\n';
    text += parts[i];
  }
  std::vector<SearchResult> candidates = std::move(person_results);
  // Person results go first: extract_candidates keeps the first of two equal profiles and stops at
  // its limit, so they take precedence.
  candidates.insert(candidates.end(), std::make_move_iterator(homonym_results.begin()),
                    std::make_move_iterator(homonym_results.end()));
  co_return std::make_pair(std::move(text), std::move(candidates));
}

std::vector<std::string> format_results(const std::vector<SearchResult>& results,
                                        const std::optional<std::string>& company_domain) {
  std::vector<std::string> blocks;
  blocks.reserve(results.size());
  std::optional<std::string_view> domain;
  if (company_domain) domain = *company_domain;
  for (const auto& r : results) {
    std::string block = "[";
    block += std::to_string(r.position);
    block += "] [";
    block += classify_source(std::string_view(r.url), domain);
    block += "] ";
    block += r.title;
    block += '\n';
    block += r.url;
    block += '\n';
    block += r.snippet;
    block += '\n';
    blocks.push_back(std::move(block));
  }
  return blocks;
}

boost::json::array extract_candidates(const std::vector<SearchResult>& results, std::string_view full_name) {
  boost::json::array out;
  std::set<std::string> seen;
  for (const auto& r : results) {
    const std::string url(text::strip(r.url));
    if (!linkedin_person_re().search(url)) continue;
    // The key identifies the profile rather than the address, so variants of host, letter case or
    // trailing slash count as one.
    std::string key = normalize_linkedin(boost::json::value(url));
    if (key.empty() || !seen.insert(std::move(key)).second) continue;
    boost::json::object candidate;
    candidate["label"] = candidate_label(r.title, full_name);
    candidate["detail"] = std::string(text::head(text::strip(r.snippet), CANDIDATE_DETAIL_MAX));
    // Without a '?' the search gives npos and the whole address is kept.
    candidate["linkedin_url"] = url.substr(0, url.find('?'));
    out.push_back(std::move(candidate));
    if (out.size() >= MAX_CANDIDATES) break;
  }
  return out;
}

}  // namespace vokmar::core::research
