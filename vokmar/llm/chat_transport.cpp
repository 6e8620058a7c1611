/*
 * Adapts the shared HTTP client to the ChatTransport interface and decides which addresses may
 * receive credentials. A call is moved into a net request, awaited, and its answer moved back out
 * whatever the status; a failed exchange changes class but keeps its text and timeout flag. The
 * address check is separate from posting: post does not run it, so callers must do so first.
 */
#include "vokmar/llm/chat_transport.h"

#include <boost/url/parse.hpp>

#include "vokmar/core/text/text.h"
#include "vokmar/net/async_http.h"

namespace vokmar::llm {

std::optional<std::string> ChatHttpResponse::header(std::string_view name) const {
  const std::string wanted = core::text::lower(name);
  for (const auto& [k, v] : headers)
    if (core::text::lower(k) == wanted) return v;
  return std::nullopt;
}

namespace {

class NetChatTransport final : public ChatTransport {
 public:
  explicit NetChatTransport(std::shared_ptr<net::HttpTransport> http) : http_(std::move(http)) {}

  boost::asio::awaitable<ChatHttpResponse> post(ChatHttpCall call) override {
    net::HttpRequest request;
    request.method = "POST";
    request.url = std::move(call.url);
    request.headers = std::move(call.headers);
    request.body = std::move(call.body);
    net::HttpResponse response;
    // Only the net layer's own transport error is translated; other exceptions pass through
    // unchanged.
    try {
      auto exchange = net::async_send(http_, std::move(request));
      response = co_await std::move(exchange);
    } catch (const net::HttpTransportError& e) {
      throw ChatTransportError(e.what(), e.timed_out());
    }
    co_return ChatHttpResponse{response.status, std::move(response.headers), std::move(response.body)};
  }

 private:
  std::shared_ptr<net::HttpTransport> http_;
};

// The host as written in the URL text (Boost.URL 1.81 reads "http://127.0.0.1.example/" as the
// host 127.0.0.1, so its reading is checked against the text).
std::string_view written_host(std::string_view url) {
  auto start = url.find("://");
  if (start == std::string_view::npos) return {};
  std::string_view authority = url.substr(start + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') return authority.substr(0, authority.find(']') + 1);
  return authority.substr(0, authority.find(':'));
}

}  // namespace

std::shared_ptr<ChatTransport> net_chat_transport(std::shared_ptr<net::HttpTransport> http) {
  return std::make_shared<NetChatTransport>(std::move(http));
}

bool is_credential_safe_url(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return false;
  // Must come before the host type is used, because the loopback answers below rest on the
  // parser's reading.
  if (written_host(url) != std::string_view(parsed->encoded_host())) return false;
  const std::string scheme = core::text::lower(parsed->scheme());
  if (scheme == "https") return parsed->has_authority() && !parsed->encoded_host().empty();
  if (scheme != "http") return false;
  switch (parsed->host_type()) {
    case boost::urls::host_type::ipv4: return parsed->host_ipv4_address().is_loopback();
    case boost::urls::host_type::ipv6: return parsed->host_ipv6_address().is_loopback();
    case boost::urls::host_type::name: return core::text::lower(parsed->encoded_host()) == "localhost";
    default: return false;
  }
}

}  // namespace vokmar::llm
