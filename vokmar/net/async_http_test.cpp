#include "vokmar/net/async_http.h"

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "tests/support/fake_http_server.h"

namespace vokmar::net {
namespace {

namespace asio = boost::asio;
using testing::FakeHttpServer;

TEST(AsyncHttp, LoopKeepsRunningWhileAnExchangeWaits) {
  FakeHttpServer server([](const FakeHttpServer::Request&) {
    return FakeHttpServer::Reply{200, {}, "slow", std::chrono::milliseconds(300)};
  });
  asio::io_context loop;
  std::vector<std::string> order;
  std::thread::id resumed_on;
  auto transport = std::make_shared<CurlTransport>(options_with_timeout(5));
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        HttpRequest request{.method = "GET", .url = server.base_url() + "/"};
        HttpResponse r = co_await async_send(transport, std::move(request));
        resumed_on = std::this_thread::get_id();
        order.push_back("answer " + r.body);
      },
      asio::detached);
  asio::steady_timer tick(loop, std::chrono::milliseconds(50));
  tick.async_wait([&](boost::system::error_code) { order.push_back("tick"); });
  loop.run();
  EXPECT_EQ(order, (std::vector<std::string>{"tick", "answer slow"}));
  EXPECT_EQ(resumed_on, std::this_thread::get_id());
}

TEST(AsyncHttp, FailureReachesTheCoroutine) {
  unsigned short port;
  {
    FakeHttpServer gone([](const FakeHttpServer::Request&) { return FakeHttpServer::Reply{}; });
    port = gone.port();
  }
  asio::io_context loop;
  bool caught = false;
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        try {
          HttpRequest request{.method = "GET", .url = "http://127.0.0.1:" + std::to_string(port) + "/"};
          auto transport = std::make_shared<CurlTransport>();
          co_await async_send(std::move(transport), std::move(request));
        } catch (const HttpTransportError&) {
          caught = true;
        }
      },
      asio::detached);
  loop.run();
  EXPECT_TRUE(caught);
}

}  // namespace
}  // namespace vokmar::net
