#pragma once
// Names of the files stored for uploads: a random or row-given stem and the suffix of the name the
// client sent. The client's name is kept whole where a record keeps it; the stored name only
// borrows its suffix, bounded so that it always fits a file system's name limit (255 bytes).

#include <cstddef>
#include <string>
#include <string_view>

namespace vokmar::files {

// The most bytes of a client's suffix that a stored file name carries.
inline constexpr std::size_t MAX_STORED_SUFFIX_BYTES = 32;

// `suffix` whole when it has at most MAX_STORED_SUFFIX_BYTES bytes, otherwise its longest start
// within that many bytes that ends on a whole UTF-8 character.
std::string bounded_suffix(std::string_view suffix);

}  // namespace vokmar::files
