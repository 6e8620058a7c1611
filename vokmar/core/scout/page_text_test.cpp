#include "vokmar/core/scout/page_text.h"

#include <gtest/gtest.h>

#include <string>

#include "vokmar/core/text/text.h"

namespace vokmar::core::scout {
namespace {

struct Case {
  std::string in;
  std::string out;
};

TEST(ScoutPageText, StripTags) {
  for (const Case& c : std::vector<Case>{
           {"", ""},
           {" <p>Elio   Zambrin</p>\n", "Elio Zambrin"},
           {"<b>Elio</b><i>Zambrin</i>", "Elio Zambrin"},
           {"Zambrin<br/>Impianti", "Zambrin Impianti"},
           {"Zambrin &amp; Figli", "Zambrin &amp; Figli"},
           {"Il&nbsp;team", "Il&nbsp;team"},
           {"<a\nhref=\"/contatti\">Contatti</a>", "Contatti"},
           {"<script>var x = 1;</script>Contatti", "var x = 1; Contatti"},
           {"1 < 2 <b>ok</b>", "1 ok"},
           {"a > b", "a > b"},
           {"Elio <b", "Elio <b"},
           {"<b>Elio</b> <i", "Elio <i"},
           {"<!-- nota -->Contatti", "Contatti"},
           {"<!-- a > b -->Contatti", "b -->Contatti"},
           {"\u00a0Elio\u00a0\u00a0Zambrin\u00a0", "Elio Zambrin"},
           {"Elio\u2003\t\r\nZambrin", "Elio Zambrin"},
           {"<<b>>x", ">x"},
           {"città<br>Milano", "città Milano"},
           {"<", "<"},
           {"<>", ""},
           {std::string("a\x01b\x1c" "c\x7f", 6), std::string("a\x01b c\x7f", 6)},
           {"Elio <b x<y z", "Elio <b x<y z"},
       }) {
    EXPECT_EQ(strip_tags(c.in), c.out) << text::py_repr(c.in);
  }
}

// A page of thousands of "<" without ">" is read in one pass.
TEST(ScoutPageText, StripTagsOfManyUnclosedTags) {
  std::string html;
  for (int i = 0; i < 100000; ++i) html += "<b x ";
  EXPECT_EQ(strip_tags("<p>a</p>" + html).substr(0, 6), "a <b x");
}

TEST(ScoutPageText, NormalizeEmail) {
  for (const Case& c : std::vector<Case>{
           {"", ""},
           {"mailto:", ""},
           {"mailto:?subject=x", ""},
           {"  MAILTO:info@zambrin-impianti.it?subject=Preventivo ", "info@zambrin-impianti.it"},
           {"MailTo:Info@Zambrin.IT", "info@zambrin.it"},
           {"info@zambrin-impianti.it..", "info@zambrin-impianti.it"},
           {"..info@zambrin-impianti.it", "info@zambrin-impianti.it"},
           {"info@zambrin-impianti.it#top?x=1", "info@zambrin-impianti.it"},
           {"info@zambrin-impianti.it?x=1#top", "info@zambrin-impianti.it"},
           // JSON escape residue: every group at the start goes, any hex case.
           {"u003cinfo@zambrin-impianti.it", "info@zambrin-impianti.it"},
           {"u003Eu003cinfo@zambrin-impianti.it", "info@zambrin-impianti.it"},
           {"u003cu003e", ""},
           {"u003", "u003"},
           {"xu003cinfo@zambrin.it", "xu003cinfo@zambrin.it"},
           // Case-sensitive and before the lower-casing: an upper-case U stays (lower-cased).
           {"U003Cinfo@zambrin-impianti.it", "u003cinfo@zambrin-impianti.it"},
           // The residue after a blank is not removed: the blank goes only afterwards.
           {"mailto: u003cinfo@zambrin-impianti.it", "u003cinfo@zambrin-impianti.it"},
           {"mailto:info%40zambrin-impianti.it", "info%40zambrin-impianti.it"},
           {"\u00a0Info@ZAMBRIN.it\u00a0", "info@zambrin.it"},
           {"mailto:İnfo@x.it", "i\u0307nfo@x.it"},
           {" . info@x.it . ", " info@x.it "},
       }) {
    EXPECT_EQ(_normalize_email(c.in), c.out) << text::py_repr(c.in);
  }
}

TEST(ScoutPageText, NameStopwords) {
  EXPECT_EQ(NAME_STOPWORDS.size(), 15u);
  for (const char* word : {"Via", "VIA", "via", "Siamo", "PRIVACY", "viale"}) EXPECT_TRUE(is_name_stopword(word)) << word;
  for (const char* word : {"Vìa", "vie", "Via.", "", "Elio"}) EXPECT_FALSE(is_name_stopword(word)) << word;
  EXPECT_EQ(DOMAIN_MATCH_MIN_LEN, 4u);
}

}  // namespace
}  // namespace vokmar::core::scout
