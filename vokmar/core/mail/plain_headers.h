#pragma once
// Header fields of a plain header block read without the MIME library, as the library reads them.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vokmar::core::mail {

// A block of plain header fields: names of ASCII letters, digits and "-", values of printable
// ASCII and tabs, folded lines only after a field, each line ending in LF or CRLF, up to the
// first empty line. The MIME library reads such a block as it stands, so its fields are read
// here without it: for each of `names` (lower case), the first field of that name (compared
// without case), unfolded, without the blanks after the colon, as gmime::first_header gives it
// from the library's parse; none when absent. False, with `values` untouched, for any other
// block (the library reads those). `body_start`, when given, receives where the bytes after the
// block begin: past its empty line, or the end; `repeated`, when given, is set when one of
// `names` stands more than once.
// True for a non-empty name of ASCII letters, digits and "-" only: a plain field's name.
bool is_plain_field_name(std::string_view name);

bool read_plain_header_fields(std::string_view raw, std::span<const std::string_view> names,
                              std::span<std::optional<std::string>> values, std::size_t* body_start = nullptr,
                              bool* repeated = nullptr);

// The address of an address field in its plainest form, which the MIME library reads as one
// mailbox with this address: "local@domain" or "<local@domain>", optionally after a display name
// of words of ASCII letters, digits, "-", "_" and "'", with blanks around; the local part
// dot-atoms of letters, digits, "_", "+" and "-"; the domain labels of letters, digits and inner
// "-", none in the ASCII form of an international name ("xn--..."), which the library turns into
// Unicode. None for any other value (the library reads those).
std::optional<std::string_view> plain_mailbox_address(std::string_view value);

}  // namespace vokmar::core::mail
