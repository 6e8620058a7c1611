#pragma once
// Typed JSON request bodies: a record described with BOOST_DESCRIBE_STRUCT is read from the body
// and checked at the boundary. Every problem found is collected into one RequestValidationError,
// which the router answers with 422 and the list of problems as `detail`.
//
// Member types understood: std::string, bool, integers, floating point, std::optional<T> (may be
// absent or null), std::vector<T>, std::map<std::string, T>, boost::json::value/object/array and
// nested described records. A member that is not std::optional is required unless the record
// lists it in `static constexpr std::string_view optional_fields[]`; it then keeps its in-class
// default when absent. Unknown members of the body are ignored.

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/describe/members.hpp>
#include <boost/json.hpp>
#include <boost/mp11/algorithm.hpp>

#include "vokmar/core/errors.h"

namespace vokmar::http {

// One problem of a request body: `loc` is the path to the offending value, starting with "body".
struct ValidationIssue {
  std::string type;
  boost::json::array loc;
  std::string msg;
  boost::json::value input;
};

class RequestValidationError : public core::ValueError {
 public:
  explicit RequestValidationError(std::vector<ValidationIssue> issues);
  const char* type_name() const noexcept override { return "RequestValidationError"; }
  const std::vector<ValidationIssue>& issues() const noexcept { return issues_; }
  // The answer's `detail`: [{"type", "loc", "msg", "input"}, ...].
  boost::json::array detail() const;

 private:
  std::vector<ValidationIssue> issues_;
};

// A JSON request body larger than this is refused with 413 before it is parsed, and one nested
// deeper than JSON_BODY_MAX_DEPTH is refused with 422 as malformed.
inline constexpr std::size_t JSON_BODY_LIMIT = 4 * 1024 * 1024;
inline constexpr std::size_t JSON_BODY_MAX_DEPTH = 64;
inline constexpr const char* JSON_BODY_TOO_LARGE_DETAIL = "Corpo JSON troppo grande.";

// The `input` an issue echoes: `v` itself when small, otherwise cut down (texts to their first
// 200 characters, arrays and objects to their first 10 members, nesting to 3 levels), so that an
// answer never repeats an unbounded body.
boost::json::value bounded_input(const boost::json::value& v);

// Throws a RequestValidationError with one issue at body.<field> (for checks a handler makes
// beyond the types, such as a text that must not be empty).
[[noreturn]] void invalid_field(std::string_view field, std::string_view msg,
                                const boost::json::value& input = nullptr);

// Parses the body text as strict JSON (no NaN, no comments). An empty body, a body that is not
// JSON (nesting beyond JSON_BODY_MAX_DEPTH included), a number beyond the range of a double
// (issue "finite_number", echoing the number's text) or a content type that is not JSON is a
// RequestValidationError; a body beyond JSON_BODY_LIMIT is an HttpError 413.
boost::json::value parse_json_body(std::string_view text, std::string_view content_type);

namespace body_detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T>
struct is_string_map<std::map<std::string, T>> : std::true_type {};

template <class T>
constexpr bool is_described = boost::describe::has_describe_members<T>::value;

template <class T>
bool listed_optional(std::string_view name) {
  if constexpr (requires { T::optional_fields; }) {
    for (std::string_view f : T::optional_fields)
      if (f == name) return true;
  }
  return false;
}

struct Reader {
  std::vector<ValidationIssue> issues;
  boost::json::array loc;

  void fail(std::string type, std::string msg, const boost::json::value& input) {
    issues.push_back({std::move(type), loc, std::move(msg), bounded_input(input)});
  }

  template <class T>
  void read(const boost::json::value& v, T& out) {
    if constexpr (is_optional<T>::value) {
      if (v.is_null()) {
        out.reset();
        return;
      }
      typename T::value_type inner{};
      std::size_t before = issues.size();
      read(v, inner);
      if (issues.size() == before) out = std::move(inner);
    } else if constexpr (std::is_same_v<T, boost::json::value>) {
      out = v;
    } else if constexpr (std::is_same_v<T, boost::json::object>) {
      if (v.is_object())
        out = v.as_object();
      else
        fail("dict_type", "Input should be a valid dictionary", v);
    } else if constexpr (std::is_same_v<T, boost::json::array>) {
      if (v.is_array())
        out = v.as_array();
      else
        fail("list_type", "Input should be a valid list", v);
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (v.is_string())
        out = std::string(v.as_string());
      else
        fail("string_type", "Input should be a valid string", v);
    } else if constexpr (std::is_same_v<T, bool>) {
      if (v.is_bool())
        out = v.as_bool();
      else
        fail("bool_type", "Input should be a valid boolean", v);
    } else if constexpr (std::is_integral_v<T>) {
      read_integer(v, out);
    } else if constexpr (std::is_floating_point_v<T>) {
      if (v.is_number())
        out = static_cast<T>(v.to_number<double>());
      else
        fail("float_type", "Input should be a valid number", v);
    } else if constexpr (is_vector<T>::value) {
      if (!v.is_array()) {
        fail("list_type", "Input should be a valid list", v);
        return;
      }
      out.clear();
      const auto& arr = v.as_array();
      out.resize(arr.size());
      for (std::size_t i = 0; i < arr.size(); ++i) {
        loc.push_back(static_cast<std::int64_t>(i));
        read(arr[i], out[i]);
        loc.pop_back();
      }
    } else if constexpr (is_string_map<T>::value) {
      if (!v.is_object()) {
        fail("dict_type", "Input should be a valid dictionary", v);
        return;
      }
      out.clear();
      for (const auto& kv : v.as_object()) {
        loc.push_back(boost::json::string(kv.key()));
        read(kv.value(), out[std::string(kv.key())]);
        loc.pop_back();
      }
    } else if constexpr (is_described<T>) {
      read_record(v, out);
    } else {
      static_assert(sizeof(T) == 0, "type not supported in a request body");
    }
  }

