/*
 * Builds messages with `build_mime_message`, serializes them and has two independent parsers,
 * GMime and Python's email package, read the bytes back. `expected_description`,
 * `gmime_description` and the Python script each turn a message into the same line-based text, so
 * a comparison is one string equality and a difference shows as a differing line. The rows of
 * `readback_cases` feed that round trip, while the remaining tests look at single headers, types,
 * dates, identifiers and boundaries on the built tree. Tests whose expectations depend on the time
 * hold a `FixedClock` for their whole body, because the builder takes its date from the clock.
 */
#include "vokmar/core/mail/message.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmime/gmime.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "tests/support/child_process.h"
#include "vokmar/core/clock.h"
#include "vokmar/core/mail/base.h"
#include "vokmar/core/text/text.h"

namespace vokmar::core::mail {
namespace {

// The description carries this as epoch seconds, so the read-back comparison does not depend on
// the machine's time zone.
const Instant kAt = Instant(std::chrono::seconds(1780000000));  // 2026-05-28 20:26:40 UTC

// A digest keeps a part's content on one line of the description, whatever bytes or size it has.
std::string sha256_hex(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return text::hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Reduces CRLF and lone CR to LF and makes the text end in a newline: "a\r\nb\rc" becomes
// "a\nb\nc\n". The Python script's `norm` follows the same rule, and the two must change together
// or the hashes of the text parts part ways.
std::string normalised_text(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      // Steps over the LF of a CRLF pair, which would otherwise count as a second line break.
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out += s[i];
    }
  }
  // Readers may or may not return a final newline, so one is forced. Empty text becomes "\n" on
  // both sides of the comparison.
  if (out.empty() || out.back() != '\n') out += '\n';
  return out;
}

// Repeats whole pieces, so a multi-byte UTF-8 sequence in `piece` is never cut.
std::string utf8_repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// --- the tree and headers a reader must find, written independently of the builder ---

std::string part_line(int depth, std::string_view type, std::string_view cte, std::string_view lang,
                      std::string_view cid, std::string_view filename, std::string_view sha) {
  // The field order and the "-" for an absent value are repeated by hand in the Python script's
  // two `part` lines, so a change of format has to be made there too.
  std::ostringstream s;
  s << "part " << depth << ' ' << type << " cte=" << cte << " lang=" << lang << " cid=" << cid
    << " filename=" << filename << " sha=" << sha << '\n';
  return s.str();
}

// Derives the description from the arguments alone, apart from the two things it cannot compute:
// the Message-ID, which has a random part, and the transfer encodings, given as text/plain first
// and text/html second.
std::string expected_description(const MimeMessageArgs& a, const std::string& message_id,
                                 const std::vector<std::string>& text_ctes) {
  std::string d;
  d += "from=" + a.display_name + "|" + a.mailbox + "\n";
  d += "to=" + a.to_email + "\n";
  d += "subject=" + a.subject + "\n";
  d += "date=" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kAt.time_since_epoch()).count()) + "\n";
  d += "message-id=" + message_id + "\n";
  d += "reply-to=" + a.mailbox + "\n";
  d += "list-unsubscribe=" + (a.list_unsubscribe ? "<mailto:" + a.mailbox + "?subject=unsubscribe>" : "-") + "\n";
  // An empty language counts as none, just like an unset one.
  const std::string lang = a.lang && !a.lang->empty() ? *a.lang : "-";
  const bool mixed = !a.attachments.empty(), related = !a.inline_images.empty();
  // With files the top level is multipart/mixed, which has no language of its own; the
  // Content-Language then stands on the multipart/alternative below it.
  d += "content-language=" + (mixed ? std::string("-") : lang) + "\n";
  // Depth of the multipart/alternative: 0 when it is the top, 1 below a multipart/mixed. With both
  // files and images the tree reads mixed 0, alternative 1, text/plain 2, related 2, text/html 3,
  // images 3, files 1.
  int depth = 0;
  if (mixed) d += part_line(depth++, "multipart/mixed", "-", "-", "-", "-", "-");
  d += part_line(depth, "multipart/alternative", "-", lang, "-", "-", "-");
  const std::string plain = a.body_plain && !a.body_plain->empty() ? *a.body_plain : std::string(PLAIN_FALLBACK);
  d += part_line(depth + 1, "text/plain", text_ctes[0], "-", "-", "-", sha256_hex(normalised_text(plain)));
  // Images push the HTML one level down, since it becomes the first child of multipart/related;
  // the images are its siblings at the same depth.
  const int html_depth = related ? depth + 2 : depth + 1;
  if (related) d += part_line(depth + 1, "multipart/related", "-", "-", "-", "-", "-");
  d += part_line(html_depth, "text/html", text_ctes[1], "-", "-", "-", sha256_hex(normalised_text(a.body_html)));
  for (const auto& image : a.inline_images)
    d += part_line(html_depth, "image/" + image.mime_subtype, "base64", "-", "<" + image.cid + ">", "-",
                   sha256_hex(image.content));
  // Files are children of multipart/mixed, so they sit at the same depth as the alternative, not
  // below it.
  for (const auto& file : a.attachments) {
    // Lists just the valid types that the read-back cases use. A new case with another valid type
    // has to be added here, or the octet-stream fallback is expected for it.
    const bool known = file.mime_type == "application/pdf" || file.mime_type == "text/csv";
    d += part_line(depth, known ? file.mime_type : "application/octet-stream", "base64", "-", "-", file.filename,
                   sha256_hex(file.content));
  }
  return d;
}

