#include "vokmar/mail/gmail_client.h"

#include <utility>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "vokmar/net/async_http.h"

namespace vokmar::mail {

namespace json = boost::json;

namespace {

constexpr std::size_t REASON_MAX_CHARS = 200;

std::shared_ptr<net::HttpTransport> make_transport(const GmailHttp& http, std::chrono::milliseconds total,
                                                   bool reuse_connections) {
  net::HttpClientOptions o;
  o.connect_timeout = http.connect_timeout;
  o.idle_timeout = http.idle_timeout;
  o.total_timeout = total;
  o.reuse_connections = reuse_connections;
  return std::make_shared<net::CurlTransport>(o);
}

std::string without_trailing_slash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::optional<json::object> parse_object(std::string_view text) {
  boost::system::error_code ec;
  json::parse_options options;
  options.max_depth = GMAIL_JSON_MAX_DEPTH;
  json::value v = json::parse(text, ec, {}, options);
  if (ec || !v.is_object()) return std::nullopt;
  return std::move(v.as_object());
}

std::string text_field(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || !it->value().is_string()) return {};
  return std::string(it->value().as_string());
}

std::string cut(std::string text) {
  if (text.size() > REASON_MAX_CHARS) text.resize(REASON_MAX_CHARS);
  return text;
}

// The API's own reason for an error answer ({"error": {"message": ...}}), or empty.
std::string api_reason(const std::string& body) {
  auto o = parse_object(body);
  if (!o) return {};
  auto it = o->find("error");
  if (it == o->end()) return {};
  if (it->value().is_object()) return cut(text_field(it->value().as_object(), "message"));
  if (it->value().is_string()) return cut(std::string(it->value().as_string()));
  return {};
}

std::string form_encode(const net::HeaderList& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    out += boost::urls::encode(k, boost::urls::unreserved_chars);
    out += '=';
    out += boost::urls::encode(v, boost::urls::unreserved_chars);
  }
  return out;
}

void require_secure(const std::string& url) {
  if (!net::is_secure_destination(url))
    throw InsecureEndpointError("indirizzo Gmail non sicuro (serve https)");
}

}  // namespace

HttpError::HttpError(long status, const std::string& reason)
    : core::Error("HTTP " + std::to_string(status) + (reason.empty() ? "" : ": " + reason)), status_(status) {}

std::string encode_path_segment(std::string_view segment) {
  // "." and ".." would be read as dot segments and move the request to another path.
  if (segment == "." || segment == "..") return segment.size() == 1 ? "%2E" : "%2E%2E";
  return boost::urls::encode(segment, boost::urls::unreserved_chars);
}

GmailClient::GmailClient(OAuthCredentials& credentials, const GmailHttp& http)
    : credentials_(credentials),
      api_base_(without_trailing_slash(http.api_base_url)),
      token_url_(http.token_url ? *http.token_url : credentials.token_uri),
      // Reading requests and token renewals may arrive twice harmlessly: they keep their connections.
      transport_(http.transport ? http.transport : make_transport(http, http.total_timeout, true)),
      send_transport_(http.send_transport ? http.send_transport
                                          : make_transport(http, http.send_total_timeout, false)) {}

boost::asio::awaitable<net::HttpResponse> GmailClient::exchange(net::HttpRequest request, bool is_send) {
  require_secure(request.url);
  try {
    auto pending = net::async_send(is_send ? send_transport_ : transport_, std::move(request));
    net::HttpResponse response = co_await std::move(pending);
    co_return response;
  } catch (const net::HttpTransportError& e) {
    if (is_send && e.request_sent()) delivery_unknown_ = true;
    if (e.timed_out()) throw TimeoutError(e.what());
    throw;
  }
}

