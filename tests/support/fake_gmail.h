#pragma once
// The Gmail API and the OAuth token endpoint played over loopback HTTP: the token endpoint
// (/token) hands out `fresh_token`, the API accepts only the token it last handed out (or the one
// set as accepted) and answers each path from a script; anything unscripted is a 404.

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "tests/support/fake_http_server.h"
#include "vokmar/mail/gmail_client.h"

namespace vokmar::testing {

class FakeGmail {
 public:
  using Request = FakeHttpServer::Request;
  using Reply = FakeHttpServer::Reply;
  using Script = std::function<Reply(const Request&)>;

  static constexpr const char* SEND_PATH = "/gmail/v1/users/me/messages/send";
  static constexpr const char* PROFILE_PATH = "/gmail/v1/users/me/profile";
  static constexpr const char* LIST_PATH = "/gmail/v1/users/me/messages";
  static constexpr const char* TOKEN_PATH = "/token";

  FakeGmail() : server_([this](const Request& r) { return handle(r); }) {}

  // The token the API takes; "" takes none until a refresh hands one out.
  void accept_token(std::string token) {
    std::lock_guard g(mu_);
    accepted_ = std::move(token);
  }
  // What the token endpoint hands out next, or (error non-empty) its OAuth error answer.
  void token_answer(std::string fresh_token, std::string error = {}) {
    std::lock_guard g(mu_);
    fresh_ = std::move(fresh_token);
    token_error_ = std::move(error);
  }
  void on(const std::string& path, Script script) {
    std::lock_guard g(mu_);
    scripts_[path] = std::move(script);
  }
  void on(const std::string& path, Reply reply) {
    on(path, [reply](const Request&) { return reply; });
  }

  mail::GmailHttp http(std::chrono::milliseconds total = std::chrono::seconds(5)) const {
    mail::GmailHttp h;
    h.api_base_url = server_.base_url();
    h.token_url = server_.base_url() + TOKEN_PATH;
    h.connect_timeout = std::chrono::seconds(5);
    h.idle_timeout = total;
    h.total_timeout = total;
    h.send_total_timeout = total;
    return h;
  }

  FakeHttpServer& server() { return server_; }
  std::size_t count(const std::string& path) const { return server_.count(path); }

 private:
  Reply handle(const Request& r) {
    std::unique_lock g(mu_);
    if (r.path() == TOKEN_PATH) {
      if (!token_error_.empty())
        return FakeHttpServer::json(400, R"({"error":")" + token_error_ + R"(","error_description":"Bad Request"})");
      accepted_ = fresh_;
      return FakeHttpServer::json(200, R"({"access_token":")" + fresh_ + R"(","expires_in":3599,"token_type":"Bearer"})");
    }
    if (r.header("Authorization") != "Bearer " + accepted_ || accepted_.empty())
      return FakeHttpServer::json(401, R"({"error":{"code":401,"message":"Request had invalid authentication credentials."}})");
    auto it = scripts_.find(r.path());
    if (it == scripts_.end()) return FakeHttpServer::json(404, R"({"error":{"code":404,"message":"Not Found"}})");
    Script script = it->second;
    g.unlock();
    return script(r);
  }

  mutable std::mutex mu_;
  std::string accepted_;
  std::string fresh_ = "fresh-access-token";
  std::string token_error_;
  std::map<std::string, Script> scripts_;
  FakeHttpServer server_;  // last: its threads stop before the script is gone
};

}  // namespace vokmar::testing
