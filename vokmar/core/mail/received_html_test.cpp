// The cleaning of received mail: a committed corpus of hostile and ordinary mails
// (tests/data/received_html/) cleaned and then read by python3's html.parser, a parser of its own
// (tests/support/received_html_check.py), and the rules case by case.
#include "vokmar/core/mail/received_html.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "vokmar/core/mail/sanitize.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::mail {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Binary mode keeps CRLF and NUL bytes as they are in the corpus, so the cleaner gets the mail
// byte for byte. A file that cannot be opened reads as an empty string.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent folders first, because an ofstream does not make them and "hostile/" and
// "ordinary/" do not exist yet below a fresh "raw" or "clean". The temporary stream closes at the
// end of the statement, so the bytes are on file before the checker starts.
void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// What the checker found in every file below `dir`, by path relative to it.
json::object check_with_python(const fs::path& dir) {
  const std::string cmd = testing::python3() + " '" +
                          (testing::support_dir() / "received_html_check.py").string() + "' '" +
                          dir.string() + "'";
  const testing::CommandResult result = testing::run_command(cmd);
  // A failed run and a silent one both become an empty object, which the caller's
  // ASSERT_FALSE(found.empty()) reports. Output that is not JSON makes parse throw instead.
  if (result.status != 0 || result.output.empty()) return {};
  return json::parse(result.output).as_object();
}

// What a corpus mail keeps once cleaned: text, links in their order, and at least so many of
// each element.
struct Expectation {
  // Path relative to the corpus, with forward slashes. Its "hostile/" prefix also decides whether
  // the raw mail must show violations.
  std::string file;
  // Looked for as substrings of the text the checker extracted, each on its own, so their order is
  // not tested. They are compared after the checker has parsed the markup:
  // "<script>alert(6)</script>" here means visible text, not an element.
  std::vector<std::string> texts;
  // Compared as a complete list, so an extra link fails as much as a lost one. An empty string
  // stands for a link the checker reports without a string address, as when the cleaner took its
  // href away.
  std::vector<std::string> links;
  // Lower bounds: more of an element than stated passes, and an element not named here is not
  // checked.
  std::map<std::string, std::int64_t> tags;
};

