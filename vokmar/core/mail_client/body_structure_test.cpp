/*
 * Feeds hand-written BODYSTRUCTURE values and body chunks to the three public functions and
 * compares whole results. The shared part strings are joined into multiparts by plain
 * concatenation: an opening parenthesis, the parts, then the subtype and the closing one. Each
 * table row carries a name, printed when it fails. Broken input has rows of its own, where the
 * expected result is no part or no leaves rather than an exception.
 */
#include "vokmar/core/mail_client/body_structure.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vokmar::core::mail_client {
namespace {

// The fields are type, subtype, parameters, id, description, encoding, size and line count, then
// MD5, disposition, language and location. The size, here 10, is what the leaf test expects back.
const std::string kPlain = R"(("TEXT" "PLAIN" ("CHARSET" "ISO-8859-1") NIL NIL "QUOTED-PRINTABLE" 10 1 NIL NIL NIL NIL))";
const std::string kHtml = R"(("TEXT" "HTML" ("CHARSET" "UTF-8") NIL NIL "BASE64" 20 1 NIL NIL NIL NIL))";
// A part that is not text has no line count, so its disposition stands one place earlier than in
// the two strings above.
const std::string kPdf = R"(("APPLICATION" "PDF" ("NAME" "a.pdf") NIL NIL "BASE64" 8 NIL ("ATTACHMENT" ("FILENAME" "a.pdf")) NIL NIL))";

TEST(MailClientBodyStructure, TheSnippetPartIsTheFirstTextPartNoAttachment) {
  struct Case {
    const char* name;
    std::string structure;
    std::optional<TextPartRef> want;
  };
  // Placed first inside a mixed message, this multipart takes number 1 and its children 1.1 and
  // 1.2.
  const std::string alternative = "(" + kPlain + kHtml + R"( "ALTERNATIVE" ("BOUNDARY" "b") NIL NIL NIL))";
  // In the row "a named text part, not inline" the name alone makes the first part an attachment,
  // so section 2 is chosen. That second part ends after its line count, which also covers missing
  // trailing fields. The "too deep" row wraps a readable part in 200 lists, far over the reader's
  // limit of 64, and the whole structure is refused.
  const Case cases[] = {
      {"a single part", kPlain, TextPartRef{"1", "plain", "quoted-printable", "iso-8859-1"}},
      {"alternative inside mixed", "(" + alternative + kPdf + R"( "MIXED"))",
       TextPartRef{"1.1", "plain", "quoted-printable", "iso-8859-1"}},
      {"html alone after an attachment", "(" + kPdf + kHtml + R"( "MIXED"))", TextPartRef{"2", "html", "base64", "utf-8"}},
      {"a text file attached",
       R"((("TEXT" "PLAIN" NIL NIL NIL "7BIT" 4 1 NIL ("ATTACHMENT" ("FILENAME" "n.txt")) NIL NIL))" + kHtml +
           R"( "MIXED"))",
       TextPartRef{"2", "html", "base64", "utf-8"}},
      {"a named text part, not inline",
       R"((("TEXT" "PLAIN" ("NAME" "n.txt") NIL NIL "7BIT" 4 1 NIL NIL NIL NIL)("TEXT" "PLAIN" NIL NIL NIL "8BIT" 4 1) "MIXED"))",
       TextPartRef{"2", "plain", "8bit", ""}},
      {"a named text part, inline",
       R"((("TEXT" "PLAIN" ("NAME" "n.txt") NIL NIL "7BIT" 4 1 NIL ("INLINE" NIL) NIL NIL) "MIXED"))",
       TextPartRef{"1", "plain", "7bit", ""}},
      {"a literal inside", "((\"TEXT\" \"PLAIN\" (\"CHARSET\" {5}\r\nutf-8) NIL NIL \"7BIT\" 4 1) \"MIXED\")",
       TextPartRef{"1", "plain", "7bit", "utf-8"}},
      {"no text part", "(" + kPdf + R"( "MIXED"))", std::nullopt},
      {"an attached message is not looked into",
       R"((("MESSAGE" "RFC822" NIL NIL NIL "7BIT" 100 ("ENVELOPE") ("TEXT" "PLAIN" NIL NIL NIL "7BIT" 4 1) 5) "MIXED"))",
       std::nullopt},
      {"cut short", "((\"TEXT\" \"PLAIN\" NIL", std::nullopt},
      {"a literal longer than the text", "((\"TEXT\" {99}\r\nPLAIN) \"MIXED\")", std::nullopt},
      {"too deep", std::string(200, '(') + kPlain + std::string(200, ')'), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<TextPartRef> got = snippet_part(c.structure);
    // Stops the test on a mismatch, since the code below reads both optionals; rows that rightly
    // have no part are skipped next.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->section, c.want->section) << c.name;
    EXPECT_EQ(got->subtype, c.want->subtype) << c.name;
    EXPECT_EQ(got->encoding, c.want->encoding) << c.name;
    EXPECT_EQ(got->charset, c.want->charset) << c.name;
  }
}

TEST(MailClientBodyStructure, TheLeavesOfAMessageReadPartByPart) {
  struct Case {
    const char* name;
    std::string structure;
    std::vector<StructureLeaf> want;
  };
  const std::string alternative = "(" + kPlain + kHtml + R"( "ALTERNATIVE" ("BOUNDARY" "b") NIL NIL NIL))";
  // The nested text part belongs to the forwarded message. It must not appear as a leaf, and the
  // size is that of the whole message, 100.
  const std::string forwarded =
      R"(("MESSAGE" "RFC822" NIL NIL NIL "7BIT" 100 ("ENVELOPE") ("TEXT" "PLAIN" NIL NIL NIL "7BIT" 4 1) 5))";
  // In the digest row both children are marked because the subtype after them is "DIGEST"; the
  // same part under "MIXED" is not. The size "-3" reads as an atom but not as a number, so it
  // becomes 0 and the leaf is still listed.
  const Case cases[] = {
      {"a single part", kPdf, {{"1", "application/pdf", "base64", 8, false}}},
      {"alternative inside mixed, then an attachment",
       "(" + alternative + kPdf + R"( "MIXED"))",
       {{"1.1", "text/plain", "quoted-printable", 10, false},
        {"1.2", "text/html", "base64", 20, false},
        {"2", "application/pdf", "base64", 8, false}}},
      // A forwarded message is one leaf; a digest's parts are marked.
      {"a forwarded message", "(" + kPlain + forwarded + R"( "MIXED"))",
       {{"1", "text/plain", "quoted-printable", 10, false}, {"2", "message/rfc822", "7bit", 100, false}}},
      {"a digest", "(" + forwarded + forwarded + R"( "DIGEST"))",
       {{"1", "message/rfc822", "7bit", 100, true}, {"2", "message/rfc822", "7bit", 100, true}}},
      {"a size that is no number",
       R"(("APPLICATION" "PDF" NIL NIL NIL "BASE64" -3))", {{"1", "application/pdf", "base64", 0, false}}},
      {"cut short", "((\"TEXT\" \"PLAIN\" NIL", {}},
      {"too deep", std::string(200, '(') + kPlain + std::string(200, ')'), {}},
      {"empty", "", {}},
  };
  // The vectors are compared as a whole, so a leaf missing, added or out of order fails the row.
  for (const Case& c : cases) EXPECT_EQ(structure_leaves(c.structure), c.want) << c.name;
}

TEST(MailClientBodyStructure, SnippetsReadThePartInItsEncodingAndCharset) {
  struct Case {
    const char* name;
    std::string chunk;
    TextPartRef part;
    std::string want;
  };
  // The chunks stop where a partial fetch might. "Q2lhbyBtb25kb" has 13 characters: twelve give
  // "Ciao mond" and the lone last one holds no full byte. With "bw" at the end instead, two
  // characters still give the "o". The last row has four bad bytes in the middle, which leaving
  // out up to three at the end cannot mend, so the Latin-1 reading is reached and each \xE0
  // becomes \xC3\xA0.
  const Case cases[] = {
      {"quoted-printable latin-1", "Societ=E0 =\r\ncooperativa=", {"1", "plain", "quoted-printable", "iso-8859-1"},
       "Societ\xC3\xA0 cooperativa"},
      {"quoted-printable cut inside an escape", "caff=C3=A8 e pi=C", {"1", "plain", "quoted-printable", "utf-8"},
       "caff\xC3\xA8 e pi"},
      {"base64 cut inside a group", "Q2lhbyBtb25kbw==", {"1", "plain", "base64", ""}, "Ciao mondo"},
      // Two or three characters of a last group still give whole bytes.
      {"base64 cut mid-group", "Q2lhbyBtb25k\r\nbw", {"1", "plain", "base64", ""}, "Ciao mondo"},
      {"base64 without its padding", "Q2lhbywgY2FmZsOoIQ", {"1", "plain", "base64", "utf-8"}, "Ciao, caff\xC3\xA8!"},
      {"base64 with a lone last character", "Q2lhbyBtb25kb", {"1", "plain", "base64", ""}, "Ciao mond"},
      {"base64 cut inside a character", "Y2FmZsOo", {"1", "plain", "base64", "utf-8"}, "caff\xC3\xA8"},
      {"utf-8 cut inside a character", "caff\xC3", {"1", "plain", "8bit", "utf-8"}, "caff"},
      {"iso-2022-jp", "\x1b$B$3$s$K$A$O\x1b(B", {"1", "plain", "7bit", "iso-2022-jp"},
       "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF"},
      {"html reduced to text", "<p>Buon<b>giorno</b></p><style>p{}</style>", {"1", "html", "7bit", "utf-8"},
       "Buon giorno"},
      {"an unknown charset, as UTF-8", "gi\xC3\xA0", {"1", "plain", "8bit", "x-nessuno"}, "gi\xC3\xA0"},
      {"neither charset nor UTF-8: Latin-1", "gi\xE0\xE0\xE0\xE0 ok", {"1", "plain", "8bit", "x-nessuno"},
       "gi\xC3\xA0\xC3\xA0\xC3\xA0\xC3\xA0 ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(snippet_from_part(c.chunk, c.part), c.want) << c.name;
}

}  // namespace
}  // namespace vokmar::core::mail_client
