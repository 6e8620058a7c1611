#pragma once
// The checks an uploaded file passes before it is stored, whatever it is attached to: its name,
// its content and the media type the client declared for it.

#include <optional>
#include <string>
#include <string_view>

#include "vokmar/attachments/errors.h"

namespace vokmar::attachments {

// "File troppo grande (massimo 10 MB)." for the current byte limit.
std::string too_large_text();

// The client's name for the file, or DEFAULT_FILE_NAME when it gave none or an empty one.
std::string upload_name(std::string_view client_name);

// AttachmentRefusedError when the name has a blocked suffix.
void check_name_allowed(std::string_view name);

// AttachmentRefusedError for empty content, then for content beyond MAX_ATTACHMENT_BYTES.
void check_content(std::string_view content);

// The declared media type when it is exactly a well-formed "type/subtype" made of RFC 6838
// name characters (no parameters, no spaces); none otherwise, so that the type is guessed
// from the file name instead.
std::optional<std::string> declared_media_type(std::string_view declared);

}  // namespace vokmar::attachments