// --- GMime's reading ---

std::string gmime_header(GMimeObject* object, const char* name) {
  // GMime gives null for a missing header, which becomes the "-" of the description.
  const char* value = g_mime_object_get_header(object, name);
  return value ? value : "-";
}

// Appends the node and then its children, parent first and in order, which is the order
// `expected_description` writes them in.
void gmime_walk(GMimeObject* object, int depth, std::string& d) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  char* mime = g_mime_content_type_get_mime_type(type);
  const std::string mime_type = text::lower(mime);
  // The type string is allocated for the caller, so it is copied into `mime_type` first and then
  // released.
  g_free(mime);
  if (GMIME_IS_MULTIPART(object)) {
    d += part_line(depth, mime_type, "-", gmime_header(object, "Content-Language"), "-", "-", "-");
    GMimeMultipart* multi = GMIME_MULTIPART(object);
    for (int i = 0; i < g_mime_multipart_get_count(multi); ++i) gmime_walk(g_mime_multipart_get_part(multi, i), depth + 1, d);
    return;
  }
  // A node that is no multipart is taken as a plain leaf. The cases contain no message/rfc822
  // part, which GMime represents by a different class.
  GMimePart* part = GMIME_PART(object);
  GMimeStream* out = g_mime_stream_mem_new();
  // Writing the data wrapper out undoes the transfer encoding, so the hash covers the decoded
  // content and not the base64 or quoted-printable text.
  g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(part), out);
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
  // The byte array belongs to the memory stream, so the bytes are copied before the stream is
  // released.
  std::string data(reinterpret_cast<const char*>(bytes->data), bytes->len);
  g_object_unref(out);
  // Binary parts must match byte for byte; just the text is normalised. This also touches the
  // text/csv file, whose expected hash is taken from the raw bytes: the two agree because its
  // content already uses LF and ends in one. A CSV with CRLF would not compare equal.
  if (mime_type.starts_with("text/")) data = normalised_text(data);
  const char* filename = g_mime_part_get_filename(part);
  d += part_line(depth, mime_type, gmime_header(object, "Content-Transfer-Encoding"),
                 gmime_header(object, "Content-Language"), gmime_header(object, "Content-ID"),
                 filename ? filename : "-", sha256_hex(data));
}

std::string gmime_description(const std::string& wire) {
  // GMime must be initialised before its first use; the static makes that happen once, on the
  // first call.
  static const bool initialised = [] {
    g_mime_init();
    return true;
  }();
  (void)initialised;
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(wire.data(), wire.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  g_object_unref(stream);
  // A message GMime cannot parse gives a text that matches no expected description, so the test
  // reports a mismatch and does not dereference null.
  if (!msg) return "unparsable";
  std::string d;
  InternetAddress* from = internet_address_list_get_address(g_mime_message_get_from(msg), 0);
  // The name is null for a bare address, and is written as empty to match an empty `display_name`.
  const char* name = internet_address_get_name(from);
  d += std::string("from=") + (name ? name : "") + "|" +
       internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(from)) + "\n";
  // FALSE asks for the readable form and not the encoded one. The returned string is owned here
  // and freed after the copy.
  char* to = internet_address_list_to_string(g_mime_message_get_to(msg), nullptr, FALSE);
  d += std::string("to=") + to + "\n";
  g_free(to);
  d += std::string("subject=") + g_mime_message_get_subject(msg) + "\n";
  // Compares the instant and not the text, so the local offset in the Date header has no
  // influence.
  d += "date=" + std::to_string(g_date_time_to_unix(g_mime_message_get_date(msg))) + "\n";
  // GMime returns the identifier without its angle brackets; they are put back because the
  // builder's `message_id` includes them.
  d += std::string("message-id=<") + g_mime_message_get_message_id(msg) + ">\n";
  char* reply_to = internet_address_list_to_string(g_mime_message_get_reply_to(msg), nullptr, FALSE);
  d += std::string("reply-to=") + reply_to + "\n";
  g_free(reply_to);
  d += "list-unsubscribe=" + gmime_header(GMIME_OBJECT(msg), "List-Unsubscribe") + "\n";
  // GMime keeps the content headers of the top level on its root part.
  d += "content-language=" + gmime_header(g_mime_message_get_mime_part(msg), "Content-Language") + "\n";
  gmime_walk(g_mime_message_get_mime_part(msg), 0, d);
  g_object_unref(msg);
  return d;
}

