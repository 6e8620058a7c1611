#include "vokmar/core/scout/contacts.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <type_traits>
#include <unordered_map>

#include "vokmar/core/scout/recognition.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/url/url.h"

namespace vokmar::core::scout {

namespace regex = text::regex;

const regex::Regex& tel_pattern() {
  static const regex::Regex re(R"(href\s*=\s*["']tel:([^"']+))", regex::kIgnoreCase);
  return re;
}

const regex::Regex& email_pattern() {
  static const regex::Regex re(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,})");
  return re;
}

namespace {

// The character classes of the address pattern.
bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool domain_char(char c) { return ascii_letter(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }
bool local_char(char c) { return domain_char(c) || c == '_' || c == '%' || c == '+'; }

}  // namespace

std::vector<std::pair<std::size_t, std::string_view>> _email_matches(std::string_view text) {
  // A match holds exactly one "@" (no class has it): its local part is the run of local-part
  // characters before an "@" (from where the search resumed), its domain the longest run of
  // domain characters after it that ends in "." and two letters, followed by every further
  // letter. An "@" that gives none is passed over with all the starts before it.
  std::vector<std::pair<std::size_t, std::string_view>> out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = text.find('@', pos);
    if (at == std::string_view::npos) break;
    std::size_t start = at;
    while (start > pos && local_char(text[start - 1])) --start;
    std::size_t run_end = at + 1;
    while (run_end < text.size() && domain_char(text[run_end])) ++run_end;
    pos = at + 1;
    if (start == at) continue;
    // The last "." with a character of domain before it (after the "@") and two letters after it.
    for (std::size_t dot = run_end; dot-- > at + 2;) {
      if (text[dot] != '.' || dot + 2 >= run_end || !ascii_letter(text[dot + 1]) || !ascii_letter(text[dot + 2]))
        continue;
      std::size_t end = dot + 3;
      while (end < run_end && ascii_letter(text[end])) ++end;
      out.emplace_back(start, text.substr(start, end - start));
      pos = end;
      break;
    }
  }
  return out;
}

std::string _normalize_phone(std::string_view raw) {
  const std::u32string decoded = text::to_code_points(url::unquote(raw));
  std::u32string kept;
  for (char32_t cp : decoded)
    if (cp == U'+' || u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER) kept += cp;
  if (kept.empty()) return "";
  const bool leading_plus = kept.front() == U'+';
  std::u32string digits;
  for (char32_t cp : kept)
    if (cp != U'+') digits += cp;
  if (digits.size() < 6) return "";
  std::string phone = leading_plus ? "+" : "";
  phone += text::from_code_points(digits);
  return phone;
}

std::string _first_phone(std::string_view html) {
  for (const regex::Match& m : tel_pattern().find_all(html)) {
    std::string phone = _normalize_phone(m.group(1));
    if (!phone.empty()) return phone;
  }
  return "";
}

std::string _first_valid_phone(const std::vector<std::string>& raw_phones) {
  for (const std::string& raw : raw_phones) {
    std::string phone = _normalize_phone(raw);
    if (!phone.empty()) return phone;
  }
  return "";
}

ExtractedContact _contact_for(const std::string& email, const CandidateCompany& company, const FetchedPage& page,
                              const std::string& phone, std::string_view name_window, std::string_view role_window) {
  return _contact_for_kind(email, classify_email_kind(email), company, page, phone, name_window, role_window);
}

namespace {

std::string_view localpart_of(std::string_view email) {
  const auto at = email.rfind('@');
  return email.substr(0, at == std::string_view::npos ? email.size() : at);
}

}  // namespace

bool _reads_name_window(std::string_view email, std::string_view kind) {
  return kind == "personal" || (kind == "generic" && _is_concatenated_candidate(localpart_of(email)));
}

