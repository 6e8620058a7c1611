/*
 * Builds the Italian text block that describes a contact and its research to the model, and reads
 * the model's reply back into an answer. research_context_block gathers finished lines and
 * sections in a fixed order and joins them last; chat_value_text gives JSON values one spelling
 * throughout. In the other direction chat_answer hands the raw reply to parse_chat_json, then
 * takes keys through set_value, which applies counts_as_set. Unreadable JSON is no error here: it
 * becomes an empty object, and the raw text serves as the answer.
 */
#include "vokmar/core/research/chat_context.h"

#include <boost/json/parse.hpp>

#include "vokmar/core/text/json_text.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::research {

namespace json = boost::json;

namespace {

constexpr const char* DASH = "\u2014";

// A value of the reply as text: a text as it is, anything else as its JSON text.
std::string as_text(const json::value& value) {
  // Unlike chat_value_text this keeps JSON spelling: 42 gives "42", and an object stays JSON text.
  return value.is_string() ? std::string(value.get_string()) : text::json::dumps_spaced_utf8(value);
}

// A missing key and an unset value both come back as nullptr, so callers need one test. The
// pointer leads into `parsed`, which must outlive it.
const json::value* set_value(const json::object& parsed, std::string_view key) {
  const json::value* v = parsed.if_contains(key);
  return v && counts_as_set(*v) ? v : nullptr;
}

// An empty string counts as missing, just like no value at all.
std::string or_dash(const std::optional<std::string>& value) {
  return value && !value->empty() ? *value : std::string(DASH);
}

// The heading brings its own line feed, and none is written after the last item. The limit is
// tested before writing: with 12 items and a limit of 10, the eleventh ends the loop.
std::string list_lines(const char* heading, const json::array& items, std::size_t limit) {
  std::string out = heading;
  std::size_t written = 0;
  for (const auto& item : items) {
    if (written == limit) break;
    if (written > 0) out += '\n';
    out += "- ";
    out += chat_value_text(item);
    ++written;
  }
  return out;
}

// A missing key reads the same as a stored null: "None".
std::string fact_field(const json::object& fact, std::string_view key) {
  const auto it = fact.find(key);
  return it == fact.end() ? std::string("None") : chat_value_text(it->value());
}

}  // namespace

std::string chat_value_text(const json::value& value) {
  switch (value.kind()) {
    case json::kind::string:
      return std::string(value.get_string());
    case json::kind::null:
      return "None";
    case json::kind::bool_:
      return value.get_bool() ? "True" : "False";
    case json::kind::int64:
      return std::to_string(value.get_int64());
    case json::kind::uint64:
      return std::to_string(value.get_uint64());
    // Integers and fractions stay apart: 1 is written "1" by the branches above, 1.0 is written
    // "1.0" here.
    case json::kind::double_:
      return text::py_float_repr(value.get_double());
    default:
      return text::json::dumps_spaced_utf8(value);
  }
}

