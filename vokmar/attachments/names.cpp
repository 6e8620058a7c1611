/*
 * Turns an uploaded file name into what the store keeps of it: a base name, a suffix, a yes or no
 * on its type and a media type. The split into path components is done in one place and the suffix
 * is taken from its result, so the blocked-type check and the media-type guess look only at the
 * last component and ignore dots in directory names. The functions share nothing but constant
 * tables, and a part that does not exist is nullopt, not an empty string.
 */
#include "vokmar/attachments/names.h"

#include <algorithm>
#include <utility>

#include "vokmar/core/text/text.h"

namespace vokmar::attachments {

namespace {

// Changes only the letters A to Z, whatever the locale; other bytes, such as those of UTF-8 text,
// pass through. That is enough for guess_mime, whose table keys are lower-case ASCII.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Registered media types of common file extensions.
constexpr std::pair<std::string_view, std::string_view> MIME_TYPES[] = {
    {".7z", "application/x-7z-compressed"},
    {".aac", "audio/aac"},
    {".avi", "video/x-msvideo"},
    {".bmp", "image/bmp"},
    {".bz2", "application/x-bzip2"},
    {".csv", "text/csv"},
    {".doc", "application/msword"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".eml", "message/rfc822"},
    {".epub", "application/epub+zip"},
    {".gif", "image/gif"},
    {".gz", "application/gzip"},
    {".heic", "image/heic"},
    {".htm", "text/html"},
    {".html", "text/html"},
    {".ics", "text/calendar"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".json", "application/json"},
    {".key", "application/vnd.apple.keynote"},
    {".m4a", "audio/mp4"},
    {".md", "text/markdown"},
    {".mov", "video/quicktime"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".mpeg", "video/mpeg"},
    {".numbers", "application/vnd.apple.numbers"},
    {".odp", "application/vnd.oasis.opendocument.presentation"},
    {".ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {".odt", "application/vnd.oasis.opendocument.text"},
    {".ogg", "audio/ogg"},
    {".pages", "application/vnd.apple.pages"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".rar", "application/vnd.rar"},
    {".rtf", "application/rtf"},
    {".svg", "image/svg+xml"},
    {".tar", "application/x-tar"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".tsv", "text/tab-separated-values"},
    {".txt", "text/plain"},
    {".vcf", "text/vcard"},
    {".wav", "audio/x-wav"},
    {".webm", "video/webm"},
    {".webp", "image/webp"},
    {".xls", "application/vnd.ms-excel"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".xml", "application/xml"},
    {".zip", "application/zip"},
};

}  // namespace

std::optional<std::string> base_name(std::string_view name) {
  std::optional<std::string> last;
  std::size_t start = 0;
  // The bound is <= because start may equal the size after a trailing slash. For "a/b/" the parts
  // are "a", "b" and "", so last stays "b". With no slash left, slash becomes the size and start
  // the size + 1, which ends the loop.
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view part = name.substr(start, slash - start);
    if (!part.empty() && part != ".") last = std::string(part);
    start = slash + 1;
  }
  return last;
}

std::optional<std::string> suffix(std::string_view name) {
  const auto base = base_name(name);
  if (!base) return std::nullopt;
  // In "archive.tar.gz" the last dot is at 11, so substr(11) gives ".gz", dot included.
  const std::size_t dot = base->rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == base->size()) return std::nullopt;
  return base->substr(dot);
}

bool is_blocked_filename(std::string_view name) {
  const auto s = suffix(name);
  if (!s) return false;
  // The list is lower case and the comparison exact, so lowering comes first: "setup.EXE" gives
  // ".EXE", then ".exe", which matches.
  const std::string lowered = core::text::lower(*s);
  return std::find(BLOCKED_EXTENSIONS.begin(), BLOCKED_EXTENSIONS.end(), lowered) != BLOCKED_EXTENSIONS.end();
}

std::string safe_name(std::string_view name) { return base_name(name).value_or(DEFAULT_FILE_NAME); }

std::string guess_mime(std::string_view filename, const std::optional<std::string>& fallback) {
  if (fallback && !fallback->empty()) return *fallback;
  if (const auto s = suffix(filename)) {
    const std::string ext = ascii_lower(*s);
    // The keys carry their dot, as the result of suffix does: "Offerta.PDF" gives ".pdf" and finds
    // application/pdf.
    for (const auto& [known, type] : MIME_TYPES)
      if (known == ext) return std::string(type);
  }
  return OCTET_STREAM;
}

}  // namespace vokmar::attachments
