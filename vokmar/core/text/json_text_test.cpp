/*
 * Checks the JSON writer against a fixture of Python results and then against cases written by
 * hand. Each fixture line holds a tagged description of a value and the text wanted for every
 * option combination; load_fixture reads the lines once, their names become the test parameters,
 * and each parameterized test finds its case again by name. build turns the description into a
 * boost value, which is dumped under each combination and through the named forms. The later tests
 * cover error messages, the nesting limit, a large output and the string scanner without using the
 * fixture.
 */
#include "vokmar/core/text/json_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "vokmar/core/errors.h"

namespace vokmar::core::text::json {
namespace {

namespace bj = boost::json;

// The writer configurations the fixture holds, by the key the generator gives them.
struct Combination {
  // Must equal the fixture's key letter for letter, since expected_text looks it up with at(),
  // which throws for an unknown key.
  const char* key;
  Options options;
};

// The options are given by position: ensure_ascii, separators, allow_nan, escape_html. For example
// "ascii=0 compact=1 nan=0 html=1" is {false, compact, false, true}. Reordering the members of
// Options would change what these rows mean without changing their keys.
const std::vector<Combination>& combinations() {
  static const std::vector<Combination> all = {
      {"ascii=1 compact=0 nan=1 html=0", {true, Separators::spaced, true, false}},
      {"ascii=1 compact=0 nan=0 html=0", {true, Separators::spaced, false, false}},
      {"ascii=1 compact=1 nan=1 html=0", {true, Separators::compact, true, false}},
      {"ascii=1 compact=1 nan=0 html=0", {true, Separators::compact, false, false}},
      {"ascii=1 compact=1 nan=0 html=1", {true, Separators::compact, false, true}},
      {"ascii=0 compact=0 nan=1 html=0", {false, Separators::spaced, true, false}},
      {"ascii=0 compact=0 nan=0 html=0", {false, Separators::spaced, false, false}},
      {"ascii=0 compact=1 nan=1 html=0", {false, Separators::compact, true, false}},
      {"ascii=0 compact=1 nan=0 html=0", {false, Separators::compact, false, false}},
      {"ascii=0 compact=1 nan=0 html=1", {false, Separators::compact, false, true}},
  };
  return all;
}

// The convenience forms and the configuration each one must equal.
struct NamedForm {
  const char* name;
  // Picks the fixture text this form is compared with, so the form is checked against Python's
  // output and not against dumps.
  const char* key;
  std::function<std::string(const bj::value&)> dump;
};

const std::vector<NamedForm>& named_forms() {
  static const std::vector<NamedForm> all = {
      {"dumps_python_default", "ascii=1 compact=0 nan=1 html=0", dumps_python_default},
      {"dumps_compact_utf8", "ascii=0 compact=1 nan=0 html=0", dumps_compact_utf8},
      {"dumps_spaced_utf8", "ascii=0 compact=0 nan=0 html=0", dumps_spaced_utf8},
  };
  return all;
}

struct FixtureCase {
  // Also used as the gtest parameter name, so it must be unique and consist of letters, digits and
  // underscores.
  std::string name;
  bj::value tagged;     // the value as the generator describes it
  bj::object expected;  // combination key -> text, or null when json.dumps refuses
};

// Strings travel as hex because a JSON fixture could not hold bytes that are not valid UTF-8. For
// example "c3a8" gives the two bytes 0xC3 0xA8.
std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    unsigned byte = 0;
    std::from_chars(hex.data() + i, hex.data() + i + 2, byte, 16);
    out += static_cast<char>(byte);
  }
  return out;
}

// Integers are stored as decimal strings so that the tag alone decides the kind: parsed as a bare
// number, a small unsigned value would come back as int64 and the uint64 path would go untested.
template <typename Int>
Int digits(const bj::value& v) {
  const bj::string& s = v.as_string();
  Int n{};
  auto res = std::from_chars(s.data(), s.data() + s.size(), n);
  // The error code catches an empty, malformed or overflowing number, the end pointer catches
  // trailing characters such as "12x".
  if (res.ec != std::errc{} || res.ptr != s.data() + s.size())
    throw std::runtime_error("bad digits " + std::string(s));
  return n;
}

