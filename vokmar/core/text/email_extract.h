#pragma once
// Subject and body text of an uploaded e-mail sample: an Internet message file (".eml"), an HTML
// file (".html", ".htm") or plain text (any other name). Pure functions: no state, no files, any
// thread.

#include <string>
#include <string_view>

namespace vokmar::core::text::email_extract {

struct ExtractedText {
  std::string subject;
  std::string body;
  bool operator==(const ExtractedText&) const = default;
};

// The kind of file is chosen by the lower-cased ending of `filename` alone (empty when the client
// gave none). Never fails: a message that cannot be read gives an empty subject and its raw text.
// Bytes that are not valid UTF-8 become U+FFFD; a leading byte-order mark stays as U+FEFF.
ExtractedText extract_email_text(std::string_view filename, std::string_view data);

// Reads an Internet message: the first Subject decoded and trimmed, and the body (the first
// text/plain part, else the first text/html part converted to text, else the whole file),
// trimmed. Throws when the message cannot be read (an unknown charset of the chosen part, say).
ExtractedText _parse_eml(std::string_view data);

// Readable plain text of HTML by pattern replacements (no HTML parser): script and style
// elements removed, line breaks for <br>, </p> and </div>, other tags replaced by a blank,
// character references decoded, blanks collapsed, runs of line feeds cut to two, trimmed.
// Linear in the size of the text whatever it holds; never fails.
std::string _strip_html(std::string_view raw);

}  // namespace vokmar::core::text::email_extract
