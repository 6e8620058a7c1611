/*
 * Runs the whole engine against fakes for search, page fetching and the model, and checks what an
 * operator or log reader would see: progress reports, log events, contacts and the calls that
 * reached the fakes. A test arranges answers and pages on a ScoutEngineRun, calls go() and then
 * inspects the records. The cases cover both modes, the ways a run can end, the query rounds, the
 * merging and exclusion of results, and errors that must come out of the run.
 */
#include "vokmar/core/scout/engine.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scout_engine_fakes.h"
#include "vokmar/core/errors.h"

namespace vokmar::core::scout {
namespace {

using testing::ditta_page;
using testing::ditta_results;
using testing::ditta_url;
using P = ScoutProgress;

// Matches the separator in the batch messages, and also serves as the cut point where a test wants
// the text before the people suffix.
const std::string kDot = " \u00b7 ";

// Site i: a personal address and the firm's mailbox on its home page, more on its team page.
std::vector<FetchedPage> person_site(int i) {
  return {ditta_page(i, "/", {{"mario.rossi", "Mario Rossi \u2014 Titolare \u2014"}, {"info", ""}}),
          ditta_page(i, "/team", {{"anna.verdi", "Anna Verdi"}})};
}
// A site with a mailbox and no named person: it raises the contact count but not the people count.
std::vector<FetchedPage> generic_site(int i) { return {ditta_page(i, "/", {{"info", ""}})}; }

// Five results against a cap of 3 show that the surplus is not read. A concurrency of 1 makes the
// sites finish in order, so the whole report list can be compared exactly.
TEST(ScoutRun, CompaniesModeReportsEveryStageInOrder) {
  testing::ScoutEngineRun run;
  run.params.max_companies = 3;
  run.params.concurrency = 1;
  run.answers = {R"({"queries": ["q1"]})"};
  run.search->pages[{"q1", 1}] = ditta_results(1, 5);
  run.fetcher->sites[ditta_url(1)] = {person_site(1)};
  run.fetcher->sites[ditta_url(2)] = {generic_site(2)};
  run.fetcher->sites[ditta_url(3)] = {{ditta_page(3, "/", {{"pec", ""}})}};

  const std::vector<ExtractedContact> contacts = run.go();

  // The four numbers are sites done, sites in total, contacts and people. Site 1 gives two
  // contacts and the others one, hence 2, 3, 4, while people stays at 1 because sites 2 and 3 have
  // no personal address.
  EXPECT_EQ(run.progress, (std::vector<P>{{"queries", "Generazione query di ricerca dall'ICP", 0, 0, 0, 0},
                                          {"search", "Ricerca web delle aziende", 0, 0, 0, 0},
                                          {"extract", "Analisi di 3 siti aziendali", 0, 3, 0, 0},
                                          {"extract", "Analizzato ditta1.it", 1, 3, 2, 1},
                                          {"extract", "Analizzato ditta2.it", 2, 3, 3, 1},
                                          {"extract", "Analizzato ditta3.it", 3, 3, 4, 1},
                                          {"done", "Scout completato", 3, 3, 4, 1}}));
  std::vector<std::string> got;
  for (const auto& c : contacts) got.push_back(c.email + " " + c.email_kind);
  EXPECT_EQ(got, (std::vector<std::string>{"mario.rossi@ditta1.it personal", "info@ditta1.it generic",
                                           "info@ditta2.it generic", "pec@ditta3.it pec"}));
  // Two personal addresses or one with a mailbox end a site's reading in companies mode.
  EXPECT_EQ(run.fetcher->calls[0].returned, 1u);
  ASSERT_EQ(run.prompts.size(), 1u);
  // Three sites are far fewer than the 60 expected from one query, so the number asked for is the
  // floor, _QUERIES_MIN.
  EXPECT_NE(run.prompts[0].find("NUMERO DI QUERY RICHIESTE: 3"), std::string::npos);

  // The comparison covers the order of the keys as well as their names, so reordering the fields
  // of a log call fails here.
  EXPECT_EQ(run.keys_of("scout.queries.ready"), (std::vector<std::string>{"event", "n_queries", "n_requested", "round"}));
  EXPECT_EQ(run.field("scout.queries.ready", "n_requested"), 3);
  EXPECT_EQ(run.keys_of("scout.run.done"),
            (std::vector<std::string>{"event", "target_kind", "n_companies", "companies_done", "n_contacts",
                                      "people_found", "target_people", "n_batches", "n_query_rounds",
                                      "n_excluded_known", "cache_hits", "duration_s"}));
  EXPECT_EQ(run.field("scout.run.done", "n_batches"), 1);
  EXPECT_EQ(run.field("scout.run.done", "n_contacts"), 4);
  const auto done = run.events("scout.run.done");
  ASSERT_EQ(done.size(), 1u);
  ASSERT_TRUE(done[0].value("duration_s")->is<double>());
  const double duration = done[0].value("duration_s")->as<double>();
  // A value already rounded to two decimals is unchanged by rounding again, which checks the
  // rounding without knowing how long the run took.
  EXPECT_EQ(duration, std::round(duration * 100) / 100);
  const auto names = run.event_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "scout.search.done"), 1);
  // The batch event belongs to people mode, so its absence shows that companies mode did not take
  // that path.
  EXPECT_EQ(std::count(names.begin(), names.end(), "scout.batch.done"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "scout.queries.exhausted"), 0);
}

