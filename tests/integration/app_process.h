#pragma once
// Starts the real executable as a child process with its own temporary data root and a free
// port, waits until it answers, and stops it by PID.

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "tests/support/child_process.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace vokmar::testing {

// Status of GET /api/health, 0 when nothing answers.
inline unsigned http_get_status(unsigned short port) {
  try {
    return http_get(port, "/api/health").status;
  } catch (...) {
    return 0;
  }
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// How many times `what` stands in `text` (overlapping ones included): lines of a log, for example.
inline std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The lines of a log text that hold every one of `words`.
inline std::vector<std::string> lines_with(const std::string& text, const std::vector<std::string>& words) {
  std::vector<std::string> out;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(begin, end - begin);
    bool all = true;
    for (const auto& w : words) all = all && line.find(w) != std::string::npos;
    if (all) out.push_back(line);
    begin = end + 1;
  }
  return out;
}

class AppProcess {
 public:
  // `env` entries are set (a value of none unsets the variable). XDG_DATA_HOME and VOKMAR_PORT
  // default to a fresh temporary directory and a free port.
  // With `close_stdout`, the process starts without a standard output; with `max_open_files`, it
  // may hold at most that many descriptors.
  AppProcess(const std::string& binary, std::map<std::string, std::optional<std::string>> env = {},
             bool close_stdout = false, std::optional<rlim_t> max_open_files = std::nullopt)
      : dir_(make_temp_dir(binary)),
        binary_(binary),
        close_stdout_(close_stdout),
        max_open_files_(max_open_files),
        own_port_(!env.count("VOKMAR_PORT")) {
    if (!env.count("XDG_DATA_HOME")) env["XDG_DATA_HOME"] = (dir_ / "xdg").string();
    if (own_port_) env["VOKMAR_PORT"] = std::to_string(free_port());
    if (auto& p = env["VOKMAR_PORT"]) {
      try {
        port_ = static_cast<unsigned short>(std::stoi(*p));
      } catch (...) {
        port_ = 0;
      }
    }
    env_ = std::move(env);
    spawn();
  }
  ~AppProcess() {
    if (pid_ > 0 && !exit_code_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  unsigned short port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::filesystem::path& dir() const { return dir_; }
  // The data home: the XDG_DATA_HOME given, else the process's own.
  std::filesystem::path data_home() const { return env_.at("XDG_DATA_HOME").value(); }
  std::string out() const { return read_text(dir_ / "stdout.log"); }
  std::string err() const { return read_text(dir_ / "stderr.log"); }

  // Waits until /api/health answers 200; false when the process ended first or time ran out.
  // Someone else may bind the free port picked for the process before the process does: it is
  // then started again on another one.
  bool wait_ready(std::chrono::seconds timeout = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (poll_exit()) {
        if (restart_after_port_clash()) continue;
        return false;
      }
      try {
        // Another test's server may answer on a port that was free when it was picked: only
        // our own process listening there counts.
        if (http_get(port_, "/api/health").status == 200 && listens_on(pid_, port_)) return true;
      } catch (...) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Waits until `seen` holds for the standard output written so far. It wakes on each write to
  // that output (inotify), never on a timer; false when `timeout` passed first.
  bool wait_for_out(const std::function<bool(const std::string&)>& seen,
                    std::chrono::seconds timeout = std::chrono::seconds(60)) const {
    return wait_for_change(dir_ / "stdout.log", [&] { return seen(out()); }, timeout);
  }

  // The exit status once the process ended, waiting at most `timeout`; none when still running.
  std::optional<int> wait_exit(std::chrono::seconds timeout = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!poll_exit() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return exit_code_;
  }

  std::optional<int> stop(int sig = SIGTERM) {
    if (!exit_code_) kill(pid_, sig);
    return wait_exit();
  }

 private:
  void spawn() {
    std::map<std::string, std::string> full;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      auto eq = entry.find('=');
      if (eq != std::string::npos) full[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const char* drop : {"STATIC_DIR", "VOKMAR_DEV_BUILD", "CORS_ORIGINS"}) full.erase(drop);
    for (auto& [k, v] : env_) {
      if (v)
        full[k] = *v;
      else
        full.erase(k);
    }
    std::vector<std::string> strings;
    for (auto& [k, v] : full) strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string path = std::string(VOKMAR_BIN_DIR) + "/" + binary_;
    std::string out = (dir_ / "stdout.log").string(), err = (dir_ / "stderr.log").string();
    pid_ = fork();
    if (pid_ == 0) {
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(o, 1);
      dup2(e, 2);
      if (close_stdout_) close(1);
      if (max_open_files_) {
        rlimit limit{*max_open_files_, *max_open_files_};
        setrlimit(RLIMIT_NOFILE, &limit);
      }
      if (chdir(dir_.c_str()) != 0) _exit(126);
      char* argv[] = {path.data(), nullptr};
      execve(path.c_str(), argv, envp.data());
      _exit(127);
    }
  }

  // Whether process `pid` holds a listening TCP socket on `port` (IPv4 or IPv6): the socket
  // inodes listening on the port, from /proc/<pid>/net/tcp{,6}, matched against its descriptors.
  static bool listens_on(pid_t pid, unsigned short port) {
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    std::vector<std::string> inodes;
    for (const char* table : {"net/tcp", "net/tcp6"}) {
      std::ifstream in(proc / table);
      std::string line;
      std::getline(in, line);  // header
      while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        const auto colon = local.rfind(':');
        if (state != "0A" || colon == std::string::npos) continue;
        if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) inodes.push_back("socket:[" + inode + "]");
      }
    }
    if (inodes.empty()) return false;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator(proc / "fd", ec)) {
      std::error_code link_ec;
      const auto target = std::filesystem::read_symlink(fd.path(), link_ec).string();
      if (!link_ec && std::find(inodes.begin(), inodes.end(), target) != inodes.end()) return true;
    }
    return false;
  }

  // After the process ended: when it could not listen because the port it was given was taken
  // meanwhile, starts it again on another free port (a few times at most).
  bool restart_after_port_clash() {
    if (!own_port_ || port_restarts_ >= 5) return false;
    if ((out() + err()).find("Address already in use") == std::string::npos) return false;
    ++port_restarts_;
    port_ = free_port();
    env_["VOKMAR_PORT"] = std::to_string(port_);
    exit_code_.reset();
    spawn();
    return true;
  }

  bool poll_exit() {
    if (exit_code_) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    return false;
  }

  std::filesystem::path dir_;
  std::string binary_;
  bool close_stdout_;
  std::optional<rlim_t> max_open_files_;
  bool own_port_;
  std::map<std::string, std::optional<std::string>> env_;
  int port_restarts_ = 0;
  pid_t pid_ = -1;
  unsigned short port_ = 0;
  std::optional<int> exit_code_;
};

}  // namespace vokmar::testing
