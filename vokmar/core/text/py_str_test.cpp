/*
 * Parses JSON texts and compares py_str with the text Python's str() gives for the same value.
 */
#include "vokmar/core/text/py_str.h"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

namespace vokmar::core::text {
namespace {

// The rows pair a bare top-level string with quoted nested ones, and include the largest unsigned
// 64-bit integer, negative zero and floats that need an exponent. A string holding only a single
// quote switches to double quotes, as in Python's repr.
TEST(PyStrTest, PythonFormsOfJsonValues) {
  // Expected: str(json.loads(text)) in Python.
  const std::pair<const char*, const char*> cases[] = {
      {R"("1.4.0")", "1.4.0"},
      {R"("it's")", "it's"},
      {"2", "2"},
      {"-7", "-7"},
      {"18446744073709551615", "18446744073709551615"},
      {"1.5", "1.5"},
      {"0.0", "0.0"},
      {"2.0", "2.0"},
      {"-0.0", "-0.0"},
      {"0.00001", "1e-05"},
      {"1e22", "1e+22"},
      {"1e16", "1e+16"},
      {"123456789.125", "123456789.125"},
      {"true", "True"},
      {"false", "False"},
      {"null", "None"},
      {"[]", "[]"},
      {R"([1, "a", null, 0.5, [true]])", "[1, 'a', None, 0.5, [True]]"},
      {R"(["it's", "x\"y"])", R"(["it's", 'x"y'])"},
      {R"({"k": 1.0, "v": {"w": "z"}})", "{'k': 1.0, 'v': {'w': 'z'}}"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(py_str(boost::json::parse(text)), expected);
  }
}

}  // namespace
}  // namespace vokmar::core::text
