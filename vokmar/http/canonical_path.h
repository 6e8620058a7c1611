#pragma once
// The one reading of a request's path that every later step judges: the middlewares, the
// session gate and the router all see this text, so none of them can read a path differently
// from the others.

#include <optional>
#include <string>
#include <string_view>

namespace vokmar::http {

inline constexpr const char* UNSAFE_PATH_DETAIL =
    "Percorso della richiesta non valido: sono vietati segmenti \".\" o \"..\" e barre codificate.";

// The percent-encoded path of a request target made canonical: each segment decoded once and
// repeated slashes collapsed (a trailing slash is kept). None for a path that cannot be judged
// without guessing: a segment holding an encoded "/" or "\" (%2F, %5C), or a "." or ".."
// segment, written plainly or encoded.
std::optional<std::string> canonical_path(std::string_view encoded_path);

}  // namespace vokmar::http
