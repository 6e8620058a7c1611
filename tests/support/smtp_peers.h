#pragma once
// Local SMTP peers for tests: aiosmtpd servers (tests/support/smtp_server.py) started on free
// ports under one temporary folder, with a throw-away CA whose good leaf the TLS servers present.
// Each server stores what it accepts as <maildir>/<n>.eml (first line: X-Envelope).

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/process_wait.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "vokmar/net/mail_connection.h"

namespace vokmar::testing {

class SmtpPeers {
 public:
  explicit SmtpPeers(const std::string& name) : dir_(name), ca_(dir_.path() / "ca") {
    trust_ = net::mail_trust_for(ca_.root());
  }

  // Starts a server `name` with the extra arguments of smtp_server.py.
  void start(const std::string& name, std::vector<std::string> extra) {
    const auto port = free_port();
    std::vector<std::string> argv = {python3(), (support_dir() / "smtp_server.py").string(), std::to_string(port),
                                     maildir(name).string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto process = std::make_unique<ChildProcess>(argv, dir_.path() / (name + ".log"), "listening");
    servers_[name] = Server{port, std::move(process)};
  }

  std::uint16_t port(const std::string& name) const { return servers_.at(name).port; }
  std::filesystem::path maildir(const std::string& name) const { return dir_.path() / name; }
  std::shared_ptr<const net::MailTrust> trust() const { return trust_; }
  const TestCa& ca() const { return ca_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  // Waits up to 10 s until a server has stored `count` messages, looking again at each change
  // in its folder.
  bool wait_stored(const std::string& name, std::size_t count) const {
    return wait_for_change(maildir(name), [&] { return stored(name).size() == count; });
  }
  // The stored messages of a server, in order, without our X-Envelope line.
  std::vector<std::string> stored(const std::string& name) const {
    std::vector<std::string> out;
    for (int n = 1;; ++n) {
      std::ifstream in(maildir(name) / (std::to_string(n) + ".eml"), std::ios::binary);
      if (!in) break;
      std::ostringstream ss;
      ss << in.rdbuf();
      out.push_back(ss.str());
    }
    return out;
  }

 private:
  struct Server {
    std::uint16_t port;
    std::unique_ptr<ChildProcess> process;
  };

  TempDir dir_;
  TestCa ca_;
  std::map<std::string, Server> servers_;
  std::shared_ptr<const net::MailTrust> trust_;
};

}  // namespace vokmar::testing
