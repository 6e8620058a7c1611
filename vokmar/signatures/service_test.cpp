// The signature store and the signature of a send run on a real SQLite file and uploads
// directory: the stored pair, image files and rows, deletion, the precedence of the campaign's and
// the operator's signatures, the rewrite of image references to inline parts, the derived plain
// text, and a resolved signature built into a message that python3's email package reads back.
#include "vokmar/signatures/service.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_data_root.h"
#include "tests/support/temp_database.h"
#include "tests/support/temp_dir.h"
#include "vokmar/config/paths.h"
#include "vokmar/core/mail/html.h"
#include "vokmar/core/mail/message.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/users.h"

namespace vokmar::signatures {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TempDatabase;
using testing::TempDataRoot;

// A file that does not open reads as empty, so a match with non-empty bytes also proves that the
// file exists.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test gets a new fixture object, hence its own database, data root and the two operators
// "op-1" and "op-2".
class SignatureStore : public ::testing::Test {
 protected:
  // The members db_ and root_ are built before this body runs, so the inserts already find the
  // temporary database.
  SignatureStore() {
    add_user("op-1");
    add_user("op-2");
  }
  // Runs even when an ASSERT leaves the test early, so an overridden default picture does not leak
  // into the next test.
  ~SignatureStore() override { override_default_signature_image_path_for_testing(std::nullopt); }

  static void add_user(const std::string& id, const std::string& html = "", const std::string& text = "") {
    db::session_scope([&](db::Session& s) {
      models::User u;
      u.id = id;
      u.full_name = id;
      u.email = id + "@vokmar.test";
      u.signature_html = html;
      u.signature_text = text;
      s.insert(u);
    });
  }
  // Writes the columns directly, past the cleaning and trimming of save_signature, so a test can
  // store values that the service itself would have changed.
  static void set_signature(const std::string& id, const std::string& html, const std::string& text) {
    db::session_scope([&](db::Session& s) {
      s.execute("UPDATE \"user\" SET signature_html = ?, signature_text = ? WHERE id = ?", html, text, id);
    });
  }
  fs::path images_dir() const { return root_.path() / "uploads" / "signatures"; }

