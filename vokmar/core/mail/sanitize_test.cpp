/*
 * Checks the operator HTML policy through sanitize_signature_html in two ways. Named pairs of
 * input and output run through one parameterised test that compares the whole result, which pins
 * attribute order and escaping as well. The later tests take deep or malformed input and mostly
 * check properties instead: how many elements come out, whether the text survived and whether the
 * bytes are valid UTF-8.
 */
#include "vokmar/core/mail/sanitize.h"

#include <string>

#include <gtest/gtest.h>

#include "vokmar/core/text/text.h"

namespace vokmar::core::mail {
namespace {

struct Case {
  // Becomes the suffix of the test's name through the lambda at the end of each instantiation, so
  // it must be unique there and hold only letters, digits and underscores.
  std::string name;
  // A std::string, so that it can carry a NUL byte: nul_in_scheme passes the length 36 explicitly,
  // because construction from the bare literal would stop at the NUL after "java".
  std::string raw;
  std::string cleaned;
};

// Adds nothing to the base class; it gives both instantiations below the same test body, so a new
// case needs only a new table entry.
class SanitizerRules : public ::testing::TestWithParam<Case> {};

TEST_P(SanitizerRules, Cleans) { EXPECT_EQ(sanitize_signature_html(GetParam().raw), GetParam().cleaned); }

// Starts with a space because it is appended straight after the tag name or the last kept
// attribute. A link whose href was dropped still carries it: "<a" + kRel + ">".
const std::string kRel = " rel=\"noopener noreferrer\"";

// Escaping depends on the place. In text, &quot; comes out as a bare quote and &nbsp; as the two
// bytes C2 A0, while a quote inside an attribute value becomes &quot;, since the output delimits
// values with double quotes. Blank input yields "", yet the white space around "<i>x</i>" is kept.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, SanitizerRules,
    ::testing::Values(
        Case{"empty", "", ""}, Case{"blank", " \n\t \n", ""},
        Case{"script_only", "<script>alert('x')</script>", ""},
        Case{"style_and_onclick_dropped", "<p style=\"color:red\" onclick=\"x()\">Ciao</p>", "<p>Ciao</p>"},
        Case{"javascript_href_dropped", "<a href=\"javascript:alert(1)\">sito</a>", "<a" + kRel + ">sito</a>"},
        Case{"https_link_kept_target_dropped", "<a href=\"https://acme.example/\" target=\"_blank\">sito</a>",
             "<a href=\"https://acme.example/\"" + kRel + ">sito</a>"},
        Case{"rel_replaced", "<a href=\"mailto:a@b.example\" rel=\"opener\" title=\"t\">m</a>",
             "<a href=\"mailto:a@b.example\" title=\"t\"" + kRel + ">m</a>"},
        Case{"data_src_dropped", "<img src=\"data:image/png;base64,AAAA\" alt=\"x\">", "<img alt=\"x\">"},
        Case{"cid_src_kept", "<img src=\"cid:logo\" alt=\"Logo\" width=\"120\" height=\"40\" class=\"c\">",
             "<img src=\"cid:logo\" alt=\"Logo\" width=\"120\" height=\"40\">"},
        Case{"relative_src_kept", "<img src=\"/api/signature/default-image\" alt=\"\">",
             "<img src=\"/api/signature/default-image\" alt=\"\">"},
        Case{"table_flattened", "<table><tr><td>Mario Rossi</td></tr></table>", "Mario Rossi"},
        Case{"comment_dropped", "<!-- nota --><b>Mario</b>", "<b>Mario</b>"},
        Case{"white_space_at_ends_kept", "  <i>x</i>\n", "  <i>x</i>\n"},
        Case{"unknown_tags_unwrapped", "<h1>Titolo</h1><ul><li>uno</li></ul><font color=red>f</font>",
             "Titolouno" "f"},
        Case{"all_allowed_tags",
             "<div><p><b>b</b><strong>s</strong><i>i</i><em>e</em><u>u</u><s>x</s><span class=k>y</span><br/></p></div>",
             "<div><p><b>b</b><strong>s</strong><i>i</i><em>e</em><u>u</u><s>x</s><span>y</span><br></p></div>"},
        Case{"text_reescaped", "1 &lt; 2 &amp; 3 > 0 &quot;q&quot; &nbsp;",
             "1 &lt; 2 &amp; 3 &gt; 0 \"q\" \xc2\xa0"},
        Case{"attribute_reescaped", "<a title='a\"b&lt;c'>t</a>", "<a title=\"a&quot;b&lt;c\"" + kRel + ">t</a>"},
        Case{"utf8_kept", "<i>Citt\xc3\xa0</i> \xe2\x80\x93 \xf0\x9f\x98\x80", "<i>Citt\xc3\xa0</i> \xe2\x80\x93 \xf0\x9f\x98\x80"}),
    [](const auto& info) { return info.param.name; });

// Nothing able to run script survives: no script-capable element, no event handler, no style,
// no URL with another scheme, whatever the spelling.
INSTANTIATE_TEST_SUITE_P(
    XssVectors, SanitizerRules,
    ::testing::Values(
        Case{"scheme_in_capitals", "<a href=\"JaVaScRiPt:alert(1)\">x</a>", "<a" + kRel + ">x</a>"},
        Case{"scheme_with_tab_entity", "<a href=\"jav&#x09;ascript:alert(1)\">x</a>", "<a" + kRel + ">x</a>"},
        Case{"scheme_with_raw_tab_and_newline", "<a href=\"jav\tascr\nipt:alert(1)\">x</a>", "<a" + kRel + ">x</a>"},
        Case{"scheme_with_leading_controls", "<a href=\"&#1; &#x20;javascript:alert(1)\">x</a>", "<a" + kRel + ">x</a>"},
        Case{"scheme_all_entities",
             "<a href=\"&#106;&#97;&#118;&#97;&#115;&#99;&#114;&#105;&#112;&#116;&#58;alert(1)\">x</a>",
             "<a" + kRel + ">x</a>"},
        Case{"colon_entity", "<a href=\"javascript&colon;alert(1)\">x</a>", "<a" + kRel + ">x</a>"},
        Case{"vbscript", "<a href=\"vbscript:msgbox(1)\">x</a>", "<a" + kRel + ">x</a>"},
        Case{"data_html_link", "<a href=\"data:text/html,<script>alert(1)</script>\">x</a>", "<a" + kRel + ">x</a>"},
        Case{"img_javascript_src", "<img src=\"javascript:alert(1)\">", "<img>"},
        Case{"img_onerror", "<img src=x onerror=alert(1)>", "<img src=\"x\">"},
        Case{"unquoted_event_handler", "<b onmouseover=alert(1)>x</b>", "<b>x</b>"},
        Case{"svg_onload", "<svg onload=alert(1)><circle/></svg>ok", "ok"},
        Case{"svg_script", "<svg><script>alert(1)</script></svg>", ""},
        Case{"svg_link_xlink", "<svg><a xlink:href=\"javascript:alert(1)\"><text>x</text></a></svg>",
             "<a" + kRel + ">x</a>"},
        Case{"math_style", "<math><mtext><style>*{}</style></mtext></math>t", "t"},
        Case{"style_element", "<style>@import 'x.css';</style>a", "a"},
        Case{"style_attribute_expression", "<div style=\"background:url(javascript:alert(1))\">a</div>", "<div>a</div>"},
        Case{"iframe_srcdoc", "<iframe srcdoc=\"<script>alert(1)</script>\"></iframe>z", "z"},
        Case{"iframe_content_is_text", "<iframe><script>alert(1)</script></iframe>",
             "&lt;script&gt;alert(1)&lt;/script&gt;"},
        Case{"object_embed", "<object data=\"x.swf\"></object><embed src=\"x.swf\">e", "e"},
        Case{"form_button", "<form action=\"javascript:alert(1)\"><button formaction=x>b</button></form>", "b"},
        Case{"meta_refresh", "<meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\">m", "m"},
        Case{"base_href", "<base href=\"javascript:/\"><a href=\"/x\">r</a>", "<a href=\"/x\"" + kRel + ">r</a>"},
        Case{"comment_hiding_script", "<!--<script>alert(1)</script>-->c", "c"},
        Case{"conditional_comment", "<!--[if IE]><script>alert(1)</script><![endif]-->c", "c"},
        Case{"bogus_comment", "<!x><?xml x?>c", "c"},
        Case{"unclosed_script", "a<script>alert(1)", "a"},
        Case{"unclosed_tags", "<b><i>x", "<b><i>x</i></b>"},
        Case{"unclosed_attribute", "<a href=\"https://x.example/ onclick=alert(1)>y", ""},
        Case{"nested_script_split", "<scr<script>x</script>ipt>alert(1)</script>", "xipt&gt;alert(1)"},
        Case{"textarea_breakout", "<textarea></textarea><script>alert(1)</script></textarea>", ""},
        Case{"noscript_breakout", "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\">",
             "<p></p>"},
        Case{"cdata_in_svg", "<svg><![CDATA[<script>]]></svg>", "&lt;script&gt;"},
        Case{"nul_in_scheme", std::string("<a href=\"java\0script:alert(1)\">x</a>", 36),
             "<a href=\"java\xef\xbf\xbdscript:alert(1)\"" + kRel + ">x</a>"},
        Case{"template_content", "<template><script>alert(1)</script><b>t</b></template>", "<b>t</b>"}),
    [](const auto& info) { return info.param.name; });

// Deep nesting is flattened beyond the bound, not refused: the text stays and what is kept is
// well formed.
TEST(Sanitizer, DeeplyNestedInputStaysTextAndBounded) {
  std::string raw;
  // None of these is closed, so without a bound the parser would hold 100000 elements open at
  // once.
  for (int i = 0; i < 100000; ++i) raw += "<div>";
  raw += "fondo";
  const std::string cleaned = sanitize_signature_html(raw);
  EXPECT_TRUE(cleaned.find("fondo") != std::string::npos);
  // Each hit moves pos one character on, past the "<" just found, or the search would return the
  // same tag forever.
  std::size_t opened = 0, pos = 0;
  while ((pos = cleaned.find("<div>", pos)) != std::string::npos) ++opened, ++pos;
  // Equality tests both directions: a 257th div would break the bound, and fewer than 256 would
  // mean that tags were dropped too early.
  EXPECT_EQ(opened, SANITIZER_MAX_OPEN_ELEMENTS);

  // Formatting elements left open outside their container are opened again in every later one;
  // beyond their own bound they are dropped, so the copies stay few.
  std::string formatting;
  // Each b stays unclosed when its div ends, so the parser opens it again in what follows. The
  // class differs every time because an HTML parser keeps at most three identical formatting
  // elements in its list; with equal tags the input would not grow.
  for (int i = 0; i < 2000; ++i) formatting += "<div><b class=c" + std::to_string(i) + "></div>";
  // Every paragraph is a further container in which the pending b elements are opened again.
  for (int i = 0; i < 2000; ++i) formatting += "<p>x</p>";
  const std::string flat = sanitize_signature_html(formatting);
  std::size_t bold = 0;
  // The policy removes the class, so a plain "<b>" matches every copy, and the closing bracket
  // keeps "<br>" out of the count.
  for (std::size_t at = flat.find("<b>"); at != std::string::npos; at = flat.find("<b>", at + 1)) ++bold;
  // There are 4000 containers, 2000 div and 2000 p, and each is allowed 12 reopened elements and
  // one more, which makes 52000. With no bound, the paragraphs alone could hold 2000 times 2000
  // copies.
  EXPECT_LE(bold, (SANITIZER_MAX_OPEN_FORMATTING + 1) * 4000);
  // The lower limit catches a cleaner that meets the upper one by dropping the formatting
  // altogether.
  EXPECT_GE(bold, SANITIZER_MAX_OPEN_FORMATTING);

  // Well-formed input below the bound is not touched by it.
  std::string nested;
  // 200 levels stay under the 256 allowed, and span is not a formatting element, so the smaller
  // bound of 12 does not apply.
  for (int i = 0; i < 200; ++i) nested += "<span>";
  nested += "t";
  for (int i = 0; i < 200; ++i) nested += "</span>";
  EXPECT_EQ(sanitize_signature_html(nested), nested);
}

TEST(Sanitizer, OutputIsValidUtf8ForInvalidInput) {
  // FF and FE never occur in UTF-8, and C3 announces a second byte but is followed by "<".
  const std::string cleaned = sanitize_signature_html("<b>\xff\xfe ok \xc3</b>");
  EXPECT_TRUE(text::is_valid_utf8(cleaned));
  // What replaces the bad bytes is left open; only the valid text between them, with both its
  // spaces, has to survive.
  EXPECT_NE(cleaned.find(" ok "), std::string::npos);
}

TEST(Sanitizer, OutOfRangeNumericReferencesLeaveValidUtf8) {
  // The number in the reference is far above 10FFFF, the last code point, and does not fit in 32
  // bits. It stands once in an attribute value, once in text and once in an address with a stray
  // ampersand.
  for (const std::string raw : {"<a href=\"x&#x0eeeeeeeee9;y\">t</a>", "<b>x&#x0eeeeeeeee9;y</b>",
                                "<a href=\"jav&ipt:alert(1)  ta\\&#x0eeeeeeeee9;ascript:e/?q=1&amp;r=2\">y</a>"}) {
    const std::string cleaned = sanitize_signature_html(raw);
    EXPECT_TRUE(text::is_valid_utf8(cleaned)) << raw;
    // In the first input the only "y" is in the href, after the reference, so the rest of the
    // value must not be lost. In the third it is the link's text, so the check holds whether or
    // not the href is kept.
    EXPECT_NE(cleaned.find('y'), std::string::npos) << raw;
  }
}

}  // namespace
}  // namespace vokmar::core::mail
