#pragma once
// The real executable beside a fake account service, with the caller logged in by storing a
// token pair as a login would; the test reads the same database through its own engine.

#include <boost/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tests/integration/app_process.h"
#include "tests/support/fake_account_service.h"
#include "vokmar/db/engine.h"

namespace vokmar::testing {

class Installation {
 public:
  // `env` adds variables for the executable (an ENCRYPTION_KEY, for example).
  // `binary` is the build flavour to run (the developer build allows dry runs).
  explicit Installation(std::map<std::string, std::optional<std::string>> env = {},
                        const std::string& binary = "vokmar-packaged-consumer")
      : app_(binary, with_service(std::move(env), service_.base_url())) {
    ready_ = app_.wait_ready();
    if (ready_) {
      engine_ = std::make_shared<db::Engine>(root() / "vokmar.db");
      db::set_engine_for_testing(engine_);
    }
  }
  ~Installation() { db::set_engine_for_testing(nullptr); }
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  bool ready() const { return ready_; }
  std::filesystem::path root() const { return app_.data_home() / "vokmar"; }
  unsigned short port() const { return app_.port(); }
  const AppProcess& app() const { return app_; }
  AppProcess& app() { return app_; }
  FakeAccountService& service() { return service_; }

  // Logs in the account with the role (none: a token without a role claim).
  void sign_in(const std::string& account, const std::optional<std::string>& role) {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    boost::json::object claims = test_claims(now + 3600, now);
    claims["zarn_account_id"] = account;
    claims["email"] = account + "@example.com";
    claims["sub"] = "user-" + account;
    if (role)
      claims["role"] = *role;
    else
      claims.erase("role");
    write_token_file(boost::json::serialize(boost::json::object{
        {"access_token", service_.signing_key().token(claims)}, {"refresh_token", "rt-1"}, {"organization_name", "Acme"}}));
  }
  void write_token_file(const std::string& text) { std::ofstream(root() / "session_tokens.json") << text; }

  HttpResult call(const std::string& method, const std::string& target, const std::string& body = {}) {
    Headers headers;
    if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
    return http_request(port(), method, target, headers, body);
  }

 private:
  static std::map<std::string, std::optional<std::string>> with_service(
      std::map<std::string, std::optional<std::string>> env, const std::string& base_url) {
    env["CLOUD_BASE_URL"] = base_url;
    return env;
  }

  FakeAccountService service_;
  AppProcess app_;
  bool ready_ = false;
  std::shared_ptr<db::Engine> engine_;
};

}  // namespace vokmar::testing
