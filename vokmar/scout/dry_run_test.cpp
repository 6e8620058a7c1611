// A dry run end to end: the mock web search, the mock model and the dry-run fetcher with the
// in-memory domain cache, through the whole scout run.
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/run_coroutine.h"
#include "vokmar/core/llm/prompts.h"
#include "vokmar/core/scout/scout.h"
#include "vokmar/llm/get_llm.h"
#include "vokmar/search/search_service.h"

namespace vokmar::scout {
namespace {

namespace cs = core::scout;

// Expected values are compared exactly, so a change to the mock search, mock model, mock fetcher
// or the ranking of contacts shows up here.
TEST(ScoutDryRun, TheDemoContactsOnTheDemoDomain) {
  testing::LogCapture logs;
  auto model = llm::get_llm(true);
  auto cache = std::make_shared<cs::InMemoryDomainCache>();
  // The progress callback writes here by reference, so the list must outlive the run;
  // run_coroutine returns only once the run has ended.
  std::vector<cs::ScoutProgress> progress;
  cs::ScoutParams params{"Aziende di impianti elettrici", "titolare", "Lombardia"};
  // The search port and the model are both requested with true, the dry-run choice, and the
  // fetcher is a mock as well.
  const cs::ScoutRunPorts ports{
      .search = search::get_search(true),
      .llm_complete = [model](std::string prompt) -> boost::asio::awaitable<std::string> {
        core::llm::ChatRequest request;
        request.user = std::move(prompt);
        // The awaitable gets a name before it is awaited, as the domain cache does, to keep a
        // temporary out of the co_await expression.
        auto answer = model->complete(std::move(request));
        co_return (co_await std::move(answer)).content;
      },
      .fetcher = std::make_shared<cs::MockFetcher>(),
      .read_prompt = [](std::string_view name) { return core::llm::read_prompt(name); },
      .on_progress = [&](const cs::ScoutProgress& p) { progress.push_back(p); },
      .stop_event = std::make_shared<cs::StopSignal>(),
      .domain_cache = cache,
  };
  const std::vector<cs::ExtractedContact> contacts = testing::run_coroutine(cs::run_scout_core(params, ports));

  const std::string d(cs::_MOCK_FALLBACK_DOMAIN);
  using Row = std::tuple<std::string, std::string, std::string, std::string, std::string, int, std::string>;
  std::vector<Row> got;
  // Flattens each contact to a tuple so that one comparison covers both the fields and the order.
  for (const auto& c : contacts) got.emplace_back(c.email, c.email_kind, c.full_name, c.role, c.phone, c.confidence, c.source_url);
  EXPECT_EQ(got, (std::vector<Row>{
                     {"info@" + d, "generic", "", "", "+390212345678", 50, "https://" + d + "/"},
                     {"elio.zambrin@" + d, "personal", "Elio Zambrin", "titolare", "", 75, "https://" + d + "/contatti"},
                 }));
  // Stops the test here if nothing was reported, since back() on an empty vector is undefined.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().stage, "done");
  EXPECT_EQ(progress.back().message, "Scout completato");
  // The run ends with a single entry in the cache.
  EXPECT_EQ(cache->size(), 1u);
}

}  // namespace
}  // namespace vokmar::scout