// One row for each corpus mail; the corpus test fails on a file without a row and on a row without
// a file. The table is built on the first call and lives on, so the returned reference stays
// valid. In "hostile/javascript_links.html", for example, ten empty links with {"a", 10} mean that
// the ten anchors survive while none keeps an address.
const std::vector<Expectation>& expectations() {
  static const std::vector<Expectation> table = {
      {"hostile/script.html", {"Buongiorno,", "Cordiali saluti"}, {}, {{"p", 2}}},
      {"hostile/event_handlers.html",
       {"passa qui", "link", "slash"},
       {"https://ok.example/"},
       {{"img", 3}, {"div", 1}}},
      {"hostile/javascript_links.html", {"a", "j"}, {"", "", "", "", "", "", "", "", "", ""}, {{"a", 10}}},
      {"hostile/other_schemes.html",
       {"vb", "fragment"},
       {"", "", "", "", "", "", "", "", "", ""},
       {{"a", 10}}},
      {"hostile/remote_images.html", {"cella"}, {}, {{"img", 6}, {"table", 1}, {"td", 1}}},
      {"hostile/css.html", {"sfondo", "rosso", "quoted"}, {}, {{"div", 12}}},
      {"hostile/style_elements.html", {"testo"}, {}, {{"p", 1}}},  // the unclosed style takes the rest
      {"hostile/iframe.html", {"fine"}, {}, {{"p", 1}}},
      {"hostile/svg_math.html", {"testo normale"}, {}, {{"p", 1}}},
      {"hostile/form.html", {"dopo il modulo"}, {}, {{"p", 1}}},
      {"hostile/meta_base.html", {"corpo"}, {}, {{"p", 1}}},
      {"hostile/conditional_comments.html", {"non IE", "visibile"}, {}, {{"p", 2}}},
      {"hostile/unclosed.html",
       {"inizio", "link", "cella"},
       {"https://ok.example/"},
       {{"table", 1}, {"td", 1}}},
      {"hostile/unclosed_attribute.html", {"prima", "ok"}, {""}, {{"p", 1}}},
      {"hostile/mixed_case.html", {"A", "d", "t"}, {""}, {{"table", 1}, {"td", 1}}},
      {"hostile/unquoted.html", {"x", "y", "z"}, {"", ""}, {{"div", 1}}},
      {"hostile/entities.html", {"hex", "css", "<script>alert(6)</script>"}, {"", "", "", ""}, {{"div", 2}}},
      {"hostile/noscript_template.html", {"resto", "<script>alert(5)</script>"}, {}, {{"p", 1}}},
      {"hostile/attributes.html", {"clobber", "rel", "ns", "attr"}, {"https://ok.example/"}, {{"img", 1}}},
      {"hostile/nul_bytes.html", {"nul", "byte", "y"}, {""}, {{"p", 1}, {"div", 1}}},
      {"ordinary/newsletter.html",
       {"Novità di dicembre", "catalogo 2027", "Fiera di Verona: 12–14 marzo", "Listino prezzi aggiornato",
        "Sfoglia il catalogo", "Cancellati"},
       {"https://www.fornitore.example/catalogo?utm_source=mail&utm_medium=news",
        "mailto:news@fornitore.example?subject=cancellami"},
       {{"table", 2},
        {"tr", 4},
        {"td", 4},
        {"th", 1},
        {"thead", 1},
        {"tfoot", 1},
        {"ul", 1},
        {"li", 3},
        {"h2", 1},
        {"b", 1}}},
      {"ordinary/reply.html",
       {"grazie per la proposta: possiamo sentirci giovedì alle 10?", "mario.rossi@acme.example",
        "le scrivo per presentarle la nostra soluzione."},
       {"mailto:mario.rossi@acme.example"},
       {{"blockquote", 1}, {"br", 4}, {"div", 5}}},
      {"ordinary/receipt.html",
       {"Conferma d'ordine n. 4521", "Transpallet manuale × 1 — € 389,00", "Corriere espresso", "Riepilogo",
        "€ 138,38", "1 < 2 & \"citazioni\"", "Codice: ABC-123\nRiga 2"},
       {"https://assistenza.negozio.example/ordini/4521", "mailto:ordini@negozio.example"},
       {{"h1", 1},
        {"ol", 1},
        {"li", 2},
        {"dl", 1},
        {"dt", 1},
        {"dd", 1},
        {"table", 1},
        {"caption", 1},
        {"col", 2},
        {"th", 2},
        {"td", 4},
        {"hr", 1},
        {"small", 1},
        {"pre", 1}}},
      {"ordinary/outlook.html",
       {"Buonasera,", "in allegato il preventivo richiesto.", "Ufficio acquisti", "Ditta Verdi"},
       {"https://www.dittaverdi.example/"},
       {{"p", 4}, {"font", 1}, {"center", 1}, {"img", 1}, {"i", 1}, {"u", 1}}},
  };
  return table;
}

