#include "vokmar/models/record.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace vokmar::models {

std::string new_uuid() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    ERR_clear_error();
    throw core::OSError("random source unavailable");
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0x0F];
  }
  return out;
}

DateTime now() { return core::utc_datetime(core::now_utc()); }

std::optional<DateTime> utc_out(const std::optional<DateTime>& value) {
  if (!value) return std::nullopt;
  return core::ensure_utc(*value);
}

DateTime utc_out(const DateTime& value) { return core::ensure_utc(value); }

}  // namespace vokmar::models
