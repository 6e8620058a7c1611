#include "vokmar/models/record.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <pthread.h>

#include <cstring>
#include <stdexcept>

namespace vokmar::models {
namespace {

thread_local int t_stored_row_defaults = 0;

// Random bytes for identifiers, drawn from the random source a block at a time: one draw per
// identifier cost about as much as the rest of building a record. A forked child forgets the
// block it inherited, so that it never hands out the same identifiers as its parent.
struct RandomBlock {
  unsigned char bytes[4096];
  std::size_t used = sizeof bytes;
};
thread_local RandomBlock t_random;

void forget_random_block() { t_random.used = sizeof t_random.bytes; }

const unsigned char* take_random(std::size_t n) {
  static const bool fork_handler = (::pthread_atfork(nullptr, nullptr, &forget_random_block), true);
  (void)fork_handler;
  if (sizeof t_random.bytes - t_random.used < n) {
    if (RAND_bytes(t_random.bytes, sizeof t_random.bytes) != 1) {
      ERR_clear_error();
      throw core::OSError("random source unavailable");
    }
    t_random.used = 0;
  }
  const unsigned char* p = t_random.bytes + t_random.used;
  t_random.used += n;
  return p;
}

}  // namespace

namespace detail {
StoredRowDefaults::StoredRowDefaults() noexcept { ++t_stored_row_defaults; }
StoredRowDefaults::~StoredRowDefaults() { --t_stored_row_defaults; }
}  // namespace detail

std::string new_uuid() {
  if (t_stored_row_defaults) return {};
  unsigned char b[16];
  std::memcpy(b, take_random(sizeof b), sizeof b);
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