// Cleans the whole corpus first, has python read the results in one run, then checks each row
// against that single answer. The raw mails go to the checker as well, to show that it recognises
// what the cleaner is meant to remove.
TEST(ReceivedHtml, CorpusReadByPythonHoldsNothingHostileAndOrdinaryMailKeepsItsShape) {
  const fs::path corpus = fs::path(VOKMAR_SOURCE_ROOT) / "tests" / "data" / "received_html";
  testing::TempDir dir("received-html");
  std::map<std::string, std::string> cleaned_by_file;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    // generic_string writes '/' on every platform, so the key equals the table's
    // "hostile/script.html" and the end of the checker's "clean/hostile/script.html".
    const std::string file = fs::relative(entry.path(), corpus).generic_string();
    const std::string raw = read_bytes(entry.path());
    const std::string cleaned = sanitize_received_html(raw);
    cleaned_by_file[file] = cleaned;
    // Raw and cleaned copies share the relative path below two sibling folders, and the checker's
    // keys carry the folder as a prefix.
    write_bytes(dir.path() / "raw" / file, raw);
    write_bytes(dir.path() / "clean" / file, cleaned);
  }
  const json::object found = check_with_python(dir.path());
  // Has to stop the test here: the lookups below use at(), which throws on an empty answer.
  ASSERT_FALSE(found.empty()) << "python3 did not answer";

  std::set<std::string> expected_files;
  for (const Expectation& e : expectations()) {
    expected_files.insert(e.file);
    SCOPED_TRACE(e.file);
    // Guards the at() on the next line and names the row whose corpus file is gone.
    ASSERT_TRUE(cleaned_by_file.count(e.file));
    const std::string& cleaned = cleaned_by_file.at(e.file);
    // Prints the cleaned markup with any failure in this round of the loop, next to the file name
    // traced above.
    SCOPED_TRACE(cleaned);
    const json::object& clean = found.at("clean/" + e.file).as_object();
    EXPECT_TRUE(clean.at("violations").as_array().empty()) << json::serialize(clean.at("violations"));
    if (e.file.rfind("hostile/", 0) == 0) {  // the corpus itself is hostile to the same checker
      // A control on the checker: if it found nothing in the raw hostile mail, its silence about
      // the cleaned one would prove nothing.
      EXPECT_FALSE(found.at("raw/" + e.file).at("violations").as_array().empty());
    }
    const std::string text(clean.at("text").as_string());
    for (const std::string& t : e.texts) EXPECT_NE(text.find(t), std::string::npos) << t;
    std::vector<std::string> links;
    for (const json::value& link : clean.at("links").as_array())
      links.emplace_back(link.is_string() ? std::string(link.as_string()) : "");
    // Compares number, order and exact text at once. The addresses are the ones the checker read
    // from the markup, so "&amp;" in an href has to come out as the plain "&" of the newsletter
    // row.
    EXPECT_EQ(links, e.links);
    // The checker may leave out a tag it did not meet; that counts as 0 and fails any row asking
    // for at least one.
    const json::object& tags = clean.at("tags").as_object();
    for (const auto& [tag, at_least] : e.tags)
      EXPECT_GE(tags.contains(tag) ? tags.at(tag).as_int64() : 0, at_least) << tag;
    // Also covers the corpus mails with NUL bytes: whatever the input held, the output must be
    // valid text for the page.
    EXPECT_TRUE(text::is_valid_utf8(cleaned));
    // Cleaning what was cleaned changes nothing: a browser reads the markup as it was written.
    EXPECT_EQ(sanitize_received_html(cleaned), cleaned);
  }
  // The loop above started from the rows, so a corpus file without a row would have passed
  // unnoticed. Comparing the two sets catches it.
  std::set<std::string> files;
  for (const auto& [file, cleaned] : cleaned_by_file) files.insert(file);
  EXPECT_EQ(files, expected_files) << "every corpus mail has its row of expectations";
}

struct Case {
  // Becomes part of the test's name, so it may hold letters, digits and underscores and must be
  // unique within the suite.
  std::string name;
  std::string raw;
  // The exact output, byte for byte: attribute order, quoting and the elements the parser adds,
  // such as tbody, all count.
  std::string cleaned;
};

class ReceivedHtmlRules : public ::testing::TestWithParam<Case> {};

TEST_P(ReceivedHtmlRules, Cleans) { EXPECT_EQ(sanitize_received_html(GetParam().raw), GetParam().cleaned); }

// Expected on every link the cleaner writes, after the attributes that were kept, even when the
// href itself was dropped: a relative link becomes an anchor with nothing but this.
const std::string kRel = " rel=\"noopener noreferrer\"";
// A data: address with a type on inline_image's list. That check reads the type before the comma
// and not the bytes after it, so a fragment of an image is enough.
const std::string kPng = "data:image/png;base64,iVBORw0KGgo=";