// --- python3's email package (default policy) ---

constexpr const char* kPythonReader = R"PY(
import sys, hashlib, email
from email import policy
msg = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)
out = []
f = msg['from'].addresses[0]
out.append('from=%s|%s' % (f.display_name, f.addr_spec))
out.append('to=%s' % msg['to'])
out.append('subject=%s' % msg['subject'])
out.append('date=%d' % int(msg['date'].datetime.timestamp()))
out.append('message-id=%s' % msg['message-id'])
out.append('reply-to=%s' % msg['reply-to'])
out.append('list-unsubscribe=%s' % (msg['list-unsubscribe'] or '-'))
out.append('content-language=%s' % (msg['content-language'] or '-'))
def norm(s):
    s = s.replace('\r\n', '\n').replace('\r', '\n')
    return s if s.endswith('\n') else s + '\n'
def walk(p, depth):
    if p.is_multipart():
        out.append('part %d %s cte=- lang=%s cid=- filename=- sha=-' % (depth, p.get_content_type(), p.get('content-language') or '-'))
        for c in p.iter_parts():
            walk(c, depth + 1)
        return
    if p.get_content_maintype() == 'text':
        data = norm(p.get_content()).encode('utf-8')
    else:
        data = p.get_payload(decode=True)
    out.append('part %d %s cte=%s lang=%s cid=%s filename=%s sha=%s' % (depth, p.get_content_type(),
        p.get('content-transfer-encoding') or '-', p.get('content-language') or '-', p.get('content-id') or '-',
        p.get_filename() or '-', hashlib.sha256(data).hexdigest()))
walk(msg, 0)
sys.stdout.write('\n'.join(out) + '\n')
)PY";

