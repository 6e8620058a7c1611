/*
 * Writes a JSON value the way Python's str() would. py_str handles scalars itself and hands arrays
 * and objects to append_repr, which recurses through their items into one shared output string.
 */
#include "vokmar/core/text/py_str.h"

#include "vokmar/core/text/text.h"

namespace vokmar::core::text {
namespace {

// Inside a container Python uses repr, so a string gets quotes here while py_str returns a
// top-level string bare.
void append_repr(std::string& out, const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::string: text::append_py_repr(out, value.get_string()); return;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value.get_array()) {
        if (!first) out += ", ";
        first = false;
        append_repr(out, item);
      }
      out += ']';
      return;
    }
    case boost::json::kind::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.get_object()) {
        if (!first) out += ", ";
        first = false;
        text::append_py_repr(out, key);
        out += ": ";
        append_repr(out, item);
      }
      out += '}';
      return;
    }
    // Numbers, booleans and null look the same in str and repr. py_str calls back here only for
    // containers, so the two cannot loop.
    default: out += py_str(value);
  }
}

}  // namespace

std::string py_str(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::string: return std::string(value.get_string());
    case boost::json::kind::int64: return std::to_string(value.get_int64());
    case boost::json::kind::uint64: return std::to_string(value.get_uint64());
    case boost::json::kind::double_: return text::py_float_repr(value.get_double());
    case boost::json::kind::bool_: return value.get_bool() ? "True" : "False";
    case boost::json::kind::null: return "None";
    case boost::json::kind::array:
    case boost::json::kind::object: break;
  }
  std::string out;
  append_repr(out, value);
  return out;
}

}  // namespace vokmar::core::text
