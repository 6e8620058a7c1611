/*
 * Serves scripted HTTP answers with blocking calls: one thread accepts connections and starts a
 * further thread for each, which reads a request, records it, asks the handler and writes the
 * reply. The mutex guards the handler, the request record and the lists of sockets and threads.
 * Stopping sets a flag, wakes whatever is blocked and joins every thread, so the handler and what
 * it captures must live until then.
 */
#pragma once
// A small HTTP/1.1 server for tests, on 127.0.0.1 and a free port: one thread per connection,
// answers from a handler function, records every request. A reply may be delayed, or never sent
// (the connection is held open until the server stops).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace vokmar::testing {

class FakeHttpServer {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  struct Request {
    std::string method;
    std::string target;  // path and query
    Headers headers;
    std::string body;
    // The name matches in any letter case; the first of several equal headers wins.
    std::optional<std::string> header(std::string_view name) const {
      for (const auto& [k, v] : headers)
        if (boost::beast::iequals(k, name)) return v;
      return std::nullopt;
    }
    // Without a query, find gives npos and the whole target is kept; "/a?b=1" gives "/a".
    std::string path() const { return target.substr(0, target.find('?')); }
  };

  struct Reply {
    unsigned status = 200;
    Headers headers;
    std::string body;
    std::chrono::milliseconds delay{0};
    // Takes precedence over delay, as serve() tests it first.
    bool never_answer = false;
  };

  using Handler = std::function<Reply(const Request&)>;

  static Reply json(unsigned status, std::string body, Headers headers = {}) {
    headers.emplace_back("Content-Type", "application/json");
    return Reply{status, std::move(headers), std::move(body)};
  }

  explicit FakeHttpServer(Handler handler) : handler_(std::move(handler)), acceptor_(io_) {
    namespace ip = boost::asio::ip;
    // Port 0 lets the system pick a free port, which is read back after the bind.
    ip::tcp::endpoint ep(ip::make_address("127.0.0.1"), 0);
    acceptor_.open(ep.protocol());
    acceptor_.set_option(ip::tcp::acceptor::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // Started last, once the socket listens and port_ is set. A failure in the steps above throws
    // before there is a thread to join.
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  ~FakeHttpServer() { stop(); }

  // The first call does the work and later ones return at once. Do not call it from a handler: it
  // joins the thread that handler runs on.
  void stop() {
    if (stopping_.exchange(true)) return;
    {
      // Wake the blocking accept with a connection of our own.
      boost::system::error_code ec;
      boost::asio::ip::tcp::socket s(io_);
      s.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ec);
    }
    // After this join no socket or thread can be added, so the loops below see complete lists.
    accept_thread_.join();
    {
      // Waiters test stopping_ under mu_, so taking it here means each has either seen the flag or
      // is already waiting for the notify.
      std::lock_guard g(mu_);
      cv_.notify_all();
      for (auto& s : sockets_) {
        boost::system::error_code ec;
        // Ends a read blocked on an idle keep-alive connection, which would otherwise hold up the
        // join.
        s->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
      }
    }
    // Joined without mu_, since a connection thread may still need it to finish.
    for (auto& t : connection_threads_) t.join();
  }

  unsigned short port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<Request> requests() const {
    std::lock_guard g(mu_);
    return requests_;
  }
  // Connections accepted so far.
  std::size_t connections() const {
    std::lock_guard g(mu_);
    // Finished threads stay in the list until destruction, so closed connections count too.
    return connection_threads_.size();
  }
  std::size_t count(const std::string& path) const {
    std::lock_guard g(mu_);
    std::size_t n = 0;
    for (const auto& r : requests_)
      if (r.path() == path) ++n;
    return n;
  }
  void set_handler(Handler handler) {
    std::lock_guard g(mu_);
    // Takes effect from the next request, also on open connections; a request under way keeps its
    // own copy.
    handler_ = std::move(handler);
  }

 private:
  void accept_loop() {
    while (true) {
      auto socket = std::make_shared<boost::asio::ip::tcp::socket>(io_);
      boost::system::error_code ec;
      acceptor_.accept(*socket, ec);
      // Tested before ec, because the connection made by stop() is accepted without an error.
      if (stopping_) return;
      if (ec) continue;
      std::lock_guard g(mu_);
      sockets_.push_back(socket);
      connection_threads_.emplace_back([this, socket] { serve(*socket); });
    }
  }

  void serve(boost::asio::ip::tcp::socket& socket) {
    namespace http = boost::beast::http;
    // Kept across requests, as a read may take in bytes of the next one.
    boost::beast::flat_buffer buffer;
    while (!stopping_) {
      http::request<http::string_body> req;
      boost::system::error_code ec;
      http::read(socket, buffer, req, ec);
      // Also the normal end, when the client closes the connection.
      if (ec) return;
      Request r;
      r.method = std::string(req.method_string());
      r.target = std::string(req.target());
      for (const auto& f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      r.body = req.body();
      Handler handler;
      {
        std::lock_guard g(mu_);
        // Recorded before the handler runs, so count() called inside it includes the current
        // request.
        requests_.push_back(r);
        handler = handler_;
      }
      // Called without mu_, so a handler may use count() or set_handler(), and connections are
      // served in parallel. It must therefore guard its own state.
      Reply reply = handler(r);
      if (reply.never_answer) {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [this] { return stopping_.load(); });
        return;
      }
      if (reply.delay.count() > 0) {
        std::unique_lock lk(mu_);
        // Stopping cuts the delay short.
        cv_.wait_for(lk, reply.delay, [this] { return stopping_.load(); });
      }
      http::response<http::string_body> res;
      res.version(11);
      res.result(reply.status);
      for (const auto& [k, v] : reply.headers) res.insert(k, v);
      res.body() = reply.body;
      res.keep_alive(req.keep_alive());
      // Sets Content-Length from the body, so it must follow the body assignment.
      res.prepare_payload();
      http::write(socket, res, ec);
      if (ec || !req.keep_alive()) return;
    }
  }

  Handler handler_;
  // Declared before the acceptor and sockets, which use it and so must be destroyed first.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Request> requests_;
  std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> sockets_;
  std::vector<std::thread> connection_threads_;
};

}  // namespace vokmar::testing
