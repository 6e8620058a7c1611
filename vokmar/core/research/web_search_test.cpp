/*
 * Runs the search step against a fake search port and compares the queries sent, the text built
 * and the candidates drawn with exact expected values. The fake's answers, delays and failures are
 * keyed by query text, and a query without an entry gives no results. It also records its calls
 * and how many ran at once, which is how the tests tell the concurrent main queries from the
 * recent one that follows. Two tables of named cases cover the queries and the candidates; single
 * tests cover layout, failures and cancellation.
 */
#include "vokmar/core/research/web_search.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/support/fake_web_search.h"
#include "tests/support/scripted_llm_client.h"

namespace vokmar::core::research {
namespace {

using testing::FakeWebSearch;
using testing::run_coroutine;

// The default address matters to the tags: its domain is what makes a result on acme.it the
// official site. The record is filled by position and takes the email before the role, the reverse
// of the parameters here.
ProspectView prospect(std::string company, std::optional<std::string> role = std::nullopt,
                      std::string email = "mario@acme.it") {
  return ProspectView{"p1", "Mario Rossi", std::move(company), std::move(email), std::move(role), "cliente"};
}

// The label is fixed whatever the filter code, and shows only in the header of the recent section.
ResearchOptionsView window(std::optional<std::string> tbs, bool cross = false) {
  return ResearchOptionsView{cross, std::move(tbs), "ultimi 6 mesi"};
}

// The coroutine keeps references to these arguments. It runs to its end inside this call, so
// temporaries passed by a test live long enough.
std::pair<std::string, std::vector<SearchResult>> fetch(const ProspectView& p, FakeWebSearch& search,
                                                        const ResearchOptionsView& o) {
  return run_coroutine(fetch_search_results(p, search, o));
}

// `name` becomes part of the generated test's name, so it must be unique within the table and hold
// only letters, digits or underscores.
struct QueryCase {
  std::string name;
  std::string company;
  std::optional<std::string> role;
  std::optional<std::string> tbs;
  std::vector<FakeWebSearch::Call> expected;  // the main batch (in start order), then the recent one
  int together;                               // calls running at once in the main batch
};

// The quotes belong to the query text, so the keys given to the fake must contain them as well.
const std::string kName = "\"Mario Rossi\"";
const std::string kHomonyms = "\"Mario Rossi\" site:linkedin.com/in";

class QueryTable : public ::testing::TestWithParam<QueryCase> {};

TEST_P(QueryTable, SendsTheQueriesOfTheProspect) {
  const QueryCase& c = GetParam();
  FakeWebSearch search;
  fetch(prospect(c.company, c.role), search, window(c.tbs));
  // The count is asserted before the calls are indexed, and it also shows that no further query
  // was sent.
  ASSERT_EQ(search.calls.size(), c.expected.size());
  for (std::size_t i = 0; i < c.expected.size(); ++i) {
    EXPECT_EQ(search.calls[i].query, c.expected[i].query) << i;
    EXPECT_EQ(search.calls[i].num, c.expected[i].num) << i;
    EXPECT_EQ(search.calls[i].tbs, c.expected[i].tbs) << i;
    EXPECT_EQ(search.calls[i].page, 1) << i;
  }
  // A company with a time window makes four calls but peaks at three, so the recent query did not
  // overlap the whole main batch.
  EXPECT_EQ(search.max_in_flight, c.together);
}

// The first case gives a role that appears in no query, because a company takes precedence over
// it. An empty filter code sends the same three queries as a missing one. Without a company the
// person query asks for 6 results instead of 5, and the role is trimmed before use. With neither
// company nor role, the quoted name serves as both the person and the recent query, told apart by
// the count and the filter.
INSTANTIATE_TEST_SUITE_P(
    Research, QueryTable,
    ::testing::Values(
        QueryCase{"CompanyWithWindow",
                  "Acme Srl",
                  "CTO",
                  "qdr:m6",
                  {{"Acme Srl", 5, std::nullopt, 1},
                   {kName + " Acme Srl", 5, std::nullopt, 1},
                   {kHomonyms, 10, std::nullopt, 1},
                   {"Acme Srl", 5, "qdr:m6", 1}},
                  3},
        QueryCase{"CompanyWithoutWindow",
                  "  Acme Srl ",
                  std::nullopt,
                  std::nullopt,
                  {{"Acme Srl", 5, std::nullopt, 1},
                   {kName + " Acme Srl", 5, std::nullopt, 1},
                   {kHomonyms, 10, std::nullopt, 1}},
                  3},
        QueryCase{"EmptyWindowIsNoWindow",
                  "Acme",
                  std::nullopt,
                  "",
                  {{"Acme", 5, std::nullopt, 1},
                   {kName + " Acme", 5, std::nullopt, 1},
                   {kHomonyms, 10, std::nullopt, 1}},
                  3},
        QueryCase{"PlaceholderCompanyUsesTheRole",
                  "privato",
                  " Consulente IT ",
                  std::nullopt,
                  {{kName + " Consulente IT", 6, std::nullopt, 1}, {kHomonyms, 10, std::nullopt, 1}},
                  2},
        QueryCase{"NoCompanyNoRole",
                  "n/a",
                  "   ",
                  "qdr:y5",
                  {{kName, 6, std::nullopt, 1}, {kHomonyms, 10, std::nullopt, 1}, {kName, 5, "qdr:y5", 1}},
                  2},
        QueryCase{"EmptyCompanyMissingRole",
                  "",
                  std::nullopt,
                  std::nullopt,
                  {{kName, 6, std::nullopt, 1}, {kHomonyms, 10, std::nullopt, 1}},
                  2}),
    [](const ::testing::TestParamInfo<QueryCase>& info) { return info.param.name; });

// The parameters follow the order of a printed block, while the record stores the snippet before
// the address; hence the swap in the initializer.
SearchResult result(std::int64_t position, std::string title, std::string url, std::string snippet) {
  return SearchResult{std::move(title), std::move(snippet), std::move(url), position, "organic"};
}

TEST(ResearchWebSearch, SearchTextLayoutIsExact) {
  FakeWebSearch search;
  // Positions 1 and 3 show that the number printed is the one the service gave, not the index in
  // the list.
  search.answers["Acme Srl"] = {result(1, "Acme - Home", "https://www.acme.it/", "Acme produce viti."),
                                result(3, "Acme su Facebook", "https://facebook.com/acme", "Pagina social.")};
  search.answers[kName + " Acme Srl"] = {result(1, "Mario Rossi - CTO - Acme | LinkedIn",
                                                "https://it.linkedin.com/in/mario-rossi?trk=x",
                                                "CTO ad Acme.")};
  // This result must be missing from the expected text and yet come back as the second candidate.
  search.answers[kHomonyms] = {
      result(1, "Mario Rossi – Medico – LinkedIn", "https://www.linkedin.com/in/mrossi2", "Medico a Roma.")};
  // The recent query has the company query's text, so it gets the same results.
  auto [text, candidates] = fetch(prospect("Acme Srl"), search, window("qdr:m6"));
  const std::string company_blocks =
      "[1] [Sito ufficiale] Acme - Home\nhttps://www.acme.it/\nAcme produce viti.\n\n"
      "[3] [Social/marketing] Acme su Facebook\nhttps://facebook.com/acme\nPagina social.\n";
  const std::string expected = "=== Risultati ricerca azienda: Acme Srl ===\n" + company_blocks +
                               "\n\n=== Risultati ricerca persona: \"Mario Rossi\" Acme Srl ===\n"
                               "[1] [LinkedIn] Mario Rossi - CTO - Acme | "
                               "LinkedIn\nhttps://it.linkedin.com/in/mario-rossi?trk=x\nCTO ad "
                               "Acme.\n"
                               "\n\n=== Risultati RECENTI (ultimi 6 mesi): Acme Srl ===\n" +
                               company_blocks;
  EXPECT_EQ(text, expected);
  ASSERT_EQ(candidates.size(), 2u);
  // The tracking parameter is still there: the fetch returns results as received, and the address
  // is cut only when candidates are extracted.
  EXPECT_EQ(candidates[0].url, "https://it.linkedin.com/in/mario-rossi?trk=x");
  EXPECT_EQ(candidates[1].url, "https://www.linkedin.com/in/mrossi2");
}

TEST(ResearchWebSearch, EmptyQueriesKeepTheirHeadersAndRecentWithoutResultsIsLeftOut) {
  FakeWebSearch search;
  auto [text, candidates] = fetch(prospect("Acme"), search, window("qdr:m6"));
  EXPECT_EQ(
      text,
      "=== Risultati ricerca azienda: Acme ===\n\n=== Risultati ricerca persona: \"Mario Rossi\" Acme ===");
  EXPECT_TRUE(candidates.empty());
  // Four calls prove that the recent query was sent, so its section is missing because it had no
  // results, not because it was skipped.
  EXPECT_EQ(search.calls.size(), 4u);
}

TEST(ResearchWebSearch, NoCompanyHeader) {
  FakeWebSearch search;
  search.answers[kName + " CTO"] = {result(2, "Mario", "https://example.org/m", "s")};
  auto [text, candidates] =
      fetch(prospect("freelance", "CTO", "mario@gmail.com"), search, window(std::nullopt));
  EXPECT_EQ(text,
            "=== Risultati ricerca persona (prospect senza azienda): \"Mario Rossi\" CTO ===\n"
            "[2] [Web] Mario\nhttps://example.org/m\ns\n");
  // The result is on no LinkedIn page and is returned all the same; profiles are told apart later,
  // by extract_candidates.
  EXPECT_EQ(candidates.size(), 1u);
}

TEST(ResearchWebSearch, FailingRecentQueryLeavesTheTextAsWithoutWindow) {
  FakeWebSearch without_window;
  without_window.answers["Acme"] = {result(1, "Acme", "https://acme.it", "x")};
  // The run without a window supplies the expected text, so the comparison holds whatever the
  // exact layout is.
  const std::string expected = fetch(prospect("Acme"), without_window, window(std::nullopt)).first;

  class FailingRecent final : public WebSearch {
   public:
    FakeWebSearch inner;
    boost::asio::awaitable<SearchResponse> search(std::string q, std::int64_t n,
                                                  std::optional<std::string> tbs,
                                                  std::int64_t page) override {
      // Only the recent query carries a filter, so the main queries pass through to the inner
      // fake. The function is a coroutine, so this exception surfaces when the call is awaited,
      // inside the try block that ignores it.
      if (tbs) throw std::runtime_error("recent query failed");
      auto call = inner.search(std::move(q), n, std::move(tbs), page);
      co_return co_await std::move(call);
    }
  } failing;
  failing.inner.answers = without_window.answers;
  EXPECT_EQ(run_coroutine(fetch_search_results(prospect("Acme"), failing, window("qdr:m6"))).first, expected);
}

TEST(ResearchWebSearch, FailingMainQueryFailsTheFetchWithoutTheRecentQuery) {
  FakeWebSearch search;
  // An exception type that the search code does not use itself shows that the original failure
  // arrives unchanged, not wrapped or replaced.
  search.failures[kHomonyms] = [] { throw std::invalid_argument("HTTP 500"); };
  EXPECT_THROW(fetch(prospect("Acme"), search, window("qdr:m6")), std::invalid_argument);
  for (const auto& call : search.calls) EXPECT_FALSE(call.tbs.has_value());
}

TEST(ResearchWebSearch, TheFirstFailureIsRaisedAndTheSlowerQueriesAreCancelled) {
  FakeWebSearch search;
  // The company and person queries would take 30 seconds each, and the group waits for every
  // operation to end. Finishing in under 10 seconds is therefore possible only if the homonym
  // failure cancels both.
  search.delays["Acme"] = std::chrono::seconds(30);
  search.delays["\"Mario Rossi\" Acme"] = std::chrono::seconds(30);
  search.failures[kHomonyms] = [] { throw std::invalid_argument("HTTP 500"); };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(fetch(prospect("Acme"), search, window(std::nullopt)), std::invalid_argument);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

struct CandidateCase {
  std::string name;
  std::vector<SearchResult> results;
  boost::json::array expected;
};

class CandidateTable : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(CandidateTable, ExtractsProfiles) {
  // Array order counts in this comparison, so it also checks that candidates keep the order in
  // which they first appear; the order of members within a candidate does not count.
  EXPECT_EQ(extract_candidates(GetParam().results, "Mario Rossi"), GetParam().expected);
}

boost::json::object cand(std::string label, std::string detail, std::string url) {
  return {{"label", label}, {"detail", detail}, {"linkedin_url", url}};
}

// Every profile has its own address, so only the limit, not the removal of duplicates, can shorten
// the list.
std::vector<SearchResult> seven_profiles() {
  std::vector<SearchResult> out;
  for (int i = 1; i <= 7; ++i)
    out.push_back(result(i, "P" + std::to_string(i), "https://linkedin.com/in/p" + std::to_string(i), ""));
  return out;
}

// In the same-profile case the three addresses differ in scheme, host prefix, letter case,
// trailing slash, query and fragment. The first one supplies both label and address, and loses
// only its query, so the final slash stays. The refused addresses are a directory page, a company
// page, a profile path without an identifier and a profile-like path on another host. In the
// cutting case 100 and 600 letters shrink to 80 and 500.
INSTANTIATE_TEST_SUITE_P(
    Research, CandidateTable,
    ::testing::Values(
        CandidateCase{
            "TitleSuffixRemoved",
            {result(1, " Mario Rossi - CTO | LinkedIn Italia ", "https://linkedin.com/in/mr", " d ")},
            {cand("Mario Rossi - CTO", "d", "https://linkedin.com/in/mr")}},
        CandidateCase{"EnDashSuffix",
                      {result(1, "Mario Rossi – LinkedIn", "https://linkedin.com/in/mr", "")},
                      {cand("Mario Rossi", "", "https://linkedin.com/in/mr")}},
        CandidateCase{"BareLinkedInStays",
                      {result(1, "LinkedIn", "https://linkedin.com/in/mr", "")},
                      {cand("LinkedIn", "", "https://linkedin.com/in/mr")}},
        CandidateCase{"EmptyTitleGivesTheName",
                      {result(1, "", "https://linkedin.com/in/mr", "")},
                      {cand("Mario Rossi", "", "https://linkedin.com/in/mr")}},
        CandidateCase{"SameProfileOnce",
                      {result(1, "A", "https://it.linkedin.com/in/mr/?trk=1", ""),
                       result(2, "B", "https://www.linkedin.com/in/mr", ""),
                       result(3, "C", "http://linkedin.com/in/MR#x", "")},
                      {cand("A", "", "https://it.linkedin.com/in/mr/")}},
        CandidateCase{"NotProfiles",
                      {result(1, "Dir", "https://linkedin.com/pub/dir/Mario/Rossi", ""),
                       result(2, "Co", "https://linkedin.com/company/acme", ""),
                       result(3, "Empty", "https://linkedin.com/in/", ""),
                       result(4, "Web", "https://example.org/in/x", "")},
                      {}},
        CandidateCase{"CutsLabelAndDetail",
                      {result(1, std::string(100, 'a'), "https://linkedin.com/in/x", std::string(600, 'b'))},
                      {cand(std::string(80, 'a'), std::string(500, 'b'), "https://linkedin.com/in/x")}},
        CandidateCase{
            "FirstFiveOfSeven",
            seven_profiles(),
            {cand("P1", "", "https://linkedin.com/in/p1"), cand("P2", "", "https://linkedin.com/in/p2"),
             cand("P3", "", "https://linkedin.com/in/p3"), cand("P4", "", "https://linkedin.com/in/p4"),
             cand("P5", "", "https://linkedin.com/in/p5")}}),
    [](const ::testing::TestParamInfo<CandidateCase>& info) { return info.param.name; });

TEST(ResearchWebSearch, LabelCutCountsCodePoints) {
  std::string accented;
  // The letter takes two bytes in UTF-8, so the title has 90 code points in 180 bytes. A cut at 80
  // bytes would leave 40 letters; the expected label has 80 letters in 160 bytes.
  for (int i = 0; i < 90; ++i) accented += "è";
  const auto out = extract_candidates({result(1, accented, "https://linkedin.com/in/x", "")}, "N");
  std::string expected;
  for (int i = 0; i < 80; ++i) expected += "è";
  EXPECT_EQ(out[0].as_object().at("label").as_string(), expected);
}

}  // namespace
}  // namespace vokmar::core::research
