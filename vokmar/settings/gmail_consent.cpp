/*
 * Connects a sender mailbox to Gmail through a browser popup, using the OAuth 2.0 authorization
 * code flow. The start handler records a random state for the mailbox id in a mutex-guarded table
 * and redirects the browser to the consent page with it. The callback takes that state out again,
 * trades the code for tokens and stores them encrypted in the account row. A state works once,
 * within its lifetime, and only in the process that issued it. Outcomes the handlers foresee are
 * answered with a small page that posts a JSON payload to the opening window.
 */
#include "vokmar/settings/gmail_consent.h"

#include <openssl/rand.h>

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/json.hpp>

#include "vokmar/access/rules.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/crypto/base64.h"
#include "vokmar/core/errors.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/json_text.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/url/url.h"
#include "vokmar/db/engine.h"
#include "vokmar/http/http_error.h"
#include "vokmar/http/json_body.h"
#include "vokmar/mail/gmail_client.h"
#include "vokmar/mailboxes/service.h"
#include "vokmar/models/users.h"
#include "vokmar/net/http_client.h"
#include "vokmar/runtime/worker_pool.h"
#include "vokmar/security/errors.h"
#include "vokmar/security/secrets.h"
#include "vokmar/mail/gmail_credentials.h"

namespace vokmar::settings {

namespace {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

// Applied to the connect and idle phases separately; no limit on the whole exchange is set here.
constexpr std::chrono::milliseconds kTokenPhaseTimeout{5000};

// What a state stands for. The callback learns the mailbox id from this entry alone and never from
// its own query.
struct Pending {
  std::string account_id;
  Clock::time_point created;
};

// The mutex guards both the entries and the clock. The table lives in memory, so a restart drops
// every consent in progress.
struct PendingTable {
  std::mutex mu;
  std::map<std::string, Pending> entries;
  // Empty means the steady clock, which changes to the system time do not affect.
  std::function<Clock::time_point()> now;
};

PendingTable& pending() {
  static PendingTable table;
  return table;
}

// The caller must hold the table's mutex, because the clock function can be replaced while
// requests run.
Clock::time_point now_locked(PendingTable& t) { return t.now ? t.now() : Clock::now(); }

// Sweeps the whole table with one reading of the clock; the caller holds the mutex. The comparison
// is strict, so an entry exactly as old as the lifetime is still live. Every function that touches
// the entries runs this first, which is why no timer is needed.
void drop_expired_locked(PendingTable& t) {
  const auto now = now_locked(t);
  for (auto it = t.entries.begin(); it != t.entries.end();) {
    if (now - it->second.created > _OAUTH_STATE_TTL_SECONDS)
      it = t.entries.erase(it);
    else
      ++it;
  }
}

// 32 random bytes encode to 44 base64 characters, the last one padding, so the state is 43
// characters that need no escaping in a URL.
std::string new_state() {
  unsigned char raw[32];
  // The buffer must not be used when the generator reports failure, so the request fails instead
  // of getting a predictable state.
  if (RAND_bytes(raw, sizeof raw) != 1) throw core::Error("the random generator failed");
  std::string text = core::crypto::base64::encode_urlsafe(std::string_view(reinterpret_cast<char*>(raw), sizeof raw));
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

// Starting twice for one mailbox leaves two live states, since entries are keyed by state and not
// by account.
std::string issue_state(const std::string& account_id) {
  PendingTable& t = pending();
  std::lock_guard lock(t.mu);
  drop_expired_locked(t);
  std::string state = new_state();
  t.entries[state] = Pending{account_id, now_locked(t)};
  return state;
}

// Takes the live entry of `state` out of the table.
std::optional<std::string> take_state(const std::string& state) {
  PendingTable& t = pending();
  std::lock_guard lock(t.mu);
  drop_expired_locked(t);
  const auto it = t.entries.find(state);
  // A state that is unknown, already used or expired gives the same answer.
  if (it == t.entries.end()) return std::nullopt;
  // Moved out before the erase, which destroys the entry. Finding and erasing under one lock lets
  // only one of two simultaneous callbacks have the state.
  std::string account_id = std::move(it->second.account_id);
  t.entries.erase(it);
  return account_id;
}

// Ends a refused consent. A state that is not in the table is ignored, as erasing an absent key
// does nothing.
void forget_state(const std::string& state) {
  PendingTable& t = pending();
  std::lock_guard lock(t.mu);
  drop_expired_locked(t);
  t.entries.erase(state);
}

// The payload of an unsuccessful outcome. A caller may add "detail", which the page shows in
// preference to "error" when it has no opener.
json::object failure(std::string error) {
  return json::object{{"type", "vokmar_oauth"}, {"success", false}, {"error", std::move(error)}};
}

// Treats an absent parameter and an empty one alike, so the callback needs only one test for each.
std::string non_empty_query(const http::RequestContext& ctx, std::string_view name) {
  return ctx.query(name).value_or("");
}

// Stops in the middle of a script statement: the payload's JSON becomes the value of data, and the
// tail begins with the closing semicolon. The three pieces are valid only when joined in that
// order.
constexpr std::string_view kPageHead =
    "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Vokmar OAuth</title>\n</head>\n<body>\n"
    "<script>\n(function () {\n  var data = ";
// With an opener, the result is posted to this page's own origin only, and the window closes.
// Opened directly, the page shows the result itself, through textContent so that no value is read
// as markup.
constexpr std::string_view kPageTail = R"JS(;
  if (window.opener) {
    window.opener.postMessage(data, window.location.origin);
    window.close();
    return;
  }
  var body = document.body;
  body.style.fontFamily = "sans-serif";
  body.style.padding = "40px";
  body.textContent = "";
  var heading = document.createElement("h3");
  heading.textContent = data.success ? "Autorizzazione completata per " + (data.email || "") : "Autorizzazione fallita";
  body.appendChild(heading);
  if (!data.success) {
    var reason = document.createElement("p");
    reason.textContent = data.detail || data.error || "";
    body.appendChild(reason);
  }
  var closing = document.createElement("p");
  closing.textContent = "Puoi chiudere questa finestra.";
  body.appendChild(closing);
})();
</script>
</body>
</html>
)JS";

}  // namespace

