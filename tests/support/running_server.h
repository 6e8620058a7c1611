#pragma once
// Runs the HTTP server for an application on its own loop thread, on a free port, in the test
// process.

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "vokmar/http/application.h"
#include "vokmar/http/server.h"

namespace vokmar::testing {

using http::Application;
using http::ServeOutcome;
using http::Server;
using http::ServerOptions;

// Server options that listen on a port the system picks.
inline ServerOptions any_port_options() {
  ServerOptions o;
  o.port = 0;
  return o;
}

// Runs a server for `app` on its own loop thread, on a free port (unless `options` name one).
class RunningServer {
 public:
  explicit RunningServer(Application& app, ServerOptions options = any_port_options()) {
    server_ = std::make_unique<Server>(loop_, app, options);
    std::promise<unsigned short> bound;
    auto bound_future = bound.get_future();
    server_->on_listening = [&bound](unsigned short p) { bound.set_value(p); };
    boost::asio::co_spawn(loop_, server_->run(), [this, &bound](std::exception_ptr, ServeOutcome o) {
      outcome_ = o;
      if (o != ServeOutcome::stopped) bound.set_value(0);
    });
    thread_ = std::thread([this] {
      loop_thread_ = std::this_thread::get_id();
      loop_.run();
    });
    port_ = bound_future.get();
  }
  ~RunningServer() { stop(); }

  void stop() {
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
  }
  unsigned short port() const { return port_; }
  ServeOutcome outcome() const { return outcome_; }
  std::thread::id loop_thread() const { return loop_thread_; }
  boost::asio::io_context& loop() { return loop_; }

 private:
  boost::asio::io_context loop_{1};
  std::unique_ptr<Server> server_;
  std::thread thread_;
  std::atomic<std::thread::id> loop_thread_{};
  unsigned short port_ = 0;
  ServeOutcome outcome_ = ServeOutcome::stopped;
};

}  // namespace vokmar::testing
