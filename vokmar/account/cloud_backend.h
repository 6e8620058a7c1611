#pragma once
// The account-service client over HTTP, with the tables that turn the service's error codes into
// typed errors. Blocking; one instance per use. Writes nothing to the log.
//
// Passwords and tokens travel only to an https address, or to plain http on a loopback host
// (local development and tests): any other address fails every call with CloudBackendError
// before anything is sent.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vokmar/account/backend.h"
#include "vokmar/net/http_client.h"

namespace vokmar::account {

// Error code of the service -> the error to raise (with the service's message).
using ErrorFactory = void (*)(const std::string& message);
using ErrorTable = std::map<std::string, ErrorFactory, std::less<>>;

const ErrorTable& login_errors();
const ErrorTable& refresh_errors();
const ErrorTable& me_errors();
const ErrorTable& org_member_errors();
const ErrorTable& logout_errors();  // empty

// Italian text of the refusal of an address that would carry secrets in the clear.
inline constexpr const char* INSECURE_BASE_URL_MESSAGE =
    "indirizzo del servizio account non sicuro (serve https)";

class CloudBackend final : public ZarnBackend {
 public:
  // Absent base_url / timeout: read from the settings (cloud_base_url, http_timeout_seconds).
  // A given client stays shared with the caller; otherwise a libcurl client is made.
  explicit CloudBackend(std::optional<std::string> base_url = std::nullopt,
                        std::shared_ptr<net::HttpTransport> client = nullptr,
                        std::optional<double> timeout = std::nullopt);

  TokenPair login(std::string_view email, std::string_view password) override;
  TokenPair refresh(std::string_view refresh_token) override;
  void logout(std::optional<std::string_view> refresh_token) override;
  SessionInfo me(std::string_view access_token) override;
  boost::json::object list_org_members(std::string_view access_token, std::int64_t limit = 50,
                                       std::int64_t offset = 0) override;
  boost::json::object create_org_member(std::string_view access_token, std::string_view email) override;
  boost::json::object update_org_member(std::string_view access_token, std::string_view membership_id,
                                        const MemberUpdate& update = {}) override;
  void delete_org_member(std::string_view access_token, std::string_view membership_id) override;

  const std::string& base_url() const { return base_url_; }

 private:
  net::HttpResponse exchange(net::HttpRequest request, const std::string& failure_prefix);
  boost::json::object post(const std::string& path, const boost::json::object& body, long expected,
                           const ErrorTable& table);
  net::HttpResponse authed_request(const std::string& method, const std::string& path,
                                   std::string_view access_token, const boost::json::object* body,
                                   const net::HeaderList* params);

  std::string base_url_;
  std::shared_ptr<net::HttpTransport> client_;
};

// The pieces of the answer handling, exposed for tests.
namespace detail {
boost::json::object parse_json(const net::HttpResponse& response);
[[noreturn]] void raise_for_error(const net::HttpResponse& response, const ErrorTable& table);
std::optional<std::int64_t> parse_retry_after(const net::HttpResponse& response);
std::string safe_message(const net::HttpResponse& response, const std::string& fallback);
}  // namespace detail

}  // namespace vokmar::account
