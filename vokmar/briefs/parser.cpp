/*
 * Maps a file name to a brief type and sends a file's bytes to the reader for that type. Whatever
 * the reader, its result passes through the same final strip and cut.
 */
#include "vokmar/briefs/parser.h"

#include <algorithm>

#include "vokmar/briefs/docx_text.h"
#include "vokmar/briefs/pdf_text.h"
#include "vokmar/core/errors.h"
#include "vokmar/core/text/text.h"

namespace vokmar::briefs {

std::optional<std::string> detect_file_type(std::string_view filename) {
  std::size_t dot = filename.rfind('.');
  // A name without a dot gives an empty extension, which matches no supported type.
  std::string extension = dot == std::string_view::npos ? std::string() : core::text::lower(filename.substr(dot + 1));
  if (std::find(SUPPORTED_TYPES.begin(), SUPPORTED_TYPES.end(), extension) == SUPPORTED_TYPES.end())
    return std::nullopt;
  return extension;
}

std::string extract_text(std::string_view data, std::string_view file_type) {
  std::string text;
  if (file_type == "pdf") {
    text = extract_pdf(data);
  } else if (file_type == "docx") {
    text = extract_docx(data);
  } else if (file_type == "md" || file_type == "txt") {
    // UTF-8 only; every ill-formed sequence becomes U+FFFD. A byte-order mark stays.
    text = core::text::to_valid_utf8(data);
  } else {
    throw core::ValueError("Tipo di file non supportato: " + std::string(file_type));
  }
  // Stripping comes first so that leading white space does not use up the limit; the cut may still
  // leave white space at the end.
  return std::string(core::text::head(core::text::strip(text), MAX_BRIEF_CHARS));
}

}  // namespace vokmar::briefs
