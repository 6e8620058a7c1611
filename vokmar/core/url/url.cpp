/*
 * Splits, joins and percent-encodes URLs following the behaviour of Python's urllib.parse.
 * urlsplit is the base: it cleans the text, cuts it into five parts and refuses bad network
 * locations, and urljoin builds on it by splitting both addresses, merging their parts and writing
 * them back as text. Quoting and unquoting work on bytes, apart from the splitting.
 * plain_web_origin is a separate quick path that reads only scheme and network location and
 * declines whatever would need the full checks. No state is kept between calls.
 */
#include "vokmar/core/url/url.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "vokmar/core/text/text.h"

namespace vokmar::core::url {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_scheme_char(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.'; }

bool contains(std::string_view s, char c) { return s.find(c) != std::string_view::npos; }

// Returns at least one part, an empty one for empty text, and keeps empty parts: "/a/" gives "",
// "a", "". Callers rely on this when they use back(). The parts are views into `s`, whose text
// must outlive them.
std::vector<std::string_view> split_on(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t at = s.find(separator);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// A dotted-quad IPv4 address: four decimal octets up to 255, no leading zeros.
bool is_ipv4(std::string_view s) {
  std::vector<std::string_view> octets = split_on(s, '.');
  if (octets.size() != 4) return false;
  for (std::string_view octet : octets) {
    // Checked before the digits are summed, which keeps the value at 999 or less.
    if (octet.empty() || octet.size() > 3) return false;
    int value = 0;
    for (char c : octet) {
      if (!is_ascii_digit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (octet.size() > 1 && octet[0] == '0') return false;
    if (value > 255) return false;
  }
  return true;
}

bool is_hextet(std::string_view s) {
  if (s.empty() || s.size() > 4) return false;
  for (char c : s)
    if (!is_hex_digit(c)) return false;
  return true;
}

// An IPv6 address, optionally with a zone ("fe80::1%eth0") or an IPv4 tail ("::ffff:1.2.3.4").
bool is_ipv6(std::string_view s) {
  if (contains(s, '/')) return false;
  if (std::size_t percent = s.find('%'); percent != std::string_view::npos) {
    std::string_view zone = s.substr(percent + 1);
    if (zone.empty() || contains(zone, '%')) return false;
    s = s.substr(0, percent);
  }
  if (s.empty()) return false;
  std::vector<std::string_view> parts = split_on(s, ':');
  // The shortest form, "::", already splits into three empty parts.
  if (parts.size() < 3) return false;
  std::size_t count = parts.size();
  if (contains(parts.back(), '.')) {
    if (!is_ipv4(parts.back())) return false;
    parts.back() = "0";  // stands for its two hextets
    parts.push_back("0");
    count = parts.size();
  }
  // Eight groups make eight parts, but a "::" at one edge adds an empty one: "::1:2:3:4:5:6:7"
  // splits into nine.
  if (count > 9) return false;
  std::optional<std::size_t> skip;
  // Looks for the "::" as an empty part between the first and the last; a second one would make
  // the length ambiguous. The two edge parts are left out because "::1" and "1::" have an empty
  // edge as well.
  for (std::size_t i = 1; i + 1 < count; ++i) {
    if (!parts[i].empty()) continue;
    if (skip) return false;
    skip = i;
  }
  // `hi` counts the groups before the "::" and `lo` those after it. For "fe80::1" both are 1. For
  // "::1" the empty front part is taken off `hi`, giving 0 and 1. In ":1::2" one group is still
  // left before the "::", so the leading single colon is refused.
  std::size_t hi = count, lo = 0;
  if (skip) {
    hi = *skip;
    lo = count - *skip - 1;
    if (parts.front().empty() && --hi > 0) return false;
    if (parts.back().empty() && --lo > 0) return false;
    // The "::" has to stand for at least one group, so eight written groups leave no room for it.
    if (hi + lo >= 8) return false;
  } else if (count != 8) {
    return false;
  }
  for (std::size_t i = 0; i < hi; ++i)
    if (!is_hextet(parts[i])) return false;
  for (std::size_t i = count - lo; i < count; ++i)
    if (!is_hextet(parts[i])) return false;
  return true;
}

// "v", hex digits, ".", then at least one character.
bool is_ipvfuture(std::string_view s) {
  if (s.empty() || s[0] != 'v') return false;
  std::size_t i = 1;
  while (i < s.size() && is_hex_digit(s[i])) ++i;
  return i > 1 && i < s.size() && s[i] == '.' && i + 1 < s.size();
}

bool is_bracketable_host(std::string_view host) { return is_ipvfuture(host) || is_ipv6(host); }

// The checks Python makes of a network location holding square brackets: both or neither,
// nothing before "[", nothing but a port after "]", and a literal inside that is IPv6 or
// IPvFuture.
bool bracketed_netloc_is_valid(std::string_view netloc) {
  bool open = contains(netloc, '['), close = contains(netloc, ']');
  if (open != close) return false;
  if (!open) return true;
  // The last "@" ends the user information, which may itself hold an "@".
  std::size_t at = netloc.rfind('@');
  std::string_view hostinfo = at == std::string_view::npos ? netloc : netloc.substr(at + 1);
  std::string_view host;
  if (std::size_t bracket = hostinfo.find('['); bracket != std::string_view::npos) {
    if (bracket > 0) return false;
    std::string_view inside = hostinfo.substr(1);
    std::size_t end = inside.find(']');
    host = inside.substr(0, end);
    std::string_view after = end == std::string_view::npos ? std::string_view() : inside.substr(end + 1);
    if (!after.empty() && after[0] != ':') return false;
  } else {
    // Reached when the brackets stand only in the user information. The host must still be an IP
    // literal, so "a[b]@acme.it" is refused.
    host = hostinfo.substr(0, hostinfo.find(':'));
  }
  return is_bracketable_host(host);
}

// Python's refusal of a non-ASCII network location whose NFKC form gains "/", "?", "#", "@" or
// ":" (characters such as U+2100 that expand to "a/c").
bool netloc_survives_nfkc(std::string_view netloc) {
  bool ascii = true;
  for (char c : netloc)
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  // NFKC leaves ASCII as it is, so the common case needs no ICU call.
  if (ascii) return true;
  // Separators already present are left out, so that one found after normalizing was produced by
  // it. "/" needs no removal, since urlsplit ends the network location there.
  std::string kept;
  for (char c : netloc)
    if (c != '@' && c != ':' && c != '#' && c != '?') kept += c;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  // A failure of ICU counts as a refusal, as the check could not be made.
  if (U_FAILURE(status)) return false;
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(kept);
  icu::UnicodeString normal = nfkc->normalize(source, status);
  if (U_FAILURE(status)) return false;
  if (normal == source) return true;
  std::string out;
  normal.toUTF8String(out);
  return out.find_first_of("/?#@:") == std::string::npos;
}

bool is_one_of(std::string_view scheme, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), scheme) != list.end();
}

bool uses_relative(std::string_view scheme) {
  return is_one_of(scheme, {"", "ftp", "http", "gopher", "nntp", "imap", "wais", "file", "https", "shttp", "mms",
                            "prospero", "rtsp", "rtspu", "sftp", "svn", "svn+ssh", "ws", "wss"});
}

bool uses_netloc(std::string_view scheme) {
  return is_one_of(scheme, {"", "ftp", "http", "gopher", "nntp", "telnet", "imap", "wais", "file", "mms", "https",
                            "shttp", "snews", "prospero", "rtsp", "rtspu", "rsync", "svn", "svn+ssh", "sftp", "nfs",
                            "git", "git+ssh", "ws", "wss"});
}

bool uses_params(std::string_view scheme) {
  return is_one_of(scheme, {"", "ftp", "hdl", "prospero", "http", "imap", "https", "shttp", "rtsp", "rtspu", "sip",
                            "sips", "mms", "sftp", "tel"});
}

// urlparse's six parts: the split with the ";params" of the last path segment apart.
struct ParseResult {
  std::string scheme, netloc, path, params, query, fragment;
};

// Only the last segment gives up its parameters: "/a;x/b;y" becomes path "/a;x/b" and params "y".
// The default scheme is used when the URL names none.
std::optional<ParseResult> urlparse(std::string_view url, std::string_view default_scheme) {
  std::optional<SplitResult> split = urlsplit(url, default_scheme);
  if (!split) return std::nullopt;
  ParseResult r{std::move(split->scheme), std::move(split->netloc), std::move(split->path), {},
                std::move(split->query), std::move(split->fragment)};
  if (uses_params(r.scheme) && contains(r.path, ';')) {
    std::size_t slash = r.path.rfind('/');
    // Starting at the last slash skips semicolons of earlier segments; without a slash the whole
    // path is one segment.
    std::size_t semicolon = r.path.find(';', slash == std::string::npos ? 0 : slash);
    if (semicolon != std::string::npos) {
      r.params = r.path.substr(semicolon + 1);
      r.path.resize(semicolon);
    }
  }
  return r;
}

// Puts the parts together from the inside out: network location, scheme, query, fragment. An empty
// query or fragment loses its "?" or "#", so "/a?" split and rebuilt gives "/a".
std::string urlunsplit(std::string_view scheme, std::string_view netloc, std::string path, std::string_view query,
                       std::string_view fragment) {
  std::string url = std::move(path);
  if (!netloc.empty() || (!scheme.empty() && uses_netloc(scheme) && url.substr(0, 2) != "//")) {
    std::string with_netloc = "//";
    with_netloc += netloc;
    if (!url.empty() && url[0] != '/') with_netloc += '/';
    with_netloc += url;
    url = std::move(with_netloc);
  }
  if (!scheme.empty()) url = std::string(scheme) + ":" + url;
  if (!query.empty()) (url += '?') += query;
  if (!fragment.empty()) (url += '#') += fragment;
  return url;
}

std::string urlunparse(const ParseResult& p) {
  std::string path = p.path;
  if (!p.params.empty()) (path += ';') += p.params;
  return urlunsplit(p.scheme, p.netloc, std::move(path), p.query, p.fragment);
}

// Expects a character that passed is_hex_digit; anything else falls through to the uppercase case.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// unquote_to_bytes of a run of ASCII characters.
std::string percent_decode(std::string_view run) {
  std::string out;
  out.reserve(run.size());
  for (std::size_t i = 0; i < run.size(); ++i) {
    if (run[i] == '%' && i + 2 < run.size() && is_hex_digit(run[i + 1]) && is_hex_digit(run[i + 2])) {
      out += static_cast<char>(hex_value(run[i + 1]) * 16 + hex_value(run[i + 2]));
      i += 2;
    } else {
      out += run[i];
    }
  }
  return out;
}

}  // namespace

// Cuts from the outside in, and each step shortens `rest`: scheme, network location, fragment,
// query, and what is left is the path. `rest` views the local `url`, so the parts are copied into
// the result. None is returned for a refused network location only.
std::optional<SplitResult> urlsplit(std::string_view input, std::string_view default_scheme) {
  std::string url;
  url.reserve(input.size());
  // Removed from the whole text before any cut, so "ac\tme.it" is read as the host "acme.it".
  for (char c : input)
    if (c != '\t' && c != '\r' && c != '\n') url += c;
  SplitResult r;
  for (char c : default_scheme)
    if (c != '\t' && c != '\r' && c != '\n') r.scheme += c;
  std::string_view rest = url;
  std::size_t colon = rest.find(':');
  // The colon ends a scheme only if a letter starts the text and scheme characters fill the rest
  // up to it. In "/a:b" it stays in the path.
  if (colon != std::string_view::npos && colon > 0 && is_ascii_letter(rest[0]) &&
      std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char)) {
    r.scheme.assign(rest.substr(0, colon));
    for (char& c : r.scheme)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    rest.remove_prefix(colon + 1);
  }
  if (rest.substr(0, 2) == "//") {
    std::size_t end = rest.find_first_of("/?#", 2);
    r.netloc.assign(rest.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (!bracketed_netloc_is_valid(r.netloc)) return std::nullopt;
  }
  // The fragment goes first because a "?" after the "#" belongs to it: "/a#b?c" has the fragment
  // "b?c" and no query.
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    r.fragment.assign(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (std::size_t question = rest.find('?'); question != std::string_view::npos) {
    r.query.assign(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  r.path.assign(rest);
  if (!netloc_survives_nfkc(r.netloc)) return std::nullopt;
  return r;
}

std::string hostname(std::string_view netloc) {
  std::string_view hostinfo = netloc;
  if (std::size_t at = hostinfo.rfind('@'); at != std::string_view::npos) hostinfo.remove_prefix(at + 1);
  std::string_view host;
  if (std::size_t bracket = hostinfo.find('['); bracket != std::string_view::npos) {
    std::string_view inside = hostinfo.substr(bracket + 1);
    host = inside.substr(0, inside.find(']'));
  } else {
    host = hostinfo.substr(0, hostinfo.find(':'));
  }
  // The zone of an IP literal ("%eth0") keeps its case.
  std::size_t percent = host.find('%');
  std::string out = text::lower(host.substr(0, percent));
  if (percent != std::string_view::npos) out += host.substr(percent);
  return out;
}

// Resolves `url` against `base`. None means that one of the two does not split; if either is
// empty, the other is returned before any check.
std::optional<std::string> urljoin(std::string_view base, std::string_view url) {
  if (base.empty()) return std::string(url);
  if (url.empty()) return std::string(base);
  std::optional<ParseResult> b = urlparse(base, "");
  if (!b) return std::nullopt;
  // Passing the base's scheme as default gives a relative reference that scheme, so it passes the
  // comparison below.
  std::optional<ParseResult> r = urlparse(url, b->scheme);
  if (!r) return std::nullopt;

  if (r->scheme != b->scheme || !uses_relative(r->scheme)) return std::string(url);
  if (uses_netloc(r->scheme)) {
    // "//other/x" brings its own host and takes only the scheme from the base.
    if (!r->netloc.empty()) return urlunparse(*r);
    r->netloc = b->netloc;
  }
  // A reference without a path keeps the base's: "?y=2" on "/a?x=1" gives "/a?y=2", while "#top"
  // gives "/a?x=1#top". The base's fragment is not carried over.
  if (r->path.empty() && r->params.empty()) {
    r->path = b->path;
    r->params = b->params;
    if (r->query.empty()) r->query = b->query;
    return urlunparse(*r);
  }

  // For "/a/b" and "c" the parts "", "a", "b" lose the "b", and the result is "/a/c". After "/a/"
  // the empty last part stays for now and is dropped as an inner segment below.
  std::vector<std::string_view> base_parts = split_on(b->path, '/');
  if (!base_parts.back().empty()) base_parts.pop_back();  // a last segment that is no directory

  std::vector<std::string_view> segments;
  if (r->path.substr(0, 1) == "/") {
    segments = split_on(r->path, '/');
  } else {
    segments = base_parts;
    for (std::string_view piece : split_on(r->path, '/')) segments.push_back(piece);
    // Empty inner segments go, so that joining adds no redundant slashes.
    if (segments.size() > 2) {
      std::vector<std::string_view> kept{segments.front()};
      for (std::size_t i = 1; i + 1 < segments.size(); ++i)
        if (!segments[i].empty()) kept.push_back(segments[i]);
      kept.push_back(segments.back());
      segments = std::move(kept);
    }
  }

  // A ".." with nothing left to remove is ignored. It may also remove the empty first segment that
  // stands for the leading slash: "/../c" leaves "c", and urlunsplit puts the slash back when
  // there is a network location.
  std::vector<std::string_view> resolved;
  for (std::string_view segment : segments) {
    if (segment == "..") {
      if (!resolved.empty()) resolved.pop_back();
    } else if (segment != ".") {
      resolved.push_back(segment);
    }
  }
  // A closing "." or ".." names a directory, so an empty segment is added to end the path with a
  // slash: "/a/b/.." gives "/a/".
  if (segments.back() == "." || segments.back() == "..") resolved.emplace_back();

  std::string path;
  for (std::size_t i = 0; i < resolved.size(); ++i) {
    if (i > 0) path += '/';
    path += resolved[i];
  }
  if (path.empty()) path.push_back('/');
  // Assigned only now because the segments are views into the old r->path and b->path.
  r->path = std::move(path);
  return urlunparse(*r);
}

// Works on alternating runs of ASCII and non-ASCII bytes and decodes only the ASCII ones. "%C3%A9"
// lies in one run, so both bytes are joined before the UTF-8 repair sees them. A "+" is not turned
// into a blank.
std::string unquote(std::string_view s) {
  if (!contains(s, '%')) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      while (j < s.size() && static_cast<unsigned char>(s[j]) < 0x80) ++j;
      std::string_view run = s.substr(i, j - i);
      if (contains(run, '%')) out += text::to_valid_utf8(percent_decode(run));
      else out += run;
    } else {
      while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x80) ++j;
      out += s.substr(i, j - i);
    }
    i = j;
  }
  return out;
}

// Escapes byte by byte, so a two-byte "é" becomes "%C3%A9". Unless "%" is in `safe` it is escaped
// too, and text quoted twice changes again: "%20" becomes "%2520". Non-ASCII bytes in `safe` have
// no effect.
std::string quote(std::string_view s, std::string_view safe) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::array<bool, 256> keep{};
  for (int c = 0; c < 256; ++c) {
    char ch = static_cast<char>(c);
    keep[static_cast<std::size_t>(c)] = is_ascii_letter(ch) || is_ascii_digit(ch) || ch == '_' || ch == '.' ||
                                        ch == '-' || ch == '~';
  }
  for (char c : safe)
    if (static_cast<unsigned char>(c) < 0x80) keep[static_cast<unsigned char>(c)] = true;
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    auto byte = static_cast<unsigned char>(c);
    if (keep[byte]) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

// The blank passes through quote unescaped and is replaced afterwards. A real "+" has by then
// become "%2B", unless `safe` lists it, so the two stay apart: "a b+c" gives "a+b%2Bc".
std::string quote_plus(std::string_view text, std::string_view safe) {
  std::string with_blank(safe);
  with_blank += ' ';
  std::string out = quote(text, with_blank);
  for (char& c : out)
    if (c == ' ') c = '+';
  return out;
}

// Keeps the order of the pairs and any repeated keys. Testing `out` for the separator works even
// with an empty first key, since its "=" is already there.
std::string urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    out += quote_plus(key);
    out += '=';
    out += quote_plus(value);
  }
  return out;
}

