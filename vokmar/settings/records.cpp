/*
 * Loads and saves JSON objects, one per file, and reads their members leniently. Loading never
 * mixes up a missing file, one that can't be read and one with bad content, since each gets its
 * own outcome. Saving goes through a randomly named temporary file that the private file writer
 * puts in place of the target.
 */
#include "vokmar/settings/records.h"

#include <cerrno>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <boost/json/parse.hpp>

#include "vokmar/core/text/json_text.h"
#include "vokmar/core/text/text.h"
#include "vokmar/security/private_file.h"

namespace vokmar::settings {

namespace fs = std::filesystem;
namespace json = boost::json;

RecordRead read_record(const fs::path& path) {
  RecordRead out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is no error: the result keeps its default state and has no error text.
    if (errno == ENOENT) return out;
    out.state = RecordRead::State::unreadable;
    out.error = std::error_code(errno, std::generic_category()).message() + ": '" + path.string() + "'";
    return out;
  }
  std::string text;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupted the read before any data came, so it is simply tried again.
      if (errno == EINTR) continue;
      out.state = RecordRead::State::unreadable;
      out.error = std::error_code(errno, std::generic_category()).message() + ": '" + path.string() + "'";
      ::close(fd);
      return out;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Set before the checks, so each early return below reports corrupt along with the size. Only a
  // parsed object changes it.
  out.state = RecordRead::State::corrupt;
  out.size = core::text::length(text);  // a byte that is not UTF-8 counts as one
  if (!core::text::is_valid_utf8(text)) return out;
  json::parse_options options;
  // Boost.JSON stops at 32 levels by default, which would make a deeper record look corrupt.
  options.max_depth = 100000;
  std::error_code ec;
  json::value parsed = json::parse(text, ec, {}, options);
  if (ec || !parsed.is_object()) return out;
  out.state = RecordRead::State::object;
  out.object = std::move(parsed.as_object());
  return out;
}

// The result has two digits per byte: random_hex(8) gives 16.
std::string random_hex(std::size_t n) {
  std::random_device source;
  std::string bytes;
  while (bytes.size() < n) {
    const unsigned int word = source();
    for (std::size_t i = 0; i < sizeof word && bytes.size() < n; ++i) bytes += static_cast<char>((word >> (8 * i)) & 0xFF);
  }
  return core::text::hex(bytes);
}

std::string record_text(const json::object& record) { return core::text::json::dumps_python_default(record); }

void write_json_atomic(const fs::path& target, const json::object& record) {
  std::string temp_name = ".";
  temp_name += target.filename().string();
  temp_name += '.';
  temp_name += random_hex(8);
  temp_name += ".tmp";
  security::write_private_file_atomically_as(target, record_text(record), temp_name);
}

// Follows Python's rules: 0, "", [] and {} are false, but the string "0" is true.
bool truthy(const json::value& value) {
  switch (value.kind()) {
    case json::kind::bool_: return value.get_bool();
    case json::kind::int64: return value.get_int64() != 0;
    case json::kind::uint64: return value.get_uint64() != 0;
    case json::kind::double_: return value.get_double() != 0.0;
    case json::kind::string: return !value.get_string().empty();
    case json::kind::array: return !value.get_array().empty();
    case json::kind::object: return !value.get_object().empty();
    case json::kind::null: return false;
  }
  return false;
}

// A missing member and one that isn't a string both read as empty.
std::string text_member(const json::object& record, const char* key) {
  const json::value* v = record.if_contains(key);
  if (!v || !v->is_string()) return "";
  return std::string(v->get_string());
}

}  // namespace vokmar::settings
