/*
 * Turns loosely shaped JSON from the model into scores, flags, facts and candidates of a fixed
 * shape. Each list reader returns an empty list for anything that is not an array, then checks
 * elements one by one and skips the bad ones, so one wrong element does not cost the others. Facts
 * and candidates read their members through field_or_null, which lets a missing key and a wrong
 * type take the same path. Types are tested before every get_ call, since those accessors do no
 * check of their own.
 */
#include "vokmar/core/research/coercion.h"

#include <algorithm>
#include <cmath>

#include "vokmar/core/research/record.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::research {
namespace {

// Lengths are passed to text::head and count code points, not bytes: 80 letters "è" take 160
// bytes.
constexpr std::size_t kMaxLabel = 80;
constexpr std::size_t kMaxDetail = 500;
constexpr std::size_t kMaxFactValue = 80;
constexpr std::size_t kMaxCandidates = 5;

// The explicit template argument makes 0 and 100 the same type as `v`; std::clamp could not deduce
// one type otherwise.
std::int64_t clamp_score(std::int64_t v) { return std::clamp<std::int64_t>(v, 0, 100); }

// A confidence as Python's float() reads it, or nothing. Not-a-number (only a text such as
// "nan" can carry it: JSON has no such number) is no confidence, so the fact is dropped.
std::optional<double> to_confidence(const boost::json::value& v) {
  std::optional<double> out;
  if (v.is_bool()) {
    out = v.get_bool() ? 1.0 : 0.0;
  } else if (v.is_int64()) {
    out = static_cast<double>(v.get_int64());
  } else if (v.is_uint64()) {
    out = static_cast<double>(v.get_uint64());
  } else if (v.is_double()) {
    out = v.get_double();
  } else if (v.is_string()) {
    out = text::parse_py_float(v.get_string());
  }
  // This must come before the clamp: every comparison with not-a-number is false, so it would pass
  // through and also upset the choice between two facts. Infinity may go on, and is clamped to 0
  // or 1.
  if (out && std::isnan(*out)) return std::nullopt;
  return out;
}

}  // namespace

// The null is static so that a reference to it stays valid after the call. A found value lives
// only as long as `obj`, so do not pass a temporary object and keep the result.
const boost::json::value& field_or_null(const boost::json::object& obj, std::string_view key) {
  static const boost::json::value null_value;
  const auto it = obj.find(key);
  return it == obj.end() ? null_value : it->value();
}

std::optional<std::int64_t> coerce_score(const boost::json::value& raw) {
  if (raw.is_bool()) return raw.get_bool() ? 1 : 0;
  if (raw.is_int64()) return clamp_score(raw.get_int64());
  if (raw.is_uint64()) return 100;  // beyond the signed range: far above 100
  if (raw.is_double()) {
    const double d = raw.get_double();
    if (!std::isfinite(d)) return std::nullopt;
    const double t = std::trunc(d);
    // The range is tested before the cast, because casting a double such as 1e300 to an integer is
    // undefined. 72.9 was cut to 72 above; -3.5 became -3 and gives 0.
    return t < 0 ? 0 : t > 100 ? 100 : static_cast<std::int64_t>(t);
  }
  if (raw.is_string()) {
    // Text follows integer rules, so "64.5" gives no score while the number 64.5 gives 64.
    const auto n = text::parse_py_int(raw.get_string());
    if (!n) return std::nullopt;
    return clamp_score(*n);
  }
  return std::nullopt;
}

std::vector<std::string> coerce_flags(const boost::json::value& raw) {
  std::vector<std::string> flags;
  if (!raw.is_array()) return flags;
  for (const auto& item : raw.get_array()) {
    // The name must match as it stands: nothing is trimmed or lowercased first.
    if (item.is_string() && is_reliability_flag(item.get_string())) flags.emplace_back(item.get_string());
  }
  return flags;
}

boost::json::array coerce_inferred_facts(const boost::json::value& raw) {
  boost::json::array facts;
  if (!raw.is_array()) return facts;
  for (const auto& item : raw.get_array()) {
    if (!item.is_object()) continue;
    const auto& obj = item.get_object();
    const auto& field = field_or_null(obj, "field");
    const auto& value = field_or_null(obj, "value");
    if (!field.is_string() || !is_inferred_fact_field(field.get_string())) continue;
    if (!value.is_string()) continue;
    const std::string_view trimmed = text::strip(value.get_string());
    if (trimmed.empty()) continue;
    const auto confidence = to_confidence(field_or_null(obj, "confidence"));
    if (!confidence) continue;
    // Clamped before the comparison below, so 1.7 and 1.0 are a tie and the earlier fact stays.
    const double clamped = std::clamp(*confidence, 0.0, 1.0);
    const auto& source = field_or_null(obj, "source");
    // An unknown or missing source does not drop the fact; it is marked "inferred".
    const std::string_view source_name = source.is_string() && is_inferred_fact_source(source.get_string())
                                             ? std::string_view(source.get_string())
                                             : std::string_view("inferred");

    auto existing = std::find_if(facts.begin(), facts.end(), [&](const boost::json::value& f) {
      return f.get_object().at("field").get_string() == field.get_string();
    });
    // Equal confidence keeps the earlier fact. With 0.4 stored and 0.7 arriving the test fails and
    // the new fact takes over. get_double fits because the confidence is stored below as a double,
    // even when the model sent 1.
    if (existing != facts.end() && existing->get_object().at("confidence").get_double() >= clamped) continue;
    boost::json::object fact;
    // Boost.JSON keeps insertion order, so these four lines set the member order of the result.
    fact["field"] = field.get_string();
    fact["value"] = text::head(trimmed, kMaxFactValue);
    fact["confidence"] = clamped;
    fact["source"] = source_name;
    if (existing != facts.end()) {
      *existing = std::move(fact);  // keeps the position of the field's first appearance
    } else {
      facts.emplace_back(std::move(fact));
    }
  }
  return facts;
}

boost::json::array coerce_candidates(const boost::json::value& raw) {
  boost::json::array candidates;
  if (!raw.is_array()) return candidates;
  for (const auto& item : raw.get_array()) {
    // Counts accepted candidates, so skipped elements use up no place.
    if (candidates.size() >= kMaxCandidates) break;
    if (!item.is_object()) continue;
    const auto& obj = item.get_object();
    const auto& label = field_or_null(obj, "label");
    if (!label.is_string()) continue;
    const std::string_view trimmed = text::strip(label.get_string());
    if (trimmed.empty()) continue;
    const auto& detail = field_or_null(obj, "detail");
    const auto& url = field_or_null(obj, "linkedin_url");
    boost::json::object candidate;
    // Trimmed first, then cut, so leading blanks do not eat into the limit.
    candidate["label"] = text::head(trimmed, kMaxLabel);
    candidate["detail"] =
        detail.is_string() ? text::head(text::strip(detail.get_string()), kMaxDetail) : std::string_view();
    // Left at full length, since a shortened link would no longer lead to the same page. As with
    // the detail, a wrong type becomes an empty text and the candidate stays.
    candidate["linkedin_url"] = url.is_string() ? text::strip(url.get_string()) : std::string_view();
    candidates.emplace_back(std::move(candidate));
  }
  return candidates;
}

}  // namespace vokmar::core::research