// No search page is arranged, so the collection comes back empty, yet the extract report with 0
// sites must still appear between search and done.
TEST(ScoutRun, ACompaniesCollectionThatFindsNothingStillReportsTheReading) {
  testing::ScoutEngineRun run;
  run.answers = {R"({"queries": ["q1"]})"};
  run.go();
  EXPECT_EQ(run.progress, (std::vector<P>{{"queries", "Generazione query di ricerca dall'ICP", 0, 0, 0, 0},
                                          {"search", "Ricerca web delle aziende", 0, 0, 0, 0},
                                          {"extract", "Analisi di 0 siti aziendali", 0, 0, 0, 0},
                                          {"done", "Scout completato", 0, 0, 0, 0}}));
  // There is no exhausted event, because _next_round returns in companies mode before it logs or
  // asks the model anything.
  EXPECT_EQ(run.event_names("scout.queries."), (std::vector<std::string>{"scout.queries.ready"}));
}

// The first site gives a mailbox and the second a person, which meets the target of 1. With a
// concurrency of 1, sites 3 and 4 have not been started by then, so the run ends with 2 of 4 done.
TEST(ScoutRun, PeopleModeStopsAtTheTarget) {
  testing::ScoutEngineRun run;
  run.params.target_kind = "people";
  run.params.target_people = 1;
  run.params.concurrency = 1;
  run.answers = {R"({"queries": ["q1"]})"};
  run.search->pages[{"q1", 1}] = ditta_results(1, 4);
  run.fetcher->sites[ditta_url(1)] = {generic_site(1)};
  // The named person is on the home page, so the team page must stay unread: one personal address
  // ends a site in people mode.
  run.fetcher->sites[ditta_url(2)] = {{ditta_page(2, "/", {{"mario.rossi", "Mario Rossi"}}),
                                       ditta_page(2, "/team", {{"info", ""}})}};
  run.go();
  const std::string suffix0 = "0 persone trovate su 1";
  EXPECT_EQ(run.progress, (std::vector<P>{{"queries", "Generazione query di ricerca dall'ICP", 0, 0, 0, 0},
                                          {"search", "Lotto 1: ricerca di nuove aziende" + kDot + suffix0, 0, 0, 0, 0},
                                          {"extract", "Lotto 1: lettura di 4 siti" + kDot + suffix0, 0, 4, 0, 0},
                                          {"extract", "Analizzato ditta1.it", 1, 4, 1, 0},
                                          {"extract", "Analizzato ditta2.it", 2, 4, 2, 1},
                                          {"done", "Scout completato: 1 persona trovata su 1", 2, 4, 2, 1}}));
  // Sites whose turn came after the target are not read; one personal address is enough.
  ASSERT_EQ(run.fetcher->calls.size(), 2u);
  EXPECT_EQ(run.fetcher->calls[1].returned, 1u);
  EXPECT_EQ(run.event_names("scout.people."), (std::vector<std::string>{"scout.people.target_reached"}));
  EXPECT_EQ(run.keys_of("scout.batch.done"), (std::vector<std::string>{"event", "batch", "n_batch", "companies_done",
                                                                       "n_companies", "n_pages", "people_found",
                                                                       "target_people"}));
}