std::string _oauth_redirect_uri(const http::RequestContext& ctx) {
  std::string scheme = "http";
  std::string authority(ctx.header("Host").value_or(""));
  // An absolute-form target names the authority the browser used.
  const std::string_view target = ctx.target();
  if (target.starts_with("http://") || target.starts_with("https://")) {
    // A target that does not parse leaves the values taken from the Host header in place.
    if (const auto parts = core::url::urlsplit(target)) {
      scheme = parts->scheme;
      authority = parts->netloc;
    }
  }
  std::string base = scheme + "://" + authority;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + std::string(GMAIL_OAUTH_CALLBACK_PATH);
}

std::string popup_payload_json(const json::object& payload) {
  core::text::json::Options options;
  options.separators = core::text::json::Separators::compact;
  // The JSON is placed inside a script element, where a literal "</script>" in a value, such as
  // the error text from the query, would end the script early.
  options.escape_html = true;
  return core::text::json::dumps(payload, options);
}

http::Response _oauth_popup_page(const json::object& payload) {
  std::string page(kPageHead);
  page += popup_payload_json(payload);
  page += kPageTail;
  return http::Response::text(std::move(page), "text/html; charset=utf-8");
}

json::object gmail_oauth_status(http::RequestContext&) {
  const Settings& s = get_settings();
  // The same two settings that the start handler demands, so the status agrees with what a start
  // would do.
  return json::object{{"configured", !s.gmail_client_id.empty() && !s.gmail_client_secret.empty()}};
}

