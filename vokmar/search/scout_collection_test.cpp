// The scout's paged candidate collection through the real search client, against a local fake of
// the search service over HTTP: page after page with the sizes the remaining need asks for, a 429
// that the client's own retries absorb, and one that outlasts them and ends the collection with
// the client's error.
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "tests/support/fake_http_server.h"
#include "tests/support/run_coroutine.h"
#include "vokmar/account/errors.h"
#include "vokmar/core/scout/collection.h"
#include "vokmar/search/serper_client.h"

namespace vokmar::search {
namespace {

namespace json = boost::json;
namespace scout = core::scout;
using testing::FakeHttpServer;

// Every page of a query holds ten results: eight new companies, a ranking page and a repeat of
// the page's first company on another of its hosts.
std::string page_body(std::int64_t page) {
  json::array organic;
  const std::string p = std::to_string(page);
  for (int i = 1; i <= 8; ++i)
    organic.push_back(json::object{{"title", "Ditta " + p + "-" + std::to_string(i) + " | Home"},
                                   {"link", "https://www.ditta-" + p + "-" + std::to_string(i) + ".it/chi-siamo"},
                                   {"snippet", "Impianti"}});
  organic.push_back(json::object{{"title", "I 10 migliori impiantisti"}, {"link", "https://classifiche-x.it/"}});
  organic.push_back(json::object{{"title", "Negozio"}, {"link", "https://shop.ditta-" + p + "-1.it/"}});
  return json::serialize(json::object{{"organic", organic}});
}

struct SearchService {
  // Pages that answer 429 this many more times before they answer.
  std::map<std::int64_t, int> throttled;
  std::mutex mu;

  FakeHttpServer::Reply answer(const FakeHttpServer::Request& request) {
    const json::object body = json::parse(request.body).as_object();
    const std::int64_t page = body.contains("page") ? body.at("page").as_int64() : 1;
    std::lock_guard lock(mu);
    if (auto t = throttled.find(page); t != throttled.end() && t->second > 0) {
      --t->second;
      return FakeHttpServer::json(429, R"({"message":"slow down"})");
    }
    return FakeHttpServer::json(200, page_body(page));
  }
};

struct Request {
  std::string q;
  std::int64_t num;
  std::int64_t page;
  bool operator==(const Request&) const = default;
};

TEST(ScoutCollectionOverHttp, PagesThroughTheSearchClient) {
  SearchService service;
  service.throttled[2] = 1;  // absorbed by the client's second attempt
  service.throttled[5] = 3;  // outlasts all three attempts
  FakeHttpServer server([&](const FakeHttpServer::Request& r) { return service.answer(r); });

  std::vector<std::int64_t> waits_ms;
  SerperClientOptions options;
  options.transport = std::make_shared<net::CurlTransport>(net::options_with_timeout(5));
  options.direct_url = server.base_url() + "/search";
  options.sleep = [&](std::chrono::milliseconds d) -> boost::asio::awaitable<void> {
    waits_ms.push_back(d.count());
    co_return;
  };
  SerperClient client([] { return SerperSettings{"personal-key", ""}; }, [] { return std::string(); },
                      [](std::optional<std::int64_t> v) {
                        return std::make_exception_ptr(account::RateLimitedError("limite di ricerca", v));
                      },
                      std::move(options));

  scout::_SearchState state;
  state.add_queries({"impiantisti Torino"});
  const std::unordered_set<std::string> excluded = {"ditta-3-2.it"};
  const scout::StopRequested never = [] { return false; };
  const scout::NextRound no_more = []() -> boost::asio::awaitable<bool> { co_return false; };

  const auto batch = testing::run_coroutine(scout::_collect_batch(state, 25, client, excluded, never, no_more));
  ASSERT_EQ(batch.size(), 25u);
  EXPECT_EQ(batch[0], (scout::CandidateCompany{"Ditta 1-1", "ditta-1-1.it", "https://www.ditta-1-1.it", "Impianti"}));
  EXPECT_EQ(batch[24].domain, "ditta-4-2.it");
  EXPECT_EQ(state.n_pages, 4);
  EXPECT_EQ(state.n_skipped_listing, 4);
  EXPECT_EQ(state.n_excluded_known, 1);
  EXPECT_EQ(state.pending.size(), 6u);
  EXPECT_EQ(state.page, 5);
  EXPECT_EQ(waits_ms, std::vector<std::int64_t>{2000});

  // The rest of page 4 first, then page 5, whose rate limit outlasts the client's retries.
  EXPECT_THROW(testing::run_coroutine(scout::_collect_batch(state, 10, client, excluded, never, no_more)),
               account::RateLimitedError);
  EXPECT_EQ(state.cursor, 0);
  EXPECT_EQ(state.page, 5);
  EXPECT_EQ(state.n_pages, 4);
  EXPECT_TRUE(state.pending.empty());  // handed to the batch that the failure gave up

  std::vector<Request> requests;
  for (const auto& r : server.requests()) {
    EXPECT_EQ(r.target, "/search");
    const json::object body = json::parse(r.body).as_object();
    EXPECT_FALSE(body.contains("tbs"));
    requests.push_back({std::string(body.at("q").as_string()), body.at("num").as_int64(),
                        body.contains("page") ? body.at("page").as_int64() : 1});
  }
  // 25 wanted: 33; 8 taken: 23; 16: 12; 23 (one excluded): 10; then 4 still wanted after the
  // six leftovers: 10, three times.
  const std::string q = "impiantisti Torino";
  EXPECT_EQ(requests, (std::vector<Request>{{q, 33, 1}, {q, 23, 2}, {q, 23, 2}, {q, 12, 3}, {q, 10, 4},
                                            {q, 10, 5}, {q, 10, 5}, {q, 10, 5}}));
}

}  // namespace
}  // namespace vokmar::search