ExtractedContact _contact_for_kind(const std::string& email, std::string kind, const CandidateCompany& company,
                                   const FetchedPage& page, const std::string& phone, std::string_view name_window,
                                   std::string_view role_window) {
  std::string full_name;
  int confidence = _CONFIDENCE_DEFAULT;
  const std::string_view localpart = localpart_of(email);
  const bool reads_window = !name_window.empty() && _reads_name_window(email, kind);
  if (kind == "personal") {
    if (reads_window) {
      full_name = _name_from_context(name_window, localpart);
      if (!full_name.empty()) confidence = _CONFIDENCE_NAME_FROM_CONTEXT;
    }
    if (full_name.empty()) {
      full_name = _name_from_localpart(localpart);
      if (!full_name.empty()) confidence = _CONFIDENCE_NAME_FROM_LOCALPART;
    }
    if (full_name.empty()) {
      kind = "generic";
      confidence = _CONFIDENCE_DEFAULT;
    }
  } else if (reads_window) {
    full_name = _name_from_context(name_window, localpart);
    if (!full_name.empty()) {
      kind = "personal";
      confidence = _CONFIDENCE_NAME_FROM_CONTEXT;
    }
  }
  ExtractedContact c;
  c.company_name = company.name;
  c.website = company.url;
  c.full_name = std::move(full_name);
  c.role = role_window.empty() ? std::string() : _role_from_context(role_window);
  c.email = email;
  c.email_kind = std::move(kind);
  c.phone = phone;
  c.source_url = page.url;
  c.confidence = confidence;
  return c;
}

namespace {

// The whole text as the address pattern matches it: local-part characters up to the one "@", then
// domain characters whose last "." has some before it and two or more letters, and only letters,
// after it.
bool whole_address(std::string_view s) {
  const std::size_t at = s.find('@');
  if (at == 0 || at == std::string_view::npos) return false;
  if (!std::all_of(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(at), local_char)) return false;
  const std::string_view domain = s.substr(at + 1);
  if (!std::all_of(domain.begin(), domain.end(), domain_char)) return false;
  const std::size_t dot = domain.rfind('.');
  if (dot == 0 || dot == std::string_view::npos) return false;
  const std::string_view top = domain.substr(dot + 1);
  return top.size() >= 2 && std::all_of(top.begin(), top.end(), ascii_letter);
}

}  // namespace

bool _is_valid_email(std::string_view email) {
  return whole_address(email) && _is_plausible_email(email) && !_is_placeholder_email(email);
}

namespace {

// The name, role and phone that `into` lacks and `other` has; false when there is none.
bool takes_from(const ExtractedContact& into, const ExtractedContact& other) {
  return (into.full_name.empty() && !other.full_name.empty()) || (into.role.empty() && !other.role.empty()) ||
         (into.phone.empty() && !other.phone.empty());
}

void fill_from(ExtractedContact& into, const ExtractedContact& other) {
  if (into.full_name.empty()) into.full_name = other.full_name;
  if (into.role.empty()) into.role = other.role;
  if (into.phone.empty()) into.phone = other.phone;
}

}  // namespace

ExtractedContact _merge_contact(const ExtractedContact& best, const ExtractedContact& other) {
  if (!takes_from(best, other)) return best;
  ExtractedContact merged = best;
  fill_from(merged, other);
  return merged;
}

namespace {

template <class Contacts>
std::vector<ExtractedContact> dedupe(Contacts&& contacts) {
  std::unordered_map<std::string, std::size_t> position;
  std::vector<ExtractedContact> out;
  out.reserve(contacts.size());
  for (auto& c : contacts) {
    const auto [it, fresh] = position.try_emplace(text::lower(c.email), out.size());
    if (fresh) {
      if constexpr (std::is_const_v<std::remove_reference_t<decltype(c)>>)
        out.push_back(c);
      else
        out.push_back(std::move(c));
      continue;
    }
    // The stored record is this function's own copy: it is completed where it stands.
    ExtractedContact& stored = out[it->second];
    if (c.confidence > stored.confidence)
      stored = _merge_contact(c, stored);
    else
      fill_from(stored, c);
  }
  return out;
}

}  // namespace

std::vector<ExtractedContact> dedupe_by_email(const std::vector<ExtractedContact>& contacts) { return dedupe(contacts); }

std::vector<ExtractedContact> dedupe_by_email(std::vector<ExtractedContact>&& contacts) { return dedupe(contacts); }

}  // namespace vokmar::core::scout
