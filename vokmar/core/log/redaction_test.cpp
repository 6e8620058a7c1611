/*
 * Pins down how mail addresses are replaced by the placeholder [indirizzo], first in plain text
 * and then in structured log events. A table of token cases drives redact_emails; the later tests
 * send whole events through redact_log_event and single values through redact_value. Events and
 * maps are ordered lists of pairs here, so the checks cover position as well as content. The
 * expected results are written out in full, including the numbering of keys that become equal and
 * the depth at which a container turns into text.
 */
#include "vokmar/core/log/redaction.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "vokmar/core/errors.h"

namespace vokmar::core::log::redaction {
namespace {

using log::Bytes;
using log::Event;
using log::ExceptionRef;
using log::List;
using log::Map;
using log::None;
using log::Value;

// One row of the table. The name becomes part of the generated test's name, so it must be unique
// and hold nothing but letters, digits and underscores.
struct TokenCase {
  const char* name;
  std::string in;
  std::string out;
};

class RedactEmailsTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(RedactEmailsTest, TokenRule) {
  const auto& c = GetParam();
  std::string got = redact_emails(c.in);
  EXPECT_EQ(got, c.out);
  // Redacting again changes nothing: the placeholder holds no at-sign.
  EXPECT_EQ(redact_emails(got), got);
}

// Whitespace ends a token, U+00A0 and U+3000 included, but U+200B does not. Wrapping punctuation
// survives: "(u@d)," loses just u@d and gives "([indirizzo]),". A closer is swallowed when its
// opener sits inside what is left: "x(u@d)" becomes one bare placeholder, and "'o'b@d'" keeps its
// first quote but not its last. A token whose single at-sign stands in front is kept, so "@team!"
// passes, while "@@x" and "u@" are replaced.
INSTANTIATE_TEST_SUITE_P(
    Cases, RedactEmailsTest,
    ::testing::Values(
        TokenCase{"plain", "x u@d y", "x [indirizzo] y"},
        TokenCase{"parens_comma", "(u@d),", "([indirizzo]),"},
        TokenCase{"angle_semicolon", "<u@d>;", "<[indirizzo]>;"},
        TokenCase{"apostrophes_stop", "'u@d'.", "'[indirizzo]'."},
        TokenCase{"quotes_stop", "\"u@d\".", "\"[indirizzo]\"."},
        TokenCase{"list_repr", "['u@d', 'v@e']", "['[indirizzo]', '[indirizzo]']"},
        TokenCase{"refused_list", "refused: u@d, v@e", "refused: [indirizzo], [indirizzo]"},
        TokenCase{"closer_opener_in_core", "x(u@d)", "[indirizzo]"},
        TokenCase{"assignment", "to='u@d'", "[indirizzo]"},
        TokenCase{"assignment_double", "to=\"u@d\"", "[indirizzo]"},
        TokenCase{"call_of_list", "f(['u@d'])", "[indirizzo]"},
        TokenCase{"quote_in_core", "'o'b@d'", "'[indirizzo]"},
        TokenCase{"double_quote_in_core", "\"o\"b@d\"", "\"[indirizzo]"},
        TokenCase{"glued_pair", "u@d,v@e", "[indirizzo]"},
        TokenCase{"format_spec", "to %s@d", "to [indirizzo]"},
        TokenCase{"format_spec_named", "to %(user)s@example.it now", "to [indirizzo] now"},
        TokenCase{"handle", "@team!", "@team!"}, TokenCase{"handle_brackets", "(@team)", "(@team)"},
        TokenCase{"annotation", "see @Override here", "see @Override here"},
        TokenCase{"two_at_signs", "@@x", "[indirizzo]"}, TokenCase{"trailing_at", "u@", "[indirizzo]"},
        TokenCase{"lone_at", "@", "@"}, TokenCase{"lone_ats", "@ @ @", "@ @ @"}, TokenCase{"empty", "", ""},
        TokenCase{"no_at", "nothing to see", "nothing to see"},
        TokenCase{"tab_ends", "a\tu@d\tb", "a\t[indirizzo]\tb"},
        TokenCase{"newline_ends", "refused\nu@d\n", "refused\n[indirizzo]\n"},
        TokenCase{"no_break_space_ends",
                  "a\xc2\xa0u@d\xc2\xa0"
                  "b",
                  "a\xc2\xa0[indirizzo]\xc2\xa0"
                  "b"},
        TokenCase{"ideographic_space_ends", "\xe3\x80\x80u@d\xe3\x80\x80",
                  "\xe3\x80\x80[indirizzo]\xe3\x80\x80"},
        TokenCase{"zero_width_space_joins", "u@d\xe2\x80\x8bmore text", "[indirizzo] text"},
        TokenCase{"non_ascii_letters", "caff\xc3\xa8@bar.it ok", "[indirizzo] ok"},
        TokenCase{"invalid_bytes_kept", "\xff u@d \xfe", "\xff [indirizzo] \xfe"},
        TokenCase{"message_id_brackets", "<abc.123@mail.example.com>", "<[indirizzo]>"},
        TokenCase{"angle_and_display_name", "Mario Rossi <mario@rossi.it>", "Mario Rossi <[indirizzo]>"},
        TokenCase{"traceback_last_line",
                  "Traceback:\n  File x\nSMTPRecipientsRefused: {'u@d': (550, b'no mailbox')}",
                  "Traceback:\n  File x\nSMTPRecipientsRefused: {'[indirizzo]': (550, b'no mailbox')}"},
        TokenCase{"brace_colon", "{'u@d':", "{'[indirizzo]':"},
        TokenCase{"peel_never_below_prefix", "(((@)))", "(((@)))"},
        TokenCase{"nested_brackets", "[[[[u@d]]]]", "[[[[[indirizzo]]]]]"},
        TokenCase{"mixed_ats_in_token", "a@b@c", "[indirizzo]"},
        TokenCase{"already_redacted", "[indirizzo] x", "[indirizzo] x"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RedactEmails, OptionalAndOverloads) {
  // An absent text stays absent; it does not turn into an empty string.
  EXPECT_EQ(redact_emails(std::optional<std::string>{}), std::nullopt);
  EXPECT_EQ(redact_emails(std::optional<std::string>{"a u@d"}), "a [indirizzo]");
  EXPECT_EQ(redact_emails("a u@d"), "a [indirizzo]");
  EXPECT_EQ(redact_emails(std::string("a u@d")), "a [indirizzo]");
  // The starting text shows that redact_emails_into appends. When nothing needs redacting it
  // returns false and writes nothing, so the caller has to go on with the original text; otherwise
  // the whole redacted text is appended.
  std::string out = "keep";
  EXPECT_FALSE(redact_emails_into("@team only", out));
  EXPECT_EQ(out, "keep");
  EXPECT_TRUE(redact_emails_into("x u@d", out));
  EXPECT_EQ(out, "keepx [indirizzo]");
}

TEST(RedactEmails, AdversarialInputsStayExact) {
  // Without whitespace the 5000 at-signs are one token, hence one placeholder.
  std::string many_ats(5000, '@');
  EXPECT_EQ(redact_emails(many_ats), "[indirizzo]");
  // Here the same character makes 3000 separate tokens, and a lone at-sign is kept.
  std::string spaced;
  for (int i = 0; i < 3000; ++i) spaced += "@ ";
  EXPECT_EQ(redact_emails(spaced), spaced);
  // 10000 brackets are peeled off on either side and must come back in full number.
  std::string brackets = std::string(10000, '(') + "u@d" + std::string(10000, ')');
  EXPECT_EQ(redact_emails(brackets), std::string(10000, '(') + "[indirizzo]" + std::string(10000, ')'));
  // The leading run of x stops the peeling at the front, so the opening bracket stays in the core
  // and takes the 10000 closing ones with it.
  std::string glued = std::string(10000, 'x') + "(u@d" + std::string(10000, ')');
  EXPECT_EQ(redact_emails(glued), "[indirizzo]");
}

// Wraps a value in one-element lists: levels 2 turns "x" into [["x"]], and 0 returns it as it
// came.
Value nest_lists(Value inner, int levels) {
  for (int i = 0; i < levels; ++i) inner = Value(List{std::move(inner)});
  return inner;
}

TEST(RedactLogEvent, WorkedExample) {
  std::exception_ptr failure;
  try {
    throw ValueError("bad u@d");
  } catch (...) {
    failure = std::current_exception();
  }
  Event in = {
      {"mailbox", "s@m"},
      {"message_id", "<k@m>"},
      {"error", "refused: u@d, v@e"},
      {"recipients", Map{{"u@d", List{550, "no mailbox"}}, {"v@e", List{551, "moved"}}}},
      {"u@d", 1},
      {"v@e", 2},
      {"[indirizzo]-2", 3},
      {"w@f", 4},
      {"raw", Bytes{"to u@d \xff"}},
      {"failure", ExceptionRef{failure}},
      {"nested", nest_lists(Value("u@d"), 7)},
  };
  const Event copy = in;
  Event out = redact_log_event("error", in);
  EXPECT_EQ(in, copy);  // the input is never changed

  // Keys are numbered in order of appearance. u@d takes the bare placeholder and v@e the suffix
  // -2, so the literal key "[indirizzo]-2" finds its name taken and becomes "[indirizzo]-2-2"; w@f
  // then gets -3. The recipients map counts afresh. Of the seven nested lists six stay lists, and
  // the innermost becomes the text "['[indirizzo]']".
  Event expected = {
      {"mailbox", "s@m"},
      {"message_id", "<k@m>"},
      {"error", "refused: [indirizzo], [indirizzo]"},
      {"recipients", Map{{"[indirizzo]", List{550, "no mailbox"}}, {"[indirizzo]-2", List{551, "moved"}}}},
      {"[indirizzo]", 1},
      {"[indirizzo]-2", 2},
      {"[indirizzo]-2-2", 3},
      {"[indirizzo]-3", 4},
      {"raw", Bytes{"to [indirizzo] \xff"}},
      {"failure", "ValueError: bad [indirizzo]"},
      {"nested", nest_lists(Value("['[indirizzo]']"), 6)},
  };
  // Must stop the test on a mismatch, because the loop indexes both lists with the same counter.
  ASSERT_EQ(out.size(), expected.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(out[i].first, expected[i].first);
    // Comparing the repr texts gives a readable difference when the values do not match.
    EXPECT_EQ(log::repr(out[i].second), log::repr(expected[i].second));
    EXPECT_EQ(out[i].second, expected[i].second);
  }
}

// mailbox, msg_id, message_id and account keep their values in the event itself; mailbox and
// account inside ctx lose theirs. The indexes below follow the order of this list.
TEST(RedactLogEvent, KeptKeysOnlyAtTopLevel) {
  Event in = {{"mailbox", "a@b"},
              {"msg_id", "<x@y>"},
              {"message_id", "<z@w>"},
              {"account", "op@firm.it"},
              {"ctx", Map{{"mailbox", "a@b"}, {"account", "op@firm.it"}}},
              {"event", "sent to u@d"}};
  Event out = redact_log_event("info", in);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(out[i], in[i]);
  EXPECT_EQ(out[4].second, Value(Map{{"mailbox", "[indirizzo]"}, {"account", "[indirizzo]"}}));
  EXPECT_EQ(out[5].second, Value("sent to [indirizzo]"));
}

// A key counts as taken whether it was produced by redaction or was there from the start. In
// suffix_skips_taken the literal "[indirizzo]-2" comes first, so u@d gets the bare placeholder and
// v@e skips to -3. Repeated plain keys are numbered in the same way.
TEST(RedactLogEvent, KeyCollisions) {
  struct Case {
    const char* name;
    Event in;
    std::vector<std::string> keys;
  } cases[] = {
      {"three_addresses",
       {{"u@d", 1}, {"v@e", 2}, {"w@f", 3}},
       {"[indirizzo]", "[indirizzo]-2", "[indirizzo]-3"}},
      {"plain_key_collides", {{"u@d", 1}, {"[indirizzo]", 2}}, {"[indirizzo]", "[indirizzo]-2"}},
      {"suffix_skips_taken",
       {{"[indirizzo]-2", 0}, {"u@d", 1}, {"v@e", 2}},
       {"[indirizzo]-2", "[indirizzo]", "[indirizzo]-3"}},
      {"duplicate_plain_keys", {{"a", 1}, {"a", 2}, {"a", 3}}, {"a", "a-2", "a-3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Event out = redact_log_event("info", c.in);
    std::vector<std::string> keys;
    for (const auto& kv : out) keys.push_back(kv.first);
    EXPECT_EQ(keys, c.keys);
    ASSERT_EQ(out.size(), c.in.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].second, c.in[i].second);  // no value lost
  }
  // The same numbering holds in nested mappings, also for many collisions (linear counter).
  Map many;
  for (int i = 0; i < 2000; ++i) many.emplace_back("user" + std::to_string(i) + "@d", i);
  Value out = redact_value(Value(many));
  // Refers into out, which has to stay alive for the checks below.
  const Map& m = out.as<Map>();
  ASSERT_EQ(m.size(), 2000u);
  EXPECT_EQ(m[0].first, "[indirizzo]");
  EXPECT_EQ(m[1].first, "[indirizzo]-2");
  // The first key has no suffix and the second has -2, so index 1999 carries -2000.
  EXPECT_EQ(m[1999].first, "[indirizzo]-2000");
  EXPECT_EQ(m[1999].second, Value(1999));
}

TEST(RedactLogEvent, DepthLimit) {
  // Six levels of containers keep their structure; the seventh becomes its redacted text.
  Value six = nest_lists(Value("u@d"), 6);
  EXPECT_EQ(redact_value(six), nest_lists(Value("[indirizzo]"), 6));
  Value seven = nest_lists(Value("u@d"), 7);
  EXPECT_EQ(redact_value(seven), nest_lists(Value("['[indirizzo]']"), 6));
  // Two maps inside five lists make seven containers, so the inner map is the one past the limit.
  Value maps = Value(Map{{"k", Value(Map{{"u@d", 1}})}});
  for (int i = 0; i < 5; ++i) maps = Value(List{maps});
  // Depth 6 holds {'u@d': 1}: a text now, keys included.
  Value got = redact_value(maps);
  // Steps through the five lists to the outer map, which is the sixth container and still a map.
  const Value* v = &got;
  for (int i = 0; i < 5; ++i) v = &v->as<List>()[0];
  EXPECT_EQ(v->as<Map>()[0].second, Value("{'[indirizzo]': 1}"));
  // Scalars pass unchanged at any depth, texts are redacted at any depth.
  Value scalars = nest_lists(Value(List{1, 2.5, true, None{}, "u@d", Bytes{"x"}}), 3);
  EXPECT_EQ(redact_value(scalars),
            nest_lists(Value(List{1, 2.5, true, None{}, "[indirizzo]", Bytes{"x"}}), 3));
  // Ten containers around a number: six remain lists and the other four are written out as the
  // text "[[[[7]]]]", although there is nothing to redact in them.
  Value deep_scalar = nest_lists(Value(List{7}), 9);
  EXPECT_EQ(log::repr(redact_value(deep_scalar)), "[[[[[[\'[[[[7]]]]\']]]]]]");
}

TEST(RedactLogEvent, ExceptionsBytesAndScalars) {
  std::exception_ptr plain, chained;
  try {
    throw std::runtime_error("boom");
  } catch (...) {
    plain = std::current_exception();
  }
  try {
    // The inner error carries the address and is nested in the outer one. The expected text names
    // the outer error alone, without the cause.
    try {
      throw OSError("connect to smtp.example.it failed for u@d");
    } catch (...) {
      std::throw_with_nested(std::runtime_error("send failed"));
    }
  } catch (...) {
    chained = std::current_exception();
  }
  EXPECT_EQ(redact_value(Value(ExceptionRef{plain})), Value("RuntimeError: boom"));
  EXPECT_EQ(redact_value(Value(ExceptionRef{chained})), Value("RuntimeError: send failed"));
  // A reference that holds no exception comes back unchanged instead of as text.
  EXPECT_EQ(redact_value(Value(ExceptionRef{nullptr})), Value(ExceptionRef{nullptr}));
  // The length 8 is needed because the first byte is zero, which would otherwise end the string at
  // once.
  Bytes clean{std::string("\x00\xff no at", 8)};
  EXPECT_EQ(redact_value(Value(clean)), Value(clean));
  // In bytes too, the encoded U+00A0 ends the token, and bytes that are not valid UTF-8 are
  // carried over.
  EXPECT_EQ(redact_value(Value(Bytes{"\xfe u@d\xc2\xa0\xff"})), Value(Bytes{"\xfe [indirizzo]\xc2\xa0\xff"}));
  for (const Value& v : {Value(None{}), Value(true), Value(-5), Value(1.5), Value("")})
    EXPECT_EQ(redact_value(v), v);
}

}  // namespace
}  // namespace vokmar::core::log::redaction
