#include "vokmar/core/ingestion/email_validation.h"

#include <idn2.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <new>

#include "vokmar/core/text/text.h"

namespace vokmar::core::ingestion {
namespace {

constexpr std::size_t kMaxAddressOctets = 254;
constexpr std::size_t kMaxDomainLength = 253;
constexpr std::size_t kMaxLabelLength = 63;

// Top-level names reserved for special use; nothing below them can receive mail from the
// public Internet.
constexpr std::array<std::string_view, 6> kSpecialUseNames = {"arpa",      "invalid", "local",
                                                              "localhost", "onion",   "test"};

bool is_ascii(std::string_view s) noexcept {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

bool is_ascii_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// RFC 5322 atext in the ASCII range.
bool is_atext(char c) noexcept {
  if (is_ascii_letter(c) || is_ascii_digit(c)) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '/':
    case '=':
    case '?':
    case '^':
    case '_':
    case '`':
    case '{':
    case '|':
    case '}':
    case '~': return true;
    default: return false;
  }
}

// The pre-check every address passes before the full validation: exactly one at-sign, something
// before it, and after it a period that is neither its first nor its last character.
bool passes_precheck(std::string_view s) noexcept {
  const auto at = s.find('@');
  if (at == std::string_view::npos || at == 0 || s.find('@', at + 1) != std::string_view::npos) {
    return false;
  }
  const std::string_view domain = s.substr(at + 1);
  if (domain.size() < 3) return false;
  return domain.substr(1, domain.size() - 2).find('.') != std::string_view::npos;
}

// White space, line and paragraph separators (Z*), control, format, surrogate, private-use and
// unassigned code points (C*) are refused anywhere; a combining mark (M*) only at the start,
// where it would join whatever precedes the address.
bool has_unsafe_code_point(std::string_view s) {
  bool first = true;
  for (std::size_t pos = 0; pos < s.size();) {
    const text::Decoded d = text::decode_at(s, pos);
    if (!d.valid) return true;
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(d.cp));
    if (mask & (U_GC_Z_MASK | U_GC_C_MASK)) return true;
    if (first && (mask & U_GC_M_MASK)) return true;
    first = false;
    pos += d.length;
  }
  return false;
}

// A dot-atom: atext characters (any non-ASCII character counts as one) in non-empty runs
// separated by single periods.
bool is_dot_atom(std::string_view local) noexcept {
  if (local.empty() || local.front() == '.' || local.back() == '.') return false;
  char prev = 0;
  for (char c : local) {
    if (c == '.') {
      if (prev == '.') return false;
    } else if (static_cast<unsigned char>(c) < 0x80 && !is_atext(c)) {
      return false;
    }
    prev = c;
  }
  return true;
}

std::string to_nfc(std::string_view s) {
  if (is_ascii(s)) return std::string(s);
  // Taken once behind a function-local static, whose guard orders ICU's own lazy set-up before
  // every other thread's use of the instance.
  static const icu::Normalizer2* const shared_nfc = [] {
    UErrorCode init_status = U_ZERO_ERROR;
    const icu::Normalizer2* instance = icu::Normalizer2::getNFCInstance(init_status);
    return U_FAILURE(init_status) ? nullptr : instance;
  }();
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = shared_nfc;
  if (nfc == nullptr) throw std::bad_alloc();
  const icu::UnicodeString in =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  const icu::UnicodeString out = nfc->normalize(in, status);
  if (U_FAILURE(status)) throw std::bad_alloc();
  std::string result;
  out.toUTF8String(result);
  return result;
}

// An ASCII host name: non-empty labels of letters, digits and hyphens, neither beginning nor ending
// with a hyphen, at most 63 characters each; no "--" in the third and fourth position unless the
// label is an A-label ("xn--", checked by the IDNA library).
bool is_ascii_host_name(std::string_view host) noexcept {
  if (host.empty() || host.size() > kMaxDomainLength) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(host.find('.', start), host.size());
    const std::string_view label = host.substr(start, end - start);
    if (label.empty() || label.size() > kMaxLabelLength) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '-') return false;
    }
    if (label.size() >= 4 && label[2] == '-' && label[3] == '-' &&
        !(label.substr(0, 2) == "xn" || label.substr(0, 2) == "XN")) {
      return false;
    }
    if (end == host.size()) return true;
    start = end + 1;
  }
}

