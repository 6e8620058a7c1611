#include "vokmar/core/scout/structured_contacts.h"

#include "vokmar/core/scout/contacts.h"
#include "vokmar/core/scout/names.h"
#include "vokmar/core/scout/page_text.h"
#include "vokmar/core/scout/recognition.h"
#include "vokmar/core/text/regex.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::scout {

namespace regex = text::regex;

namespace {

const regex::Regex& cap_token_pattern() {
  static const regex::Regex re("[A-Z\u00C0-\u00DE][a-z\u00E0-\u00FF']+");
  return re;
}

const regex::Regex& full_name_pattern() {
  static const regex::Regex re("^[A-Z\u00C0-\u00DE][a-z\u00E0-\u00FF']+(?:\\s+[A-Z\u00C0-\u00DE][a-z\u00E0-\u00FF']+){1,3}$");
  return re;
}

// The token without ".", ",", "(" and ")" at either end.
std::string_view stripped(std::string_view token) {
  constexpr std::string_view edge = ".,()";
  while (!token.empty() && edge.find(token.front()) != std::string_view::npos) token.remove_prefix(1);
  while (!token.empty() && edge.find(token.back()) != std::string_view::npos) token.remove_suffix(1);
  return token;
}

bool valid_token(const std::string& token) { return _valid_name_tokens({token}); }

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

}  // namespace

bool _valid_name_tokens(const std::vector<std::string>& tokens) {
  if (tokens.empty()) return false;
  for (const std::string& t : tokens)
    if (!cap_token_pattern().fullmatch(t) || is_name_stopword(t)) return false;
  return true;
}

std::string _structured_name(std::string_view raw) {
  const std::string name = strip_tags(raw);
  const std::vector<std::string> tokens = text::split(name);
  for (const std::string& t : tokens) {
    const std::string_view s = stripped(t);
    if (is_role_token(s) && !is_title_token(s)) return "";
  }
  for (const std::string& t : tokens) {
    const std::string_view s = stripped(t);
    if (s.empty() || is_title_token(s)) continue;
    if (is_trade_token(s)) return "";
    break;  // only the first significant token is tested
  }
  // `name` is what the pattern reads: a clean field of 2 to 4 capitalised words.
  if (full_name_pattern().search(name)) return _valid_name_tokens(tokens) ? name : "";
  std::size_t first = 0;
  while (first < tokens.size() && !valid_token(tokens[first])) ++first;
  if (first == tokens.size()) return "";
  std::vector<std::string> run{tokens[first]};
  for (std::size_t i = first + 1; i < tokens.size() && run.size() <= _FULL_NAME_MAX_TAIL && valid_token(tokens[i]); ++i)
    run.push_back(tokens[i]);
  return run.size() >= 2 ? joined(run) : "";
}

std::string _structured_role(std::string_view job_title) {
  const std::string title = strip_tags(job_title);
  if (title.empty()) return "";
  std::string role = _role_from_context(title);
  if (!role.empty()) return role;
  return std::string(text::strip(text::head(title, _STRUCTURED_ROLE_MAX)));
}

std::vector<ExtractedContact> _structured_contacts(const _StructuredData& structured, const CandidateCompany& company,
                                                   const FetchedPage& page, const std::string& page_phone) {
  std::vector<ExtractedContact> out;
  const auto add = [&](const std::string& email, std::string full_name, const std::string& role,
                       const std::string& phone, bool person) {
    if (!_is_valid_email(email)) return;
    std::string kind = classify_email_kind(email);
    const std::string_view localpart = std::string_view(email).substr(0, email.rfind('@'));
    if (full_name.empty() && kind == "personal") full_name = _name_from_localpart(localpart);
    if (person && !full_name.empty() && kind == "generic") {
      const std::vector<std::string> tokens = _localpart_tokens(localpart);
      bool trade = false;
      for (const std::string& t : tokens) trade = trade || is_trade_token(t);
      if (_is_personal_form(tokens) && !trade) kind = "personal";
    }
    int confidence;
    if (kind == "personal" && full_name.empty()) {
      kind = "generic";
      confidence = _CONFIDENCE_DEFAULT;
    } else {
      confidence = person && !full_name.empty() ? _CONFIDENCE_STRUCTURED_PERSON : _CONFIDENCE_STRUCTURED_ORG;
    }
    ExtractedContact c;
    c.company_name = company.name;
    c.website = company.url;
    c.full_name = std::move(full_name);
    c.role = role;
    c.email = email;
    c.email_kind = std::move(kind);
    c.phone = phone;
    c.source_url = page.url;
    c.confidence = confidence;
    out.push_back(std::move(c));
  };
  for (const auto& [email, contact_type] : structured.org_emails)
    add(email, "", contact_type.empty() ? std::string() : _role_from_context(contact_type), page_phone, false);
  for (const _StructuredPerson& p : structured.persons) {
    const std::string full_name = _structured_name(p.name);
    const std::string role = _structured_role(p.job_title);
    const std::string own_phone = p.telephone.empty() ? std::string() : _normalize_phone(p.telephone);
    for (const std::string& email : p.emails)
      add(email, full_name, role, own_phone.empty() ? page_phone : own_phone, true);
  }
  return out;
}

}  // namespace vokmar::core::scout
