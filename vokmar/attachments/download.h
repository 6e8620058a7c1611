#pragma once
// The headers of a file offered for download under its stored name.

#include <string>
#include <string_view>

namespace vokmar::attachments {

// `attachment; filename="<name>"; filename*=UTF-8''<name percent-encoded>`. The quoted form
// keeps printable ASCII with `"` and `\` escaped and each other character as "_"; the encoded
// form carries the UTF-8 name (RFC 6266, RFC 8187). Control characters are removed from both.
std::string content_disposition(std::string_view file_name);

// `media_type` when it is a token "type/subtype" with optional parameters free of control
// characters, else "application/octet-stream".
std::string safe_media_type(std::string_view media_type);

}  // namespace vokmar::attachments
