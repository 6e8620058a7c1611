/*
 * Checks the HTTP client from the outside, by sending real requests to a fake server started
 * inside the test and comparing what each side saw. A test hands the server a lambda that turns a
 * request into a reply, sends through the helper below or a client of its own, then looks at the
 * answer, the thrown error or the requests the server recorded. The helper takes the blocking
 * path; the coroutine path is run where the two must agree on an error flag. Status errors, query
 * building and the secure-destination rule are plain functions and are tested without a server.
 */
#include "vokmar/net/http_client.h"

#include <chrono>

#include <gtest/gtest.h>

#include "tests/support/fake_http_server.h"
#include "tests/support/run_coroutine.h"
#include "vokmar/net/async_http.h"

namespace vokmar::net {
namespace {

using testing::FakeHttpServer;
using Reply = FakeHttpServer::Reply;

// Makes a new client for each call, so no option carries over from one call to the next. Options
// come last: a caller that sets them without headers or a body passes {} and std::nullopt before
// them.
HttpResponse send(const std::string& method, const std::string& url, HeaderList headers = {},
                  std::optional<std::string> body = std::nullopt, HttpClientOptions options = {}) {
  CurlTransport client(options);
  HttpRequest req;
  req.method = method;
  req.url = url;
  req.headers = std::move(headers);
  req.body = std::move(body);
  return client.send(req);
}

TEST(HttpClient, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  FakeHttpServer server([](const FakeHttpServer::Request& r) {
    return Reply{201, {{"X-Echo-Method", r.method}, {"Retry-After", "7"}}, "got:" + r.body};
  });
  struct Case {
    std::string method;
    std::optional<std::string> body;
  };
  for (const Case& c : {Case{"GET", std::nullopt}, Case{"POST", R"({"a":1})"}, Case{"PATCH", "{}"},
                        Case{"DELETE", std::nullopt}, Case{"PUT", "x"}}) {
    HeaderList headers{{"Authorization", "Bearer abc"}};
    if (c.body) headers.emplace_back("Content-Type", "application/json");
    HttpResponse resp = send(c.method, server.base_url() + "/p/q?x=1", headers, c.body);
    EXPECT_EQ(resp.status, 201) << c.method;
    // A request without a body reaches the handler with an empty one, so GET and DELETE get back
    // just "got:".
    EXPECT_EQ(resp.body, "got:" + c.body.value_or("")) << c.method;
    EXPECT_EQ(resp.header("x-echo-method"), c.method);
    EXPECT_EQ(resp.header("RETRY-AFTER"), "7");
    EXPECT_EQ(resp.header("Missing"), std::nullopt);
    // The blocking send has returned with the answer, so the last request recorded is the one of
    // this round.
    FakeHttpServer::Request seen = server.requests().back();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.target, "/p/q?x=1");
    EXPECT_EQ(seen.header("Authorization"), "Bearer abc");
    EXPECT_EQ(seen.header("Content-Type"), c.body ? std::optional<std::string>("application/json") : std::nullopt)
        << c.method;
    // libcurl can add "Expect: 100-continue" to a request with a body on its own and then hold the
    // body back for the server's go-ahead; the client must not let that header out.
    EXPECT_EQ(seen.header("Expect"), std::nullopt);
  }
}

TEST(HttpClient, RedirectIsAnAnswerUnlessFollowingIsAsked) {
  FakeHttpServer server([](const FakeHttpServer::Request& r) {
    if (r.path() == "/old") return Reply{302, {{"Location", "/new"}}, "moved"};
    return Reply{200, {}, "new place"};
  });
  HttpResponse resp = send("GET", server.base_url() + "/old");
  EXPECT_EQ(resp.status, 302);
  EXPECT_EQ(resp.header("Location"), "/new");
  // A 302 in hand is not enough: the server's count shows that the target was not fetched behind
  // the caller's back.
  EXPECT_EQ(server.count("/new"), 0u);

  CurlTransport client;
  HttpRequest req{.method = "GET", .url = server.base_url() + "/old", .follow_redirects = true};
  resp = client.send(req);
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "new place");
  EXPECT_EQ(resp.header("Location"), std::nullopt);  // headers of the final answer only
}

