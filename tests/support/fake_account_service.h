/*
 * Plays the account service for a client: handle() runs on the HTTP server's connection threads,
 * while a test calls the public methods directly. Both sides share the signing keys and the live
 * and used refresh tokens, guarded by mu_. Login, refresh and issue_pair() all build their pairs
 * in issue_locked(), so a pair made without HTTP can be refreshed over HTTP. A refresh token
 * starts live, moves to the used set when spent, and is simply dropped on logout.
 */
#pragma once
// A fake account service over real HTTP: login, refresh (rotating, with reuse detection), logout,
// me, and its key set at /.well-known/jwks.json, with access tokens signed by test P-256 keys.
// `intercept` answers a request in place of the normal behaviour (error rows, outages).

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <boost/json.hpp>

#include "tests/support/fake_http_server.h"
#include "tests/support/test_signing_key.h"
#include "vokmar/core/time.h"

namespace vokmar::testing {

class FakeAccountService {
 public:
  using Reply = FakeHttpServer::Reply;
  using Request = FakeHttpServer::Request;

  FakeAccountService() : server_([this](const Request& r) { return handle(r); }) {
    // Signing takes keys_.back(), so the list must hold a key from the start.
    keys_.emplace_back("key-1");
  }

  std::string base_url() const { return server_.base_url(); }
  FakeHttpServer& server() { return server_; }
  std::size_t count(const std::string& path) const { return server_.count(path); }

  // Seconds since the epoch as the service sees them: the project clock, which tests may fix.
  std::function<std::int64_t()> now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(core::now_utc().time_since_epoch()).count();
  };
  // Connection threads read these plain members, so set them before requests run; refresh_delay_ms
  // is atomic and may change meanwhile.
  std::int64_t access_ttl = 900;
  std::string email = "operatore@example.com";
  std::string password = "s3greta";
  std::string refresh_prefix = "rt-";
  std::atomic<int> refresh_delay_ms{0};  // how long a refresh answer takes
  std::function<std::optional<Reply>(const Request&)> intercept;

  // Signs new tokens with a new key, published beside the old one (or instead of it).
  void rotate_key(const std::string& kid, bool keep_old = true) {
    std::lock_guard g(mu_);
    // Tokens signed earlier then no longer match any key in the published set.
    if (!keep_old) keys_.clear();
    keys_.emplace_back(kid);
  }
  const TestSigningKey& signing_key() const {
    std::lock_guard g(mu_);
    // The reference outlives the lock: appending to a deque leaves references to its elements
    // valid, but rotate_key() with keep_old false ends them.
    return keys_.back();
  }

  std::string access_token(std::int64_t exp) const {
    // Works back from the expiry: with exp 10000 and access_ttl 900, the claims get 10000 and
    // 9100. An exp in the past gives an expired token.
    return signing_key().token(test_claims(exp, exp - access_ttl));
  }
  // A pair as login would give it, without going through HTTP.
  boost::json::object issue_pair() {
    std::lock_guard g(mu_);
    return issue_locked();
  }
  bool refresh_token_live(const std::string& token) const {
    std::lock_guard g(mu_);
    // False for a token that was spent, logged out or never issued.
    return live_refresh_.count(token) > 0;
  }

 private:
  // Call with mu_ held, as it changes serial_ and live_refresh_. The now function runs under that
  // lock too, so a replacement must not call methods that take mu_.
  boost::json::object issue_locked() {
    // At now 1000 and access_ttl 900, exp is 1900, and exp - access_ttl gives the claims 1000
    // again without a second clock reading.
    const std::int64_t exp = now() + access_ttl;
    // The growing serial keeps tokens distinct under one prefix: rt-1, then rt-2.
    std::string refresh = refresh_prefix + std::to_string(++serial_);
    live_refresh_.insert(refresh);
    std::string access = keys_.back().token(test_claims(exp, exp - access_ttl));
    boost::json::object license = {{"user_id", "user-1"},
                                   {"email", email},
                                   {"valid_until", iso(exp)},
                                   {"zarn_account_id", "acct-1"},
                                   {"status", "active"},
                                   {"organization_id", "org-1"},
                                   {"organization_name", "Acme"},
                                   {"role", "admin"}};
    return {{"access_token", access}, {"refresh_token", refresh}, {"token_type", "Bearer"},
            {"expires_in", access_ttl}, {"license", license}};
  }

