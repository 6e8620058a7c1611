/*
 * Compares make_snippet's whole output with literal expected strings. One test walks a table of
 * text and HTML pairs at the default limit, one checks the cut itself, and one feeds long runs of
 * unclosed elements and looks at the first few characters of the result.
 */
#include "vokmar/core/mail_client/snippet.h"

#include <gtest/gtest.h>

#include "vokmar/core/text/text.h"

namespace vokmar::core::mail_client {
namespace {

TEST(MailClientSnippet, GoldenCases) {
  struct Case {
    std::string text, html, want;
  };
  const std::string two_hundred(200, 'a');
  // A closing tag ends only an element of its own word: in "<style>a</script>resta</style>dopo"
  // the script tag is part of the style content, so only "dopo" is left. The literal "\x1c" "d" is
  // split because a hex escape would otherwise take the d as another digit.
  const std::vector<Case> cases = {
      {two_hundred, "", std::string(140, 'a')},
      {"uno  \t due\r\n\ntre", "", "uno due tre"},
      {"", "<p>A &amp; B</p>", "A & B"},
      {"", "x&nbsp; \u00a0y", "x y"},
      {"", "<STYLE type=\"t\">p{color:red}</style >dopo", "dopo"},
      {"", "<script>var a;<p>resto", "var a; resto"},
      {"", "&lt;b&gt;tag scritto&lt;/b&gt;", "<b>tag scritto</b>"},
      {"", "", ""},
      {"   \n", "<i>dall'HTML</i>", "dall'HTML"},
      {"testo", "<b>html</b>", "testo"},
      {"", "<style>a</STYLE>mezzo<script>b</SCRIPT  >fine", "mezzo fine"},
      {"", "<style>a</script>resta</style>dopo", "dopo"},
      {"", "<scriptx a>b</scriptx>c", "b c"},
      {"", "<>non un tag<", "<>non un tag<"},
      {"", "a\u2003b\u3000c\x1c" "d", "a b c d"},
      {"", "<\xC5\xBFtyle>nascosto</\xC5\xBFtyle>visto", "visto"},
  };
  for (const Case& c : cases) EXPECT_EQ(make_snippet(c.text, c.html), c.want) << c.text << " | " << c.html;
}

// 139 letters and one blank fill the 140 places, so the blank is the last character kept. The
// second check counts code points: two "è" are four bytes in UTF-8, yet fit a limit of 2.
TEST(MailClientSnippet, CutAtTheLimitKeepsATrailingSpace) {
  const std::string text = std::string(139, 'x') + " yyy";
  const std::string s = make_snippet(text);
  EXPECT_EQ(text::length(s), 140u);
  EXPECT_EQ(s.back(), ' ');
  EXPECT_EQ(make_snippet("\u00e8\u00e8\u00e8\u00e8", "", 2), "\u00e8\u00e8");
}

TEST(MailClientSnippet, UnclosedElementsStayLinear) {
  // Many openings without any closing tag: each is looked at once.
  std::string html;
  // No ">" ever follows, so no tag is complete and the text comes back as written.
  for (int i = 0; i < 200000; ++i) html += "<style";
  EXPECT_EQ(make_snippet("", html).substr(0, 12), "<style<style");
  std::string open;
  for (int i = 0; i < 100000; ++i) open += "<style>x";
  // Here each tag is complete and becomes a blank, while the x after it stays.
  EXPECT_EQ(make_snippet("", open).substr(0, 5), "x x x");
}

}  // namespace
}  // namespace vokmar::core::mail_client
