#pragma once
// The answer of an attachment download: the stored bytes under the stored name, never rendered
// or sniffed by the browser.

#include <string>

#include "vokmar/http/response.h"

namespace vokmar::attachments {

// The file at `file_path` (relative to the uploads directory) as a download named `file_name`
// with the media type `mime_type` (when well-formed). The path must resolve, with "." and ".."
// and links followed, to a regular file inside the resolved uploads directory; otherwise
// AttachmentNotFoundError with ATTACHMENT_FILE_MISSING_TEXT.
http::Response raw_download(const std::string& file_path, const std::string& file_name, const std::string& mime_type);

}  // namespace vokmar::attachments