  // UTC text with a fixed offset: 0 gives 1970-01-01T00:00:00+00:00. gmtime_r fills a local tm, so
  // concurrent calls share no buffer.
  static std::string iso(std::int64_t secs) {
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
    return buf;
  }

  static Reply error(unsigned status, const char* code, const char* message) {
    return FakeHttpServer::json(status, boost::json::serialize(boost::json::object{{"error_code", code}, {"message", message}}));
  }

  Reply handle(const Request& r) {
    // Runs before mu_ is taken, so intercept may call issue_pair() or rotate_key(); nullopt passes
    // the request on to the normal behaviour.
    if (intercept)
      if (auto reply = intercept(r)) return *reply;
    const std::string path = r.path();
    boost::json::object body;
    if (!r.body.empty()) {
      boost::system::error_code ec;
      // A body that is not a JSON object leaves this one empty, so a malformed login ends as a 401
      // rather than an exception.
      auto v = boost::json::parse(r.body, ec);
      if (!ec && v.is_object()) body = v.get_object();
    }
    auto text = [&body](const char* k) {
      auto it = body.find(k);
      return it != body.end() && it->value().is_string() ? std::string(it->value().get_string()) : std::string();
    };
    // Held to the end of the request, so two refreshes with one token cannot both succeed.
    std::lock_guard g(mu_);
    if (path == "/.well-known/jwks.json") {
      boost::json::array keys;
      for (const auto& k : keys_) keys.push_back(k.jwk());
      return FakeHttpServer::json(200, boost::json::serialize(boost::json::object{{"keys", keys}}));
    }
    if (path == "/v1/auth/login" && r.method == "POST") {
      if (text("email") != email || text("password") != password)
        return error(401, "invalid_credentials", "Credenziali non valide");
      return FakeHttpServer::json(200, boost::json::serialize(issue_locked()));
    }
    if (path == "/v1/auth/refresh" && r.method == "POST") {
      const std::string token = text("refresh_token");
      // Tested before the live set, because a spent token is absent there and would otherwise be
      // reported as unknown.
      if (used_refresh_.count(token)) return error(401, "refresh_reuse_detected", "riuso");
      if (!live_refresh_.count(token)) return error(401, "invalid_refresh_token", "sconosciuto");
      live_refresh_.erase(token);
      used_refresh_.insert(token);
      Reply reply = FakeHttpServer::json(200, boost::json::serialize(issue_locked()));
      // The server waits after this handler returns, so mu_ is free during the delay, and the old
      // token is already spent while the client waits.
      reply.delay = std::chrono::milliseconds(refresh_delay_ms.load());
      return reply;
    }
    if (path == "/v1/auth/logout" && r.method == "POST") {
      // The token does not join the used set, so a later refresh with it answers
      // invalid_refresh_token, not reuse. An unknown token also gets 200.
      live_refresh_.erase(text("refresh_token"));
      return FakeHttpServer::json(200, "{}");
    }
    if (path == "/v1/auth/me" && r.method == "GET") {
      // The license comes from a newly issued pair, so valid_until counts from this request and
      // serial_ advances.
      boost::json::object me = issue_locked()["license"].as_object();
      return FakeHttpServer::json(200, boost::json::serialize(me));
    }
    return FakeHttpServer::json(404, R"({"detail":"Not Found"})");
  }

  mutable std::mutex mu_;
  std::deque<TestSigningKey> keys_;
  std::set<std::string> live_refresh_;
  std::set<std::string> used_refresh_;
  std::int64_t serial_ = 0;
  FakeHttpServer server_;  // last: stops before the state above goes away
};

}  // namespace vokmar::testing