// Writes the script and the message to a temporary directory, runs python3 on them and returns
// what it prints. The process id in the directory name keeps test processes running at the same
// time apart; calls within one process must follow one another, since they share the directory.
std::string python_description(const std::string& wire) {
  const auto dir = std::filesystem::temp_directory_path() / ("mime_readback_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The stream is a temporary that closes at the end of the statement, so the file is completely
  // written before the command starts.
  std::ofstream(dir / "reader.py") << kPythonReader;
  // Binary mode keeps the CRLF line endings exactly as serialized.
  std::ofstream(dir / "message.eml", std::ios::binary) << wire;
  const std::string cmd = testing::python3() + " " + (dir / "reader.py").string() + " " + (dir / "message.eml").string();
  std::string out = testing::run_command(cmd).output;
  std::filesystem::remove_all(dir);
  return out;
}

// The Content-Transfer-Encoding of the two text parts, in tree order.
std::vector<std::string> text_ctes(const MimePart& part) {
  std::vector<std::string> ctes;
  if (part.parts.empty()) {
    // Dereferenced without a check: a leaf without a Content-Type breaks the test here.
    const std::string type = *part.header("Content-Type");
    // The ";" picks text parts whose type has parameters, as the two alternatives have with their
    // charset. A text/plain attachment that declares a charset would be counted as well; the cases
    // have none.
    if (type.starts_with("text/plain;") || type.starts_with("text/html;")) ctes.push_back(*part.header("Content-Transfer-Encoding"));
    return ctes;
  }
  // Depth first in tree order, so text/plain comes before text/html even when the HTML lies inside
  // a multipart/related.
  for (const auto& child : part.parts)
    for (auto& c : text_ctes(child)) ctes.push_back(c);
  return ctes;
}

// The encodings are written by hand per case, so the builder's choice of encoding is itself under
// test and not merely copied into the expectation.
struct ReadbackCase {
  std::string name;
  MimeMessageArgs args;
  std::vector<std::string> ctes;  // expected transfer encodings of text/plain and text/html
};

// The four cases cover the tree shapes: alternative alone, with images, with files, and with both.
std::vector<ReadbackCase> readback_cases() {
  // Explicit lengths keep the NUL byte in the last piece. CR, LF, NUL and 0xff in one image show
  // up any handling of binary content as text.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, '\x07') + std::string("\0\xff", 2);
  const std::string logo = utf8_repeat("GIF89a\x00\x01", 500);
  const std::string pdf = "%PDF-1.4\n" + std::string(200000, 'x') + "\n%%EOF\n";
  // At 1,000 characters the line exceeds the 998 that RFC 5322 allows, so although it is pure
  // ASCII it cannot travel as 7bit; the case expects quoted-printable.
  const std::string long_ascii = utf8_repeat("abcdefghij", 100);          // a 1,000-character line
  // 500 times 6 bytes is 3,000 bytes on one line. Quoted-printable would need three characters per
  // byte, about 9,000, against about 4,000 in base64, which is the encoding the case expects.
  const std::string long_cjk = utf8_repeat("\xe4\xbd\xa0\xe5\xa5\xbd", 500);  // 1,000 characters
  std::vector<ReadbackCase> cases;
  // Short ASCII lines stay 7bit. The subject is longer than a 78-character header line, so it has
  // to be folded and still read back unchanged.
  cases.push_back({"alternative_ascii_7bit",
                   {.mailbox = "mario@acme.example",
                    .display_name = "Mario Rossi",
                    .to_email = "anna@cliente.example",
                    .subject = "Proposta per la vostra azienda: una collaborazione che potrebbe interessarvi molto, davvero",
                    .body_html = "<p>Ciao</p>\n<p>Secondo paragrafo</p>",
                    .body_plain = "Ciao\n\nSecondo paragrafo",
                    .lang = "it",
                    .list_unsubscribe = true},
                   {"7bit", "7bit"}});
  // Short lines with non-ASCII letters travel as 8bit. The long name and subject need several
  // encoded words, and the emoji adds a four-byte UTF-8 sequence.
  cases.push_back({"related_non_ascii_8bit",
                   {.mailbox = "giulia@studio.example",
                    .display_name = utf8_repeat("Giulia \xc3\x80ngela D'Ors\xc3\xb2 ", 5) + "\xe4\xbd\xa0\xe5\xa5\xbd",
                    .to_email = "hans@kunde.example",
                    .subject = utf8_repeat("Propuesta \xc3\xbanica \xe2\x80\x94 ", 8) + "\xf0\x9f\x98\x80 fine",
                    .body_html = "<p>Citt\xc3\xa0 \xe2\x80\x94 <img src=\"cid:logo\"></p>",
                    .body_plain = "Citt\xc3\xa0 e cos\xc3\xac",
                    .inline_images = {{"logo", png, "png"}, {"firma.2@x", logo, "gif"}},
                    .lang = "es"},
                   {"8bit", "8bit"}});
  // The name holds characters that force quoting, and the subject holds something shaped like an
  // encoded word that must come back literally. The plain text mixes CRLF, a lone CR and a lone
  // LF, and the long file name does not fit on one header line.
  cases.push_back({"mixed_long_lines_qp_base64",
                   {.mailbox = "info@acme.example",
                    .display_name = "Acme, S.p.A. \"Ufficio\" (vendite)",
                    .to_email = "buyer@shop.example",
                    .subject = "Preventivo =?not-a-word?= 2026",
                    .body_html = "<p>" + long_cjk + "</p>\n<p>" + long_cjk + "</p>",
                    .body_plain = long_ascii + "\r\nseconda riga\rterza riga\n",
                    .attachments = {{"listino prezzi \xe2\x82\xac 2026 \xe2\x80\x94 versione definitiva e completa "
                                     "per i rivenditori autorizzati.pdf",
                                     pdf, "application/pdf"},
                                    {"dati.csv", "a;b\n1;2\n", "text/csv"}},
                    .lang = "zh"},
                   {"quoted-printable", "base64"}});
  // Empty inputs: the empty plain text is replaced by `PLAIN_FALLBACK`, whose dash makes it 8bit,
  // while the empty HTML stays 7bit. The types "pdf" and "/x" lack a half and are expected as
  // application/octet-stream; the file names hold a tab, quotes and a backslash, and one file is
  // empty.
  cases.push_back({"mixed_related_fallback",
                   {.mailbox = "sales@acme.example",
                    .display_name = "",
                    .to_email = "x@y.example",
                    .subject = "",
                    .body_html = "",
                    .body_plain = "",
                    .message_id = "<given.1@acme.example>",
                    .inline_images = {{"img1", "\x01\x02\x03", "jpeg"}},
                    .attachments = {{"nota\tinterna.txt", "ciao", "pdf"}, {"\"quoted\\name\".bin", "", "/x"}}},
                   {"8bit", "7bit"}});
  return cases;
}

TEST(MimeMessage, ReadBackByPythonAndGmime) {
  FixedClock clock(kAt);
  // Without a usable python3 the GMime half still runs for the cases; only the Python comparison
  // is left out.
  const bool have_python = std::system((testing::python3() + " -c 'import email.policy' >/dev/null 2>&1").c_str()) == 0;
  for (const auto& c : readback_cases()) {
    SCOPED_TRACE(c.name);
    const BuiltMessage built = build_mime_message(c.args);
    EXPECT_EQ(text_ctes(built.message), c.ctes);
    const std::string wire = built.serialize();
    // Takes the identifier from the built message, because in all but the last case it is
    // generated with a random part.
    const std::string expected = expected_description(c.args, built.message_id, c.ctes);
    EXPECT_EQ(gmime_description(wire), expected);
    if (have_python) {
      EXPECT_EQ(python_description(wire), expected);
    }
    // CRLF throughout, header lines within 78 characters, no bare LF or CR.
    std::size_t start = 0;
    // The first empty line ends the top-level headers, so the length check below leaves out the
    // headers of the inner parts.
    const std::size_t header_end = wire.find("\r\n\r\n");
    while (start < header_end) {
      const std::size_t eol = wire.find("\r\n", start);
      // The line that starts with "From:" may reach the hard limit of 998 characters, other lines
      // the recommended 78. A folded continuation of From starts with a space and so falls under
      // 78 as well. Neither count includes the CRLF.
      EXPECT_LE(eol - start, wire.substr(start, 5) == "From:" ? 998u : 78u) << wire.substr(start, eol - start);
      start = eol + 2;
    }
    for (std::size_t i = 0; i < wire.size(); ++i) {
      if (wire[i] == '\n') {
        // An assertion that ends the test, since one wrong line ending usually means many more.
        ASSERT_TRUE(i > 0 && wire[i - 1] == '\r') << i;
      }
      if (wire[i] == '\r') {
        ASSERT_TRUE(i + 1 < wire.size() && wire[i + 1] == '\n') << i;
      }
    }
  }
  // Placed after the loop so that the GMime and line checks have run before the test is marked as
  // skipped.
  if (!have_python) GTEST_SKIP() << "python3 email package not available";
}

// Pins the exact sequence of header names. The first and third rows differ just in the
// attachments, which take Content-Language off the top level.
TEST(MimeMessage, TopLevelHeaderOrder) {
  FixedClock clock(kAt);
  const struct {
    bool attachments, unsubscribe, lang;
    std::vector<std::string> names;
  } cases[] = {
      {false, true, true,
       {"From", "To", "Subject", "Date", "Message-ID", "Reply-To", "List-Unsubscribe", "MIME-Version", "Content-Type",
        "Content-Language"}},
      {false, false, false, {"From", "To", "Subject", "Date", "Message-ID", "Reply-To", "MIME-Version", "Content-Type"}},
      {true, true, true,
       {"From", "To", "Subject", "Date", "Message-ID", "Reply-To", "List-Unsubscribe", "MIME-Version",
        "Content-Type"}},
  };
  for (const auto& c : cases) {
    MimeMessageArgs a{.mailbox = "a@b.example", .display_name = "A", .to_email = "c@d.example", .subject = "s",
                      .body_html = "<p>h</p>", .list_unsubscribe = c.unsubscribe};
    if (c.lang) a.lang = "it";
    if (c.attachments) a.attachments = {{"f.pdf", "x", "application/pdf"}};
    const BuiltMessage built = build_mime_message(a);
    std::vector<std::string> names;
    // Each entry is one complete header, folds included, so cutting at the first colon gives its
    // name.
    for (const auto& line : built.message.header_lines) names.push_back(line.substr(0, line.find(':')));
    EXPECT_EQ(names, c.names);
    if (c.attachments) {
      // The first part of multipart/mixed is the alternative that would otherwise be the top, and
      // it keeps the language.
      EXPECT_EQ(built.message.parts[0].header("Content-Language"), "it");
    }
  }
}

// A comma, a dot or a quote in the name forces a quoted string, in which quotes and backslashes
// get a backslash. Non-ASCII text becomes an encoded word: the UTF-8 bytes of the name in the last
// row give "TmljY29sw7I=" in base64.
TEST(MimeMessage, HeaderValues) {
  FixedClock clock(kAt);
  const struct {
    std::string display_name, subject, from, subject_header;
  } cases[] = {
      {"Mario Rossi", "Ciao", "Mario Rossi <m@acme.example>", "Ciao"},
      {"Rossi, Mario", "x", "\"Rossi, Mario\" <m@acme.example>", "x"},
      {"A \"B\" \\C", "x", "\"A \\\"B\\\" \\\\C\" <m@acme.example>", "x"},
      {"Dr. Who", "x", "\"Dr. Who\" <m@acme.example>", "x"},
      {"", "x", "m@acme.example", "x"},
      {"Niccol\xc3\xb2", "Citt\xc3\xa0", "=?utf-8?b?TmljY29sw7I=?= <m@acme.example>", "=?utf-8?b?Q2l0dMOg?="},
  };
  for (const auto& c : cases) {
    const BuiltMessage built = build_mime_message({.mailbox = "m@acme.example", .display_name = c.display_name,
                                                   .to_email = "t@x.example", .subject = c.subject, .body_html = ""});
    EXPECT_EQ(built.message.header("From"), c.from);
    EXPECT_EQ(built.message.header("Subject"), c.subject_header);
    EXPECT_EQ(built.message.header("Reply-To"), "m@acme.example");
    EXPECT_FALSE(built.message.header("List-Unsubscribe"));
    EXPECT_FALSE(built.message.header("Content-Language"));
  }
  // A long non-ASCII name is split into several words, none over 75 characters, never inside a
  // UTF-8 sequence (each word decodes alone).
  const std::string name = utf8_repeat("\xe4\xbd\xa0", 40);
  const BuiltMessage built = build_mime_message(
      {.mailbox = "m@acme.example", .display_name = name, .to_email = "t", .subject = "s", .body_html = ""});
  const std::string from = *built.message.header("From");
  std::size_t words = 0;
  // The prefix "=?utf-8?b?" is 10 characters long, so the search for the closing "?=" starts
  // behind it, in the encoded text.
  for (std::size_t at = from.find("=?"); at != std::string::npos; at = from.find("=?", at + 2)) {
    const std::size_t end = from.find("?=", at + 10);
    // The 75 of RFC 2047 includes both delimiters, hence the 2 for the closing "?=".
    EXPECT_LE(end + 2 - at, 75u);
    ++words;
    at = end;
  }
  // The name has 40 characters of 3 bytes, so 120 bytes or 160 in base64, while a word has room
  // for 75 - 12 = 63. One word cannot hold it.
  EXPECT_GT(words, 1u);
}

TEST(MimeMessage, RecipientDomainTravelsInItsAsciiForm) {
  FixedClock clock(kAt);
  // The literals are split after \xbc because the "c" that follows is a hex digit and would be
  // read as part of the escape.
  const struct {
    std::string to, header;
  } cases[] = {
      {"anna@cliente.example", "anna@cliente.example"},
      {"anna@b\xc3\xbc" "cher.example", "anna@xn--bcher-kva.example"},
      {"j\xc3\xb6rg@b\xc3\xbc" "cher.example", "j\xc3\xb6rg@xn--bcher-kva.example"},  // the local part as given
      {"t", "t"},
  };
  for (const auto& c : cases) {
    const BuiltMessage built = build_mime_message(
        {.mailbox = "m@acme.example", .display_name = "", .to_email = c.to, .subject = "s", .body_html = ""});
    EXPECT_EQ(built.message.header("To"), c.header) << c.to;
  }
  // A domain with no ASCII form (a label over 63 characters) builds nothing.
  const std::string bad = "a@" + utf8_repeat("\xc3\xbc", 64) + ".example";
  EXPECT_THROW(build_mime_message({.mailbox = "m@acme.example", .display_name = "", .to_email = bad, .subject = "s",
                                   .body_html = ""}),
               MessageBuildError);
}

TEST(MimeMessage, DateIsRfc5322InEnglish) {
  FixedClock clock(kAt);
  const std::string date = format_date_header(kAt);
  // "Thu, 28 May 2026 20:26:40 +0000" has 31 characters, with the day of the month always in two
  // digits. The assertion also keeps the fixed positions read below within the string; the sign of
  // the offset is at 26.
  ASSERT_EQ(date.size(), 31u) << date;
  static const std::set<std::string> days = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  // Any weekday is accepted because the date is in the machine's zone: 20:26 UTC on that Thursday
  // is already Friday in zones far enough east.
  EXPECT_TRUE(days.contains(date.substr(0, 3)));
  EXPECT_EQ(date.substr(3, 2), ", ");
  EXPECT_TRUE(date[26] == '+' || date[26] == '-');
}

TEST(MimeMessage, MessageIdRule) {
  // 1780000000123456 microseconds divided by 10,000 give 178000000012 whole hundredths, the rest
  // being cut off and not rounded.
  FixedClock clock(Instant(std::chrono::microseconds(1780000000123456)));
  const struct {
    // The domain starts after the first "@" and keeps its case, so "a@b@c" gives "b@c".
    std::string mailbox, suffix;
  } cases[] = {{"Mario@Acme.Example", "@Acme.Example>"}, {"a@b@c", "@b@c>"}, {"nobody", "@vokmar>"}};
  for (const auto& c : cases) {
    const std::string id = make_message_id(c.mailbox);
    EXPECT_TRUE(id.starts_with("<178000000012." + std::to_string(::getpid()) + ".")) << id;
    EXPECT_TRUE(id.ends_with(c.suffix)) << id;
    // The first dot ends the time and the second the process id; what follows the second starts
    // with the random number.
    const auto random = id.substr(id.find('.', id.find('.') + 1) + 1);
    // A leading "-" would mean the number had been printed as signed.
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(random[0])));
  }
  // Clock and process id are the same for both calls, so the difference can come only from the
  // random part.
  EXPECT_NE(make_message_id("a@b"), make_message_id("a@b"));
  const auto given = build_mime_message(
      {.mailbox = "a@b", .display_name = "", .to_email = "t", .subject = "s", .body_html = "", .message_id = "<x@y>"});
  EXPECT_EQ(given.message_id, "<x@y>");
  EXPECT_EQ(given.message.header("Message-ID"), "<x@y>");
  // An empty identifier counts as none, and the generated one must be the same in the result and
  // in the header.
  const auto empty = build_mime_message(
      {.mailbox = "a@b.example", .display_name = "", .to_email = "t", .subject = "s", .body_html = "", .message_id = ""});
  EXPECT_TRUE(empty.message_id.ends_with("@b.example>"));
  EXPECT_EQ(empty.message.header("Message-ID"), empty.message_id);
}

