#pragma once
// Handlers of the device key routes (POST store, restore and wipe under /api/device), as plain
// blocking functions for the HTTP layer to mount on its worker pool. The desktop shell calls
// them with the per-launch nonce of VOKMAR_KEY_NONCE as bearer token.
//
// Order of checks: the body is validated first (by the router), then the nonce, then the rest in
// each handler's order. A refusal is one of the errors below, whose text is the Italian detail for
// the caller; routes.cpp gives each its HTTP status. Every other error (a file system failure, a
// keystore locked between two steps) is left to the HTTP layer's generic answers.

#include <optional>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>
#include <boost/json/object.hpp>

#include "vokmar/core/errors.h"

namespace vokmar::device {

// Base of the refusals of the device key handlers.
VOKMAR_DECLARE_ERROR(DeviceError, core::Error);
// The launch nonce is not configured, missing from the request or wrong.
VOKMAR_DECLARE_ERROR(NonceRefusedError, DeviceError);
// A device key or account id that cannot be used.
VOKMAR_DECLARE_ERROR(InvalidDeviceInputError, DeviceError);
// No per-account key is active to seal into the offline cache.
VOKMAR_DECLARE_ERROR(NoKeyToSealError, DeviceError);
// The account has no offline cache, or its cache belongs to another account.
VOKMAR_DECLARE_ERROR(NoOfflineCacheError, DeviceError);
// The offline cache does not open with the device key.
VOKMAR_DECLARE_ERROR(TamperedOfflineCacheError, DeviceError);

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

// NonceRefusedError "Handoff device key non disponibile" when no nonce is in the environment.
void require_nonce_configured();
// NonceRefusedError "Handoff device key non disponibile" (no nonce in the environment), "Nonce
// mancante" (header absent, empty or not "Bearer ..." with the scheme in any case), "Nonce non
// valido" (constant-time mismatch).
void require_key_nonce(const std::optional<std::string>& authorization);
// The 32-byte device key from URL-safe base64 with or without padding; InvalidDeviceInputError
// otherwise.
std::string decode_device_key(std::string_view b64);
// InvalidDeviceInputError "account_id non valido" unless the id is a safe path component of at
// most 255 characters.
const std::string& require_valid_account_id(const std::string& account_id);

// The three handlers; each answers a JSON object of texts.
boost::json::object device_store(const StoreRequest& body, const std::optional<std::string>& authorization);
boost::json::object device_restore(const RestoreRequest& body,
                                   const std::optional<std::string>& authorization);
boost::json::object device_wipe(const WipeRequest& body, const std::optional<std::string>& authorization);

}  // namespace vokmar::device
