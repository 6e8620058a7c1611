#pragma once
// The site fetcher's page client on the outgoing HTTP client: each GET follows at most 20
// redirects over http and https, offers and undoes "gzip, deflate", keeps the body up to the
// request's cap (counted after decoding, so a compressed bomb stops there too), and goes only to
// public addresses: every connection, each redirect hop included, is checked on the address
// libcurl is about to connect to, after name resolution. No proxy is used. Phase time-outs (the
// client's `timeout`) and a deadline of the whole exchange bound every request. The client of one
// site visit (`for_visit`) keeps its connections in a cache of its own, for the visit's later
// requests, and closes them when the visit lets it go; the address check still runs on every new
// connection.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vokmar/core/scout/page_client.h"
#include "vokmar/net/http_client.h"

namespace vokmar::scout {

struct PageClientOptions {
  // Connecting, and any wait without a byte moving.
  double timeout_seconds = 10.0;
  // The whole exchange, redirects and body included.
  std::chrono::milliseconds deadline{60000};
  // Which addresses may be connected to; tests widen it to their own fixture server.
  std::function<bool(const net::ConnectTarget&)> allow_connection = net::public_connections_only;
  // For tests only: host-to-address overrides (libcurl CONNECT_TO and RESOLVE entries).
  std::vector<std::string> connect_to;
  std::vector<std::string> resolve;
  std::string ca_file;  // for tests only: the CA trusted instead of the system's
};

inline constexpr long MAX_REDIRECTS = 20;

// The outgoing client's options for these requests.
net::HttpClientOptions page_client_http_options(const PageClientOptions& options);
// The GET of one page as the outgoing client carries it.
net::HttpRequest page_http_request(const core::scout::PageRequest& request);

class CurlPageClient final : public core::scout::PageClient {
 public:
  explicit CurlPageClient(PageClientOptions options = {});
  // A client whose exchanges share `cache`.
  CurlPageClient(const PageClientOptions& options, std::shared_ptr<net::ConnectionCache> cache);
  boost::asio::awaitable<core::scout::PageAnswer> get(core::scout::PageRequest request) override;
  std::shared_ptr<core::scout::PageClient> for_visit() override;

 private:
  PageClientOptions options_;
  std::shared_ptr<net::CurlTransport> transport_;
};

}  // namespace vokmar::scout