TEST(HttpClient, ServerThatNeverAnswersTimesOut) {
  FakeHttpServer server([](const FakeHttpServer::Request&) { return Reply{.never_answer = true}; });
  auto started = std::chrono::steady_clock::now();
  try {
    // 0.3 s becomes 300 ms for both connecting and idling. The server accepts the request and
    // stays silent, so it is the idle limit that ends the exchange.
    send("GET", server.base_url() + "/", {}, std::nullopt, options_with_timeout(0.3));
    FAIL() << "no time-out";
  } catch (const HttpTransportError& e) {
    EXPECT_TRUE(e.timed_out());
    EXPECT_EQ(e.curl_code(), 28);  // CURLE_OPERATION_TIMEDOUT
  }
  auto took = std::chrono::steady_clock::now() - started;
  // Wide slack for a slow machine, yet below the 15 s default, so a client that ignored its
  // options would fail here.
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(HttpClient, SlowButSteadyAnswerIsNotATimeout) {
  // The time-out is per phase: waiting 200 ms for an answer is fine with a 1 s limit.
  FakeHttpServer server([](const FakeHttpServer::Request&) {
    return Reply{200, {}, "late", std::chrono::milliseconds(200)};
  });
  EXPECT_EQ(send("GET", server.base_url() + "/", {}, std::nullopt, options_with_timeout(1.0)).body, "late");
}

TEST(HttpClient, TotalTimeoutBoundsTheWholeExchange) {
  FakeHttpServer server([](const FakeHttpServer::Request&) {
    return Reply{200, {}, "late", std::chrono::milliseconds(1500)};
  });
  // Phase limits of 5000 ms cannot fire before the reply due at 1500 ms, which leaves the 300 ms
  // total as the one limit able to end the exchange.
  HttpClientOptions options = options_with_timeout(5.0);
  options.total_timeout = std::chrono::milliseconds(300);
  auto started = std::chrono::steady_clock::now();
  try {
    send("GET", server.base_url() + "/", {}, std::nullopt, options);
    FAIL() << "no time-out";
  } catch (const HttpTransportError& e) {
    EXPECT_TRUE(e.timed_out());
  }
  // Below the server's 1500 ms delay: the failure must come before the answer would have.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1200));
}

TEST(HttpClient, RefusedConnectionIsATransportError) {
  unsigned short port;
  {
    // The inner scope destroys the server once its port is known, so the later connection finds no
    // listener there.
    FakeHttpServer server([](const FakeHttpServer::Request&) { return Reply{}; });
    port = server.port();
  }
  try {
    send("GET", "http://127.0.0.1:" + std::to_string(port) + "/");
    FAIL() << "no error";
  } catch (const HttpTransportError& e) {
    EXPECT_EQ(e.curl_code(), 7);  // CURLE_COULDNT_CONNECT
    EXPECT_FALSE(e.timed_out());
  }
}

TEST(HttpClient, TransportErrorSaysWhetherTheWholeRequestWentOut) {
  FakeHttpServer silent([](const FakeHttpServer::Request&) { return Reply{.never_answer = true}; });
  unsigned short closed_port;
  {
    FakeHttpServer gone([](const FakeHttpServer::Request&) { return Reply{}; });
    closed_port = gone.port();
  }
  struct Case {
    const char* name;
    std::string method;
    std::string url;
    std::optional<std::string> body;
    bool sent;
  };
  const Case cases[] = {
      {"body taken in full, no answer", "POST", silent.base_url() + "/send", std::string(200000, 'r'), true},
      {"bodiless request, no answer", "GET", silent.base_url() + "/get", std::nullopt, true},
      {"connection refused", "POST", "http://127.0.0.1:" + std::to_string(closed_port) + "/", "r", false},
  };
  for (const Case& c : cases) {
    // The blocking and the driver-run transfer both end in `CurlExchange::finish`, so the flag
    // must come out the same for each case.
    for (bool async : {false, true}) {
      try {
        HttpRequest request{.method = c.method, .url = c.url, .body = c.body};
        CurlTransport client(options_with_timeout(0.4));
        if (async) {
          // async_send takes shared ownership, which keeps the transport alive while the coroutine
          // waits.
          auto transport = std::make_shared<CurlTransport>(options_with_timeout(0.4));
          vokmar::testing::run_coroutine(async_send(transport, request));
        } else {
          client.send(request);
        }
        // FAIL would return from the test here; ADD_FAILURE records the miss and lets the
        // remaining cases run.
        ADD_FAILURE() << c.name << ": no error";
      } catch (const HttpTransportError& e) {
        EXPECT_EQ(e.request_sent(), c.sent) << c.name << (async ? " (async)" : "");
      }
    }
  }
}

TEST(HttpClient, OversizedAnswerFailsTheExchange) {
  FakeHttpServer server([](const FakeHttpServer::Request&) { return Reply{200, {}, std::string(5000, 'x')}; });
  HttpClientOptions o;
  o.max_response_bytes = 1000;
  EXPECT_THROW(send("GET", server.base_url() + "/", {}, std::nullopt, o), HttpTransportError);
  // The limit is inclusive: 5000 bytes pass at 5000, while the same body failed at 1000.
  o.max_response_bytes = 5000;
  EXPECT_EQ(send("GET", server.base_url() + "/", {}, std::nullopt, o).body.size(), 5000u);
}

TEST(HttpClient, OnlyHttpAndHttpsAreSpoken) {
  // An unsupported scheme surfaces as the same error type as a broken connection, so callers need
  // one handler for both.
  EXPECT_THROW(send("GET", "file:///etc/passwd"), HttpTransportError);
  EXPECT_THROW(send("GET", "ftp://127.0.0.1/"), HttpTransportError);
}

TEST(HttpClient, ExpectStatusCarriesStatusAndBody) {
  HttpResponse resp{.status = 418, .headers = {}, .body = "teapot"};
  try {
    expect_status(resp, 200);
    FAIL();
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.status(), 418);
    EXPECT_EQ(e.body(), "teapot");
  }
  EXPECT_NO_THROW(expect_status(resp, 418));
}

