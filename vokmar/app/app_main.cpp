#include "vokmar/app/app_main.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <boost/asio/signal_set.hpp>
#include "vokmar/http/broadcaster.h"

#include "vokmar/account/session_verifier.h"
#include "vokmar/app/app.h"
#include "vokmar/app/data_root_lock.h"
#include "vokmar/app/early_stop.h"
#include "vokmar/app/private_files.h"
#include "vokmar/app/startup_sequence.h"
#include "vokmar/config/local_server.h"
#include "vokmar/config/settings.h"
#include "vokmar/db/engine.h"
#include "vokmar/config/paths.h"
#include "vokmar/core/text/console_text.h"
#include "vokmar/core/errors.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"
#include "vokmar/runtime/event_loop.h"
#include "vokmar/runtime/run_tasks.h"
#include "vokmar/http/server.h"
#include "vokmar/runtime/worker_pool.h"
#include "vokmar/llm/get_llm.h"
#include "vokmar/logging/logging_config.h"

namespace vokmar::app {

namespace asio = boost::asio;

namespace {

constexpr const char* DEFAULT_PORT = "8000";

// A closed standard descriptor would be handed to the next file or socket the process opens, and
// log lines would then land in it: point any closed one at /dev/null instead.
void protect_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) continue;
    if (null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
}

// The process ends before serving because it was asked to: that is no failure.
int stopped_before_serving(const char* step) {
  core::log::info("api.stopped_before_serving", {{"step", step}});
  runtime::join_worker_pool();
  return 0;
}

void print_error(const std::string& text) {
  core::log::write_stderr(core::text::console_text("vokmar: " + text + "\n"));
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f'); }

}  // namespace

std::optional<unsigned short> parse_port(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() == '_' || text.back() == '_') return std::nullopt;
  unsigned long value = 0;
  char prev = 0;
  for (char c : text) {
    if (c == '_') {
      if (prev == '_') return std::nullopt;
    } else if (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<unsigned long>(c - '0');
      if (value > 65535) return std::nullopt;
    } else {
      return std::nullopt;
    }
    prev = c;
  }
  if (negative && value != 0) return std::nullopt;
  return static_cast<unsigned short>(value);
}

int app_main() {
  install_early_stop_handlers();
  protect_standard_descriptors();
  create_private_files();
  logging::configure_logging();
  std::signal(SIGPIPE, SIG_IGN);
  if (stop_requested()) return stopped_before_serving("logging");

  try {
    paths::seed_user_dir();
  } catch (const std::exception& e) {
    print_error(std::string(core::exception_type_name(e)) + ": " + e.what());
    return 1;
  }
  if (stop_requested()) return stopped_before_serving("data_root");

  // Another process serving this data root would have its runs repaired under it by our start-up.
  const LockResult lock = hold_data_root_lock(paths::data_root(), DATA_ROOT_LOCK_WAIT, stop_requested);
  switch (lock.outcome) {
    case LockOutcome::held: break;
    case LockOutcome::stopped: return stopped_before_serving("data_root_lock");
    case LockOutcome::in_use:
      core::log::error("api.data_root_in_use",
                       {{"data_root", paths::data_root().string()},
                        {"waited_seconds", static_cast<std::int64_t>(DATA_ROOT_LOCK_WAIT.count())}});
      return 1;
    case LockOutcome::failed:
      core::log::error("api.data_root_lock_failed",
                       {{"data_root", paths::data_root().string()}, {"reason", lock.reason}});
      return 1;
  }
  if (stop_requested()) return stopped_before_serving("data_root_lock");

  if (std::getenv("STATIC_DIR") == nullptr) setenv("STATIC_DIR", paths::frontend_dir().c_str(), 1);

  const char* port_env = std::getenv("VOKMAR_PORT");
  const std::string port_text = port_env ? port_env : DEFAULT_PORT;
  auto port = parse_port(port_text);
  if (!port) {
    print_error("ValueError: VOKMAR_PORT non valido: " + core::text::py_repr(port_text));
    return 1;
  }

  // Settings are read here for the first time, after STATIC_DIR has its default.
  try {
    make_private(paths::data_root(), db::database_path_from_url(get_settings().database_url));
  } catch (const std::exception&) {
    // A database URL that cannot be read is reported by the start-up sequence.
    make_private(paths::data_root(), {});
  }

  // The model gateway authenticates with the operator's session.
  llm::set_gateway_token_provider(&account::fresh_access_token);

  std::unique_ptr<http::Application> app;
  try {
    app = build_app(app_config_from_settings());
  } catch (const std::exception& e) {
    print_error(std::string(core::exception_type_name(e)) + ": " + e.what());
    return 1;
  }
  if (stop_requested()) return stopped_before_serving("build_app");

  asio::io_context loop(1);
  // Run events travel on this loop; the broadcaster lives as long as the loop serves.
  http::install_broadcaster(std::make_shared<http::EventBroadcaster>(loop.get_executor()));
  struct UninstallBroadcaster {
    ~UninstallBroadcaster() { http::install_broadcaster(nullptr); }
  } uninstall_broadcaster;
  http::ServerOptions options;
  options.host = "127.0.0.1";
  options.port = *port;
  // Requests in flight get the time runs get; any still in a handler then is left behind.
  options.graceful_timeout = RUN_CANCEL_LIMIT;
  http::Server server(loop, *app, options);
  // Addresses of this server written into mail (the tracking default) name the port bound.
  server.on_listening = [](unsigned short bound) { set_listening_port(bound); };

  // From the first signal on, no model call, search or mail step starts, a request's included.
  asio::signal_set signals(loop, SIGINT, SIGTERM);
  signals.async_wait([&server](const boost::system::error_code& ec, int) {
    if (ec) return;
    runtime::close_run_tasks();
    server.stop();
  });
  // A signal noted before the signal set took over.
  if (stop_requested()) return stopped_before_serving("signal_set");

  http::ServeOutcome outcome = http::ServeOutcome::stopped;
  bool failed = false;
  asio::co_spawn(loop, server.run(), [&](std::exception_ptr error, http::ServeOutcome result) {
    if (error)
      failed = true;
    else
      outcome = result;
    boost::system::error_code ignored;
    signals.cancel(ignored);
    // Runs left inside a blocking call at shutdown keep the loop busy until that call returns,
    // which may be long: the loop ends now instead.
    if (runtime::run_tasks_abandoned()) loop.stop();
  });
  runtime::run_event_loop(loop);

  int status = 1;
  if (!failed) {
    switch (outcome) {
      case http::ServeOutcome::stopped: status = 0; break;
      case http::ServeOutcome::startup_failed: status = 3; break;
      case http::ServeOutcome::listen_failed: status = 1; break;
    }
  }
  // A worker still inside an abandoned call would resume into a loop and statics that are gone:
  // the process ends here, without waiting for it. Log lines are already written out; the
  // database keeps its own journal.
  if (runtime::run_tasks_abandoned()) std::_Exit(status);
  runtime::join_worker_pool();
  return status;
}

}  // namespace vokmar::app
