#pragma once
// A helper process for tests (a local mail peer in python3, ...): started with its output in a
// file, waited for until a line shows it is ready, stopped by its PID when the owner goes. And a
// command line run to its end for what it prints.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/process_wait.h"

namespace vokmar::testing {

// A TCP port on 127.0.0.1 that was free a moment ago, for a helper that binds it next. It is
// drawn at random outside the kernel's range for ephemeral ports: a port from that range can be
// taken, in the moment between this call and the helper's bind, as the local end of any
// connection another test opens, which a port outside it never is.
inline std::uint16_t free_port() {
  unsigned low = 32768, high = 60999;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> low >> high;
  const auto bound = [](std::uint16_t wanted) -> int {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("no socket for a free port");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(wanted);
    socklen_t len = sizeof a;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    ::close(fd);
    return ok ? ntohs(a.sin_port) : -1;
  };
  std::mt19937 pick(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  std::uniform_int_distribution<unsigned> any_port(10000, 65535);
  for (int attempt = 0; attempt < 400; ++attempt) {
    const unsigned port = any_port(pick);
    if (port >= low && port <= high) continue;
    if (bound(static_cast<std::uint16_t>(port)) > 0) return static_cast<std::uint16_t>(port);
  }
  // No port outside the ephemeral range was free (or there is none): the kernel's choice.
  if (const int port = bound(0); port > 0) return static_cast<std::uint16_t>(port);
  throw std::runtime_error("no free port");
}

inline std::string python3() {
  const char* py = std::getenv("VOKMAR_TEST_PYTHON");
  return py && *py ? py : "/usr/bin/python3";
}

// The folder of the test support scripts.
inline std::filesystem::path support_dir() { return std::filesystem::path(VOKMAR_SOURCE_ROOT) / "tests" / "support"; }

// What a command line run by /bin/sh wrote to its standard output (add " 2>&1" to the line for
// its errors too) and how it ended: `status` as pclose gives it, 0 when it exited with 0, -1 when
// it could not be started.
struct CommandResult {
  std::string output;
  int status = -1;
};

inline CommandResult run_command(const std::string& line) {
  CommandResult result;
  FILE* p = ::popen(line.c_str(), "r");
  if (!p) return result;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) result.output.append(buf, n);
  result.status = ::pclose(p);
  return result;
}

class ChildProcess {
 public:
  // Starts argv with standard output and error going to `output`; waits up to 10 s for a line
  // starting with `ready_prefix` (none: no wait).
  ChildProcess(std::vector<std::string> argv, std::filesystem::path output_file, std::string ready_prefix)
      : output_(std::move(output_file)) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      int fd = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    if (ready_prefix.empty()) return;
    const auto is_ready = [&] {
      const std::string out = output();
      return out.find("\n" + ready_prefix) != std::string::npos || out.rfind(ready_prefix, 0) == 0;
    };
    if (wait_for_change(output_, is_ready, std::chrono::seconds(10), pid_)) return;
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("the helper process ended early: " + output());
    }
    stop();
    throw std::runtime_error("the helper process never got ready: " + output());
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { stop(); }

  std::string output() const {
    std::ifstream in(output_, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Waits up to 10 s for `done` to hold, looking again whenever the output changes.
  bool wait_until_output(const std::function<bool(const std::string&)>& done) const {
    return wait_for_change(output_, [&] { return done(output()); });
  }
  // Waits up to 10 s for `text` to show in the output.
  bool wait_for(const std::string& text) const {
    return wait_until_output([&](const std::string& out) { return out.find(text) != std::string::npos; });
  }
  pid_t pid() const { return pid_; }
  // Whether the process has ended (it is then reaped).
  bool ended() {
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
    return pid_ <= 0;
  }
  // SIGTERM, then SIGKILL for a helper that has not ended 15 s later (a mail server may take a
  // while to close its services).
  void stop() { stop_child(pid_, std::chrono::seconds(15)); }

 private:
  std::filesystem::path output_;
  pid_t pid_ = -1;
};

}  // namespace vokmar::testing
