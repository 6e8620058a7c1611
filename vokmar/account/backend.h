#pragma once
// Contract of an account-service client and its factory. Callers depend on this interface only;
// every failure is a type of the session error family (vokmar/account/errors.h).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "vokmar/account/errors.h"
#include "vokmar/account/session_info.h"

namespace vokmar::account {

struct MemberUpdate {
  std::optional<std::string> role;
  std::optional<std::string> status;
};

class ZarnBackend {
 public:
  virtual ~ZarnBackend() = default;

  virtual TokenPair login(std::string_view email, std::string_view password) = 0;
  // Always a new pair: the service rotates the refresh token too.
  virtual TokenPair refresh(std::string_view refresh_token) = 0;
  // Idempotent on the service side; no token revokes nothing.
  virtual void logout(std::optional<std::string_view> refresh_token) = 0;
  virtual SessionInfo me(std::string_view access_token) = 0;

  virtual boost::json::object list_org_members(std::string_view access_token, std::int64_t limit = 50,
                                               std::int64_t offset = 0) = 0;
  virtual boost::json::object create_org_member(std::string_view access_token, std::string_view email) = 0;
  virtual boost::json::object update_org_member(std::string_view access_token, std::string_view membership_id,
                                                const MemberUpdate& update = {}) = 0;
  virtual void delete_org_member(std::string_view access_token, std::string_view membership_id) = 0;
};

// A new client for one use, built from the current settings.
std::unique_ptr<ZarnBackend> get_backend();

}  // namespace vokmar::account