TEST(HttpClient, StatusErrorNamesCodeAndReasonPhraseOnly) {
  // 799 lies in the range that is looked up but has no phrase; -1 and 100000 fall outside 0 to 999
  // and skip the lookup, leaving the bare number.
  const std::pair<long, const char*> cases[] = {
      {500, "HTTP 500 Internal Server Error"}, {502, "HTTP 502 Bad Gateway"}, {404, "HTTP 404 Not Found"},
      {429, "HTTP 429 Too Many Requests"},     {799, "HTTP 799"},             {-1, "HTTP -1"},
      {100000, "HTTP 100000"}};
  for (const auto& [status, text] : cases) {
    // The body holds a URL with a token, and the exact comparison of `what()` below proves that
    // none of it leaks into the message.
    HttpResponse resp{.status = status, .headers = {}, .body = "https://peer.example/?token=s3cret"};
    try {
      expect_status(resp, 200);
      FAIL() << status;
    } catch (const HttpStatusError& e) {
      EXPECT_STREQ(e.what(), text);
    }
  }
}

TEST(HttpClient, QueryParametersAreEncodedInOrder) {
  EXPECT_EQ(with_query("https://h/v1/org/members/", {{"limit", "50"}, {"offset", "0"}}),
            "https://h/v1/org/members/?limit=50&offset=0");
  // Only unreserved characters stay as they are. A raw "&" or "=" in the value would otherwise be
  // read as the start of a second parameter, "c" with the value "d".
  EXPECT_EQ(with_query("https://h/s", {{"q", "a b&c=d"}}), "https://h/s?q=a%20b%26c%3Dd");
}

TEST(HttpClient, SecretsTravelOnlyOverHttpsOrToLoopback) {
  struct Case {
    const char* url;
    bool secure;
  };
  const Case cases[] = {
      {"https://cloud.example.com", true},      {"HTTPS://cloud.example.com/x", true},
      {"http://127.0.0.1:8080", true},          {"http://127.9.9.9", true},
      {"http://localhost:5000/v1", true},       {"http://[::1]:80", true},
      {"http://cloud.example.com", false},      {"http://10.0.0.1", false},
      {"http://127.0.0.1.evil.example", false}, {"http://localhost.evil.example", false},
      {"ftp://127.0.0.1", false},               {"cloud.example.com", false},
      {"https://", false},                      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_secure_destination(c.url), c.secure) << c.url;
}

}  // namespace
}  // namespace vokmar::net
