/*
 * Looks for two kinds of trouble in the body of a draft, redundant closings and runs of capitals,
 * and reports them as findings on the field "body". The closing check first blanks addresses,
 * joins wrapped lines and keeps the last few, then counts lines per family of formula; a plain
 * comparison of neighbouring lines follows for any language. Pattern searches run inside
 * within_limits, and when one gives up, its check reports nothing instead of a partial result. The
 * address-blanking step exists in two forms, one that lets the failure out and one that keeps what
 * it had done so far.
 */
#include "vokmar/core/drafts/lints.h"

#include <algorithm>
#include <optional>

#include "vokmar/core/drafts/draft_text.h"
#include "vokmar/core/drafts/patterns.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::drafts::validation {
namespace {

// A prefix test on the lower-cased code, so "it", "IT" and "it-IT" all pass.
bool lang_is_italian(std::string_view lang) {
  if (lang.empty()) return false;
  return text::lower(lang).starts_with("it");
}

// The ellipsis is compared as a string because it takes three bytes in UTF-8. A comma or colon
// does not end a sentence, so the next line may still be joined.
bool ends_sentence(std::string_view line) {
  return line.ends_with('.') || line.ends_with('!') || line.ends_with('?') || line.ends_with("\u2026");
}

// Decodes a whole character, so an accented small letter counts as well; invalid bytes count as
// not lower case.
bool starts_with_lower(std::string_view line) {
  if (line.empty()) return false;
  text::Decoded d = text::decode_at(line, 0);
  return d.valid && text::is_lower(d.cp);
}

// " ".join(line.split())
std::string normal_form(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size();) {
    // space_at gives the byte length of the white space found here, or 0, so a space of several
    // bytes is skipped in one step.
    std::size_t n = detail::space_at(line, i);
    if (n) {
      i += n;
      continue;
    }
    std::size_t start = i;
    while (i < line.size() && detail::space_at(line, i) == 0) ++i;
    if (!out.empty()) out += ' ';
    out.append(line.substr(start, i - start));
  }
  return out;
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& set, std::string_view word) {
  return std::find(set.begin(), set.end(), word) != set.end();
}

ValidationError body_finding(std::string message, std::string code) {
  return {"body", std::move(message), std::move(code)};
}

std::string two_quoted(std::string_view first, std::string_view second) {
  std::string out("«");
  out.append(first);
  out += "», «";
  out.append(second);
  out += "»";
  return out;
}

// Characters stripped from the ends of a token before it is compared with the quoting words.
constexpr std::u32string_view kPrecederStrip = U".,;:!?«»\"'()";
// Characters stripped from the ends of a word before the capitals test.
constexpr std::u32string_view kShoutStrip = U".,;:!?\"'()[]{}«»…-–—";

// The repeated-line check on the body itself: the first line whose normal form equals that of
// the previous non-blank line.
std::optional<ValidationError> duplicate_line(std::string_view body) {
  // previous keeps the line as written, for the message, and previous_form the version that is
  // compared. "A  b" followed by "A b" is a repetition, and the message quotes "A  b".
  std::string previous, previous_form;
  bool have_previous = false;
  for (const std::string& line : text::splitlines(body)) {
    std::string_view stripped = text::strip(line);
    if (stripped.empty()) continue;
    std::string form = normal_form(stripped);
    if (have_previous && form == previous_form)
      return body_finding("Riga duplicata nel body («" + previous + "»): elimina la ripetizione.",
                          "closing_duplicate_line");
    previous.assign(stripped);
    previous_form = std::move(form);
    have_previous = true;
  }
  return std::nullopt;
}

void italian_closing_families(std::string_view body, std::vector<ValidationError>& out) {
  // The throwing form is used on purpose here: a failed search must end the whole function, so
  // that lint_closing_redundancy can drop the families collected so far.
  std::string prose = strip_structured_spans_or_throw(body);
  std::vector<std::string> lines = closing_region_lines(prose);

  // These views point into lines, which must stay alive and unchanged until the messages are
  // built.
  std::vector<std::string_view> signoffs, waiting, invites;
  for (const std::string& line : lines) {
    if (is_bare_formula_line(line, signoff_re())) signoffs.push_back(line);
    // The word limit covers waiting lines and invitations, so a long sentence with such a phrase
    // inside is not counted. Sign-offs rely on the bare-formula test instead. The tests are
    // independent, and one line can count in several families.
    bool short_line = count_words(line) <= WAITING_LINE_MAX_WORDS;
    if (short_line && (waiting_first_person_re().search(line).has_value() ||
                       waiting_ambiguous_re().match(line).has_value()))
      waiting.push_back(line);
    if (short_line && invite_re().search(line).has_value()) invites.push_back(line);
  }
  if (signoffs.size() >= 2)
    out.push_back(body_finding(
        "Chiusura ridondante: più righe di saluto finale (" + two_quoted(signoffs[0], signoffs[1]) +
            "). Tieni UNA sola formula di chiusura su una riga propria ed elimina le altre.",
        "closing_multiple_signoffs"));
  if (waiting.size() >= 2)
    out.push_back(body_finding("Chiusura ridondante: più righe di attesa/disponibilità (" +
                                   two_quoted(waiting[0], waiting[1]) + "). Usane UNA sola.",
                               "closing_multiple_waiting"));
  if (invites.size() >= 2)
    out.push_back(body_finding("Chiusura ridondante: più righe di invito al contatto (" +
                                   two_quoted(invites[0], invites[1]) + "). Usane UNA sola.",
                               "closing_multiple_invites"));

  // Only the first two thanks are quoted, so the walk stops at the second.
  std::vector<std::string> thanks;
  // Thanks are counted over the whole prose, not just the closing lines, since an early thank-you
  // repeated at the end is redundant too.
  thanks_re().for_each(prose, [&](const text::regex::Match& m) {
    if (is_thanks_by_sender(prose, m.start(), m.end())) thanks.emplace_back(m.group());
    return thanks.size() < 2;
  });
  if (thanks.size() >= 2)
    out.push_back(body_finding("Chiusura ridondante: il ringraziamento compare più volte (" +
                                   two_quoted(thanks[0], thanks[1]) + "). Ringrazia UNA sola volta.",
                               "closing_multiple_thanks"));
}

