#pragma once
// The name and type under which an attachment of a received mail is offered for download: a
// name that can sit in a header and on any file system, the Content-Disposition that carries
// it, and the content type a stranger's mail may claim.

#include <optional>
#include <string>
#include <string_view>

namespace vokmar::core::mail_client {

// The name given to an attachment without a usable one.
inline constexpr std::string_view FALLBACK_FILE_NAME = "allegato";
// The type served for content of a type that cannot be trusted or is not given.
inline constexpr std::string_view FALLBACK_MEDIA_TYPE = "application/octet-stream";

// A safe file name, never empty: the characters that are not printable (Unicode categories
// Cc, Cf, Cs, Co, Cn, Zs, Zl, Zp) dropped except the plain space; `"`, `\`, `/` and `;` each
// replaced by "_"; white space trimmed from both ends, then full stops (white space uncovered by
// the second trim stays); an empty result is "allegato". Bytes that are not UTF-8 are dropped.
std::string sanitize_filename(std::optional<std::string_view> name);

// `attachment; filename="<ASCII name>"; filename*=UTF-8''<encoded name>` for a name made safe by
// sanitize_filename: the ASCII name keeps only the characters below U+0080 ("allegato" when none
// is left); the encoded name is the UTF-8 name with every byte except letters, digits and
// "-._~" written as "%XX" in upper-case hexadecimal.
std::string content_disposition(std::string_view safe_name);

// True for a media type of the form token "/" token (RFC 2045: US-ASCII without controls, space
// or the special characters ()<>@,;:\"/[]?=), with no parameter.
bool is_token_media_type(std::string_view media_type);

// The content type to serve for an attachment: its own when it is a token "/" token, otherwise
// "application/octet-stream".
std::string served_media_type(std::string_view media_type);

}  // namespace vokmar::core::mail_client
