/*
 * Keeps the active key as a shared immutable record and converts between key ids and their account
 * and version. Every change of the record goes through exchange() and every read through load(),
 * the two places that take the lock. Code that needs key bytes and identity together must take one
 * snapshot from active() or current(), because separate calls to active_key_id() and
 * active_key_version() may fall on either side of an install.
 */
#include "vokmar/security/key_provider.h"

#include "vokmar/core/errors.h"
#include "vokmar/security/errors.h"

namespace vokmar::security {

void KeyProvider::install(std::string_view dek, std::string key_id, std::int64_t key_version) {
  if (dek.size() != DEK_LENGTH) {
    throw core::ValueError("La DEK deve essere " + std::to_string(DEK_LENGTH) + " byte, ricevuti " +
                           std::to_string(dek.size()));
  }
  // The record is complete before the lock is taken, so if building it throws, the old key stays
  // active.
  auto fresh = std::make_shared<const ActiveKey>(std::string(dek), std::move(key_id), key_version);
  // The previous key is released outside the lock; its bytes are wiped when the last reader lets go.
  KeySnapshot old = exchange(std::move(fresh));
}

void KeyProvider::clear() { KeySnapshot old = exchange(nullptr); }

void KeyProvider::restore(KeySnapshot snapshot) { KeySnapshot old = exchange(std::move(snapshot)); }

KeySnapshot KeyProvider::exchange(KeySnapshot fresh) {
  std::lock_guard guard(lock_);
  // After the swap the parameter holds the previous record. Returning it moves it out to the
  // caller, so its last reference isn't dropped while the lock is held.
  active_.swap(fresh);
  return fresh;
}

KeySnapshot KeyProvider::load() const {
  std::lock_guard guard(lock_);
  // The returned copy is made before the guard is destroyed, so its reference is counted while the
  // lock still keeps writers out.
  return active_;
}

bool KeyProvider::is_unlocked() const noexcept { return load() != nullptr; }

KeySnapshot KeyProvider::active() const {
  KeySnapshot s = load();
  if (!s) throw LockedKeystoreError("Nessuna DEK attiva: keystore bloccato. Effettua il login.");
  return s;
}

KeySnapshot KeyProvider::current() const noexcept { return load(); }

std::optional<std::string> KeyProvider::active_key_id() const {
  KeySnapshot s = load();
  if (!s) return std::nullopt;
  return s->key_id();
}

std::optional<std::int64_t> KeyProvider::active_key_version() const noexcept {
  KeySnapshot s = load();
  if (!s) return std::nullopt;
  return s->key_version();
}

KeyProvider& get_key_provider() {
  // A function-local static is initialised once even when several threads make the first call
  // together.
  static KeyProvider provider;
  return provider;
}

std::string make_key_id(std::string_view account_id, std::int64_t key_version) {
  std::string out = "dek-";
  out += account_id;
  out += "-v";
  out += std::to_string(key_version);
  return out;
}

std::optional<ParsedKeyId> parse_key_id(std::string_view key_id) noexcept {
  constexpr std::string_view prefix = "dek-";
  if (key_id.substr(0, prefix.size()) != prefix) return std::nullopt;
  // The version: the run of digits at the very end.
  std::size_t end = key_id.size();
  std::size_t digits_begin = end;
  // Stopping at the prefix length keeps the scan out of "dek-", whatever follows it.
  while (digits_begin > prefix.size() && key_id[digits_begin - 1] >= '0' && key_id[digits_begin - 1] <= '9')
    --digits_begin;
  if (digits_begin == end) return std::nullopt;
  // The shortest accepted form is "dek-a-v1", whose digits begin at index 7 = 4 + 3. In "dek--v1"
  // they begin at 6, so it is refused here.
  if (digits_begin < prefix.size() + 3) return std::nullopt;  // room for one account char and "-v"
  if (key_id.substr(digits_begin - 2, 2) != "-v") return std::nullopt;
  std::string_view account = key_id.substr(prefix.size(), digits_begin - 2 - prefix.size());
  if (account.empty()) return std::nullopt;
  std::int64_t version = 0;
  for (std::size_t i = digits_begin; i < end; ++i) {
    int d = key_id[i] - '0';
    // Tested before multiplying, since signed overflow is undefined. With version at
    // 922337203685477580, a next digit of 7 gives exactly INT64_MAX and passes, while 8 is
    // refused.
    if (version > (INT64_MAX - d) / 10) return std::nullopt;  // beyond the integer range
    version = version * 10 + d;
  }
  // Copying the account may fail to allocate, and an exception leaving a noexcept function would
  // end the process.
  try {
    return ParsedKeyId{std::string(account), version};
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace vokmar::security