// Each case runs through the whole cleaner, parser included. "http:api/contacts" loses its href
// because two slashes must follow the scheme. In "data: Image/GIF ;base64,R0lG" the type is cut at
// ';', trimmed and lowered to "image/gif", so the image passes, and the attribute keeps its
// original spelling. In style_filtered the middle one of three declarations holds "url(" and falls
// out, and the other two are joined again with "; ". In overlay_dropped position and z-index go
// while top, left, width, height and color stay.
INSTANTIATE_TEST_SUITE_P(
    Rules, ReceivedHtmlRules,
    ::testing::Values(
        Case{"empty", "", ""},
        Case{"https_link", "<a href=\"https://a.example/x?y=1&amp;z=2\">a</a>",
             "<a href=\"https://a.example/x?y=1&amp;z=2\"" + kRel + ">a</a>"},
        Case{"http_with_backslashes", "<a href=\"http:\\\\a.example\">a</a>",
             "<a href=\"http:\\\\a.example\"" + kRel + ">a</a>"},
        Case{"mailto_link", "<a href=\"MAILTO:a@b.example\">m</a>",
             "<a href=\"MAILTO:a@b.example\"" + kRel + ">m</a>"},
        Case{"http_without_slashes_is_relative", "<a href=\"http:api/contacts\">r</a>",
             "<a" + kRel + ">r</a>"},
        Case{"relative_link", "<a href=\"/api/contacts/export\">r</a>", "<a" + kRel + ">r</a>"},
        Case{"fragment_link", "<a href=\"#top\">r</a>", "<a" + kRel + ">r</a>"},
        Case{"ftp_link", "<a href=\"ftp://a.example/\">r</a>", "<a" + kRel + ">r</a>"},
        Case{"target_and_name_dropped",
             "<a href=\"https://a.example/\" target=\"_blank\" name=\"n\" id=\"i\">a</a>",
             "<a href=\"https://a.example/\"" + kRel + ">a</a>"},
        Case{"png_data_image", "<img src=\"" + kPng + "\" alt=\"logo\" width=\"10\" class=\"c\">",
             "<img src=\"" + kPng + "\" alt=\"logo\" width=\"10\">"},
        Case{"data_type_read_with_blanks_and_case", "<img src=\"data: Image/GIF ;base64,R0lG\">",
             "<img src=\"data: Image/GIF ;base64,R0lG\">"},
        Case{"svg_data_image", "<img src=\"data:image/svg+xml,<svg/>\" alt=\"s\">", "<img alt=\"s\">"},
        Case{"html_data_image", "<img src=\"data:text/html,x\">", "<img>"},
        Case{"remote_image", "<img src=\"https://t.example/p.gif\" alt=\"p\">", "<img alt=\"p\">"},
        Case{"cid_image", "<img src=\"cid:logo\" alt=\"Logo\">", "<img alt=\"Logo\">"},
        Case{"srcset_always_dropped", "<img srcset=\"" + kPng + " 1x\" alt=\"a\">", "<img alt=\"a\">"},
        Case{"background_inline_kept",
             "<table background=\"" + kPng +
                 "\"><tr><td background=\"https://t.example/b.png\">c</td></tr></table>",
             "<table background=\"" + kPng + "\"><tbody><tr><td>c</td></tr></tbody></table>"},
        Case{"table_attributes",
             "<table width=\"600\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" bgcolor=\"#fff\" "
             "role=\"x\">"
             "<tr><td colspan=\"2\" valign=\"top\" align=\"center\" nowrap>c</td></tr></table>",
             "<table width=\"600\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" "
             "bgcolor=\"#fff\"><tbody><tr>"
             "<td colspan=\"2\" valign=\"top\" align=\"center\" nowrap=\"\">c</td></tr></tbody></table>"},
        Case{"lists",
             "<ol start=\"3\" type=\"a\"><li value=\"4\">x</li></ol><ul type=\"disc\"><li>y</li></ul>",
             "<ol start=\"3\" type=\"a\"><li value=\"4\">x</li></ol><ul type=\"disc\"><li>y</li></ul>"},
        Case{"font_and_center", "<center><font face=\"Arial\" color=\"red\" size=\"2\">f</font></center>",
             "<center><font face=\"Arial\" color=\"red\" size=\"2\">f</font></center>"},
        Case{"structure",
             "<h1>T</h1><blockquote>q</blockquote><pre>p</pre><hr><p>a<sub>1</sub><sup>2</sup></p>",
             "<h1>T</h1><blockquote>q</blockquote><pre>p</pre><hr><p>a<sub>1</sub><sup>2</sup></p>"},
        Case{"style_filtered",
             "<p style=\"color: red; background: url(https://t.example/a.png); margin:0\">p</p>",
             "<p style=\"color: red; margin:0\">p</p>"},
        Case{"style_all_dropped", "<p style=\"width:expression(alert(1))\">p</p>", "<p>p</p>"},
        Case{"style_quotes_kept", "<p style='font-family:\"Calibri\",sans-serif'>p</p>",
             "<p style=\"font-family:&quot;Calibri&quot;,sans-serif\">p</p>"},
        Case{"event_handlers", "<p onclick=\"x()\" ONMOUSEOVER=y title=\"t\">p</p>", "<p title=\"t\">p</p>"},
        Case{"svg_subtree_gone", "a<svg><a href=\"https://a.example/\"><text>t</text></a></svg>b", "ab"},
        Case{"math_subtree_gone", "a<math><mtext><b>t</b></mtext></math>b", "ab"},
        Case{"foreign_object_html_gone", "<svg><foreignObject><p>x</p></foreignObject></svg>y", "y"},
        Case{
            "dropped_with_content",
            "<script>s</script><style>s</style><template>t</template><noscript>n</noscript><iframe>i</iframe>"
            "<object>o</object><form><p>f</p><input "
            "value=v><button>b</button><select><option>o</option></select>"
            "<textarea>t</textarea></form><title>t</title><video>v</video><audio>a</audio>ok",
            "ok"},
        Case{"unknown_elements_unwrapped", "<o:p>a</o:p><custom-tag x=1>b</custom-tag><xml>c</xml>", "abc"},
        Case{"comments_gone", "<!--[if mso]><table><tr><td><![endif]-->a<!-- b -->", "a"},
        Case{"pre_line_break_kept", "<pre>\n\nx</pre>", "<pre>\n\nx</pre>"},
        // What is written reads back as the same text: references to code points the parser
        // would not take raw.
        Case{"references_to_controls", "<p title=\"a&#13;b\">a&#1;b&#13;c&#x81;d&#xFDD0;e&#x85;</p>",
             "<p title=\"a&#13;b\">a\xef\xbf\xbd"
             "b&#13;c\xef\xbf\xbd"
             "d\xef\xbf\xbd"
             "e\xe2\x80\xa6</p>"},
        Case{"link_inside_link_unwrapped",
             "<a href=\"https://a.example/\"><table><tr><td><a "
             "href=\"https://b.example/\">b</a></td></tr></table></a>",
             "<a href=\"https://a.example/\"" + kRel +
                 "><table><tbody><tr><td>b</td></tr></tbody></table></a>"},
        Case{"xmp_content_is_text", "<xmp><b>x</b></xmp>", "&lt;b&gt;x&lt;/b&gt;"},
        Case{"utf8_kept", "<p>Città – 😀</p>", "<p>Città – 😀</p>"},
        // noscript is text to a browser that runs scripts: what it holds cannot open an element
        // that swallows the rest of the mail.
        Case{"noscript_leaving_a_textarea_open", "<noscript><textarea></noscript><p>resto</p>", "<p>resto</p>"},
        Case{"noscript_leaving_a_comment_open", "a<NOSCRIPT class=x><!--</NOSCRIPT >b<!-- c -->", "ab"},
        Case{"noscript_never_closed", "a<noscript><p>b", "a"},
        Case{"overlay_dropped",
             "<a href=\"https://a.example/\" style=\"position:fixed;top:0;left:0;width:100%;height:100%;"
             "z-index:99999;color:red\">x</a>",
             "<a href=\"https://a.example/\" style=\"top:0; left:0; width:100%; height:100%; color:red\"" + kRel +
                 ">x</a>"}),
    [](const auto& info) { return info.param.name; });

