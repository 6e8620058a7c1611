#include "vokmar/device/handlers.h"

#include <cctype>
#include <cstdlib>

#include "vokmar/config/paths.h"
#include "vokmar/core/crypto/base64.h"
#include "vokmar/core/crypto/crypto_util.h"
#include "vokmar/core/log/log.h"
#include "vokmar/security/errors.h"
#include "vokmar/security/key_provider.h"
#include "vokmar/security/offline.h"

namespace vokmar::device {

namespace json = boost::json;
using security::DecryptionError;
using security::get_key_provider;
using security::KeyProvider;
using security::KeySnapshot;
using security::OfflineDekRecord;
using security::parse_key_id;
namespace {

std::string configured_nonce() {
  const char* env = std::getenv("VOKMAR_KEY_NONCE");
  std::string expected = env ? env : "";
  if (expected.empty()) throw NonceRefusedError("Handoff device key non disponibile");
  return expected;
}

// "Bearer " with the scheme's letters in any case (authentication schemes ignore case).
bool has_bearer_scheme(std::string_view value) {
  constexpr std::string_view scheme = "bearer ";
  if (value.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(value[i])) != scheme[i]) return false;
  return true;
}

// The longest account id that still names a directory (a file name holds at most 255 bytes).
constexpr std::size_t MAX_ACCOUNT_ID_LENGTH = 255;

}  // namespace

void require_nonce_configured() {
  std::string expected = configured_nonce();
  core::crypto::secure_wipe(expected);
}

void require_key_nonce(const std::optional<std::string>& authorization) {
  std::string expected = configured_nonce();
  constexpr std::size_t scheme_length = 7;
  if (!authorization || authorization->empty() || !has_bearer_scheme(*authorization)) {
    core::crypto::secure_wipe(expected);
    throw NonceRefusedError("Nonce mancante");
  }
  std::string_view token = std::string_view(*authorization).substr(scheme_length);
  bool ascii = true;
  for (unsigned char c : token) ascii = ascii && c < 0x80;
  bool equal = core::crypto::constant_time_equal(token, expected);
  core::crypto::secure_wipe(expected);
  if (!ascii || !equal) throw NonceRefusedError("Nonce non valido");
}

std::string decode_device_key(std::string_view b64) {
  std::string padded(b64);
  padded.append((4 - padded.size() % 4) % 4, '=');
  for (unsigned char c : padded)
    if (c >= 0x80) throw InvalidDeviceInputError("device_key non valida (base64)");
  std::string raw;
  try {
    raw = core::crypto::base64::decode_lenient(padded);
  } catch (const core::crypto::base64::Base64Error&) {
    throw InvalidDeviceInputError("device_key non valida (base64)");
  }
  if (raw.size() != security::DEVICE_KEY_LENGTH) {
    core::crypto::secure_wipe(raw);
    throw InvalidDeviceInputError("device_key di lunghezza errata");
  }
  return raw;
}

const std::string& require_valid_account_id(const std::string& account_id) {
  if (!paths::is_safe_account_id(account_id) || account_id.size() > MAX_ACCOUNT_ID_LENGTH)
    throw InvalidDeviceInputError("account_id non valido");
  return account_id;
}

json::object device_store(const StoreRequest& body, const std::optional<std::string>& authorization) {
  require_key_nonce(authorization);
  core::crypto::SecretBytes device_key(decode_device_key(body.device_key));
  KeyProvider& provider = get_key_provider();
  if (!provider.is_unlocked()) throw NoKeyToSealError("Keystore bloccato: nessuna DEK da sigillare");
  KeySnapshot active = provider.active();
  auto parsed = parse_key_id(active->key_id());
  if (!parsed) throw NoKeyToSealError("DEK attiva non per-account: cache offline non applicabile");
  OfflineDekRecord record = security::seal_dek_offline({.dek = active->dek(),
                                                        .device_key = device_key.view(),
                                                        .account_id = parsed->account_id,
                                                        .key_version = active->key_version()});
  security::write_offline_dek(record);
  return json::object{{"status", "ok"}, {"key_id", record.key_id}, {"account_id", parsed->account_id}};
}

json::object device_restore(const RestoreRequest& body, const std::optional<std::string>& authorization) {
  require_key_nonce(authorization);
  const std::string& account_id = require_valid_account_id(body.account_id);
  core::crypto::SecretBytes device_key(decode_device_key(body.device_key));
  std::optional<OfflineDekRecord> record = security::read_offline_dek(account_id);
  if (!record) throw NoOfflineCacheError("Nessuna cache offline per questo account");
  core::crypto::SecretBytes dek;
  try {
    dek = core::crypto::SecretBytes(security::unseal_dek_offline(*record, device_key.view()));
  } catch (const core::ValueError&) {
    // The device key has been checked: a field of the wrong size (an empty nonce) means a damaged file.
    core::log::warning("device.restore.tampered", {{"key_id", security::key_id_redacted(record->key_id)}});
    throw TamperedOfflineCacheError("Cache offline non valida (manomessa?)");
  } catch (const DecryptionError&) {
    core::log::warning("device.restore.tampered", {{"key_id", security::key_id_redacted(record->key_id)}});
    throw TamperedOfflineCacheError("Cache offline non valida (manomessa?)");
  }
  get_key_provider().install(dek.view(), record->key_id, record->key_version);
  return json::object{{"status", "ok"}, {"key_id", record->key_id}};
}

json::object device_wipe(const WipeRequest& body, const std::optional<std::string>& authorization) {
  require_key_nonce(authorization);
  const std::string& account_id = require_valid_account_id(body.account_id);
  KeyProvider& provider = get_key_provider();
  KeySnapshot snapshot = provider.current();
  security::wipe_offline_dek(account_id);
  if (snapshot) {
    auto parsed = parse_key_id(snapshot->key_id());
    if (parsed && parsed->account_id == account_id) provider.clear();
  }
  return json::object{{"status", "ok"}};
}

}  // namespace vokmar::device