bool has_a_label(std::string_view host) noexcept {
  std::size_t start = 0;
  while (start <= host.size()) {
    const std::size_t end = std::min(host.find('.', start), host.size());
    const std::string_view label = host.substr(start, end - start);
    if (label.size() >= 4 && label.substr(2, 2) == "--" &&
        (label.substr(0, 2) == "xn" || label.substr(0, 2) == "XN")) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

struct FreeDeleter {
  void operator()(char* p) const noexcept { std::free(p); }
};
using IdnText = std::unique_ptr<char, FreeDeleter>;

// The domain's ASCII form (UTS #46 non-transitional mapping and IDNA 2008 checks) and its
// Unicode form, or nothing when the library refuses it.
struct HostForms {
  std::string ascii;
  std::string unicode;
};

std::optional<HostForms> idna_forms(const std::string& domain) {
  char* raw = nullptr;
  int rc = idn2_to_ascii_8z(domain.c_str(), &raw, IDN2_NONTRANSITIONAL);
  IdnText ascii(raw);
  if (rc == IDN2_MALLOC) throw std::bad_alloc();
  if (rc != IDN2_OK || !ascii) return std::nullopt;
  HostForms forms{ascii.get(), {}};
  raw = nullptr;
  rc = idn2_to_unicode_8z8z(ascii.get(), &raw, IDN2_NONTRANSITIONAL);
  IdnText unicode(raw);
  if (rc == IDN2_MALLOC) throw std::bad_alloc();
  if (rc != IDN2_OK || !unicode) return std::nullopt;
  forms.unicode = unicode.get();
  return forms;
}

std::optional<HostForms> validate_domain(std::string_view domain) {
  if (has_unsafe_code_point(domain)) return std::nullopt;
  HostForms forms;
  if (is_ascii(domain) && !has_a_label(domain)) {
    // Plain ASCII host names need no mapping: the address is already lower-cased.
    forms.ascii = std::string(domain);
    forms.unicode = forms.ascii;
  } else {
    auto mapped = idna_forms(std::string(domain));
    if (!mapped) return std::nullopt;
    forms = std::move(*mapped);
  }
  if (!is_ascii_host_name(forms.ascii)) return std::nullopt;
  const std::string_view ascii = forms.ascii;
  const auto last_dot = ascii.rfind('.');
  if (last_dot == std::string_view::npos) return std::nullopt;
  if (!is_ascii_letter(ascii.back())) return std::nullopt;
  const std::string_view top = ascii.substr(last_dot + 1);
  for (std::string_view name : kSpecialUseNames) {
    if (top == name) return std::nullopt;
  }
  return forms;
}

}  // namespace

std::optional<std::string> validate_email_address(std::string_view email) {
  if (email.empty()) return std::nullopt;
  const std::string address = text::lower(text::strip(email));
  if (!passes_precheck(address)) return std::nullopt;
  if (address.size() > kMaxAddressOctets || !text::is_valid_utf8(address)) return std::nullopt;

  const auto at = address.find('@');
  const std::string local = to_nfc(std::string_view(address).substr(0, at));
  if (!is_dot_atom(local) || has_unsafe_code_point(local)) return std::nullopt;

  const auto domain = validate_domain(std::string_view(address).substr(at + 1));
  if (!domain) return std::nullopt;

  if (local.size() + 1 + domain->ascii.size() > kMaxAddressOctets) return std::nullopt;
  std::string normalised;
  normalised.reserve(local.size() + 1 + domain->unicode.size());
  normalised.append(local).append(1, '@').append(domain->unicode);
  if (normalised.size() > kMaxAddressOctets) return std::nullopt;
  return normalised;
}

}  // namespace vokmar::core::ingestion