// Input and result for received_style alone, without the HTML parser, so attribute escaping plays
// no part here.
struct StyleCase {
  std::string name;
  std::string style;
  // What is left, joined by "; " whatever the blanks around the original semicolons were. Empty
  // when no declaration may stay, which makes the cleaner drop the whole attribute.
  std::string kept;
};

class ReceivedStyle : public ::testing::TestWithParam<StyleCase> {};

TEST_P(ReceivedStyle, KeepsHarmlessDeclarations) {
  EXPECT_EQ(received_style(GetParam().style), GetParam().kept);
}

// The semicolon cases pin down how the string is split. In "font-family:'a;b'" the quoted ';' ends
// nothing, so the value stays whole. In "font-family:'a;background:url(x)" the quote never closes,
// everything is one declaration, and its "url(" removes it all. "rgb(1;2;3)" holds together by its
// parentheses. For "POSITION: Relative !important" the value is cut at '!', trimmed and lowered to
// "relative", which is allowed, and the declaration is kept in its own spelling.
INSTANTIATE_TEST_SUITE_P(
    Declarations, ReceivedStyle,
    ::testing::Values(
        StyleCase{"plain", "color:red;margin: 0 auto", "color:red; margin: 0 auto"},
        StyleCase{"blanks_and_empty", " ; color: red ;; ", "color: red"},
        StyleCase{"url", "background:url(x.png);color:red", "color:red"},
        StyleCase{"url_in_capitals", "BACKGROUND:URL(x.png)", ""},
        StyleCase{"image_set", "background-image:-webkit-image-set('x.png' 1x)", ""},
        StyleCase{"src_function", "background-image:src(\"x.png\")", ""},
        StyleCase{"expression", "width:EXPRESSION(alert(1))", ""},
        StyleCase{"import", "@import 'x.css'; color:red", "color:red"},
        StyleCase{"behavior", "behavior:url(x.htc)", ""}, StyleCase{"moz_binding", "-moz-binding:x", ""},
        StyleCase{"backslash_escape", "background:u\\72l(x.png); color:red", "color:red"},
        StyleCase{"comment_splitting_keyword", "width:expr/**/ession(alert(1))", ""},
        StyleCase{"semicolon_in_quotes", "font-family:'a;b';background:url(x)", "font-family:'a;b'"},
        StyleCase{"semicolon_in_parentheses", "color:rgb(1;2;3);background:url(x)", "color:rgb(1;2;3)"},
        StyleCase{"url_hidden_by_unclosed_quote", "font-family:'a;background:url(x)", ""},
        StyleCase{"url_with_space_is_no_function", "font-family: url (x)", "font-family: url (x)"},
        StyleCase{"positions_in_the_flow_kept", "position:static;POSITION: Relative !important",
                  "position:static; POSITION: Relative !important"},
        StyleCase{"positions_out_of_the_flow", "position:absolute;position : FIXED;position:sticky;color:red",
                  "color:red"},
        StyleCase{"stacking", "z-index:2147483647;Z-INDEX : 1", ""}),
    [](const auto& info) { return info.param.name; });