// Builds the boost value the tagged description stands for, with the exact Boost kind.
bj::value build(const bj::value& tagged) {
  const bj::object& t = tagged.as_object();
  const bj::string& tag = t.at("t").as_string();
  if (tag == "null") return nullptr;
  if (tag == "bool") return t.at("v").as_bool();
  if (tag == "i64") return digits<std::int64_t>(t.at("v"));
  if (tag == "u64") return digits<std::uint64_t>(t.at("v"));
  // A double is given by its 64-bit pattern in hex, which keeps NaN, the infinities and -0.0
  // exact. For example 3ff8000000000000 is 1.5.
  if (tag == "f64") {
    std::uint64_t bits = 0;
    const bj::string& hex = t.at("bits").as_string();
    std::from_chars(hex.data(), hex.data() + hex.size(), bits, 16);
    return std::bit_cast<double>(bits);
  }
  if (tag == "str") return bj::string(unhex(t.at("hex").as_string()));
  if (tag == "arr") {
    bj::array a;
    for (const auto& item : t.at("items").as_array()) a.push_back(build(item));
    return a;
  }
  if (tag == "obj") {
    bj::object o;
    // Members come as [hex key, value] pairs in a list, so their order is explicit. A repeated key
    // replaces the value but keeps the first position, as in a Python dict.
    for (const auto& m : t.at("members").as_array()) {
      const bj::array& pair = m.as_array();
      o[unhex(pair.at(0).as_string())] = build(pair.at(1));
    }
    return o;
  }
  throw std::runtime_error("unknown tag " + std::string(tag));
}

std::vector<FixtureCase> load_fixture() {
  std::vector<FixtureCase> cases;
  // A file that cannot be opened yields no lines and so an empty list; the size check in the first
  // test reports that.
  std::ifstream in(std::string(VOKMAR_TEST_DATA_DIR) + "/json/expected.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    bj::object row = bj::parse(line).as_object();
    cases.push_back(
        {std::string(row.at("name").as_string()), row.at("value"), row.at("expected").as_object()});
  }
  return cases;
}

// Loaded on first use and unchanged afterwards, so references into the vector stay valid for the
// whole run.
const std::vector<FixtureCase>& fixture() {
  static const std::vector<FixtureCase> cases = load_fixture();
  return cases;
}

std::vector<std::string> case_names() {
  std::vector<std::string> names;
  for (const auto& c : fixture()) names.push_back(c.name);
  return names;
}

const FixtureCase& find_case(const std::string& name) {
  for (const auto& c : fixture())
    if (c.name == name) return c;
  throw std::runtime_error("no fixture case " + name);
}

// An empty result means json.dumps refuses the value under this combination, and the caller then
// expects ValueError.
std::optional<std::string> expected_text(const FixtureCase& c, const char* key) {
  const bj::value& e = c.expected.at(key);
  if (e.is_null()) return std::nullopt;
  return std::string(e.as_string());
}

TEST(JsonTextFixture, EveryCaseCoversEveryCombination) {
  // Without this the loops below would pass over an empty fixture without checking anything.
  ASSERT_GE(fixture().size(), 50u) << "fixture missing or truncated";
  for (const auto& c : fixture()) {
    // Equal size together with the presence of each key below means the two key sets are the same.
    EXPECT_EQ(c.expected.size(), combinations().size()) << c.name;
    for (const auto& combo : combinations())
      EXPECT_TRUE(c.expected.contains(combo.key)) << c.name << " " << combo.key;
  }
}

class JsonTextAgainstPython : public ::testing::TestWithParam<std::string> {};

