#pragma once
// Brief documents: the type of a file from its name, and the plain text of a PDF, DOCX,
// Markdown or plain-text file, cut to a fixed number of characters so that no brief can swell
// the generation prompt. Pure: no database, file, setting or network; no state; no log events
// of its own.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vokmar::briefs {

// The brief types, in the order in which callers list them.
inline constexpr std::array<std::string_view, 4> SUPPORTED_TYPES{"pdf", "docx", "md", "txt"};
// Characters (code points) of extracted text kept per brief.
inline constexpr std::size_t MAX_BRIEF_CHARS = 20000;
// Largest file accepted for a brief; the caller checks it before extracting.
inline constexpr std::size_t MAX_FILE_BYTES = 10485760;

// The brief type of a file name: its extension after the last ".", lower-cased, when it is one
// of SUPPORTED_TYPES; none otherwise. Never fails.
std::optional<std::string> detect_file_type(std::string_view filename);

// The text of a brief of type `file_type` (compared exactly: "pdf", "docx", "md" or "txt"),
// stripped of white space at both ends and cut to MAX_BRIEF_CHARS code points. May be empty.
// Throws core::ValueError "Tipo di file non supportato: <type>" for any other type, and
// DocumentReadError for a PDF or DOCX that cannot be read.
std::string extract_text(std::string_view data, std::string_view file_type);

}  // namespace vokmar::briefs