boost::asio::awaitable<void> GmailClient::refresh() {
  const OAuthCredentials& c = credentials_;
  if (!c.refresh_token || c.refresh_token->empty() || c.client_id.empty() || c.client_secret.empty() ||
      token_url_.empty())
    throw RefreshError(
        "The credentials do not contain the necessary fields need to refresh the access token: "
        "refresh_token, token_uri, client_id and client_secret are all required.");
  net::HttpRequest request{
      .method = "POST",
      .url = token_url_,
      .headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}},
      .body = form_encode({{"grant_type", "refresh_token"},
                           {"client_id", c.client_id},
                           {"client_secret", c.client_secret},
                           {"refresh_token", *c.refresh_token}}),
  };
  auto pending = exchange(std::move(request), false);
  net::HttpResponse response = co_await std::move(pending);
  std::optional<json::object> answer = parse_object(response.body);
  if (response.status != 200) {
    std::string code = answer ? text_field(*answer, "error") : std::string();
    if (code.empty()) throw RefreshError("HTTP " + std::to_string(response.status));
    std::string description = text_field(*answer, "error_description");
    throw RefreshError(cut(description.empty() ? code : code + ": " + description));
  }
  std::string token = answer ? text_field(*answer, "access_token") : std::string();
  if (token.empty()) throw RefreshError("No access token in response.");
  credentials_.token = std::move(token);
  credentials_.expiry.reset();
  if (answer) {
    auto it = answer->find("expires_in");
    if (it != answer->end() && (it->value().is_int64() || it->value().is_uint64() || it->value().is_double())) {
      const double seconds = it->value().to_number<double>();
      credentials_.expiry = core::utc_datetime(
          core::now_utc() + std::chrono::duration_cast<core::Micros>(std::chrono::duration<double>(seconds)));
    }
  }
  co_return;
}

boost::asio::awaitable<json::object> GmailClient::call(std::string method, std::string url,
                                                      std::optional<std::string> body, bool is_send) {
  auto request = [&](bool last) {
    net::HttpRequest r{.method = method, .url = url};
    r.headers = {{"Authorization", "Bearer " + credentials_.token.value_or("")}, {"Accept", "application/json"}};
    if (body) {
      r.headers.emplace_back("Content-Type", "application/json");
      // The last attempt takes the body itself; an earlier one a copy kept for the retry.
      r.body = last ? std::move(body) : body;
    }
    return r;
  };
  if (!credentials_.token || credentials_.token->empty()) {
    auto renewing = refresh();
    co_await std::move(renewing);
  }
  auto first = exchange(request(false), is_send);
  net::HttpResponse response = co_await std::move(first);
  if (response.status == 401) {
    auto renewing = refresh();
    co_await std::move(renewing);
    auto again = exchange(request(true), is_send);
    response = co_await std::move(again);
  }
  if (response.status < 200 || response.status >= 300) throw HttpError(response.status, api_reason(response.body));
  if (response.body.empty()) co_return json::object();
  std::optional<json::object> answer = parse_object(response.body);
  if (!answer) throw core::ValueError("risposta Gmail non leggibile (HTTP " + std::to_string(response.status) + ")");
  co_return std::move(*answer);
}

boost::asio::awaitable<json::object> GmailClient::get_profile() {
  return call("GET", api_base_ + "/gmail/v1/users/me/profile", std::nullopt, false);
}

boost::asio::awaitable<json::object> GmailClient::send_message(std::string body) {
  return call("POST", api_base_ + "/gmail/v1/users/me/messages/send", std::move(body), true);
}

boost::asio::awaitable<json::object> GmailClient::list_messages(const std::string& query, int max_results) {
  return call("GET",
              net::with_query(api_base_ + "/gmail/v1/users/me/messages",
                              {{"q", query}, {"maxResults", std::to_string(max_results)}}),
              std::nullopt, false);
}

boost::asio::awaitable<json::object> GmailClient::get(const std::string& path, const net::HeaderList& query) {
  std::string url = api_base_ + path;
  return call("GET", query.empty() ? url : net::with_query(url, query), std::nullopt, false);
}

boost::asio::awaitable<json::object> GmailClient::get_message(const std::string& id, const std::string& format) {
  return call("GET",
              net::with_query(api_base_ + "/gmail/v1/users/me/messages/" + encode_path_segment(id),
                              {{"format", format}}),
              std::nullopt, false);
}

}  // namespace vokmar::mail
