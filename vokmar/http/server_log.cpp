/*
 * Formats and writes the HTTP server's log lines while keeping the cost of access lines off the
 * thread that answers requests. log_access copies its fields into a queue; a background thread
 * wakes about every 20 ms, swaps the queue out, formats the entries and passes them to the
 * platform log. flush_access_log does the same work on the calling thread, so one mutex guards the
 * queue and another admits a single flusher at a time. Lines for /track are thinned before they
 * are queued.
 */
#include "vokmar/http/server_log.h"

#include <fmt/format.h>

#include "vokmar/core/log/line_budget.h"
#include "vokmar/core/time.h"
#include "vokmar/logging/logging_config.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vokmar::http {

namespace {

struct AccessLine {
  std::string method;
  std::string path;
  unsigned status;
  double duration_ms;
  std::int64_t left_out = 0;  // lines of the tracking endpoints left out before this one
};

constexpr std::string_view TRACKING_PREFIX = "/track";
constexpr std::string_view TRACKING_ACCESS_LINE = "http.access /track";

class AccessLogWriter {
 public:
  AccessLogWriter() : thread_([this] { run(); }) {}
  ~AccessLogWriter() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

  void add(AccessLine line) {
    std::lock_guard lock(mu_);
    pending_.push_back(std::move(line));
  }

  void flush() {
    // Taken before the swap and held until the last line is out; otherwise a second flusher with a
    // newer batch could overtake this one.
    std::lock_guard write_lock(write_mu_);
    std::vector<AccessLine> batch;
    {
      std::lock_guard lock(mu_);
      batch.swap(pending_);
    }
    for (const auto& l : batch) {
      std::string line = fmt::format("\"{} {}\" {} ({:.2f} ms)", log_safe(l.method), log_safe(l.path), l.status,
                                     l.duration_ms);
      if (l.left_out > 0) line += fmt::format(" ({} more {} lines left out)", l.left_out, TRACKING_PREFIX);
      server_log(core::log::Level::info, line);
    }
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    while (!stopping_) {
      // add() does not notify, so a queued line waits for the time-out, while setting stopping_
      // ends the wait early.
      cv_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stopping_; });
      lock.unlock();
      flush();
      lock.lock();
    }
    lock.unlock();
    flush();
  }

  std::mutex mu_;
  std::mutex write_mu_;  // keeps batches in order
  std::condition_variable cv_;
  std::vector<AccessLine> pending_;
  bool stopping_ = false;
  // Must stay the last member: run() uses the others as soon as the thread starts, and members are
  // built in declaration order.
  std::thread thread_;
};

AccessLogWriter& access_log() {
  static AccessLogWriter writer;
  return writer;
}

}  // namespace

void server_log(core::log::Level level, std::string_view message) {
  logging::platform_log("http", level, message);
}

void server_log_exception(std::string_view message) {
  logging::PlatformRecord record;
  record.source = "http";
  record.level = core::log::Level::error;
  record.message = std::string(message);
  record.exception = std::current_exception();
  logging::platform_log(std::move(record));
}

std::string log_safe(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto c = static_cast<unsigned char>(field[i]);
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == 0xC2 && i + 1 < field.size() && static_cast<unsigned char>(field[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(field[i + 1]) <= 0x9F) {
      // U+009B arrives as bytes C2 9B. The second byte equals the code point, so it is printed as
      // 009b, and ++i consumes it.
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(field[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void log_access(std::string_view method, std::string_view path, unsigned status, double duration_ms) {
  // The public tracking endpoints answer anyone: their lines stay within the line budget.
  std::int64_t left_out = 0;
  // The slash in the prefix test keeps a path such as /tracking out of the budget.
  if (path == TRACKING_PREFIX || path.starts_with("/track/")) {
    const std::optional<std::int64_t> admitted =
        core::log::process_line_budget().admit(TRACKING_ACCESS_LINE, core::now_utc());
    if (!admitted) return;
    left_out = *admitted;
  }
  // Escaped on the writer's thread, not on the event loop.
  access_log().add({std::string(method), std::string(path), status, duration_ms, left_out});
}

void flush_access_log() { access_log().flush(); }

}  // namespace vokmar::http
