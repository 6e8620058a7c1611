/*
 * Exercises type detection and text extraction from the file name down to the PDF and DOCX
 * readers. Inputs come from fixture files, from literals, or from DOCX packages built in memory,
 * which lets a test control the exact XML and even the zip headers. Most extraction tests compare
 * one string per case, where a failure shows up as the name of the error type. The last tests
 * cover resource limits, where library messages go, and use from several threads.
 */
#include "vokmar/briefs/parser.h"

#include <ctime>
#include <cstdlib>

#include <gtest/gtest.h>
#include <zip.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vokmar/briefs/docx_text.h"
#include "vokmar/briefs/errors.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"

namespace vokmar::briefs {
namespace {

namespace text = core::text;

// Binary mode keeps the bytes as stored. A missing file is reported as a failure but does not stop
// the test, which goes on with an empty string.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(VOKMAR_TEST_DATA_DIR) + "/briefs/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The text, or "error: <type>" when extraction throws.
std::string outcome(const std::string& data, const std::string& type) {
  // Errors outside core::Error are not caught here, so one that escapes the readers untranslated
  // fails the test instead of passing as a result.
  try {
    return extract_text(data, type);
  } catch (const core::Error& e) {
    return std::string("error: ") + e.type_name();
  }
}

// A zip archive built in memory with libzip: (name, content) pairs, deflated.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  // The archive takes over one reference to the buffer and drops it when closed. This second
  // reference keeps the buffer alive so that the finished bytes can be read back.
  zip_source_keep(out);
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  for (const auto& [name, content] : entries) {
    // The final 0 tells libzip not to free the content. It is not copied either, so `entries` must
    // stay alive until zip_close has read it.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  }
  // libzip compresses and writes the members here, not when they are added, so the buffer holds no
  // finished archive before this call.
  EXPECT_EQ(zip_close(archive), 0);
  zip_stat_t st;
  zip_source_stat(out, &st);
  // The size of the finished archive is known only after closing; the string is given that size
  // first so that the read can fill it in place.
  std::string bytes(st.size, '\0');
  zip_source_open(out);
  zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  zip_error_fini(&error);
  return bytes;
}

// The smallest relationships part that leads to a main document. It has no TargetMode, so the
// target counts as internal.
constexpr const char* RELS =
    "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    "officeDocument\" Target=\"word/document.xml\"/></Relationships>";
// Binds the prefix "w" and no other: a body that uses another prefix must declare it itself, as
// the mc:Fallback case does, or the XML is refused.
constexpr const char* DOC_OPEN =
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
constexpr const char* DOC_CLOSE = "</w:body></w:document>";

// The body goes in unescaped, so a case can pass markup that is nested oddly or not well formed.
std::string docx_with_body(const std::string& body) {
  return make_zip({{"_rels/.rels", RELS}, {"word/document.xml", DOC_OPEN + body + DOC_CLOSE}});
}

TEST(BriefFileType, FromTheExtensionAfterTheLastDot) {
  // Everything after the last dot counts, with no trimming: "brief.txt " yields "txt " and
  // "brief.pdf/" yields "pdf/", and neither is a supported type.
  struct Case {
    const char* name;
    std::optional<std::string> type;
  } cases[] = {
      {"Offerta.PDF", "pdf"},   {"listino.tar.txt", "txt"}, {".md", "md"},         {"brief.docx", "docx"},
      {"cartella.x/brief.Md", "md"}, {"brief", std::nullopt},  {"brief.", std::nullopt}, {"", std::nullopt},
      {"vecchio.doc", std::nullopt}, {"modello.docm", std::nullopt}, {"note.markdown", std::nullopt},
      {"brief.txt ", std::nullopt},  {"brief.pdf/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detect_file_type(c.name), c.type);
  }
}

TEST(BriefExtract, UnsupportedTypeIsRefusedWithItsName) {
  // "PDF" is refused here although "Offerta.PDF" is detected as a PDF: detection lower-cases the
  // extension, while extraction compares the type exactly.
  for (const char* type : {"PDF", "doc", "", "markdown", " txt"}) {
    SCOPED_TRACE(type);
    try {
      extract_text("ciao", type);
      // Reached only when nothing was thrown; without it such a case would pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const core::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Tipo di file non supportato: ") + type);
    }
  }
}

TEST(BriefExtract, PlainTextIsDecodedAsUtf8WithReplacementAndStripped) {
  // Some literals are split because a hex escape takes in every hex digit that follows, so "\x80b"
  // would not be two characters. The UTF-16 case passes explicit lengths since its NULs would end
  // a C string: two replacement characters of 3 bytes each plus 4 bytes make 10.
  struct Case {
    const char* label;
    std::string data, type, text;
  } cases[] = {
      {"padding and CRLF", "  ciao\r\n", "txt", "ciao"},
      {"byte-order mark stays", "\xef\xbb\xbf" "Ciao ", "txt", "\xef\xbb\xbf" "Ciao"},
      {"Latin-1 byte", "caff\xe8", "txt", "caff\xef\xbf\xbd"},
      {"one replacement per maximal subpart", "a\xe2\x80" "b\xff", "md", "a\xef\xbf\xbd" "b\xef\xbf\xbd"},
      {"markdown kept as written", "# Titolo\r\n\r\n*enfasi*\n", "md", "# Titolo\r\n\r\n*enfasi*"},
      {"UTF-16 gives NULs, which are no white space", std::string("\xff\xfe" "a\0b\0", 6), "txt",
       std::string("\xef\xbf\xbd\xef\xbf\xbd" "a\0b\0", 10)},
      {"only white space", " \t\r\n\xc2\xa0\xe3\x80\x80\x1c", "txt", ""},
      {"U+200B is no white space", "\xe2\x80\x8b" "x\xe2\x80\x8b", "txt", "\xe2\x80\x8b" "x\xe2\x80\x8b"},
      {"empty", "", "md", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(extract_text(c.data, c.type), c.text);
  }
}

TEST(BriefExtract, CutsTheStrippedTextToTwentyThousandCodePoints) {
  const std::string e_grave = "\xc3\xa8";
  std::string exact;
  for (int i = 0; i < 20000; ++i) exact += e_grave;
  // The first case fails if the cut comes before the strip: the four leading white space
  // characters would then push out the last four of the 20000. In the last case 19999 letters and
  // the space fill the limit, "b" is dropped, and the space stays because nothing strips after the
  // cut.
  struct Case {
    const char* label;
    std::string data, text;
  } cases[] = {
      {"exactly the limit, blank lines around", "\n\n  " + exact + " \n\n", exact},
      {"one over loses the last", exact + "x", exact},
      {"two-byte characters are cut whole", "x" + exact, "x" + std::string(text::head(exact, 19999))},
      {"the kept part may end in white space", std::string(19999, 'a') + " b", std::string(19999, 'a') + " "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string got = extract_text(c.data, "txt");
    // Comparing the lengths as well gives a short, readable number beside the very long strings of
    // a failed comparison.
    EXPECT_EQ(text::length(got), text::length(c.text));
    EXPECT_EQ(got, c.text);
  }
}

// The LibreOffice brief: the DOCX gives the text file's lines without its blank ones; the PDF
// gives the same words (its line breaks follow the page layout).
TEST(BriefExtract, OfficeDocumentsGiveTheTextOfThePlainFile) {
  std::string plain = extract_text(read_fixture("brief-offerta.txt"), "txt");
  // An empty text would make the comparisons below prove very little, so the test stops here.
  ASSERT_FALSE(plain.empty());
  std::string lines;
  for (const std::string& line : text::splitlines(plain)) {
    if (line.empty()) continue;
    if (!lines.empty()) lines += '\n';
    lines += line;
  }
  // The DOCX reader drops blank paragraphs, so the expected text is the plain file's lines with
  // the empty ones taken out.
  EXPECT_EQ(extract_text(read_fixture("brief-offerta.docx"), "docx"), lines);

  std::string pdf = extract_text(read_fixture("brief-offerta.pdf"), "pdf");
  EXPECT_EQ(text::split(pdf), text::split(plain)) << pdf;
}

TEST(BriefExtract, PdfPagesJoinedByLineFeeds) {
  // A page without text still takes its place in the join, hence two line feeds in a row between
  // the first and third page. A PDF without any text gives an empty result, not an error.
  struct Case {
    const char* file;
    std::string text;
  } cases[] = {
      {"pdf-empty-middle-page.pdf", "Pagina uno\n\nPagina tre"},
      {"pdf-no-text.pdf", ""},
      {"pdf-owner-password.pdf", "Riservato"},  // opens without a password: readable
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(outcome(read_fixture(c.file), "pdf"), c.text);
  }
}

TEST(BriefExtract, DocxParagraphsWhereverTheyStand) {
  // Names are matched by namespace and not by prefix, and the main part is found through the
  // package relationships and not by a fixed path. Text that stands only in a header is not
  // collected, since just the main part is read.
  struct Case {
    const char* file;
    std::string text;
  } cases[] = {
      {"docx-textbox-table.docx", "Offerta\nPrezzo\n1.200 \xe2\x82\xac\nContatti diretti\nTel"},
      {"docx-tabs-breaks.docx", "A\tB\nC\nD\nE\nFG"},
      {"docx-revisions.docx", "Prezzo nuovo\nsito link\nModulo"},
      {"docx-header-only.docx", ""},
      {"docx-other-prefix.docx", "Uno\nTre"},  // a "p" of another namespace is no paragraph
      {"docx-renamed-part.docx", "Altrove"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(outcome(read_fixture(c.file), "docx"), c.text);
  }
}

TEST(BriefExtract, DocxNestingWithinParagraphs) {
  struct Case {
    const char* label;
    std::string body, text;
  } cases[] = {
      {"text box paragraph after its anchor, nested twice",
       "<w:p><w:r><w:t>A</w:t></w:r><w:p><w:r><w:t>B</w:t></w:r><w:p><w:r><w:t>C</w:t></w:r></w:p>"
       "<w:r><w:t>b</w:t></w:r></w:p><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>D</w:t></w:r></w:p>",
       "Aa\nBb\nC\nD"},
      {"blank outer paragraph leaves only the inner line",
       "<w:p><w:r><w:t> </w:t></w:r><w:p><w:r><w:t>Dentro</w:t></w:r></w:p></w:p>", "Dentro"},
      {"fallback skipped with its paragraphs",
       "<w:p><w:r><w:t>X</w:t></w:r></w:p><mc:Fallback xmlns:mc=\"http://schemas.openxmlformats.org/"
       "markup-compatibility/2006\"><w:p><w:r><w:t>Y</w:t></w:r></w:p></mc:Fallback>",
       "X"},
      {"text of a w:t before its first child only",
       "<w:p><w:r><w:t>uno<w:tab/>due</w:t><w:t>tre</w:t></w:r></w:p>", "unotre"},
      {"white space inside a line stays", "<w:p><w:r><w:t>  a  </w:t><w:br/><w:t> b</w:t></w:r></w:p>", "a  \n b"},
      {"comments and processing instructions give nothing",
       "<w:p><!-- nota --><?pi dati?><w:r><w:t>ok</w:t></w:r></w:p>", "ok"},
      {"character references and CDATA", "<w:p><w:r><w:t>&#8364;&lt;<![CDATA[&x;]]></w:t></w:r></w:p>",
       "\xe2\x82\xac<&x;"},
      {"tab and break outside a paragraph give nothing", "<w:tab/><w:br/><w:p><w:r><w:t>z</w:t></w:r></w:p>",
       "z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(outcome(docx_with_body(c.body), "docx"), c.text);
  }
}

// Nesting far beyond any real document is walked without deep recursion.
TEST(BriefExtract, DeeplyNestedDocxDoesNotExhaustTheStack) {
  constexpr int depth = 200000;
  std::string body;
  // Each level adds 7 characters for the opening tag and 8 for the closing one, so 20 per level
  // leaves room for the rest.
  body.reserve(depth * 20);
  for (int i = 0; i < depth; ++i) body += "<w:sdt>";
  body += "<w:p><w:r><w:t>fondo</w:t></w:r></w:p>";
  for (int i = 0; i < depth; ++i) body += "</w:sdt>";
  EXPECT_EQ(outcome(docx_with_body(body), "docx"), "fondo");
}

TEST(BriefExtract, UnreadableDocumentsFail) {
  std::string docx = read_fixture("brief-offerta.docx");
  std::string pdf = read_fixture("brief-offerta.pdf");
  // Each case must end in DocumentReadError, also where the shared zip and XML readers raise their
  // own error type, which extract_docx translates. The cases fail at different stages: opening the
  // archive, finding the main part, parsing its XML, or checking its root element.
  struct Case {
    const char* label;
    std::string data, type;
  } cases[] = {
      {"PDF needing a password", read_fixture("pdf-user-password.pdf"), "pdf"},
      {"truncated DOCX", docx.substr(0, docx.size() / 2), "docx"},
      {"truncated PDF", pdf.substr(0, pdf.size() / 2), "pdf"},
      {"DOCX read as PDF", docx, "pdf"},
      {"PDF read as DOCX", pdf, "docx"},
      {"text read as PDF", "Offerta 2027", "pdf"},
      {"empty PDF", "", "pdf"},
      {"empty DOCX", "", "docx"},
      {"main part is a workbook", read_fixture("docx-not-word.docx"), "docx"},
      {"document type declaration", read_fixture("docx-entity.docx"), "docx"},
      {"no package relationships", make_zip({{"word/document.xml", std::string(DOC_OPEN) + DOC_CLOSE}}), "docx"},
      {"relationship target missing", make_zip({{"_rels/.rels", RELS}}), "docx"},
      {"malformed XML", docx_with_body("<w:p><w:r><w:t>a</w:p>"), "docx"},
      {"unbound prefix", docx_with_body("<x:p/>"), "docx"},
      {"main part without a root", make_zip({{"_rels/.rels", RELS}, {"word/document.xml", ""}}), "docx"},
      {"main part is an empty element of another kind",
       make_zip({{"_rels/.rels", RELS}, {"word/document.xml", "<x/>"}}), "docx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(outcome(c.data, c.type), "error: DocumentReadError");
  }
}

// A main part that inflates beyond the cap is refused, whether its size is declared honestly
// (refused before inflating) or understated in the archive's headers (refused while inflating).
TEST(BriefExtract, ZipBombIsRefused) {
  std::string huge = std::string(DOC_OPEN) + "<w:p><w:r><w:t>";
  // The text alone fills the cap, so the markup around it takes the part just past the limit.
  huge.append(MAX_DOCX_PART_BYTES, 'a');
  huge += "</w:t></w:r></w:p>" + std::string(DOC_CLOSE);
  std::string bomb = make_zip({{"_rels/.rels", RELS}, {"word/document.xml", huge}});
  huge = {};
  // The compressed file is small enough for the upload limit, so that check would not stop it; the
  // refusal has to come from the cap on the inflated part.
  ASSERT_LT(bomb.size(), MAX_FILE_BYTES);
  EXPECT_EQ(outcome(bomb, "docx"), "error: DocumentReadError");

  // Rewrite the uncompressed size of word/document.xml in its local and central headers.
  auto understate = [&bomb](std::string_view signature, std::size_t size_offset, std::size_t name_offset) {
    // Visits each place where the signature occurs and changes it only if the member name follows
    // at the expected offset, which passes over the relationships entry and chance matches in
    // compressed data.
    for (std::size_t at = bomb.find(signature); at != std::string::npos; at = bomb.find(signature, at + 4)) {
      if (bomb.compare(at + name_offset, 17, "word/document.xml") != 0) continue;
      // The size field is little-endian, so the bytes 00 04 00 00 read as 0x0400.
      for (int i = 0; i < 4; ++i) bomb[at + size_offset + i] = i == 1 ? '\x04' : '\0';  // 1024 bytes
    }
  };
  // The size and the name stand at different offsets in the two header kinds: 22 and 30 in the
  // local one, 24 and 46 in the central one. Both get the same value so that they agree.
  understate(std::string_view("PK\x03\x04", 4), 22, 30);
  understate(std::string_view("PK\x01\x02", 4), 24, 46);
  EXPECT_EQ(outcome(bomb, "docx"), "error: DocumentReadError");
}

// poppler's complaints about a damaged file reach the platform log (redacted), not stderr.
TEST(BriefExtract, PdfLibraryMessagesGoToThePlatformLog) {
  // Collects log lines in memory; the lock allows writes from more than one thread.
  struct Lines : core::log::Output {
    std::mutex mu;
    std::vector<std::string> lines;
    void write_line(std::string_view line) override {
      std::lock_guard g(mu);
      lines.emplace_back(line);
    }
  };
  auto lines = std::make_shared<Lines>();
  auto saved = core::log::get_output();
  core::log::set_output(lines);
  std::string pdf = read_fixture("pdf-empty-middle-page.pdf");
  // Cutting at the first "xref" removes what follows it from the file. The address in the appended
  // garbage gives the redaction something to hide if a message quotes it.
  std::string damaged = pdf.substr(0, pdf.find("xref")) + "(mario.rossi@example.it) garbage";
  ::testing::internal::CaptureStderr();
  std::string result = outcome(damaged, "pdf");
  std::string err = ::testing::internal::GetCapturedStderr();
  // The log output is shared by the whole process, so it is put back before the checks: a failing
  // ASSERT leaves the test at once and would skip a later restore.
  core::log::set_output(saved);

  EXPECT_EQ(err, "");
  // The result of the extraction is not itself checked, only shown if no line was logged.
  ASSERT_FALSE(lines->lines.empty()) << result;
  for (const std::string& line : lines->lines) {
    EXPECT_NE(line.find("poppler: "), std::string::npos) << line;
    EXPECT_EQ(line.find("mario.rossi@example.it"), std::string::npos) << line;
  }
}

// Extractions on several threads at once (the worker pool runs them side by side).
TEST(BriefExtract, ConcurrentExtractionsAgree) {
  // The zip reader asks the C library for local time. Without TZ in the environment every such
  // call replaces the library's copy of the zone name, under a lock the race detector cannot see;
  // naming the same zone explicitly leaves that copy alone.
  ::setenv("TZ", ":/etc/localtime", 0);
  ::tzset();
  std::string pdf = read_fixture("brief-offerta.pdf");
  std::string docx = read_fixture("brief-offerta.docx");
  // Results from a single thread, taken before the others start, are the reference for the
  // comparisons.
  std::string pdf_text = extract_text(pdf, "pdf");
  std::string docx_text = extract_text(docx, "docx");
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 6; ++t) {
    // `t` is captured by value because the loop changes it while threads run. Even numbers read
    // the PDF and odd ones the DOCX, so 3 threads of each kind make 15 extractions apiece.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        if (t % 2 == 0 && extract_text(pdf, "pdf") != pdf_text) ++mismatches;
        if (t % 2 == 1 && extract_text(docx, "docx") != docx_text) ++mismatches;
      }
    });
  }
  // The threads use local variables by reference, so they must all end before the count is read
  // and those variables go away.
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace vokmar::briefs
