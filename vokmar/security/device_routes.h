#pragma once
// Handlers of the device key routes (POST store, restore and wipe under /api/device), as plain
// blocking functions for the HTTP layer to mount on its worker pool. The desktop shell calls
// them with the per-launch nonce of VOKMAR_KEY_NONCE as bearer token.
//
// Order of checks: the body is validated first (the parse_* functions, answered 422 by the HTTP
// layer), then the nonce (403), then the rest in each handler's order. A refusal is a
// DeviceRouteError carrying the HTTP status and the Italian detail; every other error (a file
// system failure, a keystore locked between two steps) is left to the HTTP layer's generic
// server error.

#include <optional>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "vokmar/core/errors.h"

namespace vokmar::security {

class DeviceRouteError : public core::Error {
 public:
  DeviceRouteError(int status, const std::string& detail) : core::Error(detail), status_(status) {}
  const char* type_name() const noexcept override { return "HTTPException"; }
  int status() const noexcept { return status_; }
  const char* detail() const noexcept { return what(); }

 private:
  int status_;
};

// A body that is not a JSON object or lacks a required text member; `field()` names it.
class DeviceBodyError : public core::ValueError {
 public:
  DeviceBodyError(const std::string& field, const std::string& message)
      : core::ValueError(message), field_(field) {}
  const char* type_name() const noexcept override { return "RequestValidationError"; }
  const std::string& field() const noexcept { return field_; }

 private:
  std::string field_;
};

struct StoreRequest {
  std::string device_key;
};
BOOST_DESCRIBE_STRUCT(StoreRequest, (), (device_key))
struct RestoreRequest {
  std::string device_key;
  std::string account_id;
};
BOOST_DESCRIBE_STRUCT(RestoreRequest, (), (device_key, account_id))
struct WipeRequest {
  std::string account_id;
};
BOOST_DESCRIBE_STRUCT(WipeRequest, (), (account_id))

// Body validation: every listed member is required and must be a JSON string; other members
// are ignored. Throws DeviceBodyError.
StoreRequest parse_store_request(const boost::json::value& body);
RestoreRequest parse_restore_request(const boost::json::value& body);
WipeRequest parse_wipe_request(const boost::json::value& body);

// 403 "Handoff device key non disponibile" (no nonce in the environment), "Nonce mancante"
// (header absent, empty or not "Bearer ..."), "Nonce non valido" (constant-time mismatch).
void require_key_nonce(const std::optional<std::string>& authorization);
// The 32-byte device key from URL-safe base64 with or without padding; 400 otherwise.
std::string decode_device_key(std::string_view b64);
// 400 "account_id non valido" unless the id is a safe path component.
const std::string& require_valid_account_id(const std::string& account_id);

// The three handlers; each answers a JSON object of texts.
boost::json::object device_store(const StoreRequest& body, const std::optional<std::string>& authorization);
boost::json::object device_restore(const RestoreRequest& body, const std::optional<std::string>& authorization);
boost::json::object device_wipe(const WipeRequest& body, const std::optional<std::string>& authorization);

}  // namespace vokmar::security
