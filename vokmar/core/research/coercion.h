#pragma once
// Readers of the research model's answer (the arguments of its `save_research` call). Models
// often ignore the schema: every reader accepts any JSON value (pass a null value for a missing
// key), never fails on a wrong type and drops or defaults what it cannot use.

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vokmar::core::research {

// The reliability score as a whole number 0-100, or nothing. Numbers are truncated toward zero
// then clamped; true and false are 1 and 0; a text counts when Python's int() reads it (sign,
// blanks around, digits of any script); anything else, and a number that is not finite, is none.
std::optional<std::int64_t> coerce_score(const boost::json::value& raw);

// The canonical flag names of the list, in order, repeats kept; everything else is dropped.
std::vector<std::string> coerce_flags(const boost::json::value& raw);

// At most one fact per canonical field, in the order each field first appeared, the most
// confident one kept (the earlier on a tie): {"field", "value" (trimmed, at most 80 code points),
// "confidence" (0.0-1.0), "source"}.
boost::json::array coerce_inferred_facts(const boost::json::value& raw);

// At most 5 candidates, in the model's order: {"label" (trimmed, at most 80 code points, never
// empty), "detail" (trimmed, at most 500), "linkedin_url" (trimmed, not cut)}.
boost::json::array coerce_candidates(const boost::json::value& raw);

// The value under `key`, or a null value when the key is missing.
const boost::json::value& field_or_null(const boost::json::object& obj, std::string_view key);

}  // namespace vokmar::core::research