  template <class I>
  void read_integer(const boost::json::value& v, I& out) {
    constexpr auto lo = static_cast<long double>(std::numeric_limits<I>::min());
    constexpr auto hi = static_cast<long double>(std::numeric_limits<I>::max());
    long double x = 0;
    if (v.is_int64())
      x = static_cast<long double>(v.as_int64());
    else if (v.is_uint64())
      x = static_cast<long double>(v.as_uint64());
    else if (v.is_double() && std::isfinite(v.as_double()) && std::trunc(v.as_double()) == v.as_double())
      x = v.as_double();
    else {
      fail("int_type", "Input should be a valid integer", v);
      return;
    }
    // An integer literal beyond 64 bits reaches here as a double rounded to +-2^63 or beyond;
    // such a double never stands for its exact value, so it is out of range too.
    if (x < lo || x > hi || (v.is_double() && std::fabs(x) >= 0x1p63L)) {
      fail("int_range", "Input should be an integer in range", v);
      return;
    }
    if (v.is_uint64())
      out = static_cast<I>(v.as_uint64());
    else if (v.is_int64())
      out = static_cast<I>(v.as_int64());
    else
      out = static_cast<I>(x);
  }

  template <class T>
  void read_record(const boost::json::value& v, T& out) {
    if (!v.is_object()) {
      fail("model_type", "Input should be a valid object", v);
      return;
    }
    const auto& obj = v.as_object();
    using Members = boost::describe::describe_members<T, boost::describe::mod_public>;
    boost::mp11::mp_for_each<Members>([&](auto member) {
      using M = std::remove_cvref_t<decltype(out.*member.pointer)>;
      loc.push_back(boost::json::string(member.name));
      if (const auto* field = obj.if_contains(member.name)) {
        read(*field, out.*member.pointer);
      } else if (!is_optional<M>::value && !listed_optional<T>(member.name)) {
        fail("missing", "Field required", v);
      }
      loc.pop_back();
    });
  }
};

// JSON schema of a member type, for the API description.
template <class T>
boost::json::value schema_of() {
  if constexpr (is_optional<T>::value) {
    return schema_of<typename T::value_type>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return boost::json::object{{"type", "string"}};
  } else if constexpr (std::is_same_v<T, bool>) {
    return boost::json::object{{"type", "boolean"}};
  } else if constexpr (std::is_integral_v<T>) {
    return boost::json::object{{"type", "integer"}};
  } else if constexpr (std::is_floating_point_v<T>) {
    return boost::json::object{{"type", "number"}};
  } else if constexpr (is_vector<T>::value) {
    return boost::json::object{{"type", "array"}, {"items", schema_of<typename T::value_type>()}};
  } else if constexpr (is_string_map<T>::value) {
    return boost::json::object{{"type", "object"},
                               {"additionalProperties", schema_of<typename T::mapped_type>()}};
  } else if constexpr (std::is_same_v<T, boost::json::object>) {
    return boost::json::object{{"type", "object"}};
  } else if constexpr (std::is_same_v<T, boost::json::array>) {
    return boost::json::object{{"type", "array"}};
  } else if constexpr (is_described<T>) {
    boost::json::object props;
    boost::json::array required;
    using Members = boost::describe::describe_members<T, boost::describe::mod_public>;
    boost::mp11::mp_for_each<Members>([&](auto member) {
      using M = std::remove_cvref_t<decltype(std::declval<T&>().*member.pointer)>;
      props[member.name] = schema_of<M>();
      if (!is_optional<M>::value && !listed_optional<T>(member.name)) required.emplace_back(member.name);
    });
    boost::json::object s{{"type", "object"}, {"properties", std::move(props)}};
    if (!required.empty()) s["required"] = std::move(required);
    return s;
  } else {
    return boost::json::object{};
  }
}

}  // namespace body_detail

// Reads a described record (or any supported type) from a JSON value; problems are reported at
// body.<member path>. Throws RequestValidationError.
template <class T>
T from_json(const boost::json::value& v) {
  body_detail::Reader reader;
  reader.loc.emplace_back("body");
  T out{};
  reader.read(v, out);
  if (!reader.issues.empty()) throw RequestValidationError(std::move(reader.issues));
  return out;
}

// Parses and validates a request body in one step.
template <class T>
T parse_body(std::string_view text, std::string_view content_type) {
  return from_json<T>(parse_json_body(text, content_type));
}

}  // namespace vokmar::http
