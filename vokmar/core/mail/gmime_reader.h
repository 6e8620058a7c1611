#pragma once
// Reading received messages with GMime: the parse itself, header fields as they stand, part bodies
// with their transfer encoding undone, and content types as the common mail readers name them.

#include <gmime/gmime.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vokmar::core::mail::gmime {

template <typename T>
struct GObjectDeleter {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectDeleter<T>>;

// The library set up once per process.
void init();

std::string lower_ascii(std::string_view s);
// Line breaks (CR, LF) dropped, the white space after them kept.
std::string unfold(std::string_view raw);

// The raw value of the first header `name` (compared without case) of `obj`, unfolded, with the
// blanks after the colon removed; none when absent.
std::optional<std::string> first_header(GMimeObject* obj, std::string_view name);

// The bytes parsed as one message; null when the library returns none (empty input).
GPtr<GMimeMessage> parse_message(std::string_view bytes);

// The same bytes read as one MIME part: its header fields come out as a message's do (unless the
// bytes open with an mbox "From " line), without the message's own address lists.
GPtr<GMimeObject> parse_part(std::string_view bytes);

// The part's body with its transfer encoding undone. Throws core::ValueError when the library
// cannot write it.
std::string part_bytes(GMimePart* part);

// The part's content type: the Content-Type value up to its first ";", trimmed and lower-cased;
// "text/plain" when that does not hold exactly one "/"; when the header is absent,
// "message/rfc822" inside a multipart/digest and "text/plain" elsewhere.
std::string content_type_of(GMimeObject* part, bool in_digest);

}  // namespace vokmar::core::mail::gmime
