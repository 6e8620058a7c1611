/*
 * Keeps an account's DEK on disk, wrapped under a device key, as a small JSON record in a file per
 * account. Sealing builds a record and writing stores it; reading returns it and unsealing
 * recovers the DEK, while wiping removes the file and its temporary leftovers. An absent,
 * malformed or foreign file reads as no record, whereas wrong key lengths and broken base64 throw.
 * Writes and wipes share one mutex, and the log lines carry only redacted ids.
 */
#include "vokmar/security/offline.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>

#include <boost/json.hpp>

#include "vokmar/config/paths.h"
#include "vokmar/core/crypto/base64.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/py_str.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/time.h"
#include "vokmar/core/text/utf8_validate.h"
#include "vokmar/security/errors.h"
#include "vokmar/security/key_provider.h"
#include "vokmar/security/private_file.h"

namespace vokmar::security {
namespace fs = std::filesystem;
namespace json = boost::json;
namespace {

// Serialises writes and wipes of the cache files of this process.
std::mutex& cache_file_mutex() {
  // Built on first use, which C++ makes thread-safe, so it does not depend on the initialisation
  // order of other files.
  static std::mutex mu;
  return mu;
}

// JSON string the way the record is written: UTF-8 kept as is, control characters escaped.
void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  // The unsigned type matters: as a signed char, a UTF-8 byte such as 0xC3 would be negative, fall
  // below 0x20 and be escaped as a control character.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Length in bytes of the UTF-8 sequence starting at `s[i]` (input already validated).
std::size_t seq_len(unsigned char c) { return c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2; }

// Accepts the loose forms a number may take in the file: integers, doubles, booleans and decimal
// strings. Whatever does not fit into int64 gives nullopt, not a wrapped value.
std::optional<std::int64_t> as_integer(const json::value& v) {
  switch (v.kind()) {
    case json::kind::int64: return v.get_int64();
    case json::kind::uint64:
      if (v.get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
      return static_cast<std::int64_t>(v.get_uint64());
    case json::kind::double_: {
      // Cuts toward zero, so 2.9 becomes 2 and -2.9 becomes -2.
      double d = std::trunc(v.get_double());
      // Casting a double outside the int64 range is undefined. The bounds lie just inside that
      // range, and isfinite catches NaN and infinity, which the comparisons alone would not do for
      // NaN.
      if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
      return static_cast<std::int64_t>(d);
    }
    case json::kind::bool_: return v.get_bool() ? 1 : 0;
    case json::kind::string: {
      std::string_view s = core::text::strip(std::string_view(v.get_string()));
      std::size_t i = 0;
      bool negative = false;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
      // Nothing but white space, or a sign without digits, is not a number.
      if (i == s.size()) return std::nullopt;
      std::int64_t n = 0;
      for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        int d = s[i] - '0';
        // Tests before multiplying, so that n * 10 + d cannot overflow. With n =
        // 922337203685477580, a next digit 7 just fits and an 8 is refused. As n stays at or below
        // the int64 maximum, the negation at the end cannot overflow either.
        if (n > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::nullopt;
        n = n * 10 + d;
      }
      return negative ? -n : n;
    }
    default: return std::nullopt;
  }
}

// An empty file gives an empty string, not nullopt; the caller turns that down after stripping.
std::optional<std::string> read_whole_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

}  // namespace

std::string offline_b64e(std::string_view raw) { return core::crypto::base64::encode_urlsafe(raw); }

std::string offline_b64d(std::string_view s) {
  // The lenient decoder is given ASCII only. The ValueError thrown here is the type that unsealing
  // translates into a DecryptionError.
  for (unsigned char c : s)
    if (c >= 0x80) throw core::ValueError("string argument should contain only ASCII characters");
  return core::crypto::base64::decode_lenient(s);
}

// Both lengths are checked before any wrapping. The slot "dev" and the account id go into the
// wrap, and unsealing passes the same two, so they must stay in step. The binary parts are stored
// as URL-safe base64 to fit into JSON.
OfflineDekRecord seal_dek_offline(const OfflineSealRequest& r) {
  if (r.dek.size() != DEK_LENGTH)
    throw core::ValueError("DEK deve essere " + std::to_string(DEK_LENGTH) + " byte");
  if (r.device_key.size() != DEVICE_KEY_LENGTH)
    throw core::ValueError("device_key deve essere " + std::to_string(DEVICE_KEY_LENGTH) + " byte");
  kdf::WrappedKey wrapped = kdf::wrap_dek(r.device_key, r.dek, "dev", r.account_id);
  OfflineDekRecord rec;
  rec.wrap_slot = "dev";
  rec.wrapped_dek = offline_b64e(wrapped.wrapped_dek);
  rec.nonce = offline_b64e(wrapped.nonce);
  rec.key_id = make_key_id(r.account_id, r.key_version);
  rec.key_version = r.key_version;
  rec.kdf_version = r.kdf_version;
  rec.account_id = r.account_id;
  // An empty creation time is treated like a missing one and replaced by the current UTC time.
  rec.created_at = (r.created_at && !r.created_at->empty())
                       ? *r.created_at
                       : core::isoformat(core::utc_datetime(core::now_utc()));
  return rec;
}

std::string unseal_dek_offline(const OfflineDekRecord& record, std::string_view device_key) {
  if (device_key.size() != DEVICE_KEY_LENGTH)
    throw core::ValueError("device_key deve essere " + std::to_string(DEVICE_KEY_LENGTH) + " byte");
  kdf::WrappedKey wrapped;
  // Set to the same constant that sealing uses; the wrap_slot text of the record is not consulted.
  wrapped.slot = "dev";
  try {
    wrapped.nonce = offline_b64d(record.nonce);
    wrapped.wrapped_dek = offline_b64d(record.wrapped_dek);
  } catch (const core::ValueError&) {
    // Gives callers one error type for a damaged record and keeps the base64 error nested inside
    // for diagnosis.
    std::throw_with_nested(DecryptionError("offline_dek.json: base64 malformato"));
  }
  return kdf::unwrap_dek(device_key, wrapped, record.account_id);
}

// Writes the fields in a fixed order on one line, beginning {"wrap_slot": "dev", "wrapped_dek":
// and so on.
std::string serialize_offline_dek(const OfflineDekRecord& r) {
  std::string out = "{";
  auto text = [&](const char* key, std::string_view value, bool first = false) {
    if (!first) out += ", ";
    append_json_string(out, key);
    out += ": ";
    append_json_string(out, value);
  };
  // Has no `first` flag because a text field always opens the object, so a separator is always
  // due.
  auto integer = [&](const char* key, std::int64_t value) {
    out += ", ";
    append_json_string(out, key);
    out += ": ";
    out += std::to_string(value);
  };
  text("wrap_slot", r.wrap_slot, true);
  text("wrapped_dek", r.wrapped_dek);
  text("nonce", r.nonce);
  text("key_id", r.key_id);
  integer("key_version", r.key_version);
  integer("kdf_version", r.kdf_version);
  text("account_id", r.account_id);
  text("created_at", r.created_at);
  out += "}";
  return out;
}

void write_offline_dek(const OfflineDekRecord& record) {
  fs::path path = paths::offline_dek_path(record.account_id);
  // Serialised before the lock is taken, so the mutex is held only for the work on the file.
  std::string content = serialize_offline_dek(record);
  {
    std::lock_guard guard(cache_file_mutex());
    fs::create_directories(path.parent_path());
    write_private_file_atomically(path, content);
  }
  // Reached only when the write has succeeded, since a failure throws past it.
  core::log::info("offline.dek.written", {{"account_id", account_id_redacted(record.account_id)},
                                          {"key_id", key_id_redacted(record.key_id)}});
}

// The checks run from cheap to specific: regular file, readable, valid UTF-8, not blank, a JSON
// object, all required fields, and the right account. Each failure gives the same nullopt, so a
// caller need not tell a damaged cache from a missing one.
std::optional<OfflineDekRecord> read_offline_dek(std::string_view account_id) {
  fs::path path = paths::offline_dek_path(account_id);
  std::error_code ec;
  // The overload with an error code reports an inaccessible path as no record instead of throwing.
  if (!fs::is_regular_file(path, ec) || ec) return std::nullopt;
  std::optional<std::string> raw = read_whole_file(path);
  if (!raw || !core::text::is_valid_utf8(*raw)) return std::nullopt;
  std::string_view text = core::text::strip(*raw);
  if (text.empty()) return std::nullopt;
  json::value doc;
  try {
    doc = json::parse(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!doc.is_object()) return std::nullopt;
  const json::object& obj = doc.get_object();
  auto member = [&](const char* key) -> const json::value* { return obj.if_contains(key); };

  OfflineDekRecord rec;
  struct TextField {
    const char* key;
    std::string* target;
  };
  // All five must be present. A value that is not a string is turned into text by py_str instead
  // of being rejected.
  for (TextField f : {TextField{"wrap_slot", &rec.wrap_slot}, TextField{"wrapped_dek", &rec.wrapped_dek},
                      TextField{"nonce", &rec.nonce}, TextField{"key_id", &rec.key_id},
                      TextField{"account_id", &rec.account_id}}) {
    const json::value* v = member(f.key);
    if (!v) return std::nullopt;
    *f.target = core::text::py_str(*v);
  }
  for (auto [key, target] :
       {std::pair{"key_version", &rec.key_version}, std::pair{"kdf_version", &rec.kdf_version}}) {
    const json::value* v = member(key);
    if (!v) return std::nullopt;
    auto n = as_integer(*v);
    if (!n) return std::nullopt;
    *target = *n;
  }
  // The only optional field; without it the record keeps its default value.
  if (const json::value* v = member("created_at")) rec.created_at = core::text::py_str(*v);
  // A file copied over from another account is ignored here, before anyone tries to unwrap it.
  if (rec.account_id != account_id) return std::nullopt;
  return rec;
}

void wipe_offline_dek(std::string_view account_id) {
  fs::path path = paths::offline_dek_path(account_id);
  {
    // Keeps the sweep below from deleting the temporary file of a write still running in this
    // process.
    std::lock_guard guard(cache_file_mutex());
    // unlink, not remove: a directory standing at the path is an error, never deleted.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      throw fs::filesystem_error("cannot remove the offline key cache", path,
                                 std::error_code(errno, std::generic_category()));
    // Temporary files left by an interrupted write hold the same wrapped key.
    std::error_code ec;
    const std::string prefix = temp_prefix_for(path);
    // If the directory does not exist, the iterator sets `ec` and the loop is skipped, so wiping
    // before the first write succeeds. The prefix test leaves all other files in the directory
    // alone.
    for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().string().rfind(prefix, 0) == 0) fs::remove(it->path(), ec);
    }
  }
  core::log::info("offline.dek.wiped", {{"account_id", account_id_redacted(account_id)}});
}