// The counterpart of the empty companies run: the list goes straight from search to done, with no
// extract report.
TEST(ScoutRun, PeopleModeWithAnEmptyFirstBatchEndsExhausted) {
  testing::ScoutEngineRun run;
  run.params.target_kind = "people";
  run.params.target_people = 2;
  run.answers = {R"({"queries": ["q1"]})"};
  run.go();
  const std::string suffix = "0 persone trovate su 2";
  EXPECT_EQ(run.progress,
            (std::vector<P>{{"queries", "Generazione query di ricerca dall'ICP", 0, 0, 0, 0},
                            {"search", "Lotto 1: ricerca di nuove aziende" + kDot + suffix, 0, 0, 0, 0},
                            {"done", "Scout completato: bacino di ricerca esaurito, " + suffix, 0, 0, 0, 0}}));
  const auto names = run.event_names();
  // In people mode this event is logged after the loop, so it appears once even though no batch
  // was read.
  EXPECT_EQ(std::count(names.begin(), names.end(), "scout.search.done"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "scout.people.exhausted"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "scout.batch.done"), 0);
  EXPECT_EQ(run.keys_of("scout.people.exhausted"),
            (std::vector<std::string>{"event", "people_found", "target_people", "companies_done", "n_companies",
                                      "n_queries", "n_pages", "max_companies"}));
}

// Two pages offer 200 sites against a cap of 150, so the run needs a full batch of 100 and a
// shortened one of 50.
TEST(ScoutRun, PeopleModeReadsBatchesOfAHundredUpToTheCap) {
  testing::ScoutEngineRun run;
  run.params.target_kind = "people";
  run.params.target_people = 50;
  run.params.max_companies = 150;
  run.params.concurrency = 20;
  run.answers = {R"({"queries": ["q1"]})"};
  run.search->pages[{"q1", 1}] = ditta_results(1, 100);
  run.search->pages[{"q1", 2}] = ditta_results(101, 200);
  run.go();
  std::vector<std::string> extract_reports;
  // Keeps the batch messages and drops the one for each site read, whose order is not fixed with
  // 20 readers. Cutting at the dot removes the people suffix.
  for (const auto& p : run.progress)
    if (p.message.starts_with("Lotto")) extract_reports.push_back(p.message.substr(0, p.message.find(kDot)));
  EXPECT_EQ(extract_reports, (std::vector<std::string>{"Lotto 1: ricerca di nuove aziende", "Lotto 1: lettura di 100 siti",
                                                       "Lotto 2: ricerca di nuove aziende", "Lotto 2: lettura di 50 siti"}));
  // No site has pages arranged, yet the fetcher is called for all 150, so a site that yields
  // nothing still uses up the cap.
  EXPECT_EQ(run.fetcher->calls.size(), 150u);
  EXPECT_EQ(run.event_names("scout.people."), (std::vector<std::string>{"scout.people.cap_reached"}));
  EXPECT_EQ(run.progress.back().message, "Scout completato: tetto di 150 siti raggiunto, 0 persone trovate su 50");
  EXPECT_EQ(run.field("scout.run.done", "n_batches"), 2);
}

// A cap of 0 and a negative one must behave alike: the loop ends at its room test before it
// searches or reads.
TEST(ScoutRun, NoRoomMeansNoCollection) {
  for (const bool people : {false, true}) {
    for (const int cap : {0, -4}) {
      testing::ScoutEngineRun run;
      run.params.max_companies = cap;
      if (people) {
        run.params.target_kind = "people";
        run.params.target_people = 3;
      }
      run.answers = {R"({"queries": ["q1"]})"};
      run.search->pages[{"q1", 1}] = ditta_results(1, 5);
      run.go();
      EXPECT_TRUE(run.search->calls.empty());
      EXPECT_TRUE(run.fetcher->calls.empty());
      const auto names = run.event_names();
      // People mode logs the search event after the loop and companies mode inside it, so the
      // latter logs none here. The streamed values name the failing combination.
      EXPECT_EQ(std::count(names.begin(), names.end(), "scout.search.done"), people ? 1 : 0) << people << cap;
      if (people) {
        EXPECT_EQ(run.field("scout.search.done", "n_companies"), 0);
        EXPECT_EQ(run.event_names("scout.people."), (std::vector<std::string>{"scout.people.cap_reached"}));
      }
      // The two reports are the one for the queries and the final one.
      EXPECT_EQ(run.progress.size(), 2u);
    }
  }
}

