/*
 * Syntax checks and text building for IMAP command values, with no shared state. The checks look
 * only at characters, so 0 and 007 pass as uids, and uid_set joins its input unchecked.
 */
#include "vokmar/core/mail_client/imap_values.h"

#include <algorithm>

namespace vokmar::core::mail_client {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_imap_uid(std::string_view uid) { return !uid.empty() && std::all_of(uid.begin(), uid.end(), is_digit); }

bool is_section_number(std::string_view part_id) {
  bool digits = false;  // the current group has at least one digit
  for (char c : part_id) {
    if (is_digit(c)) {
      digits = true;
    } else if (c == '.' && digits) {
      digits = false;
    } else {
      return false;
    }
  }
  // False for an empty id and after a closing dot: in "1." the dot has cleared the flag.
  return digits;
}

std::string uid_set(const std::vector<std::string>& uids) {
  std::string out;
  for (const std::string& uid : uids) {
    if (!out.empty()) out += ',';
    out += uid;
  }
  return out;
}

bool fits_plain_quoted(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char ch) {
    // Where char is signed, a byte such as 0xC3 is negative and would slip past the 0x80 test.
    const auto c = static_cast<unsigned char>(ch);
    return c == 0 || c == '\r' || c == '\n' || c == '"' || c == '\\' || c >= 0x80;
  });
}

std::string crlf_line_endings(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / 32 + 2);
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c != '\r' && c != '\n') {
      out += c;
      continue;
    }
    out += "\r\n";
    // Takes the LF of a CRLF pair along with its CR, so the pair gives one break, not two.
    if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
  }
  return out;
}

}  // namespace vokmar::core::mail_client