TEST(MimeMessage, ListUnsubscribeIsTheMailtoAlone) {
  const auto built = build_mime_message({.mailbox = "sales@acme.example", .display_name = "", .to_email = "t",
                                         .subject = "s", .body_html = "", .list_unsubscribe = true});
  EXPECT_EQ(built.message.header("List-Unsubscribe"), "<mailto:sales@acme.example?subject=unsubscribe>");
  // One-click unsubscribing by POST needs an https link, and the header offers just a mailto.
  EXPECT_FALSE(built.message.header("List-Unsubscribe-Post"));
}

TEST(MimeMessage, AttachmentTypes) {
  const struct {
    std::string mime_type, sent;
  } cases[] = {{"application/pdf", "application/pdf"},
               {"", "application/octet-stream"},
               {"pdf", "application/octet-stream"},
               {"/pdf", "application/octet-stream"},
               {"application/", "application/octet-stream"},
               {"application/pdf; name=x", "application/octet-stream"},
               {"application/p df", "application/octet-stream"},
               {"a/b/c", "application/octet-stream"},
               {"image/svg+xml", "image/svg+xml"}};
  for (const auto& c : cases) {
    const auto built = build_mime_message({.mailbox = "a@b", .display_name = "", .to_email = "t", .subject = "s",
                                           .body_html = "", .attachments = {{"f", "x", c.mime_type}}});
    // `parts[0]` is the message body, so the first file is `parts[1]`. The value is compared
    // whole, which also shows that no further parameter is added to the type.
    EXPECT_EQ(built.message.parts[1].header("Content-Type"), c.sent) << c.mime_type;
  }
  // A text file declares the charset of its bytes; one that is no token is left out.
  for (const auto& [charset, sent] : {std::pair{"utf-8", "text/plain; charset=\"utf-8\""},
                                      std::pair{"", "text/plain"}, std::pair{"utf-8\r\nBcc: x", "text/plain"}}) {
    // Unlike a line break in the type itself, which fails the build, one in the charset merely
    // drops the parameter.
    const auto built = build_mime_message({.mailbox = "a@b", .display_name = "", .to_email = "t", .subject = "s",
                                           .body_html = "", .attachments = {{"f.txt", "Modalit\u00e0", "text/plain", charset}}});
    EXPECT_EQ(built.message.parts[1].header("Content-Type"), sent) << charset;
  }
}