// The stop is set inside the model call, while the first round is under way. Its two queries must
// still be stored and logged, and the loop must then not be entered.
TEST(ScoutRun, AStopDuringTheFirstRoundStillCompletesIt) {
  for (const bool people : {false, true}) {
    testing::ScoutEngineRun run;
    if (people) {
      run.params.target_kind = "people";
      run.params.target_people = 2;
    }
    run.answers = {R"({"queries": ["q1", "q2"]})"};
    run.on_model_call = [&] { run.stop->set(); };
    run.search->pages[{"q1", 1}] = ditta_results(1, 5);
    run.go();
    EXPECT_TRUE(run.search->calls.empty());
    EXPECT_EQ(run.field("scout.queries.ready", "n_queries"), 2);
    ASSERT_EQ(run.progress.size(), 2u);
    EXPECT_EQ(run.progress[1], (P{"done", people ? "Scout interrotto: 0 persone trovate su 2" : "Scout completato"}));
    const auto names = run.event_names();
    // This event needs sites left unread, and here the total is 0, so 0 < 0 keeps it out.
    EXPECT_EQ(std::count(names.begin(), names.end(), "scout.extract.stopped"), 0);
    EXPECT_EQ(run.event_names("scout.people."), std::vector<std::string>{});
  }
}

TEST(ScoutRun, AStopWhileCollectingHandsThePartialBatchToTheReading) {
  testing::ScoutEngineRun run;
  run.params.max_companies = 10;
  run.answers = {R"({"queries": ["q1", "q2"]})"};
  run.search->pages[{"q1", 1}] = ditta_results(1, 3);
  run.search->pages[{"q1", 2}] = ditta_results(4, 6);
  // The stop comes while the second page is being fetched (the hook sets it and lets the answer go).
  int requests = 0;
  run.search->failures["q1"] = [&] {
    if (++requests == 2) run.stop->set();
  };
  run.go();
  EXPECT_TRUE(run.fetcher->calls.empty());
  EXPECT_EQ(run.search->calls.size(), 2u);  // the request in flight completed
  // Sites 4 to 6 come with the second answer, after the stop was set, and are not taken: the batch
  // holds the 3 from the first page.
  EXPECT_EQ(run.progress[2], (P{"extract", "Analisi di 3 siti aziendali", 0, 3, 0, 0}));
  EXPECT_EQ(run.field("scout.extract.stopped", "companies_done"), 0);
  EXPECT_EQ(run.field("scout.extract.stopped", "companies_total"), 3);
}

// The first block runs into the round limit and the second into an answer without new queries; the
// logged reason tells them apart.
TEST(ScoutRun, QueryRoundsEndAfterFiveOrWhenNothingNewComes) {
  {
    testing::ScoutEngineRun run;
    run.params.target_kind = "people";
    run.params.target_people = 1;
    // Six answers are on hand but five prompts are expected, so it is the limit that ends the
    // asking and not a lack of answers.
    run.answers = {R"({"queries": ["q1"]})", R"({"queries": ["q2"]})", R"({"queries": ["q3"]})",
                   R"({"queries": ["q4"]})", R"({"queries": ["q5"]})", R"({"queries": ["q6"]})"};
    run.go();
    EXPECT_EQ(run.prompts.size(), 5u);
    // The opening round logs ready and the four later ones log round, which makes five before the
    // exhausted event.
    EXPECT_EQ(run.event_names("scout.queries."),
              (std::vector<std::string>{"scout.queries.ready", "scout.queries.round", "scout.queries.round",
                                        "scout.queries.round", "scout.queries.round", "scout.queries.exhausted"}));
    const auto exhausted = run.events("scout.queries.exhausted");
    EXPECT_EQ(exhausted[0].text("reason"), "max_rounds");
    EXPECT_EQ(run.field("scout.queries.exhausted", "rounds"), 5);
    // keys_of joins the keys of all matching events into one list, so the five keys appear four
    // times.
    EXPECT_EQ(run.keys_of("scout.queries.round"),
              (std::vector<std::string>{"event", "round", "n_new", "n_requested", "n_queries", "event", "round",
                                        "n_new", "n_requested", "n_queries", "event", "round", "n_new",
                                        "n_requested", "n_queries", "event", "round", "n_new", "n_requested",
                                        "n_queries"}));
  }
  {
    testing::ScoutEngineRun run;
    run.params.target_kind = "people";
    run.params.target_people = 1;
    // The second answer differs from the first in letter case alone, and must count as nothing
    // new. The round total therefore stays at 1 although the model was asked twice.
    run.answers = {R"({"queries": ["q1"]})", R"({"queries": ["Q1"]})"};
    run.go();
    const auto exhausted = run.events("scout.queries.exhausted");
    ASSERT_EQ(exhausted.size(), 1u);
    EXPECT_EQ(exhausted[0].text("reason"), "no_new_queries");
    EXPECT_EQ(run.field("scout.queries.exhausted", "rounds"), 1);
    EXPECT_EQ(run.field("scout.run.done", "n_query_rounds"), 1);
  }
}

