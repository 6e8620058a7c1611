/*
 * Checks an upload before it is stored. A bad name or content throws AttachmentRefusedError with
 * the operator's text, while a malformed media type refuses nothing and gives nullopt. No state is
 * kept and no check calls another, so their order is up to the caller.
 */
#include "vokmar/attachments/upload_checks.h"

#include "vokmar/attachments/names.h"
#include "vokmar/attachments/store.h"

namespace vokmar::attachments {

namespace {

// Unlike std::isalnum this does not depend on the locale, and bytes above 127 never count.
bool is_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// RFC 6838 restricted-name: an alphanumeric first character, then at most 126 characters of
// ALPHA / DIGIT / "!" / "#" / "$" / "&" / "-" / "^" / "_" / "." / "+".
bool is_restricted_name(std::string_view name) {
  if (name.empty() || name.size() > 127 || !is_alnum(static_cast<unsigned char>(name.front()))) return false;
  for (unsigned char c : name)
    if (!is_alnum(c) && std::string_view("!#$&-^_.+").find(static_cast<char>(c)) == std::string_view::npos) return false;
  return true;
}

}  // namespace

std::string too_large_text() {
  // 10485760 / 1048576 gives 10. The division drops any remainder, so a limit between two whole
  // values would be shown rounded down.
  return "File troppo grande (massimo " + std::to_string(MAX_ATTACHMENT_BYTES / 1048576) + " MB).";
}

std::string upload_name(std::string_view client_name) {
  return client_name.empty() ? std::string(DEFAULT_FILE_NAME) : std::string(client_name);
}

void check_name_allowed(std::string_view name) {
  if (is_blocked_filename(name)) throw AttachmentRefusedError(ATTACHMENT_BLOCKED_TEXT);
}

void check_content(std::string_view content) {
  if (content.empty()) throw AttachmentRefusedError(ATTACHMENT_EMPTY_TEXT);
  if (static_cast<std::int64_t>(content.size()) > MAX_ATTACHMENT_BYTES) throw AttachmentRefusedError(too_large_text());
}

std::optional<std::string> declared_media_type(std::string_view declared) {
  // Splits at the first slash. In "a/b/c" the subtype is "b/c", which fails because a slash is not
  // an allowed character.
  const std::size_t slash = declared.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (!is_restricted_name(declared.substr(0, slash)) || !is_restricted_name(declared.substr(slash + 1)))
    return std::nullopt;
  return std::string(declared);
}

}  // namespace vokmar::attachments
