#pragma once
// An application served as the real one is: its routers behind the session gate and the loopback,
// CORS and cache guards, on a server in this process; and a session signed in and warm in the
// verifier's cache, so that a benchmark times the requests and not the first verification.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include <boost/json.hpp>

#include "tests/support/fake_account_service.h"
#include "tests/support/running_server.h"
#include "vokmar/access/session_gate.h"
#include "vokmar/account/session_verifier.h"
#include "vokmar/http/middlewares.h"

namespace bench_support {

// Writes the session of `claims`, signed by `service`, into `token` and points the verifier at that
// file, then verifies once so that the session is warm.
inline void sign_in(const vokmar::testing::FakeAccountService& service, const std::filesystem::path& token,
                    const boost::json::object& claims, std::chrono::seconds jwks_ttl = std::chrono::seconds(3600)) {
  std::ofstream(token) << boost::json::serialize(boost::json::object{
      {"access_token", service.signing_key().token(claims)}, {"refresh_token", "rt"}, {"organization_name", "A"}});
  vokmar::account::reset_verifier_for_testing(vokmar::account::VerifierOptions{
      .token_path = [token] { return token; },
      .base_url = [&service] { return service.base_url(); },
      .jwks_ttl = [jwks_ttl] { return jwks_ttl; },
      .backend = {},
      .jwks_client = {}});
  vokmar::account::get_verifier().verify();
}

// The application's middlewares added to `app`, which is then frozen and served on a free port.
inline std::unique_ptr<vokmar::testing::RunningServer> serve_gated(vokmar::http::Application& app) {
  app.add_middleware(vokmar::access::session_gate_middleware());
  app.add_middleware(vokmar::http::loopback_guard_middleware(app, {}));
  app.add_middleware(vokmar::http::cors_middleware({}));
  app.add_middleware(vokmar::http::cache_control_middleware());
  app.freeze();
  auto server = std::make_unique<vokmar::testing::RunningServer>(app);
  app.set_port(server->port());
  return server;
}

}  // namespace bench_support