boost::asio::awaitable<http::Response> gmail_oauth_start(http::RequestContext& ctx) {
  const std::optional<std::string> account_id = ctx.query("account_id");
  // Only an absent parameter is refused here; an empty one passes on as an id.
  if (!account_id)
    throw http::RequestValidationError({{"missing", {"query", "account_id"}, "Field required", nullptr}});
  const Settings& s = get_settings();
  const std::string redirect_uri = _oauth_redirect_uri(ctx);
  if (s.gmail_client_id.empty() || s.gmail_client_secret.empty()) {
    json::object payload = failure("gmail_not_configured");
    // Names the exact address this request would use, so the operator can register that very text.
    payload["detail"] =
        "GMAIL_CLIENT_ID / GMAIL_CLIENT_SECRET non configurati in .env. Crea un OAuth Client (tipo: Web "
        "application) su Google Cloud Console e aggiungi '" + redirect_uri + "' come redirect URI autorizzato.";
    co_return _oauth_popup_page(payload);
  }
  // A member connects only his own mailboxes: another's is as unknown as a missing one.
  const bool allowed = co_await runtime::run_blocking([&ctx, &account_id] {
    const std::optional<std::string> scope = access::member_scope_user_id(ctx);
    // A caller without a member scope is not limited to his own mailboxes, and whether the row
    // exists is not looked up here; the callback finds a missing one when it comes to store the
    // tokens.
    if (!scope) return true;
    const std::optional<models::SenderAccount> row = mailboxes::get_sender_account(*account_id);
    return row && row->owner_user_id.get() == *scope;
  });
  if (!allowed) co_return _oauth_popup_page(failure("account_not_found"));

  // Issued only after the configuration and ownership checks, so a refused start leaves no entry
  // behind.
  const std::string state = issue_state(*account_id);
  std::string scope;
  for (std::string_view uri : mail::GMAIL_SCOPES) {
    // OAuth takes several scopes as one parameter separated by spaces.
    if (!scope.empty()) scope += ' ';
    scope += uri;
  }
  // Offline access asks for a refresh token. Google may leave it out for an account that has
  // already consented, so the consent prompt is forced; without it a reconnection could end in
  // "no_refresh_token".
  const std::string query = core::url::urlencode({{"client_id", s.gmail_client_id},
                                                  {"redirect_uri", redirect_uri},
                                                  {"response_type", "code"},
                                                  {"scope", scope},
                                                  {"access_type", "offline"},
                                                  {"prompt", "consent"},
                                                  {"state", state}});
  http::Response r = http::Response::text("", "text/plain", 307);
  r.headers.set("Location", std::string(_GOOGLE_AUTH_URI) + "?" + query);
  co_return r;
}

