#pragma once
// The URL toolkit for addresses as pages and people write them, read the way Python's
// urllib.parse reads them: splitting (urlsplit), the host name of a network location, reference
// resolution (urljoin: RFC 3986 section 5.2 with Python's own readings), percent-decoding
// (unquote) and quoting (quote).
//
// Boost.URL refuses much of what pages write in an href (blanks, non-ASCII text, stray brackets
// in a path); these functions take any text and refuse only what Python refuses.
//
// One deliberate difference from Python: a control character or blank at the very start of the
// text is not skipped (Python drops leading C0 controls and spaces before splitting). Callers
// strip white space themselves where their rule says so.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vokmar::core::url {

struct SplitResult {
  std::string scheme;  // lower-cased; empty when the text has none
  std::string netloc;  // as written, after "//" up to "/", "?" or "#"
  std::string path;
  std::string query;
  std::string fragment;

  bool operator==(const SplitResult&) const = default;
};

// urlsplit(url, default_scheme): tab, CR and LF are removed first; the scheme is the text before
// the first ":" when it is not empty, begins with an ASCII letter and holds only ASCII letters,
// digits, "+", "-" and "."; the network location follows a "//". None when Python refuses the
// text: an unbalanced "[" or "]" in the network location, text before "[" or between "]" and a
// port, a bracketed host that is no IPv6 or IPvFuture literal, or a non-ASCII network location
// that NFKC normalisation turns into one holding "/", "?", "#", "@" or ":".
std::optional<SplitResult> urlsplit(std::string_view url, std::string_view default_scheme = {});

// The scheme and network location of the commonest form of address, found without splitting:
// the text begins with "http://" or "https://" in any letter case and its network location is
// ASCII, not empty and free of "[", "]", tab, CR and LF. They are what urlsplit gives (the scheme
// still as written), whatever follows. None for any other text: split it.
struct WebOrigin {
  std::string_view scheme;
  std::string_view netloc;
};
std::optional<WebOrigin> plain_web_origin(std::string_view url) noexcept;

// Python's SplitResult.hostname for a network location: no user information (up to the last
// "@"), no port and no brackets, lower-cased (full Unicode lower-casing) except an IPv6 zone
// after "%"; the empty text when there is no host.
std::string hostname(std::string_view netloc);

// urljoin(base, url): `url` resolved against `base`. None when either is refused by urlsplit.
std::optional<std::string> urljoin(std::string_view base, std::string_view url);

// unquote(text): "%XX" escapes decoded as UTF-8, invalid sequences replaced by U+FFFD. Only runs
// of ASCII characters are decoded (each run on its own); other characters pass unchanged.
std::string unquote(std::string_view text);

// quote(text, safe): every byte of the UTF-8 text other than ASCII letters, digits, "_.-~" and
// the ASCII characters of `safe` becomes "%XX" (upper-case hexadecimal digits).
std::string quote(std::string_view text, std::string_view safe = "/");

// quote_plus(text, safe): quote() that also keeps blanks, then writes each blank as "+".
std::string quote_plus(std::string_view text, std::string_view safe = "");

// urlencode(pairs): "key=value" pairs joined by "&", each side through quote_plus.
std::string urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace vokmar::core::url