// Shows the first eight characters only of an id longer than that. The id 0b6f4c2e-aaaa keeps
// 0b6f4c2e and gets an ellipsis, while one of eight characters or fewer becomes "***", since a
// prefix would reveal it whole.
std::string account_id_redacted(std::string_view account_id) {
  // Count code points; an id that is not valid UTF-8 is counted by bytes.
  bool valid = core::text::is_valid_utf8(account_id);
  std::size_t count = 0, cut = account_id.size();
  for (std::size_t i = 0; i < account_id.size();) {
    // True only once, at the start of the ninth character. Counting goes on, so that a final count
    // above 8 tells a longer id from one of exactly eight.
    if (count == 8) {
      cut = i;
    }
    ++count;
    // Steps over whole UTF-8 sequences, so the cut never falls inside a character. With invalid
    // input the lead bytes cannot be relied on, hence single bytes.
    i += valid ? seq_len(static_cast<unsigned char>(account_id[i])) : 1;
  }
  if (count <= 8) return "***";
  return std::string(account_id.substr(0, cut)) + "\xe2\x80\xa6";
}

// Only the account part is shortened; the version stays readable, so log lines still show which
// key was in use. An id that parse_key_id does not recognise is returned unchanged.
std::string key_id_redacted(std::string_view key_id) {
  auto parsed = parse_key_id(key_id);
  if (!parsed) return std::string(key_id);
  return "dek-" + account_id_redacted(parsed->account_id) + "-v" + std::to_string(parsed->key_version);
}

}  // namespace vokmar::security
