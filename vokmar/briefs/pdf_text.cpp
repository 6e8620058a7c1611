#include "vokmar/briefs/pdf_text.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <climits>
#include <memory>
#include <mutex>

#include "vokmar/briefs/errors.h"
#include "vokmar/core/text/text.h"
#include "vokmar/logging/logging_config.h"

namespace vokmar::briefs {
namespace {

// poppler writes its diagnostics (syntax errors of damaged files and the like, which may quote
// the document) to stderr unless told otherwise; here they become redacted platform log lines.
void poppler_message(const std::string& message, void*) {
  logging::platform_log("poppler", core::log::Level::warning, message);
}

void route_poppler_messages() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(&poppler_message, nullptr); });
}

}  // namespace

std::string extract_pdf(std::string_view data) {
  route_poppler_messages();
  if (data.size() > static_cast<std::size_t>(INT_MAX)) throw DocumentReadError("File PDF troppo grande");
  // The document reads the bytes in place; `data` outlives it.
  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(data.data(), static_cast<int>(data.size())));
  if (!document) throw DocumentReadError("File PDF non valido o danneggiato");
  if (document->is_locked()) throw DocumentReadError("File PDF protetto da password");

  std::string text;
  const int pages = document->pages();
  for (int i = 0; i < pages; ++i) {
    if (i > 0) text += '\n';
    std::unique_ptr<poppler::page> page(document->create_page(i));
    if (!page) continue;  // a page that cannot be read counts as a page without text
    poppler::byte_array utf8 = page->text().to_utf8();
    std::string_view piece(utf8.data(), utf8.size());
    // The library ends a page's text with its own page-end marks: the last line's line feed
    // and a form feed. They are no text of the page (an empty page would give "\f").
    if (piece.ends_with('\f')) piece.remove_suffix(1);
    if (piece.ends_with('\n')) piece.remove_suffix(1);
    if (core::text::is_valid_utf8(piece)) text += piece;
    else text += core::text::to_valid_utf8(piece);
  }
  return text;
}

}  // namespace vokmar::briefs