// One start tag with many distinct attributes reaches the parser with the first
// SANITIZER_MAX_ATTRIBUTES of them: twice the attributes, the same work, counted in what the
// parser is given.
TEST(ReceivedHtml, ManyAttributesReachTheParserBounded) {
  // Builds one tag with count + 2 attributes: title first, the numbered ones, then align. The '>'
  // inside the quoted values must not be taken for the end of the tag. The second paragraph shows
  // that the count starts afresh with the next tag. With 254 numbered attributes the tag has 256
  // in all, the largest that passes unchanged.
  const auto tag = [](int count) {
    std::string raw = "<p title=\"t\"";
    for (int i = 0; i < count; ++i) raw += " data-a" + std::to_string(i) + "='v>" + std::to_string(i) + "'";
    return raw + " align=center>testo</p><p a=1 b=2>dopo</p>";
  };
  const std::string bounded20k = bound_for_parser(tag(20000), true);
  const std::string bounded40k = bound_for_parser(tag(40000), true);
  // Both tags begin with the same attributes, so once the surplus is cut nothing is left to tell
  // 20000 from 40000.
  EXPECT_EQ(bounded20k, bounded40k);
  // The unbounded tag would take more than 600,000 bytes; the 255 numbered attributes that stay,
  // at most 18 bytes each, take under 4,600.
  EXPECT_LT(bounded40k.size(), 20000u);
  // title and data-a0 to data-a254 make 256 attributes. The align that closed the tag is gone, the
  // blank before '>' remains, and the second paragraph is untouched.
  EXPECT_NE(bounded40k.find(" data-a254='v>254' >testo</p><p a=1 b=2>dopo</p>"), std::string::npos);
  EXPECT_EQ(bounded40k.find("data-a255"), std::string::npos);
  // The numbered attributes that passed the bound are then dropped by the policy, which does not
  // list them. align would be allowed, and is absent because it stood beyond the bound.
  EXPECT_EQ(sanitize_received_html(tag(40000)), "<p title=\"t\">testo</p><p>dopo</p>");
  // A tag within the bound reaches the parser as it was written.
  EXPECT_EQ(bound_for_parser(tag(254), true), tag(254));
}

// Opens 100,000 rounds of five elements and closes none, so the input asks for half a million
// levels of nesting.
TEST(ReceivedHtml, DeepNestingStaysBoundedAndValid) {
  std::string raw;
  for (int i = 0; i < 100000; ++i) raw += "<blockquote><table><tr><td><font>";
  // The text sits at the deepest point, followed by 0xff, a byte that cannot occur in UTF-8.
  raw += "fondo\xff";
  const std::string cleaned = sanitize_received_html(raw);
  // Limiting the depth may cost elements but not the text inside them.
  EXPECT_NE(cleaned.find("fondo"), std::string::npos);
  EXPECT_TRUE(text::is_valid_utf8(cleaned));
  // Counts the bare start tag, which matches as written because the input gives blockquote no
  // attributes. It is one of five elements in a round, so this checks a part of the nesting
  // against the limit for the whole.
  std::size_t opened = 0;
  for (std::size_t at = cleaned.find("<blockquote>"); at != std::string::npos;
       at = cleaned.find("<blockquote>", at + 1))
    ++opened;
  EXPECT_LE(opened, SANITIZER_MAX_OPEN_ELEMENTS);
}

}  // namespace
}  // namespace vokmar::core::mail
