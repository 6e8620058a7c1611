/*
 * Checks the mail body builders in two ways: whole documents are compared byte for byte with
 * stored files, and smaller tests look for single fragments in the output. The stored files fix
 * the complete layout, so a change to any markup they contain needs new files too. The fragment
 * tests cover the edge cases: blank parts, language fallbacks, domain extraction and escaping. The
 * constants at the top feed the stored documents, and changing them also changes what those files
 * must hold.
 */
#include "vokmar/core/mail/html.h"

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace vokmar::core::mail {
namespace {

std::string golden(const std::string& name) {
  // Opened in binary mode so that line ends are not translated: the sample body holds a CR that
  // must compare exactly.
  std::ifstream in(std::string(VOKMAR_TEST_DATA_DIR) + "/mail/" + name, std::ios::binary);
  // A file that cannot be opened is reported by name, and the test goes on with an empty string,
  // so the comparison fails as well.
  EXPECT_TRUE(in) << name;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string kWait = "https://vokmar.example/lista?utm=footer";
// Holds a CRLF, bare LFs, a two-byte UTF-8 letter and all five characters that text_to_html
// escapes, so the full documents pass through each of its branches.
const std::string kBody =
    "Gentile Sig.ra Bianchi,\r\nle scrivo per \"Acme & Figli\" <info@acme.example>: l'offerta \xc3\xa8 "
    "valida.\n\nCordiali saluti";
const std::string kOptOut = "Per non ricevere altre email risponda \"STOP\".\nGrazie.";

TEST(MailBodies, GoldenDocuments) {
  // Used again below as the input of both the full campaign document and the full plain text.
  const std::string disclosure = build_source_disclosure("https://www.example.com/team", "it");
  EXPECT_EQ(disclosure, golden("disclosure_it.txt"));
  EXPECT_EQ(build_vokmar_footer_html(kWait), golden("footer.html"));
  EXPECT_EQ(build_vokmar_footer_plain(kWait), golden("footer.txt"));
  // The rich body is nullopt, so the document is built from the escaped plain body.
  EXPECT_EQ(build_email_html(kBody, "<p><b>Mario Rossi</b><br>Acme S.r.l.</p>", kOptOut,
                             "https://t.example/track/open/abc123.gif", "it", std::nullopt,
                             build_vokmar_footer_html(kWait), disclosure),
            golden("campaign_full.html"));
  // With everything optional absent, the language falls back to "en", and the signature block and
  // opt-out paragraph stay, though empty.
  EXPECT_EQ(build_email_html("Ciao", "", "", std::nullopt, std::nullopt), golden("campaign_minimal.html"));
  // An Arabic body of two lines; the upper-case "AR" has to give right-to-left direction and stay
  // upper-case in the lang attribute.
  EXPECT_EQ(build_compose_html(std::nullopt, "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7\n\xd8\xb4\xd9\x83\xd8\xb1\xd8\xa7",
                               "<i>Firma</i>", "AR", build_vokmar_footer_html(kWait)),
            golden("compose_rtl.html"));
  // Both the rich body and the signature are only blanks, so the plain body is used, the signature
  // block is left out and the language becomes "it".
  EXPECT_EQ(build_compose_html("  ", "Ciao Anna", "   ", std::nullopt), golden("compose_plain.html"));
  // The blanks and line feeds added around each argument must be trimmed away, while the CRLF
  // inside the body stays.
  EXPECT_EQ(build_email_plain("  " + kBody + "\n ", "\nMario Rossi\nAcme S.r.l.\n", kOptOut + "\n",
                              build_vokmar_footer_plain(kWait), disclosure),
            golden("plain_full.txt"));
}

TEST(MailBodies, TextToHtml) {
  // Input is taken as text, never as markup, so "&amp;" is escaped again. A CR stays in front of
  // the inserted break, and blanks are not collapsed.
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"a & <b> \"c\" 'd'", "a &amp; &lt;b&gt; &quot;c&quot; &#x27;d&#x27;"},
      {"uno\ndue", "uno<br>\ndue"},
      {"uno\r\ndue", "uno\r<br>\ndue"},
      {"\t a  b ", "\t a  b "},
      {"&amp;", "&amp;amp;"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_to_html(c.in), c.out) << c.in;
}

TEST(MailBodies, DisclosureDomainAndLanguage) {
  const std::string it_open = "I suoi dati di contatto professionali provengono da fonti pubblicamente accessibili (";
  const std::string en_open = "Your professional contact details come from publicly available sources (";
  const struct {
    std::string url;
    std::optional<std::string_view> lang;
    std::string open, domain;
  } cases[] = {
      {"https://www.acme.example/chi-siamo", "it", it_open, "acme.example"},
      {"https://WWW.acme.example/x", "it", it_open, "WWW.acme.example"},
      {"acme.example/team", "it", it_open, "acme.example"},
      {"http://acme.example:8080/x", "it", it_open, "acme.example:8080"},
      {"https://acme.example?ref=1", "it", it_open, "acme.example?ref=1"},
      {"  https://user@acme.example/  ", "it", it_open, "user@acme.example"},
      {"https://www.www.acme.example/", "it", it_open, "www.acme.example"},
      {"x.example", "IT", it_open, "x.example"},
      {"x.example", "it-CH", it_open, "x.example"},
      {"x.example", " it ", it_open, "x.example"},
      {"x.example", std::nullopt, it_open, "x.example"},
      {"x.example", "", it_open, "x.example"},
      {"x.example", "en", en_open, "x.example"},
      {"x.example", "de", en_open, "x.example"},
  };
  for (const auto& c : cases) {
    const std::string line = build_source_disclosure(c.url, c.lang);
    // The ") " after the domain is part of the check: without it, an expected "acme.example" would
    // also match a line that says "acme.example:8080".
    EXPECT_TRUE(line.starts_with(c.open + c.domain + ") ")) << c.url << " -> " << line;
  }
  EXPECT_EQ(build_source_disclosure("", "it"), "");
  EXPECT_EQ(build_source_disclosure(" \t\n", "it"), "");
}

TEST(MailBodies, CampaignDocumentPieces) {
  const std::string empty_opt_out = build_email_html("b", "", "", std::nullopt, "en");
  // The three line feeds come from the end of the opt-out paragraph, the one written after the
  // empty footer, and the start of the closing piece.
  EXPECT_NE(empty_opt_out.find("<p style=\"font-size:11px;color:#888\"></p>\n\n\n</body>"), std::string::npos);
  EXPECT_NE(empty_opt_out.find("</div>\n<br>\n<div style=\"margin-top:8px\"></div>\n<hr"), std::string::npos);
  EXPECT_EQ(empty_opt_out.find("<img"), std::string::npos);
  EXPECT_EQ(build_email_html("b", "", "", "", "en").find("<img"), std::string::npos);
  // A blank disclosure adds no paragraph.
  EXPECT_EQ(build_email_html("b", "", "x", std::nullopt, "en", std::nullopt, "", "   ")
                .find("<p style=\"font-size:11px;color:#888\"><p"),
            std::string::npos);
  // A blank rich body falls back to the escaped plain body; a script-only one gives an empty body.
  EXPECT_NE(build_email_html("a<b", "", "", std::nullopt, "en", "   ").find("<div>a&lt;b</div>"), std::string::npos);
  EXPECT_NE(build_email_html("a<b", "", "", std::nullopt, "en", "<script>alert(1)</script>").find("<div></div>"),
            std::string::npos);
  // The line feed right after the div shows that no signature block was written, and the empty div
  // that the plain text did not replace the sanitized body.
  EXPECT_NE(build_compose_html("<script>x</script>", "testo", std::nullopt).find("<div></div>\n"), std::string::npos);
}

TEST(MailBodies, LanguageAndDirection) {
  // Two expected values per row, because an absent or empty language gives "en" in the campaign
  // document and "it" in the composer's.
  const struct {
    std::optional<std::string_view> lang;
    std::string campaign_head, compose_head;
  } cases[] = {
      {"AR", "lang=\"AR\" dir=\"rtl\"", "lang=\"AR\" dir=\"rtl\""},
      {" he-IL ", "lang=\"he-IL\" dir=\"rtl\"", "lang=\"he-IL\" dir=\"rtl\""},
      {std::nullopt, "lang=\"en\" dir=\"ltr\"", "lang=\"it\" dir=\"ltr\""},
      {"", "lang=\"en\" dir=\"ltr\"", "lang=\"it\" dir=\"ltr\""},
      {"de", "lang=\"de\" dir=\"ltr\"", "lang=\"de\" dir=\"ltr\""},
      // Values placed in attributes are escaped.
      {"x\"><script>", "lang=\"x&quot;&gt;&lt;script&gt;\"", "lang=\"x&quot;&gt;&lt;script&gt;\""},
  };
  for (const auto& c : cases) {
    EXPECT_NE(build_email_html("b", "", "", std::nullopt, c.lang).find(c.campaign_head), std::string::npos)
        << c.campaign_head;
    EXPECT_NE(build_compose_html(std::nullopt, "b", std::nullopt, c.lang).find(c.compose_head), std::string::npos)
        << c.compose_head;
  }
}

TEST(MailBodies, UrlsInAttributesAreEscaped) {
  // All four escaped characters in one URL; the " style" after the closing quote shows that the
  // attribute ends where it should.
  EXPECT_NE(build_vokmar_footer_html("https://x.example/?a=1&b=\"2\"<>")
                .find("<a href=\"https://x.example/?a=1&amp;b=&quot;2&quot;&lt;&gt;\" style"),
            std::string::npos);
  EXPECT_NE(build_email_html("b", "", "", "https://t.example/p?id=1&k=\"x\"", "en")
                .find("<img src=\"https://t.example/p?id=1&amp;k=&quot;x&quot;\" width=\"1\""),
            std::string::npos);
  // The plain footer is plain text: unchanged.
  EXPECT_TRUE(build_vokmar_footer_plain("https://x.example/?a=1&b=2").ends_with(": https://x.example/?a=1&b=2"));
}

TEST(MailBodies, PlainAssembly) {
  EXPECT_EQ(build_email_plain("  Solo corpo \n", "", ""), "Solo corpo");
  // The empty body keeps its place, hence the leading empty line, yet with nothing else to join
  // the result is empty.
  EXPECT_EQ(build_email_plain("", "Firma", ""), "\n\nFirma");
  EXPECT_EQ(build_email_plain("", "", ""), "");
  // The source line comes before the opt-out text although its argument comes last. The blank
  // signature is dropped, and the footer keeps the "--" it brought along.
  EXPECT_EQ(build_email_plain("B", " ", "O", "--\nF", "S"), "B\n\n--\nS\n\n--\nO\n\n--\nF");
}

}  // namespace
}  // namespace vokmar::core::mail
