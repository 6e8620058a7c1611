// The search client against a local search-service fake over real HTTP.
#include "vokmar/search/serper_client.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "tests/support/fake_http_server.h"
#include "tests/support/log_capture.h"
#include "vokmar/account/errors.h"
#include "vokmar/core/research/search.h"

namespace vokmar::search {
namespace {

namespace json = boost::json;
using testing::FakeHttpServer;

// Drives one coroutine to its end on a private io_context, on the calling thread. An exception
// thrown in the coroutine is stored in the future and rethrown by get(), so the tests can wrap
// run() in EXPECT_THROW or a try block.
template <class T>
T run(boost::asio::awaitable<T> aw) {
  boost::asio::io_context loop;
  auto fut = boost::asio::co_spawn(loop, std::move(aw), boost::asio::use_future);
  // Must come before get(): nothing else drives this loop, so waiting on the future first would
  // block forever.
  loop.run();
  return fut.get();
}

// Builds an answer body with n results numbered from 1: organic(2) holds T1 and T2 at positions 1
// and 2. The results can therefore be checked by number, and the same call rebuilds the exact text
// for the raw comparison.
std::string organic(int n) {
  json::array items;
  for (int i = 1; i <= n; ++i)
    items.push_back(json::object{{"title", "T" + std::to_string(i)},
                                 {"snippet", "S" + std::to_string(i)},
                                 {"link", "https://r.example/" + std::to_string(i)},
                                 {"position", i}});
  return json::serialize(json::object{{"organic", items}, {"searchParameters", {{"q", "x"}}}});
}

// Holds the fake server and the recorders behind the client's callbacks. The callbacks capture
// `this`, so a fixture must stay in place and outlive the client made from it; the tests declare
// it first.
struct Fixture {
  explicit Fixture(FakeHttpServer::Handler handler) : server(std::move(handler)) {}

  FakeHttpServer server;
  std::string api_key;
  // Joined to the server address to form the gateway base URL. A test may lengthen it to show that
  // extra trailing slashes do not reach the request path.
  std::string base_url_suffix = "/";
  // Atomic because the token callback runs on a different thread from the one that drives the
  // search.
  std::atomic<int> token_calls{0};
  std::thread::id token_thread;
  std::vector<std::int64_t> waits_ms;
  std::vector<std::optional<std::int64_t>> rate_limit_values;