namespace {

// What a byte of a plain web address's network location does to it: ends it ("/", "?", "#"),
// refuses the address (non-ASCII, "[", "]", tab, CR, LF), or neither.
enum NetlocByte : unsigned char { kInNetloc, kEndsNetloc, kRefusesNetloc };

// Built at compile time; bytes not set below keep the zero value, kInNetloc.
constexpr std::array<NetlocByte, 256> kNetlocBytes = [] {
  std::array<NetlocByte, 256> table{};
  for (int b = 0x80; b < 0x100; ++b) table[static_cast<std::size_t>(b)] = kRefusesNetloc;
  for (unsigned char b : {'\t', '\r', '\n', '[', ']'}) table[b] = kRefusesNetloc;
  for (unsigned char b : {'/', '?', '#'}) table[b] = kEndsNetloc;
  return table;
}();

}  // namespace

// The result holds views into `url`, so that text must outlive it. Having no value means "use
// urlsplit", not that the address is bad.
std::optional<WebOrigin> plain_web_origin(std::string_view url) noexcept {
  // "http" or "https" in any case, then "://".
  if (url.size() < 8 || (url[0] | 0x20) != 'h' || (url[1] | 0x20) != 't' || (url[2] | 0x20) != 't' ||
      (url[3] | 0x20) != 'p')
    return std::nullopt;
  std::size_t scheme_end = 4;
  if ((url[4] | 0x20) == 's') scheme_end = 5;
  if (url.compare(scheme_end, 3, "://") != 0 || url.size() <= scheme_end + 3) return std::nullopt;
  const std::size_t start = scheme_end + 3;
  std::size_t end = start;
  for (; end < url.size(); ++end) {
    const NetlocByte kind = kNetlocBytes[static_cast<unsigned char>(url[end])];
    if (kind == kEndsNetloc) break;
    // urlsplit would remove or examine these bytes, so the text as written might not be its
    // answer. Bytes after the end of the network location are not looked at.
    if (kind == kRefusesNetloc) return std::nullopt;
  }
  if (end == start) return std::nullopt;
  return WebOrigin{url.substr(0, scheme_end), url.substr(start, end - start)};
}

}  // namespace vokmar::core::url