// True when `word` is four or more capitals A-Z / U+00C0-U+00DD standing as one whole word. The
// pattern runs only on words made of such characters alone, the only ones it can match in full.
bool is_capital_word(std::string_view word) {
  // count follows characters, not bytes: "PERCHÉ" has 6 characters in 7 bytes. Words under four
  // characters, the empty one included, fail before the pattern is run.
  std::size_t count = 0;
  for (std::size_t i = 0; i < word.size(); ++count) {
    text::Decoded d = text::decode_at(word, i);
    if (!d.valid || !((d.cp >= U'A' && d.cp <= U'Z') || (d.cp >= 0xC0 && d.cp <= 0xDD))) return false;
    i += d.length;
  }
  return count >= 4 && upper_word_re().fullmatch(word).has_value();
}

// Whether the text holds a white-space character other than space, tab and LF.
bool has_other_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != ' ' && c != '\t' && c != '\n' && detail::space_at(text, i)) return true;
  }
  return false;
}

// Step one of the prose: white space other than space, tab and LF becomes one space each.
std::string spaces_normalised(std::string_view text) {
  if (!has_other_white_space(text)) return std::string(text);
  return unicode_space_re().sub(text, [](const text::regex::Match&) { return std::string(" "); });
}

// The address pattern for `text`: the e-mail alternative can only match where there is an "@".
const text::regex::Regex& address_re(std::string_view text) {
  return text.find('@') == std::string_view::npos ? structured_span_without_email_re() : structured_span_re();
}

}  // namespace

// An address becomes as many spaces as it has characters, so words on either side stay apart. A
// search that gives up throws to the caller.
std::string strip_structured_spans_or_throw(std::string_view input) {
  std::string spaced = spaces_normalised(input);
  return address_re(spaced).sub(
      spaced, [](const text::regex::Match& m) { return std::string(text::length(m.group()), ' '); });
}

std::string strip_structured_spans(std::string_view input) {
  std::string spaced(input);
  // spaced starts as a copy of the input and is replaced after success, so a failure here leaves
  // the original text for the next step.
  within_limits("unicode_space", input, [&] { spaced = spaces_normalised(input); });
  // Addresses found before a search gives up are blanked; the rest of the text stays as it is.
  std::string out;
  out.reserve(spaced.size());
  std::size_t copied = 0;
  within_limits("structured_span", spaced, [&] {
    address_re(spaced).for_each(spaced, [&](const text::regex::Match& m) {
      out.append(spaced, copied, m.start() - copied);
      out.append(text::length(m.group()), ' ');
      copied = m.end();
      return true;
    });
  });
  // Runs after a complete search and after one that gave up, and adds whatever follows the last
  // blanked address.
  out.append(spaced, copied, std::string::npos);
  return out;
}

std::vector<std::string> closing_region_lines(std::string_view prose) {
  std::vector<std::string> logical;
  bool previous_blank = true;
  for (const std::string& raw : text::splitlines(prose)) {
    std::string_view line = text::strip(raw);
    if (line.empty()) {
      previous_blank = true;
      continue;
    }
    // A line continues the one before when no blank line lies between them, the earlier one has no
    // sentence end and this one starts in lower case. "Resto in attesa" and "di un riscontro" thus
    // become one line, and the families count it once.
    if (!previous_blank && !logical.empty() && !ends_sentence(logical.back()) && starts_with_lower(line)) {
      logical.back() += ' ';
      logical.back().append(line);
    } else {
      logical.emplace_back(line);
    }
    previous_blank = false;
  }
  std::size_t first = 0;
  // Leaves out the opening line, which in a short mail would otherwise fall within the closing
  // region.
  if (!logical.empty() && opening_re().match(logical.front())) first = 1;
  if (logical.size() - first > CLOSING_REGION_LINES) first = logical.size() - CLOSING_REGION_LINES;
  return {std::make_move_iterator(logical.begin() + static_cast<std::ptrdiff_t>(first)),
          std::make_move_iterator(logical.end())};
}