  // Reads api_key and base_url_suffix only when the client asks for its settings, so a test may
  // still change them until then. The timeout is in seconds and may be fractional.
  SerperClient client(double timeout_seconds = 5) {
    SerperClientOptions options;
    options.transport = std::make_shared<net::CurlTransport>(net::options_with_timeout(timeout_seconds));
    // Both routes lead to the same fake server, so the request path and headers show which one was
    // taken.
    options.direct_url = server.base_url() + "/search";
    // Records the requested wait and finishes at once, so the back-off tests check exact durations
    // without spending them.
    options.sleep = [this](std::chrono::milliseconds d) -> boost::asio::awaitable<void> {
      waits_ms.push_back(d.count());
      co_return;
    };
    return SerperClient(
        [this] { return SerperSettings{api_key, server.base_url() + base_url_suffix}; },
        [this] {
          ++token_calls;
          token_thread = std::this_thread::get_id();
          return std::string("session-token");
        },
        [this](std::optional<std::int64_t> v) {
          // Keeps the value the client hands over when it gives up, and builds the exception that
          // the search is then expected to throw with that same value.
          rate_limit_values.push_back(v);
          return std::make_exception_ptr(account::RateLimitedError("limited", v));
        },
        std::move(options));
  }
};

FakeHttpServer::Reply ok(std::string body) { return FakeHttpServer::json(200, std::move(body)); }

TEST(SerperClient, GatewayRouteSendsTheBodyAndHeaders) {
  Fixture f([](const auto&) { return ok(organic(3)); });
  // Three slashes after the host must still give the path /v1/ai/search, without doubled
  // separators.
  f.base_url_suffix = "///";
  auto client = f.client();
  const auto response = run(client.search("  Acme Srl ", 3, "qdr:y5", 2));
  const auto requests = f.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v1/ai/search");
  // Compared as text, so member order counts too. The query keeps its outer spaces, and `page`
  // appears because 2 is past the first page.
  EXPECT_EQ(r.body, R"({"q":"  Acme Srl ","num":3,"gl":"it","hl":"it","tbs":"qdr:y5","page":2})");
  EXPECT_EQ(r.header("Authorization"), "Bearer session-token");
  EXPECT_EQ(r.header("X-Vokmar-Purpose"), "research");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_FALSE(r.header("X-API-KEY"));
  EXPECT_EQ(f.token_calls, 1);
  // The token is fetched off the thread that runs the loop, so a token source that blocks does not
  // stall the coroutines there.
  EXPECT_NE(f.token_thread, std::this_thread::get_id());
  EXPECT_EQ(response.query, "  Acme Srl ");
  // The raw answer is kept byte for byte next to the parsed results.
  EXPECT_EQ(response.raw, organic(3));
  ASSERT_EQ(response.results.size(), 3u);
  EXPECT_EQ(response.results[2], (SearchResult{"T3", "S3", "https://r.example/3", 3, "organic"}));
}

// With a personal key the request goes to direct_url. The gateway's bearer token and purpose
// header must stay out of it, and the token callback must not even run.
TEST(SerperClient, PersonalKeyGoesDirectWithoutTheToken) {
  Fixture f([](const auto&) { return ok(organic(1)); });
  f.api_key = "personal-key";
  auto client = f.client();
  run(client.search("q"));
  const auto r = f.server.requests().at(0);
  EXPECT_EQ(r.target, "/search");
  EXPECT_EQ(r.header("X-API-KEY"), "personal-key");
  EXPECT_FALSE(r.header("Authorization"));
  EXPECT_FALSE(r.header("X-Vokmar-Purpose"));
  EXPECT_EQ(f.token_calls, 0);
}

// One search call and the exact JSON it must send.
struct BodyCase {
  std::string name;
  std::int64_t num;
  std::optional<std::string> tbs;
  std::int64_t page;
  std::string body;
};

class RequestBody : public ::testing::TestWithParam<BodyCase> {};

// `num` is held within 1 to 100: 0 and -4 become 1, and 250 becomes 100. An absent or empty `tbs`
// is left out, and so is `page` for 0 and 1, while 3 is sent.
TEST_P(RequestBody, ClampsAndOmits) {
  // An empty object parses to no results, which is enough because only the request is checked
  // here.
  Fixture f([](const auto&) { return ok("{}"); });
  auto client = f.client();
  run(client.search("q", GetParam().num, GetParam().tbs, GetParam().page));
  EXPECT_EQ(f.server.requests().at(0).body, GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(
    Search, RequestBody,
    ::testing::Values(BodyCase{"ZeroNum", 0, std::nullopt, 1, R"({"q":"q","num":1,"gl":"it","hl":"it"})"},
                      BodyCase{"NegativeNum", -4, std::nullopt, 1, R"({"q":"q","num":1,"gl":"it","hl":"it"})"},
                      BodyCase{"LargeNum", 250, std::nullopt, 1, R"({"q":"q","num":100,"gl":"it","hl":"it"})"},
                      BodyCase{"EmptyTbs", 5, "", 1, R"({"q":"q","num":5,"gl":"it","hl":"it"})"},
                      BodyCase{"PageZero", 5, std::nullopt, 0, R"({"q":"q","num":5,"gl":"it","hl":"it"})"},
                      BodyCase{"PageThree", 5, "qdr:m6", 3,
                               R"({"q":"q","num":5,"gl":"it","hl":"it","tbs":"qdr:m6","page":3})"}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

struct LimitCase {
  std::string name;
  std::vector<std::optional<std::string>> retry_after;  // one per 429 answer; then 200 if fewer than 3
  // The exact waits expected between attempts, in order.
  std::vector<std::int64_t> waits_ms;
  bool fails;
  // Also nullopt when the search fails but the last 429 carried no Retry-After, so `fails` alone
  // decides which branch the test takes.
  std::optional<std::int64_t> raised;  // the value of the rate-limit failure
};

class RateLimits : public ::testing::TestWithParam<LimitCase> {};

// Plays a list of 429 answers and checks four things together: the outcome, the number of
// requests, the waits and the warnings.
TEST_P(RateLimits, BackOffAndGiveUp) {
  const LimitCase& c = GetParam();
  std::atomic<std::size_t> n{0};
  Fixture f([&](const auto&) {
    // Takes this request's index and moves on, so the first request reads entry 0. Requests past
    // the end of the list get the good answer.
    const std::size_t i = n++;
    if (i < c.retry_after.size()) {
      FakeHttpServer::Headers h;
      // A nullopt entry sends no header at all, which is a different case from a header whose
      // value cannot be used.
      if (c.retry_after[i]) h.emplace_back("Retry-After", *c.retry_after[i]);
      return FakeHttpServer::json(429, R"({"message":"slow down"})", h);
    }
    return ok(organic(2));
  });
  testing::LogCapture logs;
  auto client = f.client();
  if (c.fails) {
    try {
      run(client.search("query"));
      FAIL() << "no failure";
    } catch (const account::RateLimitedError& e) {
      EXPECT_EQ(e.retry_after_seconds, c.raised);
    }
    // The callback runs once, after the last attempt, and not for the 429 answers that are
    // retried.
    EXPECT_EQ(f.rate_limit_values, (std::vector<std::optional<std::int64_t>>{c.raised}));
  } else {
    EXPECT_EQ(run(client.search("query")).results.size(), 2u);
  }
  // One request per 429 plus the good one, with three at most: one 429 gives 2 requests, two give
  // 3, and three also give 3 because no fourth attempt follows.
  EXPECT_EQ(f.server.requests().size(), std::min<std::size_t>(3, c.retry_after.size() + 1));
  EXPECT_EQ(f.waits_ms, c.waits_ms);
  std::size_t warnings = 0;
  for (const auto& e : logs.events())
    if (e.name() == "search.rate_limited") {
      ++warnings;
      // The event carries the length of "query", which is 5.
      EXPECT_EQ(e.value("query_len")->as<std::int64_t>(), 5);
    }
  // One warning per wait, so the third 429, which ends the search, adds none.
  EXPECT_EQ(warnings, c.waits_ms.size());
}

// A whole number of seconds is obeyed up to 10, so "30" waits 10000 ms and "0" waits 0. A date,
// "1.5" or no header falls back to 2000 and then 4000 ms. After a third 429 its own value is
// passed on: "1", "2", "7" waits 1000 and 2000 ms and raises 7. The 26-digit number does not fit
// in 64 bits and is raised as SEARCH_MAX_ANNOUNCED_SECONDS.
INSTANTIATE_TEST_SUITE_P(
    Search, RateLimits,
    ::testing::Values(LimitCase{"OnceThenOk", {"3"}, {3000}, false, std::nullopt},
                      LimitCase{"LongAnnouncedWaitIsCutTo10", {"30", "0"}, {10000, 0}, false, std::nullopt},
                      LimitCase{"UnusableHeaderBacksOff",
                                {"Wed, 21 Oct 2026 07:28:00 GMT", "1.5"},
                                {2000, 4000},
                                false,
                                std::nullopt},
                      LimitCase{"ThreeTimesWithoutHeader",
                                {std::nullopt, std::nullopt, std::nullopt},
                                {2000, 4000},
                                true,
                                std::nullopt},
                      LimitCase{"ThreeTimesPassesTheThirdValue", {"1", "2", "7"}, {1000, 2000}, true, 7},
                      LimitCase{"AbsurdValueIsBounded",
                                {"5", "5", "99999999999999999999999999"},
                                {5000, 5000},
                                true,
                                SEARCH_MAX_ANNOUNCED_SECONDS}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

TEST(SerperClient, ServerErrorFailsAtOnceWithTheAnswer) {
  // Unlike 429, these statuses are not retried. The 302 case also shows that a redirect is
  // reported as a failure and not followed.
  for (unsigned status : {500u, 404u, 302u}) {
    Fixture f([status](const auto&) { return FakeHttpServer::json(status, R"({"error":"boom"})"); });
    auto client = f.client();
    try {
      run(client.search("q"));
      FAIL() << status;
    } catch (const net::HttpStatusError& e) {
      EXPECT_EQ(e.status(), static_cast<long>(status));
      // The answer's body travels with the exception, so a caller can still read the service's own
      // message.
      EXPECT_EQ(e.body(), R"({"error":"boom"})");
    }
    EXPECT_EQ(f.server.requests().size(), 1u);
  }
}

TEST(SerperClient, SlowAnswerTimesOut) {
  Fixture f([](const auto&) {
    FakeHttpServer::Reply r = ok(organic(1));
    // Ten times the 0.3 second limit given to the client below, so the timeout comes first by a
    // wide margin.
    r.delay = std::chrono::milliseconds(3000);
    return r;
  });
  auto client = f.client(0.3);
  EXPECT_THROW(run(client.search("q")), net::HttpTransportError);
  // A timeout is final too: the single request is not repeated.
  EXPECT_EQ(f.server.requests().size(), 1u);
}

struct ParseCase {
  std::string name;
  std::string body;
  std::vector<SearchResult> expected;
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, ReadsOrganicResults) {
  EXPECT_EQ(parse_organic_results(GetParam().body), GetParam().expected);
}

// Lenient cases. Without "organic" the list is empty and no error is raised. Missing keys become
// empty texts and position 0. With odd types, null becomes an empty text, the number 5 becomes
// "5", and 2.7 is cut to 2.
INSTANTIATE_TEST_SUITE_P(
    Search, ParseTable,
    ::testing::Values(ParseCase{"NoOrganic", R"({"knowledgeGraph":{}})", {}},
                      ParseCase{"MissingKeys", R"({"organic":[{"title":"A"}]})", {{"A", "", "", 0, "organic"}}},
                      ParseCase{"OddTypes", R"({"organic":[{"title":null,"snippet":5,"link":"u","position":2.7}]})",
                                {{"", "5", "u", 2, "organic"}}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(SerperClient, MalformedAnswersFailWithoutPartialResults) {
  // Stricter on structure: the root must be an object, "organic" must be an array and its elements
  // must be objects. In the last body the valid first element does not save the answer, because
  // the 3 after it fails the whole parse.
  for (const char* body : {"not json", "[]", R"({"organic":{}})", R"({"organic":[{"title":"a"},3]})"})
    EXPECT_THROW(parse_organic_results(body), SearchResponseError) << body;
}

TEST(SerperClient, CutsToNumButLogsEverythingParsed) {
  Fixture f([](const auto&) { return ok(organic(10)); });
  testing::LogCapture logs;
  auto client = f.client();
  // The service sends 10 results for a request of 5, and the caller gets no more than it asked
  // for.
  EXPECT_EQ(run(client.search("abc", 5)).results.size(), 5u);
  const auto events = logs.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name(), "search.serper.complete");
  // Counted before the cut, so the log shows 10 although 5 were returned.
  EXPECT_EQ(events[0].value("n")->as<std::int64_t>(), 10);
  EXPECT_EQ(events[0].value("query_len")->as<std::int64_t>(), 3);
  // The query text must not appear anywhere in the event; only its length, 3, is logged.
  EXPECT_EQ(events[0].all_text().find("abc"), std::string::npos);
}

TEST(SerperClient, CredentialsGoOnlyToSecureAddresses) {
  SerperClientOptions options;
  options.direct_url = "http://search.example.com/search";
  int token_calls = 0;
  // The gateway address here is https, so the refusal can only come from the plain http
  // direct_url.
  SerperClient direct([] { return SerperSettings{"key", "https://cloud.example"}; }, [&] {
    ++token_calls;
    return std::string("t");
  }, [](auto) { return std::exception_ptr(); }, options);
  EXPECT_THROW(run(direct.search("q")), InsecureSearchEndpointError);
  SerperClient gateway([] { return SerperSettings{"", "http://cloud.example"}; }, [&] {
    ++token_calls;
    return std::string("t");
  }, [](auto) { return std::exception_ptr(); });
  EXPECT_THROW(run(gateway.search("q")), InsecureSearchEndpointError);
  // Neither client asked for a token, so the address check comes before the token fetch.
  EXPECT_EQ(token_calls, 0);
}

TEST(SerperClient, MockAnswersWithoutPortsOrNetwork) {
  SerperClientOptions options;
  options.mock = true;
  // Both callbacks throw, so the test would fail if mock mode read the settings or fetched a
  // token.
  SerperClient client([]() -> SerperSettings { throw std::runtime_error("settings"); },
                      []() -> std::string { throw std::runtime_error("token"); },
                      [](auto) { return std::exception_ptr(); }, options);
  testing::LogCapture logs;
  const auto first = run(client.search("Acme", 10, std::nullopt, 0));
  ASSERT_EQ(first.results.size(), 1u);
  EXPECT_EQ(first.results[0].title, "Mock result per: Acme");
  EXPECT_EQ(first.results[0].snippet, "Risultato mock per testing. Azienda che offre servizi B2B.");
  EXPECT_EQ(first.results[0].position, 1);
  EXPECT_EQ(first.raw, "{}");
  // The second call, with a filter and page 2, gives an empty result list, so a caller that pages
  // through the mock comes to an end.
  const auto second = run(client.search("Acme", 10, "qdr:w", 2));
  EXPECT_TRUE(second.results.empty());
  EXPECT_EQ(second.raw, "{}");
  EXPECT_EQ(logs.names(), (std::vector<std::string>{"search.mock", "search.mock"}));
  EXPECT_EQ(logs.events()[1].text("tbs"), "qdr:w");
  // The first call asked for page 0 and the log shows the page actually used, 1.
  EXPECT_EQ(logs.events()[0].value("page")->as<std::int64_t>(), 1);
}

}  // namespace
}  // namespace vokmar::search
