#pragma once
// The Gmail consent of a sending mailbox, in a popup window of the web interface: the start
// route sends the browser to Google's consent screen with a single-use state, the callback
// exchanges the code for tokens at Google's token endpoint and stores them encrypted on the
// mailbox, then answers a tiny page that posts the outcome to the window that opened it (only to
// a page of this same server) and closes itself. A status route tells whether the installation's
// OAuth client is configured.
//
// The redirect URI is built from the request's own authority, which the loopback guard already
// limits to this server's loopback names. A member may start the consent of his own mailboxes
// only. Google's endpoints are fixed; developer builds reach a local fake of the token endpoint
// through the Gmail transport's test address.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include "vokmar/http/request.h"
#include "vokmar/http/response.h"

namespace vokmar::settings {

inline constexpr std::string_view _GOOGLE_AUTH_URI = "https://accounts.google.com/o/oauth2/auth";
inline constexpr std::string_view GMAIL_OAUTH_CALLBACK_PATH = "/api/settings/gmail/oauth/callback";
inline constexpr std::chrono::seconds _OAUTH_STATE_TTL_SECONDS{600};

// "http://127.0.0.1:8000/api/settings/gmail/oauth/callback" for a request addressed to
// 127.0.0.1:8000: scheme and authority of the request, trailing "/" removed, then the path.
std::string _oauth_redirect_uri(const http::RequestContext& ctx);

// The payload as the page embeds it: compact JSON with "<", ">" and "&" as \u escapes.
std::string popup_payload_json(const boost::json::object& payload);
// The popup page (200, text/html) for a payload.
http::Response _oauth_popup_page(const boost::json::object& payload);

// GET /gmail/oauth/status: {"configured": both client settings non-empty}.
boost::json::object gmail_oauth_status(http::RequestContext& ctx);
// GET /gmail/oauth/start?account_id=...: 307 to Google's consent screen, or the popup page.
boost::asio::awaitable<http::Response> gmail_oauth_start(http::RequestContext& ctx);
// GET /gmail/oauth/callback?code=&state=&error=: the popup page (500 when the token request
// cannot be completed or its answer is not JSON).
boost::asio::awaitable<http::Response> gmail_oauth_callback(http::RequestContext& ctx);

// Pending consents still alive (tests look at it).
std::size_t pending_consents();
// The monotonic source of the consents' ages; tests move it forward. Empty: steady_clock.
void set_consent_clock_for_tests(std::function<std::chrono::steady_clock::time_point()> now);

}  // namespace vokmar::settings