TEST_P(JsonTextAgainstPython, WritesWhatJsonDumpsWrites) {
  const FixtureCase& c = find_case(GetParam());
  const bj::value value = build(c.tagged);
  for (const auto& combo : combinations()) {
    SCOPED_TRACE(combo.key);
    const std::optional<std::string> want = expected_text(c, combo.key);
    if (!want) {
      EXPECT_THROW(dumps(value, combo.options), ValueError);
      continue;
    }
    EXPECT_EQ(dumps(value, combo.options), *want);
    // Appending keeps what the buffer already holds.
    std::string out = "data: ";
    append(out, value, combo.options);
    EXPECT_EQ(out, "data: " + *want);
  }
  for (const auto& form : named_forms()) {
    SCOPED_TRACE(form.name);
    const std::optional<std::string> want = expected_text(c, form.key);
    if (want) {
      EXPECT_EQ(form.dump(value), *want);
    } else {
      EXPECT_THROW(form.dump(value), ValueError);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonTextAgainstPython, ::testing::ValuesIn(case_names()),
                         [](const auto& info) { return info.param; });

TEST(JsonText, RefusedFloatNamesTheValue) {
  const Options strict{.allow_nan = false};
  struct Row {
    double value;
    const char* text;
  };
  // The message names the value as Python's repr does (nan, inf, -inf), not with the tokens NaN
  // and Infinity that are written when allowed.
  const Row rows[] = {{std::numeric_limits<double>::quiet_NaN(), "nan"},
                      {std::numeric_limits<double>::infinity(), "inf"},
                      {-std::numeric_limits<double>::infinity(), "-inf"}};
  for (const auto& row : rows) {
    try {
      (void)dumps(bj::array{1, row.value}, strict);
      // Reached only when dumps did not throw; it records the failure and lets the remaining rows
      // run.
      ADD_FAILURE() << row.text << " was written";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("Out of range float values are not JSON compliant: ") + row.text);
    }
  }
}

// Counts the innermost empty array as a level, hence the loop from 1: three levels give [[[]]].
// Each step moves the value built so far into a new outer array instead of copying it.
bj::value nested_arrays(int levels) {
  bj::value v = bj::array{};
  for (int i = 1; i < levels; ++i) {
    bj::array outer;
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

TEST(JsonText, NestingUpToTheLimitIsWrittenDeeperIsRefused) {
  const std::string text = dumps(nested_arrays(kMaxDepth));
  EXPECT_EQ(text, std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']'));
  EXPECT_THROW(dumps(nested_arrays(kMaxDepth + 1)), ValueError);
  // Objects count towards the same limit: one object around kMaxDepth arrays is kMaxDepth + 1
  // levels deep.
  bj::object deep_member;
  deep_member["k"] = nested_arrays(kMaxDepth);
  EXPECT_THROW(dumps(deep_member), ValueError);
}

// A few large first items must not make the writer reserve room for every later item as if it
// were as large.
TEST(JsonText, LargeFirstItemFollowedByManySmallOnes) {
  const std::size_t big = std::size_t{16} << 20;
  const std::size_t small_items = 1'000'000;
  bj::array a;
  a.reserve(small_items + 1);
  a.emplace_back(bj::string(big, 'x'));
  for (std::size_t i = 0; i < small_items; ++i) a.emplace_back(nullptr);
  const std::string text = dumps_compact_utf8(a);
  // The opening bracket, the text with its two quotes, five bytes for each ",null", and the
  // closing bracket: 1 + 16777218 + 5000000 + 1 = 21777220.
  EXPECT_EQ(text.size(), 1 + (big + 2) + small_items * 5 + 1);
  EXPECT_EQ(text.substr(text.size() - 10), "null,null]");
}

// A string written on its own after existing text is what the value writer writes for it.
TEST(JsonText, AppendedStringMatchesTheValueWriter) {
  // One text for each way a byte can be treated: named and numeric control escapes, DEL, two-byte
  // and four-byte UTF-8, a lead byte without its continuation, a byte that is never valid, and the
  // HTML characters.
  const std::vector<std::string> texts = {"",
                                          "plain",
                                          "quote \" back \\ slash",
                                          "\n\r\t\b\f\x01\x1f\x7f",
                                          "caff\xC3\xA8 \xF0\x9F\x98\x80",
                                          "bad \xC3 \xFF end",
                                          "<a&b>"};
  for (bool ascii : {false, true})
    for (bool html : {false, true})
      for (const auto& t : texts) {
        const Options o{.ensure_ascii = ascii, .escape_html = html};
        // The text already there must survive unchanged, with the quoted string directly after it.
        std::string out = "[1,";
        append_string(out, t, o);
        EXPECT_EQ(out, "[1," + dumps(bj::string(t), o)) << t << " ascii=" << ascii << " html=" << html;
      }
}

// A byte that needs an escape is found wherever it sits in a long run of plain text, also
// inside the stretches that are scanned several bytes at a time.
TEST(JsonText, EscapeFoundAtEveryPositionOfALongText) {
  struct Special {
    std::string raw;
    std::string written;  // compact UTF-8 form
  };
  // DEL, valid UTF-8 and '<' must come through unchanged with these options, so stopping at them
  // must not alter them; the lone 0xFF becomes the three bytes of U+FFFD.
  const std::vector<Special> specials = {{"\"", "\\\""},           {"\\", "\\\\"},   {"\n", "\\n"},
                                         {"\x01", "\\u0001"},      {"\x7f", "\x7f"}, {"\xC3\xA8", "\xC3\xA8"},
                                         {"\xFF", "\xEF\xBF\xBD"}, {"<", "<"}};
  const Options http{.ensure_ascii = false, .separators = Separators::compact, .allow_nan = false};
  for (const auto& sp : specials)
    for (std::size_t at = 0; at <= 24; ++at) {
      // The plain bytes always total 24, so the special one visits every offset of an 8-byte or
      // 16-byte block, from directly after the opening quote (at = 0) to directly before the
      // closing one (at = 24).
      const std::string before(at, 'a');
      const std::string after(24 - at, 'b');
      std::string out;
      append_string(out, before + sp.raw + after, http);
      EXPECT_EQ(out, "\"" + before + sp.written + after + "\"") << "at " << at;
    }
}

}  // namespace
}  // namespace vokmar::core::text::json
