// The least any single event loop can spend on these requests: a bare HTTP/1.1 server on one
// io_context on its own thread, one coroutine per keep-alive connection reading a request and
// writing a fixed answer, with nothing between (no routing, middlewares, database or log).
// Benchmarks serve the same answers through it as through the application, with the same
// clients, to tell the loop's own cost from what reading and writing the sockets costs anyway.
#pragma once

#include <map>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace vokmar::bench {

class FloorServer {
 public:
  using Answer = boost::beast::http::response<boost::beast::http::string_body>;

  // Answers a GET of a path in `exact` with its answer, and any other request with `otherwise`.
  FloorServer(std::map<std::string, Answer> exact, Answer otherwise)
      : exact_(std::move(exact)), otherwise_(std::move(otherwise)) {
    namespace asio = boost::asio;
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen(asio::socket_base::max_listen_connections);
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(loop_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { loop_.run(); });
  }
  ~FloorServer() {
    loop_.stop();
    thread_.join();
  }
  FloorServer(const FloorServer&) = delete;
  FloorServer& operator=(const FloorServer&) = delete;

  unsigned short port() const { return port_; }
  boost::asio::io_context& loop() { return loop_; }

 private:
  boost::asio::awaitable<void> accept_loop() {
    namespace asio = boost::asio;
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(loop_, session(std::move(socket)), asio::detached);
    }
  }

  boost::asio::awaitable<void> session(boost::asio::ip::tcp::socket socket) {
    namespace asio = boost::asio;
    namespace http = boost::beast::http;
    constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
    boost::system::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      auto [rec, rn] = co_await http::async_read(socket, buffer, req, use_tuple);
      if (rec) break;
      const auto it = exact_.find(std::string(req.target()));
      Answer res = it != exact_.end() ? it->second : otherwise_;
      res.version(req.version());
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      auto [wec, wn] = co_await http::async_write(socket, res, use_tuple);
      if (wec || !res.keep_alive()) break;
    }
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  }

  std::map<std::string, Answer> exact_;
  Answer otherwise_;
  boost::asio::io_context loop_{1};
  boost::asio::ip::tcp::acceptor acceptor_{loop_};
  unsigned short port_ = 0;
  std::thread thread_;
};

}  // namespace vokmar::bench
