#pragma once
// The company sites of the site fetcher's tests: tests/support/scout_sites.py serving a folder of
// sites by Host header (tests/data/scout_sites/ by default), started and stopped by PID, with its
// request log; and the page-client options that reach it: every site folder's host on port 80
// connects to the server, and the address guard admits the server's own socket address beside the
// public ones.

#include <boost/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "vokmar/scout/page_client.h"

namespace vokmar::testing {

struct SiteRequest {
  std::string host;
  std::string path;
  std::string user_agent;
  double time = 0;  // seconds since the epoch, as the server saw the request
  int connection = 0;  // the number of the connection that carried it (1: the first accepted)
};

class ScoutSites {
 public:
  explicit ScoutSites(std::filesystem::path root = std::filesystem::path(VOKMAR_SOURCE_ROOT) / "tests" / "data" /
                                                   "scout_sites",
                      int canary_port = 0, std::vector<std::string> flags = {})
      : dir_("scout-sites"), root_(std::move(root)), log_(dir_.path() / "requests.log") {
    std::ofstream(log_).close();
    std::vector<std::string> argv = {python3(), (support_dir() / "scout_sites.py").string(), root_.string(),
                                     log_.string()};
    if (canary_port) {
      argv.push_back("--canary-port");
      argv.push_back(std::to_string(canary_port));
    }
    // "--keep-alive", "--tls CHAIN KEY": see scout_sites.py.
    argv.insert(argv.end(), flags.begin(), flags.end());
    process_ = std::make_unique<ChildProcess>(argv, dir_.path() / "server.out", "listening ");
    const std::string out = process_->output();
    port_ = std::stoi(out.substr(out.find("listening ") + 10));
  }

  int port() const { return port_; }
  const std::filesystem::path& root() const { return root_; }

  // Every request the server has seen, in order.
  std::vector<SiteRequest> requests() const {
    std::vector<SiteRequest> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      const boost::json::object o = boost::json::parse(line).as_object();
      out.push_back({std::string(o.at("host").as_string()), std::string(o.at("path").as_string()),
                     std::string(o.at("ua").as_string()), o.at("t").to_number<double>(),
                     static_cast<int>(o.at("conn").to_number<std::int64_t>())});
    }
    return out;
  }
  std::vector<SiteRequest> requests_of(const std::string& host) const {
    std::vector<SiteRequest> out;
    for (SiteRequest& r : requests())
      if (r.host == host) out.push_back(std::move(r));
    return out;
  }
  // Waits until `seen()` holds, looking again at each write to the request log; false when
  // `timeout` passed first or the server ended.
  bool wait_for_requests(const std::function<bool()>& seen, std::chrono::milliseconds timeout) const {
    return wait_for_change(log_, seen, timeout, process_->pid());
  }

  // CONNECT_TO entries sending each site folder's host (port 80, or 443 for a server with TLS) to
  // this server.
  std::vector<std::string> connect_to(int site_port = 80) const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(root_))
      if (entry.is_directory())
        out.push_back(entry.path().filename().string() + ":" + std::to_string(site_port) + ":127.0.0.1:" +
                      std::to_string(port_));
    return out;
  }

  // Public addresses and this server's own socket address (127.0.0.1 and its port) only.
  std::function<bool(const net::ConnectTarget&)> guard() const {
    const int port = port_;
    return [port](const net::ConnectTarget& t) {
      const auto* v4 = std::get_if<core::url::Ipv4Bytes>(&t.address);
      if (v4 && *v4 == core::url::Ipv4Bytes{127, 0, 0, 1} && t.port == port) return true;
      return net::public_connections_only(t);
    };
  }

  scout::PageClientOptions client_options() const {
    scout::PageClientOptions o;
    o.connect_to = connect_to();
    o.allow_connection = guard();
    return o;
  }

 private:
  TempDir dir_;
  std::filesystem::path root_;
  std::filesystem::path log_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

}  // namespace vokmar::testing