TEST(MimeMessage, ControlCharactersInHeaderInputsFailTheBuild) {
  // Gives fresh valid arguments each time, so the one field a row spoils is the sole reason for
  // the exception.
  const auto base = [] {
    return MimeMessageArgs{.mailbox = "a@b.example", .display_name = "A", .to_email = "t@x.example", .subject = "s",
                           .body_html = ""};
  };
  const struct {
    std::string name;
    std::function<void(MimeMessageArgs&)> spoil;
  } cases[] = {
      {"subject_lf", [](auto& a) { a.subject = "Ciao\nBcc: x@evil.example"; }},
      {"subject_cr", [](auto& a) { a.subject = "Ciao\rBcc: x"; }},
      {"to_crlf", [](auto& a) { a.to_email = "t@x.example\r\nBcc: x@evil.example"; }},
      {"display_name_lf", [](auto& a) { a.display_name = "A\nB"; }},
      {"mailbox_lf", [](auto& a) { a.mailbox = "a@b.example\n"; }},
      {"mailbox_non_ascii", [](auto& a) { a.mailbox = "mar\xc3\xad" "a@b.example"; }},
      {"message_id_lf", [](auto& a) { a.message_id = "<x@y>\nBcc: z"; }},
      {"lang_cr", [](auto& a) { a.lang = "it\r\nX: y"; }},
      {"cid_lf", [](auto& a) { a.inline_images = {{"logo\nX: y", "d", "png"}}; }},
      {"cid_nul", [](auto& a) { a.inline_images = {{std::string("lo\0go", 5), "d", "png"}}; }},
      {"subtype_cr", [](auto& a) { a.inline_images = {{"logo", "d", "png\r\nX: y"}}; }},
      {"type_lf", [](auto& a) { a.attachments = {{"f.pdf", "d", "application/pdf\nX: y"}}; }},
      {"type_tab", [](auto& a) { a.attachments = {{"f.pdf", "d", "application/\tpdf"}}; }},
  };
  for (const auto& c : cases) {
    MimeMessageArgs a = base();
    c.spoil(a);
    EXPECT_THROW(build_mime_message(a), MessageBuildError) << c.name;
  }
  // A file name holding control characters travels RFC 2231-encoded, on one header.
  MimeMessageArgs a = base();
  a.attachments = {{"a\r\nContent-Type: text/html\r\n\r\n<script>.pdf", "d", "application/pdf"}};
  const auto built = build_mime_message(a);
  // Relies on Content-Disposition being the second header line of an attachment part.
  const std::string disposition = built.message.parts[1].header_lines[1];
  // A line break in this header may only be a fold: CRLF followed by a space.
  for (std::size_t at = disposition.find('\n'); at != std::string::npos; at = disposition.find('\n', at + 1))
    EXPECT_TRUE(at > 0 && disposition[at - 1] == '\r' && disposition[at + 1] == ' ') << disposition;
  // CR and LF of the name appear as %0D and %0A, in the first numbered section of a name split by
  // RFC 2231.
  EXPECT_NE(disposition.find("filename*0*=utf-8''a%0D%0AContent-Type"), std::string::npos) << disposition;
  // A subject with another control character is carried in encoded words, not refused.
  a = base();
  a.subject = "bell\x07";
  EXPECT_EQ(build_mime_message(a).message.header("Subject"), "=?utf-8?b?YmVsbAc=?=");
}