TEST(ScoutRun, OneAddressOnTwoSitesIsKeptOnce) {
  testing::ScoutEngineRun run;
  run.params.concurrency = 1;
  run.answers = {R"({"queries": ["q1"]})"};
  run.search->pages[{"q1", 1}] = ditta_results(1, 2);
  const FetchedPage shared1{ditta_url(1) + "/", 200, "<p>Luca Neri <a href=\"mailto:luca.neri@gmail.com\">x</a></p>"};
  const FetchedPage shared2{ditta_url(2) + "/", 200, "<p>Luca Neri <a href=\"mailto:luca.neri@gmail.com\">x</a></p>"};
  run.fetcher->sites[ditta_url(1)] = {{shared1}};
  run.fetcher->sites[ditta_url(2)] = {{shared2}};
  const auto contacts = run.go();
  ASSERT_EQ(contacts.size(), 1u);
  // The report before the last comes from reading the second site and counts the shared address
  // twice; the final one is made after the merge and counts it once.
  EXPECT_EQ(run.progress[run.progress.size() - 2].contacts_found, 2);
  EXPECT_EQ(run.progress.back().contacts_found, 1);
}

TEST(ScoutRun, KnownDomainsAreExcludedInTheirCanonicalForm) {
  testing::ScoutEngineRun run;
  // The padded, upper-case entry must match ditta2.it, while the empty and blank ones must exclude
  // nothing. The message therefore speaks of one excluded company.
  run.params.exclude_domains = {"  WWW.Ditta2.IT ", "", "   "};
  run.answers = {R"({"queries": ["q1"]})"};
  run.search->pages[{"q1", 1}] = ditta_results(1, 3);
  run.go();
  std::vector<std::string> read;
  for (const auto& c : run.fetcher->calls) read.push_back(c.base_url);
  EXPECT_EQ(read, (std::vector<std::string>{ditta_url(1), ditta_url(3)}));
  EXPECT_EQ(run.progress.back().message, "Scout completato: 1 azienda gi\u00e0 nota esclusa");
}

// The failures are raised from different ports, but the outcome must be the same: the error
// reaches the caller, with neither a done report nor the closing log event.
TEST(ScoutRun, ErrorsOfTheRunsOwnStepsEndItWithoutAFinalReport) {
  struct Case {
    std::string name;
    std::function<void(testing::ScoutEngineRun&)> arrange;
  };
  const std::vector<Case> cases = {
      {"search", [](auto& run) { run.search->failures["q1"] = [] { throw std::runtime_error("search down"); }; }},
      {"progress", [](auto& run) {
         // The hook lets the queries report through and throws at the search report, so the
         // failure comes after the first round, inside the loop.
         run.progress_hook = [](const P& p) {
           if (p.stage == "search") throw std::runtime_error("sink closed");
         };
       }},
  };
  for (const Case& c : cases) {
    testing::ScoutEngineRun run;
    run.answers = {R"({"queries": ["q1"]})"};
    run.search->pages[{"q1", 1}] = ditta_results(1, 3);
    c.arrange(run);
    EXPECT_THROW(run.go(), std::runtime_error) << c.name;
    for (const auto& p : run.progress) EXPECT_NE(p.stage, "done") << c.name;
    EXPECT_TRUE(run.events("scout.run.done").empty()) << c.name;
  }
  testing::ScoutEngineRun run;
  auto ports = run.ports();
  // The prompt loader is needed for the first query round, so this run fails before any search.
  ports.read_prompt = [](std::string_view) -> std::string { throw std::runtime_error("no prompt"); };
  EXPECT_THROW(testing::run_coroutine(run_scout_core(run.params, ports)), std::runtime_error);
  // The ports are taken anew so that the throwing prompt loader is gone and the missing fetcher is
  // the one cause of the ValueError.
  ports = run.ports();
  ports.fetcher = nullptr;
  EXPECT_THROW(testing::run_coroutine(run_scout_core(run.params, ports)), ValueError);
}

}  // namespace
}  // namespace vokmar::core::scout