  TempDatabase db_;
  TempDataRoot root_{"signatures"};
};

TEST_F(SignatureStore, DefaultSignatureIsOneExactText) {
  EXPECT_EQ(default_signature_html(),
            "<p><img src=\"/api/signature/default-image\" alt=\"Vokmar \xe2\x80\x94 Mailing System \xc2\xb7 by ZARN "
            "Technologies\" width=\"360\"></p>");
  // The same text written with code points: U+2014 is the bytes e2 80 94 and U+00B7 the bytes c2
  // b7, so this also pins the encoding as UTF-8.
  EXPECT_EQ(default_signature_text(), "Vokmar \u2014 Mailing System \u00b7 by ZARN Technologies");
  EXPECT_EQ(default_signature_text(), DEFAULT_SIGNATURE_ALT);
  // The shipped picture is a PNG among the resources.
  EXPECT_TRUE(read_bytes(default_signature_image_path()).starts_with("\x89PNG\r\n\x1a\n"));
}

TEST_F(SignatureStore, SaveCleansTrimsAndReplacesBothColumns) {
  struct Case {
    const char* label;
    std::string html;
    std::string text;
    std::string stored_html;
    std::string stored_text;
  } cases[] = {
      {"blank html is empty", " \n\t ", "  Mario\n  Rossi \n", "", "Mario\n  Rossi"},
      {"script goes with its content, style attribute dropped", "<p style=\"x\">Ciao<script>a()</script></p>", "",
       "<p>Ciao</p>", ""},
      {"image of the signature kept", "<img src=\"/api/signature/images/ab-1/raw\" alt=\"l\" width=\"90\">", "t",
       "<img src=\"/api/signature/images/ab-1/raw\" alt=\"l\" width=\"90\">", "t"},
      {"the default signature passes whole", default_signature_html(), "", default_signature_html(), ""},
      {"white space at the ends of html is not trimmed", " <b>x</b> ", "", " <b>x</b> ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Old values go in before each case, so an expected empty string proves that the column was
    // overwritten and not just left alone.
    set_signature("op-1", "<p>vecchia</p>", "vecchia");
    // A capture per case, so exactly one event is expected each time.
    LogCapture logs;
    const auto stored = save_signature("op-1", c.html, c.text);
    // The text loses its outer white space but keeps the indentation inside: "  Mario\n  Rossi \n"
    // becomes "Mario\n  Rossi". HTML keeps its outer spaces, as in " <b>x</b> ", unless it is
    // blank throughout and becomes "".
    EXPECT_EQ(stored, std::make_pair(c.stored_html, c.stored_text));
    // The returned pair has to be what a later read finds, since the route answers with it.
    EXPECT_EQ(get_signature("op-1"), stored);
    ASSERT_EQ(logs.names(), std::vector<std::string>{"signature.saved"});
    // The blank first case was sent as three white space characters, yet logs false, because the
    // flag follows the stored value.
    EXPECT_EQ(*logs.events()[0].value("has_html"), core::log::Value(!c.stored_html.empty()));
  }
  // The other operator is untouched.
  EXPECT_EQ(get_signature("op-2"), std::make_pair(std::string(), std::string()));
}

TEST_F(SignatureStore, UnknownOperator) {
  // Reading is lenient where saving is strict: an unknown id gives two empty strings here and an
  // exception below.
  EXPECT_EQ(get_signature("nobody"), std::make_pair(std::string(), std::string()));
  LogCapture logs;
  try {
    save_signature("nobody", "<p>x</p>", "x");
    FAIL() << "no error";
  } catch (const UserNotFoundError& e) {
    EXPECT_STREQ(e.what(), "Utente nobody non trovato");
  }
  // The event is logged after the row count has been checked, so a refused save leaves no trace in
  // the log.
  EXPECT_TRUE(logs.names().empty());
  // Still the two operators of the fixture: the save did not create one.
  EXPECT_EQ(db::read_scope([](db::Session& s) { return s.count<models::User>(); }), 2);
}

TEST_F(SignatureStore, CreatedImagesGetTheirFileRowAndContentId) {
  // The bytes are no real picture, which create_image does not mind, since it checks neither type
  // nor content. The extension is the media subtype, hence ".jpeg" and not ".jpg".
  const auto a = create_image("op-1", "\xff\xd8jpeg", "image/jpeg");
  const auto b = create_image("op-1", "png", "image/png", "Logo");
  EXPECT_EQ(a.file_path.get(), "signatures/" + a.id + ".jpeg");
  EXPECT_EQ(read_bytes(images_dir() / (a.id + ".jpeg")), "\xff\xd8jpeg");
  EXPECT_EQ(read_bytes(images_dir() / (b.id + ".png")), "png");
  EXPECT_EQ(a.alt_text, "");
  EXPECT_EQ(b.alt_text, "Logo");
  EXPECT_FALSE(a.width_px);
  EXPECT_FALSE(a.height_px);
  EXPECT_NE(a.id, b.id);
  EXPECT_NE(a.cid.get(), b.cid.get());
  for (const auto& img : {a, b}) {
    const std::string& cid = img.cid.get();
    // 4 characters for "sig-", 32 digits and 7 for "@vokmar".
    ASSERT_EQ(cid.size(), 43u);
    EXPECT_TRUE(cid.starts_with("sig-") && cid.ends_with("@vokmar"));
    EXPECT_EQ(cid.substr(4, 32).find_first_not_of("0123456789abcdef"), std::string::npos);
    std::string id_digits = img.id;
    std::erase(id_digits, '-');
    // The Content-ID comes from a UUID of its own, so the image's id, which appears in its URL,
    // cannot be read out of it.
    EXPECT_NE(cid.substr(4, 32), id_digits);
  }
  EXPECT_EQ(list_images("op-1").size(), 2u);
  EXPECT_TRUE(list_images("op-2").empty());
  EXPECT_EQ(get_image(a.id)->cid.get(), a.cid.get());
  EXPECT_EQ(get_image_by_cid(b.cid.get())->id, b.id);
  // The lookup takes the bare id: neither the angle brackets of a mail header nor the "cid:" of an
  // HTML reference is stripped for the caller.
  for (const std::string& near : {std::string(), "<" + b.cid.get() + ">", "cid:" + b.cid.get()})
    EXPECT_FALSE(get_image_by_cid(near)) << near;
}

// An insert that fails leaves no file behind.
TEST_F(SignatureStore, FailedInsertRemovesItsFile) {
  // The trigger makes the database refuse the row after the file has been written, which is the
  // one moment where create_image has to clean up.
  db::session_scope([](db::Session& s) {
    s.execute("CREATE TRIGGER refuse_images BEFORE INSERT ON signature_image BEGIN SELECT RAISE(ABORT, 'no'); END");
  });
  // The database's own error type arrives, so the cleanup has not replaced it.
  EXPECT_THROW(create_image("op-1", "png", "image/png"), db::DatabaseError);
  // is_empty throws when the directory is absent, so this also shows that the directory had been
  // created before the insert failed.
  EXPECT_TRUE(fs::is_empty(images_dir()));
}

TEST_F(SignatureStore, DeleteRemovesRowThenFile) {
  const auto a = create_image("op-1", "a", "image/png");
  const auto b = create_image("op-1", "b", "image/gif");
  {
    LogCapture logs;
    // An unknown id is a plain false, with nothing logged.
    EXPECT_FALSE(delete_image("nope"));
    EXPECT_TRUE(logs.names().empty());
  }
  EXPECT_TRUE(delete_image(a.id));
  EXPECT_FALSE(get_image(a.id));
  EXPECT_FALSE(fs::exists(images_dir() / (a.id + ".png")));
  // A file already gone by hand is no error.
  fs::remove(images_dir() / (b.id + ".gif"));
  // The row decides the result; the missing file does not turn it into a failure or an exception.
  EXPECT_TRUE(delete_image(b.id));
  EXPECT_FALSE(get_image(b.id));

  // A file that cannot be removed once its row is gone is noted, and the deletion stands.
  const auto c = create_image("op-1", "c", "image/png");
  fs::remove(images_dir() / (c.id + ".png"));
  // A directory under the file's name cannot be removed as an image file, and being non-empty it
  // would resist a plain remove too, so the failure does not depend on file permissions.
  fs::create_directories(images_dir() / (c.id + ".png") / "inside");
  LogCapture logs;
  EXPECT_TRUE(delete_image(c.id));
  EXPECT_FALSE(get_image(c.id));
  // The order is part of the check: first the warning about the file, then the deletion, which is
  // logged in spite of it.
  EXPECT_EQ(logs.names(), (std::vector<std::string>{"signature.image_file_not_removed", "signature.image_deleted"}));
}

// --- the signature of a send run ---

TEST_F(SignatureStore, PrecedenceOfCampaignAndOperatorSignatures) {
  // op-1 has both forms. op-2 has blank HTML and a padded text, stored directly because
  // save_signature would have reduced the HTML to "" and trimmed the text.
  set_signature("op-1", "<p>Operatore</p>", "Operatore testo");
  set_signature("op-2", "  ", "  Solo testo\noperatore  ");
  struct Case {
    const char* label;
    std::optional<std::string> html;
    std::optional<std::string> text;
    std::string user;
    std::string want_html;
    std::string want_text;
  } cases[] = {
      {"campaign html and text", "<p>Campagna</p>", " Testo campagna ", "op-1", "<p>Campagna</p>", "Testo campagna"},
      {"campaign html alone: text derived", "<p>Campagna</p>", std::nullopt, "op-1", "<p>Campagna</p>", "Campagna"},
      {"blank campaign html: the campaign text", " \n ", "A & B\n<c>", "op-1", "A &amp; B<br>\n&lt;c&gt;",
       "A & B\n<c>"},
      {"empty markup wins over the operator", "<p></p>", "", "op-1", "<p></p>", ""},
      {"no campaign signature: the operator's", std::nullopt, std::nullopt, "op-1", "<p>Operatore</p>",
       "Operatore testo"},
      {"blank operator html: the operator's text", "", " ", "op-2", "Solo testo<br>\noperatore", "Solo testo\noperatore"},
      {"no user id: nothing", std::nullopt, std::nullopt, "", "", ""},
      {"unknown user: nothing", "", "", "nobody", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // When text stands in for missing HTML it is escaped and its line ends get a break: "A &
    // B\n<c>" becomes "A &amp; B<br>\n&lt;c&gt;", while the plain part stays as written. "<p></p>"
    // shows nothing but is not blank, so it still wins over the operator's signature.
    const ResolvedSignature r = resolve_signature_for_send(c.html, c.text, c.user);
    EXPECT_EQ(r.html, c.want_html);
    EXPECT_EQ(r.text, c.want_text);
    // None of these signatures refers to an image, so nothing may be attached.
    EXPECT_TRUE(r.inline_images.empty());
  }
}

TEST_F(SignatureStore, PlainTextDerivedFromTheStoredHtml) {
  struct Case {
    const char* label;
    std::string html;
    std::string text;
  } cases[] = {
      {"paragraphs with a line between", "<p>Uno</p>\n<p>Due</p>", "Uno\n\nDue"},
      {"divs run together", "<div>Uno</div><div>Due</div>", "UnoDue"},
      {"br with an attribute gives no break", "Uno<br class=\"x\">Due", "UnoDue"},
      {"upper-case self-closing BR gives one", "Uno<BR />Due<br/>Tre<br >Quattro", "Uno\nDue\nTre\nQuattro"},
      {"closing p with blanks", "<p>Uno</p \t>Due", "Uno\nDue"},
      {"references decoded, nbsp stays U+00A0", "<p><b>Mario</b><br>Rossi&nbsp;&amp;&#233;&#x41;&hellip</p>",
       "Mario\nRossi\u00a0&\u00e9A&hellip"},
      {"image only", "<p><img src=\"x.png\"></p>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The text argument is blank and there is no user, so the result can come from the HTML alone.
    // A closing p gives one line end and the "\n" between two paragraphs a second, hence
    // "Uno\n\nDue"; the line end after the last paragraph is trimmed. "&hellip" has no semicolon
    // and stays as it is.
    EXPECT_EQ(resolve_signature_for_send(c.html, "", "").text, c.text);
  }
}

TEST_F(SignatureStore, ImageReferencesBecomeInlineParts) {
  const auto a = create_image("op-2", "AAAA", "image/jpeg");  // another operator's image qualifies
  const auto b = create_image("op-1", "BBBB", "image/gif");
  const auto gone = create_image("op-1", "GONE", "image/png");
  // The row stays while its file is gone, so the reference has an id that is found but no bytes to
  // attach.
  fs::remove(images_dir() / (gone.id + ".png"));
  const std::string url_a = "/api/signature/images/" + a.id + "/raw";
  const std::string url_b = "/api/signature/images/" + b.id + "/raw";
  const std::string url_gone = "/api/signature/images/" + gone.id + "/raw";
  const std::string def(DEFAULT_SIGNATURE_IMAGE_URL);
  // Nine references in one text: b, a as bare text outside a tag, b again, the default picture, an
  // unknown id, the image without a file, a path in the wrong case, an id with an underscore and
  // the default picture once more.
  const std::string html = "<p><img src=\"" + url_b + "\"> " + url_a + " <img src=\"" + url_b + "\"><img src=\"" + def +
                           "\"><img src=\"/api/signature/images/no-such-id/raw\"><img src=\"" + url_gone +
                           "\"><img src=\"/API/signature/images/" + a.id + "/raw\"><img src=\"/api/signature/images/a_b/raw\"><img src=\"" +
                           def + "\"></p>";
  const ResolvedSignature r = resolve_signature_for_send(html, "", "");
  const std::string cid_a = "cid:" + a.cid.get(), cid_b = "cid:" + b.cid.get();
  const std::string cid_def = "cid:" + std::string(DEFAULT_SIGNATURE_CID);
  // Five of the nine are rewritten: b twice, the bare a and the default picture twice. The other
  // four stay exactly as they were, so a reference without an attached part never becomes a
  // dangling "cid:".
  EXPECT_EQ(r.html, "<p><img src=\"" + cid_b + "\"> " + cid_a + " <img src=\"" + cid_b + "\"><img src=\"" + cid_def +
                        "\"><img src=\"/api/signature/images/no-such-id/raw\"><img src=\"" + url_gone +
                        "\"><img src=\"/API/signature/images/" + a.id + "/raw\"><img src=\"/api/signature/images/a_b/raw\"><img src=\"" +
                        cid_def + "\"></p>");
  // Repeated references share one part, so five rewrites need three images.
  ASSERT_EQ(r.inline_images.size(), 3u);
  // b comes first because it is referenced first, although a was created earlier.
  EXPECT_EQ(r.inline_images[0].cid, b.cid.get());
  EXPECT_EQ(r.inline_images[0].content, "BBBB");
  // The part carries the subtype alone, without "image/".
  EXPECT_EQ(r.inline_images[0].mime_subtype, "gif");
  EXPECT_EQ(r.inline_images[1].cid, a.cid.get());
  EXPECT_EQ(r.inline_images[1].content, "AAAA");
  EXPECT_EQ(r.inline_images[1].mime_subtype, "jpeg");
  EXPECT_EQ(r.inline_images[2].cid, DEFAULT_SIGNATURE_CID);
  EXPECT_EQ(r.inline_images[2].content, read_bytes(default_signature_image_path()));
  EXPECT_EQ(r.inline_images[2].mime_subtype, "png");

  // Without the resource, the default path stays and nothing is attached for it.
  override_default_signature_image_path_for_testing(root_.path() / "missing.png");
  // With the picture's file missing, its path remains in the HTML, and the failure does not keep
  // the uploaded image next to it from being attached.
  const ResolvedSignature without = resolve_signature_for_send("<img src=\"" + def + "\">" + url_a, "", "");
  EXPECT_EQ(without.html, "<img src=\"" + def + "\">" + cid_a);
  ASSERT_EQ(without.inline_images.size(), 1u);
  EXPECT_EQ(without.inline_images[0].cid, a.cid.get());
}

// The operator's fallback is resolved the same way; the text is derived from the stored HTML.
TEST_F(SignatureStore, OperatorFallbackResolvesImages) {
  const auto a = create_image("op-1", "AAAA", "image/png");
  set_signature("op-1", "<p>Mario<br><img src=\"/api/signature/images/" + a.id + "/raw\"></p>", "");
  // No campaign values at all, so the signature comes from the operator's row, and its image
  // references get the same treatment.
  const ResolvedSignature r = resolve_signature_for_send(std::nullopt, std::nullopt, "op-1");
  EXPECT_EQ(r.html, "<p>Mario<br><img src=\"cid:" + a.cid.get() + "\"></p>");
  // The break before the image leaves a line end at the close of the text, which is trimmed:
  // "Mario" and not "Mario\n".
  EXPECT_EQ(r.text, "Mario");
  ASSERT_EQ(r.inline_images.size(), 1u);
}

// --- end to end: resolved, built into a message, read back by python3's email package ---

constexpr const char* kReader = R"PY(
import sys, email
from email import policy
msg = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)
for part in msg.walk():
    ct = part.get_content_type()
    if ct == 'text/html':
        print('html=' + part.get_content().replace('\n', '\\n'))
    elif ct == 'text/plain':
        print('plain=' + part.get_content().replace('\n', '\\n'))
    elif part.get_content_maintype() == 'image':
        print('image %s %s %s related=%s' % (ct, part['content-id'], part.get_payload(decode=True).decode('latin-1'),
              'yes' if any(p.get_content_type() == 'multipart/related' and part in p.get_payload() for p in msg.walk()) else 'no'))
)PY";

// Gives the message to an independent parser and returns what the script printed. The script
// writes line ends inside a part as a backslash and an "n", so each text part takes one output
// line and the tests can search line by line.
std::string python_read(const std::string& wire) {
  testing::TempDir dir("sigmail");
  std::ofstream(dir.path() / "reader.py") << kReader;
  // Binary mode keeps the line ends of the message as they were serialized.
  std::ofstream(dir.path() / "message.eml", std::ios::binary) << wire;
  // The command finishes and its output is taken before the temporary directory is removed on
  // return.
  return testing::run_command(testing::python3() + " " + (dir.path() / "reader.py").string() + " " +
                              (dir.path() / "message.eml").string())
      .output;
}

TEST_F(SignatureStore, ResolvedSignatureTravelsAsRelatedImages) {
  override_default_signature_image_path_for_testing(root_.path() / "default.png");
  std::ofstream(root_.path() / "default.png", std::ios::binary) << "DEFAULTPNG";
  const auto a = create_image("op-1", "IMG-A", "image/png");
  const auto b = create_image("op-1", "IMG-B", "image/jpeg");
  // Image a appears twice, b once and the default picture once: four references that should lead
  // to three parts.
  const std::string stored = "<p><b>Mario Rossi</b><br>Vendite&nbsp;Italia</p>\n<p><img src=\"/api/signature/images/" +
                             a.id + "/raw\" alt=\"A\"><img src=\"/api/signature/images/" + b.id +
                             "/raw\" alt=\"B\"><img src=\"/api/signature/images/" + a.id +
                             "/raw\"></p><p><img src=\"/api/signature/default-image\"></p>";
  // An empty text column forces the plain part to be derived from this HTML.
  set_signature("op-1", stored, "");
  // Blank campaign values count as absent, so op-1's signature is used.
  const ResolvedSignature sig = resolve_signature_for_send("", "", "op-1");

  core::mail::MimeMessageArgs args;
  args.mailbox = "op1@vokmar.test";
  args.to_email = "cliente@example.com";
  args.subject = "Proposta";
  args.body_html = core::mail::build_email_html("Buongiorno", sig.html, "");
  args.body_plain = core::mail::build_email_plain("Buongiorno", sig.text, "");
  args.inline_images = sig.inline_images;
  // The message is built with the same body and signature in both forms, then checked through the
  // parser's view of it and not through its raw text.
  const std::string out = python_read(core::mail::build_mime_message(args).serialize());

  const std::string cid_a = a.cid.get(), cid_b = b.cid.get();
  // One search string spans the three lines, so their order and adjacency are checked along with
  // type, Content-ID, bytes and their place under multipart/related.
  EXPECT_NE(out.find("image image/png <" + cid_a + "> IMG-A related=yes\nimage image/jpeg <" + cid_b +
                     "> IMG-B related=yes\nimage image/png <vokmar-default-signature@vokmar> DEFAULTPNG related=yes\n"),
            std::string::npos)
      << out;
  std::size_t images = 0;
  // The search moves on by one from each hit, and the count shows that the second reference to a
  // added no further part.
  for (std::size_t at = out.find("\nimage "); at != std::string::npos; at = out.find("\nimage ", at + 1)) ++images;
  EXPECT_EQ(images, 3u) << out;
  const auto html_at = out.find("html=");
  ASSERT_NE(html_at, std::string::npos) << out;
  // Cuts out the single line of the HTML part; line ends inside it are escaped, so the first real
  // one ends it.
  const std::string html = out.substr(html_at, out.find('\n', html_at) - html_at);
  // No path of the signature API may remain, since a mail reader has no server to resolve it
  // against.
  EXPECT_EQ(html.find("/api/signature/"), std::string::npos) << html;
  EXPECT_NE(html.find("src=\"cid:" + cid_a + "\" alt=\"A\""), std::string::npos) << html;
  EXPECT_NE(html.find("src=\"cid:" + cid_b + "\""), std::string::npos) << html;
  EXPECT_NE(html.find("src=\"cid:vokmar-default-signature@vokmar\""), std::string::npos) << html;
  // The plain text comes from the stored HTML: line break, U+00A0 kept, the image paths gone with
  // their tags.
  EXPECT_EQ(sig.text, "Mario Rossi\nVendite\u00a0Italia");
  // The doubled backslashes match the script's escaped line ends: a blank line separates the body
  // from the signature, and the no-break space has survived encoding and parsing.
  EXPECT_NE(out.find("plain=Buongiorno\\n\\nMario Rossi\\nVendite\u00a0Italia"), std::string::npos) << out;
}

}  // namespace
}  // namespace vokmar::signatures
