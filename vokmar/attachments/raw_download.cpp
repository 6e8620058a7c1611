/*
 * Builds the download response of a stored attachment: the path is resolved inside the uploads
 * directory, the size is read from disk, and the headers come from the stored name and type.
 */
#include "vokmar/attachments/raw_download.h"

#include <filesystem>
#include <system_error>

#include <boost/beast/http/field.hpp>

#include "vokmar/attachments/download.h"
#include "vokmar/attachments/errors.h"
#include "vokmar/config/paths.h"
#include "vokmar/files/contained_path.h"

namespace vokmar::attachments {

namespace fs = std::filesystem;

http::Response raw_download(const std::string& file_path, const std::string& file_name, const std::string& mime_type) {
  const auto path = files::resolve_inside(paths::uploads_dir(), file_path);
  if (!path) throw AttachmentNotFoundError(ATTACHMENT_FILE_MISSING_TEXT);
  // With an error_code, a failure such as a file removed after it was resolved throws no
  // filesystem_error and ends in the same not-found error as an unresolved path.
  std::error_code ec;
  const auto size = fs::file_size(*path, ec);
  if (ec) throw AttachmentNotFoundError(ATTACHMENT_FILE_MISSING_TEXT);
  http::Response r = http::Response::from_file({*path, size}, safe_media_type(mime_type));
  r.headers.set(boost::beast::http::field::content_disposition, content_disposition(file_name));
  r.headers.set("X-Content-Type-Options", "nosniff");
  return r;
}

}  // namespace vokmar::attachments
