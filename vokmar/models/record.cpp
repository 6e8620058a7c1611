#include "vokmar/models/record.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace vokmar::models {
namespace {

thread_local int t_stored_row_defaults = 0;

}  // namespace

namespace detail {
StoredRowDefaults::StoredRowDefaults() noexcept { ++t_stored_row_defaults; }
StoredRowDefaults::~StoredRowDefaults() { --t_stored_row_defaults; }
}  // namespace detail

std::string new_uuid() {
  if (t_stored_row_defaults) return {};
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    ERR_clear_error();
    throw core::OSError("random source unavailable");
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char hex[] = "0123456789abcdef";
  std::string out(36, '-');
  char* p = out.data();
  for (int i = 0, k = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) ++k;
    p[k++] = hex[b[i] >> 4];
    p[k++] = hex[b[i] & 0x0F];
  }
  return out;
}

DateTime now() {
  if (t_stored_row_defaults) return DateTime{};
  return core::utc_datetime(core::now_utc());
}

std::optional<DateTime> utc_out(const std::optional<DateTime>& value) {
  if (!value) return std::nullopt;
  return core::ensure_utc(*value);
}

DateTime utc_out(const DateTime& value) { return core::ensure_utc(value); }

}  // namespace vokmar::models
