// Every pattern of the draft rules and lints must find exactly the matches that Python's re finds
// for the same pattern text, on a shared table of inputs (tests/data/draft_lints, written by
// make_pattern_matches.py with python3).
#include "vokmar/core/drafts/patterns.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "vokmar/core/text/text.h"

namespace vokmar::core::drafts::validation {
namespace {

namespace json = boost::json;

const std::map<std::string, std::function<const text::regex::Regex&()>>& patterns_by_name() {
  static const std::map<std::string, std::function<const text::regex::Regex&()>> m = {
      {"FORBIDDEN_RE", forbidden_re},
      {"EM_DASH_RE", em_dash_re},
      {"BULLET_RE", bullet_re},
      {"SENTENCE_START_RE", sentence_start_re},
      {"UNICODE_SPACE_RE", unicode_space_re},
      {"STRUCTURED_SPAN_RE", structured_span_re},
      {"OPENING_RE", opening_re},
      {"SIGNOFF_RE", signoff_re},
      {"WAITING_FIRST_PERSON_RE", waiting_first_person_re},
      {"WAITING_AMBIGUOUS_RE", waiting_ambiguous_re},
      {"INVITE_RE", invite_re},
      {"THANKS_RE", thanks_re},
      {"CONJUNCTION_RE", conjunction_re},
      {"UPPER_WORD_RE", upper_word_re},
      {"WORD_CHAR_RE", word_char_re},
      {"INFORMAL_PRONOUN_RE", informal_pronoun_re},
      {"INFORMAL_VERB_RE", informal_verb_re},
      {"INFORMAL_CLITIC_RE", informal_clitic_re},
      {"FORMAL_LEI_RE", formal_lei_re},
      {"FORMAL_PRONOUN_RE", formal_pronoun_re},
      {"FORMAL_CLITIC_RE", formal_clitic_re},
  };
  return m;
}

json::value load_fixture() {
  std::ifstream in(std::filesystem::path(VOKMAR_TEST_DATA_DIR) / "draft_lints" / "pattern_matches.json",
                   std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return json::parse(ss.str());
}

// Code-point index of every byte offset of `s` (offsets inside a sequence map to its start).
std::vector<std::int64_t> char_index(std::string_view s) {
  std::vector<std::int64_t> index(s.size() + 1, 0);
  std::int64_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    text::Decoded d = text::decode_at(s, i);
    for (std::size_t k = 0; k < d.length; ++k) index[i + k] = n;
    n += 1;
    i += d.length;
  }
  index[s.size()] = n;
  return index;
}

// Each match as Python's finditer reports it: start, end, then start and end of every group
// (-1 for an unset group), in code points.
std::vector<std::vector<std::int64_t>> matches_in(const text::regex::Regex& re, std::string_view subject) {
  auto index = char_index(subject);
  std::vector<std::vector<std::int64_t>> out;
  re.for_each(subject, [&](const text::regex::Match& m) {
    std::vector<std::int64_t> flat;
    for (std::size_t g = 0; g <= m.group_count(); ++g) {
      if (g > 0 && !m.matched(g)) {
        flat.insert(flat.end(), {-1, -1});
        continue;
      }
      flat.push_back(index[m.start(g)]);
      flat.push_back(index[m.end(g)]);
    }
    out.push_back(std::move(flat));
    return true;
  });
  return out;
}

std::vector<std::vector<std::int64_t>> as_spans(const json::array& a) {
  std::vector<std::vector<std::int64_t>> out;
  for (const auto& m : a) {
    std::vector<std::int64_t> flat;
    for (const auto& v : m.as_array()) flat.push_back(v.as_int64());
    out.push_back(std::move(flat));
  }
  return out;
}

std::uint64_t digest(const std::vector<std::vector<std::int64_t>>& all) {
  constexpr unsigned __int128 kMod = (static_cast<unsigned __int128>(1) << 61) - 1;
  unsigned __int128 h = 0;
  for (const auto& flat : all)
    for (std::int64_t v : flat) h = (h * 1000003 + static_cast<unsigned __int128>(v + 1)) % kMod;
  return static_cast<std::uint64_t>(h);
}

TEST(DraftPatterns, MatchLikePythonReOnTheSharedInputs) {
  json::value fixture = load_fixture();
  std::vector<std::string> inputs;
  for (const auto& segments : fixture.at("inputs").as_array()) {
    std::string s;
    for (const auto& seg : segments.as_array()) {
      std::string_view piece = seg.as_array().at(0).as_string();
      for (std::int64_t k = 0; k < seg.as_array().at(1).as_int64(); ++k) s.append(piece);
    }
    inputs.push_back(std::move(s));
  }
  ASSERT_GT(inputs.size(), 100u);

  std::size_t checked = 0;
  for (const auto& entry : fixture.at("patterns").as_array()) {
    std::string name(entry.at("name").as_string());
    SCOPED_TRACE(name);
    auto it = patterns_by_name().find(name);
    ASSERT_NE(it, patterns_by_name().end());
    const text::regex::Regex& re = it->second();
    EXPECT_EQ(re.pattern(), std::string_view(entry.at("pattern").as_string()));
    const auto& per_input = entry.at("matches").as_array();
    ASSERT_EQ(per_input.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      auto got = matches_in(re, inputs[i]);
      const json::value& want = per_input[i];
      if (want.is_array()) {
        EXPECT_EQ(got, as_spans(want.as_array())) << "input " << i << ": " << text::py_repr(inputs[i]);
      } else {
        // A long input: the count, the first matches and a digest of all of them.
        const auto& head = as_spans(want.at("head").as_array());
        EXPECT_EQ(static_cast<std::int64_t>(got.size()), want.at("count").as_int64()) << "input " << i;
        EXPECT_EQ(std::vector(got.begin(),
                              got.begin() + static_cast<std::ptrdiff_t>(std::min(got.size(), head.size()))),
                  head)
            << "input " << i;
        EXPECT_EQ(digest(got), want.at("digest").to_number<std::uint64_t>()) << "input " << i;
      }
      ++checked;
    }
  }
  EXPECT_EQ(checked, patterns_by_name().size() * inputs.size());
}

// The address pattern without its e-mail alternative stands in for the whole one on texts without
// an "@"; the enclitic passes are skipped on texts without "rti" (any case) or "rL".
TEST(DraftPatterns, ShortcutsFindTheSameMatches) {
  json::value fixture = load_fixture();
  std::size_t compared = 0;
  for (const auto& segments : fixture.at("inputs").as_array()) {
    std::string s;
    for (const auto& seg : segments.as_array())
      for (std::int64_t k = 0; k < seg.as_array().at(1).as_int64(); ++k)
        s.append(seg.as_array().at(0).as_string());
    if (s.find('@') == std::string::npos) {
      EXPECT_EQ(matches_in(structured_span_without_email_re(), s), matches_in(structured_span_re(), s))
          << text::py_repr(s);
      ++compared;
    }
    std::string folded = text::lower(s);
    if (folded.find("rti") == std::string::npos) {
      EXPECT_TRUE(matches_in(informal_clitic_re(), s).empty());
    }
    if (s.find("rL") == std::string::npos) {
      EXPECT_TRUE(matches_in(formal_clitic_re(), s).empty());
    }
  }
  EXPECT_GT(compared, 100u);
}

}  // namespace
}  // namespace vokmar::core::drafts::validation
