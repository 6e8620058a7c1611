#pragma once
// The research chat's picture of one contact and its research, written into the model's system
// prompt, and the reading of the model's reply. Pure text work: no database, no model.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace vokmar::core::research {

// The contact's fields the block shows.
struct ChatContact {
  std::string full_name;
  std::string company_name;
  std::string category;
  std::string email;
};

// The research fields the block shows, the lists already decoded (a list that is not stored as a
// JSON array comes here empty).
struct ChatResearch {
  std::optional<std::string> inferred_role;
  std::optional<std::string> company_website;
  std::optional<std::string> linkedin_url;
  std::optional<std::int64_t> reliability_score;
  std::string company_summary;
  std::optional<std::int64_t> selected_candidate;
  boost::json::array flags;
  boost::json::array signals;
  std::vector<boost::json::object> facts;
  boost::json::array sources;
  std::size_t candidate_count = 0;
};

// Sources beyond this many are left out of the block.
inline constexpr std::size_t CHAT_CONTEXT_MAX_SOURCES = 10;

// A JSON value as the block writes it: a text as it is, null as "None", true and false as
// "True" and "False", an integer in decimal digits, a fraction in the shortest form that reads
// back ("0.8", "1.0"), an array or object as its JSON text.
std::string chat_value_text(const boost::json::value& value);

// The block: its parts joined by line feeds, no line feed after the last one.
std::string research_context_block(const ChatContact& contact, const ChatResearch& research);

// The JSON object of the model's reply: the text from the first "{" to the last "}" read once as
// strict JSON; an empty object when there is no such span or it is not one JSON object.
boost::json::object parse_chat_json(std::string_view raw);

// A JSON value counts as set as a Python value is true: not null, false, 0, "", [] or {}.
bool counts_as_set(const boost::json::value& value);

// {answer, regenerate, feedback} of the model's reply text: `answer` is "reply" when set (a value
// that is not text as its JSON text), trimmed, else the whole reply trimmed, else "—"; `feedback`
// is "istruzione" the same way, or empty; `regenerate` needs "correzione" set and a feedback.
boost::json::object chat_answer(std::string_view reply);

}  // namespace vokmar::core::research