boost::asio::awaitable<http::Response> gmail_oauth_callback(http::RequestContext& ctx) {
  const std::string code = non_empty_query(ctx, "code");
  const std::string state = non_empty_query(ctx, "state");
  const std::string error = non_empty_query(ctx, "error");
  // Looked at first, because a refusal arrives without a code and would otherwise be reported as
  // "missing_params".
  if (!error.empty()) {
    core::log::warning("gmail.oauth.denied", {{"error", error}});
    if (!state.empty()) forget_state(state);
    co_return _oauth_popup_page(failure(error));
  }
  // Tested before the state is taken, so a callback lacking its code does not use the state up.
  if (code.empty() || state.empty()) co_return _oauth_popup_page(failure("missing_params"));
  // Spent before the exchange begins: after any later failure the user has to start again.
  const std::optional<std::string> account_id = take_state(state);
  if (!account_id) co_return _oauth_popup_page(failure("account_not_found"));

  const Settings& s = get_settings();
  // The process-wide Gmail configuration may name another token endpoint; the standard one serves
  // otherwise.
  const std::string token_url =
      mail::gmail_http_for_this_process().token_url.value_or(std::string(mail::GMAIL_TOKEN_URI));
  net::HttpClientOptions options;
  options.connect_timeout = kTokenPhaseTimeout;
  options.idle_timeout = kTokenPhaseTimeout;
  net::CurlTransport transport(options);
  net::HttpRequest request;
  request.method = "POST";
  request.url = token_url;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  request.body = core::url::urlencode({{"code", code},
                                       {"client_id", s.gmail_client_id},
                                       {"client_secret", s.gmail_client_secret},
                                       {"redirect_uri", _oauth_redirect_uri(ctx)},
                                       {"grant_type", "authorization_code"}});
  const net::HttpResponse answer = co_await transport.send_async(std::move(request));

  // An answer that is not JSON (an HTML error page, an empty body) reads as null: the exchange
  // failed, whatever its status.
  boost::system::error_code unreadable;
  const json::value tokens = json::parse(answer.body, unreadable);
  if (answer.status != 200 || unreadable) {
    const json::value& body = tokens;
    // Kept unless the answer is an object with a non-null "error". For {"error":"invalid_grant"}
    // the reason becomes invalid_grant; an error that is not a string is shown as its JSON text.
    std::string reason = "token_exchange_failed";
    if (const auto* object = body.if_object())
      if (const auto* e = object->if_contains("error"); e && !e->is_null())
        reason = e->is_string() ? std::string(e->get_string()) : core::text::json::dumps(*e);
    core::log::error("gmail.oauth.token_error", {{"detail", std::string(core::text::head(std::string_view(answer.body), 200))}});
    co_return _oauth_popup_page(failure(reason));
  }
  // Gives an empty string when the answer is not an object, or the member is absent or not a
  // string, so the callers need only test for empty.
  const auto text_member = [&tokens](std::string_view name) -> std::string {
    const auto* object = tokens.if_object();
    if (!object) return "";
    const auto* v = object->if_contains(name);
    return v && v->is_string() ? std::string(v->get_string()) : "";
  };
  const std::string refresh_token = text_member("refresh_token");
  const std::string access_token = text_member("access_token");
  // An access token alone is not enough: it soon expires and could not be renewed, so nothing is
  // stored.
  if (refresh_token.empty()) co_return _oauth_popup_page(failure("no_refresh_token"));

  enum class Outcome { stored, missing, locked };
  std::string mailbox;
  // Database work runs on a worker so that it does not hold up the event loop. Capturing by
  // reference works because the handler stays suspended until the lambda has finished.
  const Outcome outcome = co_await runtime::run_blocking([&] {
    return db::session_scope([&](db::Session& session) {
      std::optional<models::SenderAccount> row = session.get<models::SenderAccount>(*account_id);
      // The row is read afresh, as it may have been deleted while the user was at the consent
      // page.
      if (!row) return Outcome::missing;
      mailbox = row->mailbox_email.get();
      security::SealedSecret refresh;
      std::optional<security::SealedSecret> access;
      try {
        // Both tokens are encrypted before a single field is assigned, so a keystore that locks
        // between the two calls leaves the row untouched.
        refresh = security::encrypt_secret_with_key_id(refresh_token);
        if (!access_token.empty()) access = security::encrypt_secret_with_key_id(access_token);
      } catch (const security::LockedKeystoreError&) {
        return Outcome::locked;
      }
      row->gmail_refresh_token_encrypted = refresh.ciphertext;
      row->gmail_refresh_token_key_id = refresh.key_id;
      // When no access token came, both access token columns keep their present values.
      if (access) {
        row->gmail_access_token_encrypted = access->ciphertext;
        row->gmail_access_token_key_id = access->key_id;
      }
      session.update(*row);
      return Outcome::stored;
    });
  });
  if (outcome == Outcome::missing) co_return _oauth_popup_page(failure("account_not_found"));
  if (outcome == Outcome::locked) {
    core::log::warning("gmail.oauth.keystore_locked", {{"account_id", *account_id}});
    co_return _oauth_popup_page(failure("keystore_locked"));
  }
  core::log::info("gmail.oauth.success", {{"account_id", *account_id}, {"mailbox", mailbox}});
  std::string shown;
  for (char c : mailbox)
    if (c != '"') shown += c;
  co_return _oauth_popup_page(json::object{{"type", "vokmar_oauth"}, {"success", true}, {"email", shown}});
}

std::size_t pending_consents() {
  PendingTable& t = pending();
  std::lock_guard lock(t.mu);
  // Swept first, so expired consents are not counted.
  drop_expired_locked(t);
  return t.entries.size();
}

void set_consent_clock_for_tests(std::function<Clock::time_point()> now) {
  PendingTable& t = pending();
  std::lock_guard lock(t.mu);
  // Replaced under the mutex because requests read it there; an empty function brings back the
  // steady clock.
  t.now = std::move(now);
}

}  // namespace vokmar::settings