// Nine parts are always written, with a dash or a placeholder for most missing values; flags,
// signals, facts, sources and candidates add a part only when there is something to show. The
// golden tests compare the result byte for byte, so wording and order are fixed by them.
std::string research_context_block(const ChatContact& contact, const ChatResearch& research) {
  std::vector<std::string> parts;
  parts.push_back("Prospect (DESTINATARIO della mail): " + contact.full_name);
  parts.push_back("Azienda del prospect (destinatario, NON il mittente): " +
                  (contact.company_name.empty() ? std::string("(privato / non nota)") : contact.company_name));
  parts.push_back("Categoria: " + contact.category);
  parts.push_back("Email: " + contact.email);
  parts.push_back("Ruolo inferito: " + or_dash(research.inferred_role));
  parts.push_back("Sito: " + or_dash(research.company_website));
  parts.push_back("LinkedIn: " + or_dash(research.linkedin_url));
  // The test is on presence, not on the number: a score of 0 shows as "0/100", no score as
  // "—/100".
  parts.push_back("Affidabilità ricerca: " +
                  (research.reliability_score ? std::to_string(*research.reliability_score) : std::string(DASH)) +
                  "/100");
  if (!research.flags.empty()) {
    std::string line = "Flag di affidabilità: ";
    for (std::size_t i = 0; i < research.flags.size(); ++i) {
      if (i > 0) line += ", ";
      line += chat_value_text(research.flags[i]);
    }
    parts.push_back(std::move(line));
  }
  parts.push_back("Riassunto azienda: " +
                  (research.company_summary.empty() ? std::string(DASH) : research.company_summary));
  if (!research.signals.empty())
    parts.push_back(list_lines("Segnali rilevanti:\n", research.signals, research.signals.size()));
  if (!research.facts.empty()) {
    // No line feed here, because each fact starts with its own. One fact reads "- work_city:
    // Torino (confidenza 0.7, fonte linkedin)".
    std::string section = "Fatti inferiti:";
    for (const auto& fact : research.facts) {
      section += "\n- " + fact_field(fact, "field") + ": " + fact_field(fact, "value") + " (confidenza " +
                 fact_field(fact, "confidence") + ", fonte " + fact_field(fact, "source") + ")";
    }
    parts.push_back(std::move(section));
  }
  if (!research.sources.empty())
    parts.push_back(list_lines("Fonti:\n", research.sources, CHAT_CONTEXT_MAX_SOURCES));
  // A single candidate leaves nothing to tell apart, so the line starts at two. The index is
  // printed as stored, and 0 is a real choice, distinct from "None".
  if (research.candidate_count >= 2)
    parts.push_back("Disambiguazione omonimi: " + std::to_string(research.candidate_count) +
                    " profili candidati (selezionato indice " +
                    (research.selected_candidate ? std::to_string(*research.selected_candidate) : std::string("None")) +
                    ").");
  std::string block;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) block += '\n';
    block += parts[i];
  }
  return block;
}

json::object parse_chat_json(std::string_view raw) {
  const std::size_t open = raw.find('{');
  const std::size_t close = raw.rfind('}');
  // Without the order check the unsigned length below would wrap: in "} prima {" the closing brace
  // is at 0 and the opening one at 8.
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return {};
  // With an error code the parser reports bad input here instead of throwing.
  boost::system::error_code ec;
  json::value parsed = json::parse(raw.substr(open, close - open + 1), ec);
  // Two objects in one reply end here: the span covers both, and the text after the first makes
  // the parse fail.
  if (ec || !parsed.is_object()) return {};
  return std::move(parsed.as_object());
}

// Containers are judged by size alone, so [0] is set; the text "false" is set too, being
// non-empty.
bool counts_as_set(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null:
      return false;
    case json::kind::bool_:
      return v.get_bool();
    case json::kind::int64:
      return v.get_int64() != 0;
    case json::kind::uint64:
      return v.get_uint64() != 0;
    case json::kind::double_:
      return v.get_double() != 0.0;
    case json::kind::string:
      return !v.get_string().empty();
    case json::kind::array:
      return !v.get_array().empty();
    case json::kind::object:
      return !v.get_object().empty();
  }
  return false;
}

json::object chat_answer(std::string_view reply) {
  const json::object parsed = parse_chat_json(reply);
  std::string answer;
  // The trimmed text is copied into a std::string in the same expression, before the temporary
  // from as_text is gone.
  if (const json::value* v = set_value(parsed, "reply")) answer = std::string(text::strip(as_text(*v)));
  // Also reached when "reply" is present but blank: the user then sees the raw reply, braces
  // included.
  if (answer.empty()) answer = std::string(text::strip(reply));
  if (answer.empty()) answer = DASH;
  std::string feedback;
  if (const json::value* v = set_value(parsed, "istruzione")) feedback = std::string(text::strip(as_text(*v)));
  // Needs the feedback already trimmed: an instruction of " " is empty by now and cannot ask for a
  // new text.
  const bool regenerate = set_value(parsed, "correzione") != nullptr && !feedback.empty();
  // The feedback is returned even when `regenerate` is false.
  return json::object{{"answer", std::move(answer)}, {"regenerate", regenerate}, {"feedback", std::move(feedback)}};
}

}  // namespace vokmar::core::research
