#include "vokmar/company_profile/sender_domain.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <optional>
#include <vector>

#include "vokmar/core/text/text.h"

namespace vokmar::company_profile {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_scheme_char(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.'; }

bool contains(std::string_view s, char c) { return s.find(c) != std::string_view::npos; }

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
    if (octet.empty() || octet.size() > 3) return false;
    for (char c : octet)
      if (!is_ascii_digit(c)) return false;
    if (octet.size() > 1 && octet[0] == '0') return false;
    if (std::stoi(std::string(octet)) > 255) return false;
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
  if (parts.size() < 3) return false;
  std::size_t count = parts.size();
  if (contains(parts.back(), '.')) {
    if (!is_ipv4(parts.back())) return false;
    parts.back() = "0";  // stands for its two hextets
    parts.push_back("0");
    count = parts.size();
  }
  if (count > 9) return false;
  std::optional<std::size_t> skip;
  for (std::size_t i = 1; i + 1 < count; ++i) {
    if (!parts[i].empty()) continue;
    if (skip) return false;
    skip = i;
  }
  std::size_t hi = count, lo = 0;
  if (skip) {
    hi = *skip;
    lo = count - *skip - 1;
    if (parts.front().empty() && --hi > 0) return false;
    if (parts.back().empty() && --lo > 0) return false;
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

// The checks Python's urlsplit makes of a netloc holding square brackets: nothing before "[",
// nothing but a port after "]", and a literal inside that is IPv6 or IPvFuture.
bool bracketed_netloc_is_valid(std::string_view netloc) {
  bool open = contains(netloc, '['), close = contains(netloc, ']');
  if (open != close) return false;
  if (!open) return true;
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
    host = hostinfo.substr(0, hostinfo.find(':'));
  }
  return is_bracketable_host(host);
}

// Python's refusal of a non-ASCII netloc whose NFKC form gains "/", "?", "#", "@" or ":".
bool netloc_survives_nfkc(std::string_view netloc) {
  bool ascii = true;
  for (char c : netloc)
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  if (ascii) return true;
  std::string kept;
  for (char c : netloc)
    if (c != '@' && c != ':' && c != '#' && c != '?') kept += c;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return false;
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(kept);
  icu::UnicodeString normal = nfkc->normalize(source, status);
  if (U_FAILURE(status)) return false;
  if (normal == source) return true;
  std::string out;
  normal.toUTF8String(out);
  return out.find_first_of("/?#@:") == std::string::npos;
}

// The netloc of a URL as Python's urlsplit reads it; none when it has none or refuses the URL.
std::optional<std::string> split_netloc(std::string_view candidate) {
  std::string url;
  for (char c : candidate)
    if (c != '\t' && c != '\r' && c != '\n') url += c;
  std::string_view rest = url;
  std::size_t colon = rest.find(':');
  if (colon != std::string_view::npos && colon > 0 && is_ascii_letter(rest[0])) {
    bool scheme = true;
    for (std::size_t i = 0; i < colon; ++i) scheme = scheme && is_scheme_char(rest[i]);
    if (scheme) rest.remove_prefix(colon + 1);
  }
  if (rest.substr(0, 2) != "//") return std::nullopt;
  std::string_view netloc = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
  if (!bracketed_netloc_is_valid(netloc) || !netloc_survives_nfkc(netloc)) return std::nullopt;
  return std::string(netloc);
}

}  // namespace

std::string sender_domain(std::string_view website) {
  std::string_view raw = core::text::strip(website);
  if (raw.empty()) return {};
  std::string candidate = raw.find("//") != std::string_view::npos ? std::string(raw) : "//" + std::string(raw);
  std::optional<std::string> netloc = split_netloc(candidate);
  if (!netloc) return {};

  std::string_view hostinfo = *netloc;
  if (std::size_t at = hostinfo.rfind('@'); at != std::string_view::npos) hostinfo.remove_prefix(at + 1);
  std::string_view host;
  if (!hostinfo.empty() && hostinfo[0] == '[') host = hostinfo.substr(1, hostinfo.find(']') - 1);
  else host = hostinfo.substr(0, hostinfo.find(':'));
  if (host.empty()) return {};

  // The zone of an IP literal ("%eth0") keeps its case.
  std::size_t percent = host.find('%');
  std::string domain = core::text::lower(host.substr(0, percent));
  if (percent != std::string_view::npos) domain += host.substr(percent);
  if (domain.starts_with("www.")) domain.erase(0, 4);
  return domain;
}

}  // namespace vokmar::company_profile