TEST(MimeMessage, ImageSubtypeThatIsNoTokenGoesAsOctetStream) {
  const auto built = build_mime_message({.mailbox = "a@b", .display_name = "", .to_email = "t", .subject = "s",
                                         .body_html = "", .inline_images = {{"c", "d", "png; name=x"}}});
  // Inside the alternative, `parts[1]` is the multipart/related, and its own `parts[1]` the image
  // after the HTML. The Content-ID remains, so the HTML can still refer to the image.
  EXPECT_EQ(built.message.parts[1].parts[1].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(built.message.parts[1].parts[1].header("Content-ID"), "<c>");
}

TEST(MimeMessage, BoundariesNeverOccurInsideTheContent) {
  // A body that quotes a boundary of ours as it would be written: the builder picks another.
  const auto probe = build_mime_message({.mailbox = "a@b", .display_name = "", .to_email = "t", .subject = "s",
                                         .body_html = "x"});
  // Holds both the separator and the closing form of a delimiter line.
  const std::string html = "--" + probe.message.boundary + "\n--" + probe.message.boundary + "--\n";
  for (int i = 0; i < 20; ++i) {
    const auto built = build_mime_message({.mailbox = "a@b", .display_name = "", .to_email = "t", .subject = "s",
                                           .body_html = html, .body_plain = html});
    EXPECT_EQ(built.message.parts.size(), 2u);
    // The first delimiter must directly follow the empty line that ends the headers, whose
    // "\r\n\r\n" is the 4 added; there is no text before the first part.
    EXPECT_EQ(built.serialize().find("--" + built.message.boundary), built.serialize().find("\r\n\r\n") + 4);
  }
}

// Stripping covers Unicode spaces too: the fourth row has a no-break space before the word and an
// em space after it. The match is on the whole subject, so a reply prefix or an extra word makes
// it false.
TEST(MimeMessage, UnsubscribeSubject) {
  const struct {
    std::optional<std::string_view> subject;
    bool is;
  } cases[] = {{"unsubscribe", true},      {"UNSUBSCRIBE", true},    {"  Unsubscribe \t\n", true},
               {"\xc2\xa0unsubscribe\xe2\x80\x83", true},            {std::nullopt, false},
               {"", false},                {"Re: unsubscribe", false}, {"unsubscribe me", false},
               {"unsubscribed", false},    {"un subscribe", false}};
  for (const auto& c : cases) EXPECT_EQ(is_unsubscribe_subject(c.subject), c.is) << c.subject.value_or("<none>");
}

}  // namespace
}  // namespace vokmar::core::mail
