#pragma once
// Records of the account session: the identity of a session and the token pair of a login or
// refresh answer, read from the account service's JSON.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/json/object.hpp>

#include "vokmar/core/errors.h"
#include "vokmar/core/time.h"

namespace vokmar::account {

// A service answer that lacks what a record needs. Deliberately not a SessionError.
VOKMAR_DECLARE_ERROR(SessionRecordError, core::ValueError);

struct SessionInfo {
  std::string user_id;
  std::string email;
  core::DateTime valid_until;  // end of validity of the current access token (aware)
  std::optional<std::string> zarn_account_id;
  std::string status = "active";  // "active", "suspended" or "deleted"
  std::optional<std::string> organization_id;
  std::optional<std::string> organization_name;
  std::optional<std::string> role;

  // From the service's identity object ("/v1/auth/me", or the "license" of a login or refresh
  // answer). Throws SessionRecordError for a missing or unreadable required member.
  static SessionInfo from_response(const boost::json::object& data);
  // user_id, email, valid_until, zarn_account_id, status always; the other three when set.
  boost::json::object to_dict() const;

  bool operator==(const SessionInfo&) const = default;
};

// The three status values; anything else reads as "active".
std::string normalize_status(const std::optional<std::string>& status);

// ISO 8601 instant ("2026-01-01T10:00:00+02:00", "...Z", or without offset: UTC). None when
// unreadable.
std::optional<core::DateTime> parse_iso_instant(std::string_view text);

struct TokenPair {
  std::string access_token;
  std::string refresh_token;
  std::string token_type = "Bearer";
  std::int64_t expires_in = 0;
  std::optional<SessionInfo> license;  // set on pairs read from the service, none when read from disk
  std::optional<std::string> organization_name;

  // From the JSON object of a successful login or refresh answer. Throws SessionRecordError.
  static TokenPair from_login_response(const boost::json::object& data);
};

}  // namespace vokmar::account
