#pragma once
// Mailbox rows the mail tests store straight into the installation's database: secrets sealed
// with the installation's test key (32 bytes of 'A', ENCRYPTION_KEY in the tests), and an IMAP
// mailbox whose user name is its address.

#include <cstdint>
#include <optional>
#include <string>

#include "vokmar/models/all.h"
#include "vokmar/security/key_provider.h"
#include "vokmar/security/secrets.h"

namespace vokmar::testing {

// 32 bytes of 'A' in URL-safe Base64: the installation's data-encryption key.
inline constexpr const char* TEST_ENCRYPTION_KEY = "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUE=";

inline std::string sealed_with_test_key(const std::string& plaintext) {
  security::KeyProvider keys;
  keys.install(std::string(32, 'A'), "test", 0);
  return security::encrypt_secret(keys, plaintext);
}

// Owned by "op-1"; without a host, a mailbox whose IMAP server is not known.
inline models::SenderAccount imap_account_row(const std::string& id, const std::string& user,
                                              const std::string& password, std::uint16_t port,
                                              std::optional<std::string> host = std::string("127.0.0.1")) {
  models::SenderAccount r;
  r.id = id;
  r.owner_user_id = "op-1";
  r.mailbox_email = user;
  r.display_name = "Casella " + id;
  r.provider = "smtp";
  r.imap_host = std::move(host);
  r.imap_port = port;
  r.smtp_username = user;
  r.smtp_password_encrypted = sealed_with_test_key(password);
  r.smtp_password_key_id = "test";
  return r;
}

}  // namespace vokmar::testing
