#pragma once
// Text of a DOCX (WordprocessingML) document.

#include <cstdint>
#include <string>
#include <string_view>

namespace vokmar::briefs {

// Largest inflated size of the main document part. An upload is at most 10 MiB; a text-heavy
// part inflates some ten times, so anything past this is a zip bomb, not a brief.
inline constexpr std::uint64_t MAX_DOCX_PART_BYTES = 64u << 20;

// One line per non-blank paragraph of the main document part, wherever the paragraph stands
// (body, table cells, text boxes, content controls), joined by "\n"; neither stripped as a
// whole nor cut. Headers, footers, notes and comments give nothing. Throws DocumentReadError
// when the bytes are no readable DOCX package or its main part is no Word document.
std::string extract_docx(std::string_view data);

}  // namespace vokmar::briefs