// Removes the formula and any conjunctions and then requires that no word character is left. With
// a pattern for "Cordiali saluti", the line "Cordiali saluti," passes, while one that goes on with
// a name does not. The search up front keeps out lines of mere punctuation.
bool is_bare_formula_line(std::string_view line, const text::regex::Regex& re) {
  if (!re.search(line)) return false;
  std::string rest = re.sub(line, " ");
  rest = conjunction_re().sub(rest, " ");
  return !word_char_re().search(rest).has_value();
}

// Tells the sender's own thanks from a "grazie" that is being quoted or talked about, by looking
// at up to two words before it. Other wordings count as the sender's at once. The backward walk
// knows just space, tab and LF, so prose must already have its white space normalised.
bool is_thanks_by_sender(std::string_view prose, std::size_t start, std::size_t end) {
  if (!text::lower(prose.substr(start, end - start)).starts_with("grazie")) return true;
  std::size_t pos = start;
  for (int pass = 0; pass < 2; ++pass) {
    int line_feeds = 0;
    while (pos > 0 && (prose[pos - 1] == ' ' || prose[pos - 1] == '\t' || prose[pos - 1] == '\n')) {
      if (prose[pos - 1] == '\n') ++line_feeds;
      --pos;
    }
    // Two line feeds mean a paragraph break, so earlier words no longer belong to this sentence;
    // the start of the text ends the walk in the same way.
    if (line_feeds >= 2 || pos == 0) return true;
    text::Decoded last = text::decode_before(prose, pos);
    if (!last.valid || !text::is_alpha(last.cp)) return true;
    std::size_t token_start = pos;
    while (token_start > 0 && text::space_length_before(prose, token_start) == 0) --token_start;
    std::string token = text::lower(prose.substr(token_start, pos - token_start));
    // The token is known to end in a letter, so stripping can take marks off its front alone, such
    // as an opening quote or bracket.
    if (listed(THANKS_QUOTED_PRECEDERS, text::strip(token, kPrecederStrip))) return false;
    pos = token_start;
  }
  return true;
}

std::vector<ValidationError> lint_closing_redundancy(std::string_view body, std::string_view lang) {
  std::vector<ValidationError> out;
  if (detail::longer_than(body, MAX_LINT_BODY_CHARS)) return out;
  if (lang_is_italian(lang)) {
    // Collected apart from out, so that findings made before a search gave up are not reported.
    // The duplicate-line check below still runs in that case.
    std::vector<ValidationError> families;
    if (within_limits("closing", body, [&] { italian_closing_families(body, families); }))
      out = std::move(families);
  }
  if (auto duplicate = duplicate_line(body)) out.push_back(std::move(*duplicate));
  return out;
}

std::vector<ValidationError> lint_shouting(std::string_view body, int min_run) {
  std::size_t run = 0, worst = 0;
  std::vector<std::string_view> run_sample, worst_sample;
  auto flush = [&] {
    // The strict comparison keeps the first of several runs of equal length, and it also rules out
    // an empty run when min_run is zero or negative.
    if (static_cast<long long>(run) >= min_run && run > worst) {
      worst = run;
      worst_sample = run_sample;
    }
    run = 0;
    run_sample.clear();
  };
  bool done = within_limits("shouting", body, [&] {
    for (std::size_t i = 0; i < body.size();) {
      std::size_t n = detail::space_at(body, i);
      if (n) {
        i += n;
        continue;
      }
      std::size_t start = i;
      while (i < body.size() && detail::space_at(body, i) == 0) ++i;
      // A token opening with a lower-case ASCII letter or a digit is a word that is not in capitals.
      char lead = body[start];
      if ((lead >= 'a' && lead <= 'z') || (lead >= '0' && lead <= '9')) {
        flush();
        continue;
      }
      std::string_view word = text::strip(body.substr(start, i - start), kShoutStrip);
      // A token of punctuation alone is passed over without ending the run, so "OFFERTA –
      // SPECIALE" counts as two words in a row.
      if (word.empty()) continue;
      // A short or allow-listed word ends the run: in "OFFERTA PER TUTTI", "PER" has three
      // letters, which leaves two runs of 1 and not one of 3.
      if (is_capital_word(word) && !listed(UPPER_ALLOWLIST, word)) {
        ++run;
        if (run_sample.size() < 4) run_sample.push_back(word);
      } else {
        flush();
      }
    }
    // The text may end in capitals, and that last run has not been compared with the longest yet.
    flush();
  });
  std::vector<ValidationError> out;
  if (!done || worst == 0) return out;
  std::string sample;
  for (std::string_view w : worst_sample) {
    if (!sample.empty()) sample += ' ';
    sample.append(w);
  }
  out.push_back(
      body_finding("Sequenza in MAIUSCOLO trovata (\"" + sample +
                       "\"): riscrivi in minuscolo normale. Il maiuscolo enfatico non va mai copiato "
                       "dagli esempi di scrittura.",
                   "shouting"));
  return out;
}

}  // namespace vokmar::core::drafts::validation
