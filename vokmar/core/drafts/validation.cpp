/*
 * Applies the hard rules to a draft and, separately, repairs its sentence capitals. Validation
 * runs each rule without stopping at the first finding and appends to one list, so the order of
 * the checks is the order of the result. Pattern searches go through within_limits, and one that
 * gives up adds no finding. The repair raises the first letter by hand, then runs a pattern over
 * the result for the later sentences.
 */
#include "vokmar/core/drafts/validation.h"

#include <optional>

#include "vokmar/core/drafts/draft_text.h"
#include "vokmar/core/drafts/patterns.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::drafts::validation {
namespace {

// Both bounds are inclusive: 80 and 200 words pass, 79 and 201 do not. The messages below spell
// the limits out as text, so change them together with these constants.
constexpr std::size_t kBodyMinWords = 80;
constexpr std::size_t kBodyMaxWords = 200;
constexpr std::size_t kSubjectMinWords = 4;
constexpr std::size_t kSubjectMaxWords = 9;

// True when `re` matches somewhere in `subject`; a match that gives up counts as none.
bool found(const text::regex::Regex& re, std::string_view subject, std::string_view check) {
  // Stays false when the search is cut short, which is how giving up comes to count as no match.
  bool hit = false;
  within_limits(check, subject, [&] { hit = re.search(subject).has_value(); });
  return hit;
}

ValidationError finding(std::string field, std::string message, std::string code) {
  return {std::move(field), std::move(message), std::move(code)};
}

}  // namespace

std::size_t count_words(std::string_view s) noexcept {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = detail::space_at(s, i);
    if (n) {
      in_word = false;
      i += n;
    } else {
      if (!in_word) ++words;
      in_word = true;
      ++i;
    }
  }
  return words;
}

std::vector<ValidationError> validate_draft(std::string_view subject, std::string_view body) {
  std::vector<ValidationError> out;
  if (found(em_dash_re(), body, "em_dash"))
    out.push_back(finding("body", "Contiene em-dash (—): sostituire con virgola o punto", "em_dash"));
  if (found(bullet_re(), body, "bullet"))
    out.push_back(finding("body", "Contiene bullet point: riscrivere in prosa", "bullet"));

  // Keeps its own copy of the matched text, because the match object ends with the lambda and the
  // message is built after it.
  std::optional<std::string> opener;
  within_limits("forbidden_opener", body, [&] {
    if (auto m = forbidden_re().search(body)) opener = std::string(m->group());
  });
  if (opener)
    out.push_back(finding("body", "Apertura vietata trovata: '" + *opener + "'", "forbidden_opener"));

  std::size_t body_words = count_words(body);
  if (body_words < kBodyMinWords)
    out.push_back(finding("body", "Body troppo corto: " + std::to_string(body_words) + " parole (min 80)",
                          "body_too_short"));
  else if (body_words > kBodyMaxWords)
    out.push_back(finding("body", "Body troppo lungo: " + std::to_string(body_words) + " parole (max 200)",
                          "body_too_long"));

  std::size_t subject_words = count_words(subject);
  if (subject_words < kSubjectMinWords)
    out.push_back(finding("subject",
                          "Subject troppo corto: " + std::to_string(subject_words) + " parole (min 4)",
                          "subject_too_short"));
  else if (subject_words > kSubjectMaxWords)
    out.push_back(finding("subject",
                          "Subject troppo lungo: " + std::to_string(subject_words) + " parole (max 9)",
                          "subject_too_long"));

  if (found(em_dash_re(), subject, "subject_em_dash"))
    out.push_back(finding("subject", "Subject contiene em-dash", "subject_em_dash"));
  // A byte search is enough, since "!" is ASCII and never occurs inside a multi-byte UTF-8
  // character.
  if (subject.find('!') != std::string_view::npos)
    out.push_back(finding("subject", "Subject contiene esclamativo", "subject_exclamation"));
  return out;
}

std::string normalize_capitalization(std::string_view input) {
  if (input.empty()) return std::string(input);
  std::string_view rest = text::lstrip(input);
  std::string result;
  // The spare bytes allow for a capital that takes more bytes than its small letter.
  result.reserve(input.size() + 4);
  result.append(input.substr(0, input.size() - rest.size()));
  if (!rest.empty()) {
    text::Decoded first = text::decode_at(rest, 0);
    // An invalid sequence or a first character that is not lower case is left alone and copied
    // with the rest.
    if (first.valid && text::is_lower(first.cp)) {
      result += text::upper(rest.substr(0, first.length));
      rest.remove_prefix(first.length);
    }
  }
  result.append(rest);

  std::string raised;
  bool done = within_limits("sentence_start", result, [&] {
    // Groups 1 and 2 go back unchanged and only group 3 is raised. The three must cover the whole
    // match, or the substitution would drop text.
    raised = sentence_start_re().sub(result, [](const text::regex::Match& m) {
      std::string out(m.group(1));
      out += m.group(2);
      out += text::upper(m.group(3));
      return out;
    });
  });
  // When the pattern gives up, the text with just its first letter raised is returned, not a
  // partial substitution.
  return done ? raised : result;
}

}  // namespace vokmar::core::drafts::validation
