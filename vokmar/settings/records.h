#pragma once
// The installation's one-time screen records: small JSON files of the data root (the end-user
// agreement, the welcome, the last release notes seen), read anew at every request and replaced
// whole. Blocking.

#include <cstddef>
#include <filesystem>
#include <string>

#include <boost/json/object.hpp>

namespace vokmar::settings {

inline constexpr const char* EULA_FILE = "eula_acceptance.json";
inline constexpr const char* WELCOME_FILE = "welcome_acceptance.json";
inline constexpr const char* WHATS_NEW_FILE = "whats_new_seen.json";

struct RecordRead {
  enum class State { missing, unreadable, corrupt, object };
  State state = State::missing;
  boost::json::object object;  // state object
  std::size_t size = 0;        // state corrupt: code points read (an invalid byte counts one)
  std::string error;           // state unreadable: the error's text
};

// Reads `path` as Python reads a JSON file: missing; unreadable (an operating-system error);
// corrupt (not UTF-8, not JSON, or no JSON object); or the object.
RecordRead read_record(const std::filesystem::path& path);

// The text of a record file: json.dumps's default form (", ", ": ", non-ASCII as \u escapes), no
// final line feed.
std::string record_text(const boost::json::object& record);

// Replaces `target` with the record through a temporary file ".<name>.<random>.tmp" created
// exclusively with mode 0600 in the same directory, synced, then renamed; on failure the
// temporary file is removed and the std::filesystem::filesystem_error is thrown.
void write_json_atomic(const std::filesystem::path& target, const boost::json::object& record);

// `n` random bytes as lower-case hexadecimal, for the names of temporary files (uniqueness only;
// the files are created exclusively). Drawn from the system's random source.
std::string random_hex(std::size_t n);

// Python's truth value of a JSON value.
bool truthy(const boost::json::value& value);

// The text of member `key`; "" when absent or not a text.
std::string text_member(const boost::json::object& record, const char* key);

}  // namespace vokmar::settings
