#pragma once
// A small Gmail API v1 and OAuth 2.0 client on the shared outgoing HTTP client. Every request is
// awaited (no thread waits on the network) and bounded by a connection and a whole-exchange
// time-out. The access token is renewed from the refresh token when it is missing, and once after
// the API rejects it (401), followed by one retry of that request.
//
// Failures, named as the Gmail error classifier reads them:
// - RefreshError: the token endpoint refused the renewal (its text starts with the OAuth error
//   code, such as "invalid_grant"), or the credentials cannot be renewed at all;
// - HttpError: the API answered with an error status (its text starts with the status);
// - TimeoutError: no answer within the time-outs;
// - net::HttpTransportError: any other failed exchange (refused connection, reset, TLS).
// Tokens go only where net::is_secure_destination allows; the client writes nothing to the log.

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include "vokmar/core/errors.h"
#include "vokmar/core/time.h"
#include "vokmar/net/http_client.h"

namespace vokmar::mail {

// The scopes a Gmail mailbox's credentials carry, in this order.
inline constexpr std::array<std::string_view, 3> GMAIL_SCOPES = {
    "https://www.googleapis.com/auth/gmail.send",
    "https://www.googleapis.com/auth/gmail.readonly",
    "https://www.googleapis.com/auth/userinfo.email",
};
// Google's OAuth 2.0 token endpoint.
inline constexpr std::string_view GMAIL_TOKEN_URI = "https://oauth2.googleapis.com/token";
// Where the Gmail API v1 lives.
inline constexpr std::string_view GMAIL_API_BASE_URL = "https://gmail.googleapis.com";

// OAuth 2.0 user credentials of one mailbox, for one operation. After use `token` holds the
// access token in force (a renewed one when it was renewed) and `expiry` when it lapses (UTC).
struct OAuthCredentials {
  std::optional<std::string> token;
  std::optional<std::string> refresh_token;
  std::string token_uri = std::string(GMAIL_TOKEN_URI);
  std::string client_id;
  std::string client_secret;
  std::vector<std::string> scopes;
  std::optional<core::DateTime> expiry;
};

// The renewal of the access token failed; the text starts with the endpoint's OAuth error code.
VOKMAR_DECLARE_ERROR(RefreshError, core::Error);

// The Gmail API answered with an error status: "<status> <reason>".
class HttpError : public core::Error {
 public:
  HttpError(long status, const std::string& reason);
  const char* type_name() const noexcept override { return "HttpError"; }
  long status() const noexcept { return status_; }

 private:
  long status_;
};

// No answer came within the time-outs.
VOKMAR_DECLARE_ERROR(TimeoutError, core::Error);

// A Gmail address (API or token endpoint) that tokens may not be sent to.
VOKMAR_DECLARE_ERROR(InsecureEndpointError, core::ValueError);

// Where the client goes and how long it waits. The defaults are Google's addresses.
struct GmailHttp {
  std::string api_base_url = std::string(GMAIL_API_BASE_URL);
  // Used instead of the credentials' token_uri when set (local fakes of developer builds).
  std::optional<std::string> token_url;
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds idle_timeout{30000};
  // Whole exchange: token renewal and reading requests, and the sending of one message.
  std::chrono::milliseconds total_timeout{60000};
  std::chrono::milliseconds send_total_timeout{300000};
  // The transports, made from the time-outs when left empty. `messages.send` must go over one
  // that never reuses connections: a request repeated on a kept connection is a second mail.
  std::shared_ptr<net::HttpTransport> transport;
  std::shared_ptr<net::HttpTransport> send_transport;
};

class GmailClient {
 public:
  // The credentials object is the operation's own and must outlive the client; renewals go into it.
  GmailClient(OAuthCredentials& credentials, const GmailHttp& http);

  boost::asio::awaitable<boost::json::object> get_profile();
  // `body` is the whole JSON request body {"raw": ...}; taken whole to spare a copy of a large
  // message.
  boost::asio::awaitable<boost::json::object> send_message(std::string body);
  boost::asio::awaitable<boost::json::object> list_messages(const std::string& query, int max_results);
  boost::asio::awaitable<boost::json::object> get_message(const std::string& id, const std::string& format);

  // A reading request of the API: GET `path` (below the API base, each segment already encoded
  // with encode_path_segment) with the query parameters in order (repeated names allowed).
  boost::asio::awaitable<boost::json::object> get(const std::string& path, const net::HeaderList& query);

  // Renews the access token from the refresh token.
  boost::asio::awaitable<void> refresh();

  // True once a send request went out whole and no answer came back: the mail may have left.
  bool delivery_unknown() const { return delivery_unknown_; }

 private:
  boost::asio::awaitable<boost::json::object> call(std::string method, std::string url,
                                                   std::optional<std::string> body, bool is_send);
  boost::asio::awaitable<net::HttpResponse> exchange(net::HttpRequest request, bool is_send);

  OAuthCredentials& credentials_;
  std::string api_base_;
  std::string token_url_;
  std::shared_ptr<net::HttpTransport> transport_;
  std::shared_ptr<net::HttpTransport> send_transport_;
  bool delivery_unknown_ = false;
};

// JSON answers of the API are read with this nesting limit (a message's part tree nests).
inline constexpr std::size_t GMAIL_JSON_MAX_DEPTH = 256;

// One path segment percent-encoded (everything but the unreserved characters; the dots of "." and
// ".." too, so that no segment reads as a dot segment).
std::string encode_path_segment(std::string_view segment);

}  // namespace vokmar::mail
