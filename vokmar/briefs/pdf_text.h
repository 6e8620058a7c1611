#pragma once
// Text of a PDF document.

#include <string>
#include <string_view>

namespace vokmar::briefs {

// The texts of every page, in page order, joined by one "\n" (a page without text still takes
// its place), as the PDF library lays them out; neither stripped nor cut. Throws
// DocumentReadError when the bytes are no readable PDF or the document needs a password.
// The library's own messages go to the platform log (source "poppler"), never to stderr.
std::string extract_pdf(std::string_view data);

}  // namespace vokmar::briefs
