// The signature routes of the real executable beside the fake account service: each route's
// answers and texts in the order of its checks, uploads at the size edges and judged by their
// declared type, the stored files and rows, the raw answers, and the owner rule for a member and
// an admin (a refused request leaves rows and files in place).
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/integration/app_process.h"
#include "tests/integration/installation.h"
#include "vokmar/core/mail/sanitize.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"

namespace vokmar::testing {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

// The refusal texts are compared whole with the `detail` of an answer, so a route that rewords one
// of them must be followed here.
constexpr const char* USER_ID_REQUIRED = "Parametro user_id obbligatorio";
constexpr const char* OPERATOR_NOT_FOUND = "Operatore non trovato";
constexpr const char* IMAGE_NOT_FOUND = "Immagine non trovata";
constexpr const char* IMAGE_FILE_NOT_FOUND = "File dell'immagine non trovato";
constexpr const char* BAD_TYPE = "Tipo di immagine non supportato. Ammessi: image/gif, image/jpeg, image/png.";
constexpr const char* EMPTY = "Il file è vuoto.";
constexpr const char* TOO_LARGE = "Immagine troppo grande (massimo 200 KB).";
// The dash and the middle dot are written as UTF-8 bytes. A hex escape takes in every hex digit
// that follows it, so the space after \xb7 is needed: without it the b of "by" would be read as
// part of the escape.
constexpr const char* DEFAULT_HTML =
    "<p><img src=\"/api/signature/default-image\" alt=\"Vokmar \xe2\x80\x94 Mailing System \xc2\xb7 by ZARN "
    "Technologies\" width=\"360\"></p>";
constexpr const char* DEFAULT_TEXT = "Vokmar \xe2\x80\x94 Mailing System \xc2\xb7 by ZARN Technologies";
// 200 * 1024, the "200 KB" of TOO_LARGE. The limit itself is accepted: 204800 bytes give 201,
// 204801 give 400.
constexpr std::size_t MAX_BYTES = 204800;

// The first bytes of a PNG file, enough for a reader that sniffs.
const std::string PNG_BYTES = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(40, '\x01');

// A value of another kind gives a marker instead of the exception as_string() would throw, so the
// failed comparison shows what was expected and the test goes on.
std::string text_of(const json::value& v) { return v.is_string() ? std::string(v.as_string()) : "<not text>"; }

// For answers refused with a text. A 422 carries a list in `detail` and gives the marker here; a
// body that is not JSON, or has no `detail`, throws and fails the test.
std::string detail_of(const HttpResult& r) {
  const json::value v = json::parse(r.body);
  return v.at("detail").is_string() ? std::string(v.at("detail").as_string()) : "<not text>";
}

// One part of the multipart form. Whether `filename` is set tells a file from a plain field, so
// the same name "file" can be sent both ways; the route accepts it only as a file.
struct Part {
  std::string name;
  std::optional<std::string> filename;  // set: a file part
  std::string content_type;
  std::string content;
};
Part field(std::string name, std::string value) { return {std::move(name), std::nullopt, "", std::move(value)}; }
// The name logo.bin fits none of the accepted types on purpose of the checks below: the type and
// the extension of a stored image can then only come from the declared type or the bytes.
Part file(std::string content_type, std::string content) {
  return {"file", "logo.bin", std::move(content_type), std::move(content)};
}

// Sends the parts in the order given, which lets a case place user_id after the file. The status
// is not checked here; callers that need the upload to succeed assert it themselves.
HttpResult upload(Installation& inst, const std::vector<Part>& parts) {
  std::vector<FormPartFields> fields;
  for (const Part& p : parts) fields.push_back({p.name, p.filename, p.content_type, p.content});
  return http_upload(inst.port(), "POST", "/api/signature/images", {{"Content-Type", FORM_CONTENT_TYPE}},
                     multipart_body(fields));
}
HttpResult upload_for(Installation& inst, const std::string& user_id, const std::string& type, const std::string& bytes) {
  return upload(inst, {field("user_id", user_id), file(type, bytes)});
}

// Takes a JSON object so that a case can also put in values of the wrong kind, such as 5 for
// user_id or null for signature_html.
std::string put_body(const json::object& o) { return json::serialize(o); }

// Writes the operator straight into the database, past the routes. The account stored here is what
// ties a sign-in to an operator: whoever signs in as acct-mem is op-mem for the owner rule.
void seed_user(const std::string& id, const std::string& account) {
  db::session_scope([&](db::Session& s) {
    models::User u;
    u.id = id;
    u.full_name = id;
    u.email = account + "@example.com";
    u.zarn_account_id = account;
    s.insert(u);
  });
}

// Counts the rows of all operators together, so an image stored under the wrong operator shows up
// as well.
std::int64_t image_rows() {
  return db::read_scope([](db::Session& s) { return s.count<models::SignatureImage>(); });
}

// A directory that does not exist counts as empty. This is the state after SetUp, and
// directory_iterator would throw on it.
std::size_t files_in(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// HTML first, then text. A null column reads as empty text, so the pair cannot tell null from "".
// The operator must exist, since the row is used without a check.
std::pair<std::string, std::string> stored_pair(const std::string& user_id) {
  const auto u = db::read_scope([&](db::Session& s) { return s.get<models::User>(user_id); });
  return {u->signature_html.value_or(""), u->signature_text.value_or("")};
}

// The tests share one running installation. Images are cleared before each test, but operators and
// their signatures carry over, so a test that depends on a signature has to set it first.
class SignatureRoutes : public ::testing::Test {
 protected:
  // The session is an owner's, who may act for op-1 and even for ids nobody has. The owner rule
  // therefore does not get in the way of the other checks; it has its own tests further down, each
  // with its own installation.
  static void SetUpTestSuite() {
    inst_ = new Installation();
    ASSERT_TRUE(inst_->ready()) << inst_->app().out() << inst_->app().err();
    seed_user("op-owner", "acct-owner");
    seed_user("op-1", "acct-1");
    inst_->sign_in("acct-owner", "owner");
  }
  static void TearDownTestSuite() {
    delete inst_;
    inst_ = nullptr;
  }
  // Rows and files go together, so that the counts in each test start from zero. The directory
  // itself goes too: the first upload of a test has to create it again while the server keeps
  // running.
  void SetUp() override {
    db::session_scope([](db::Session& s) { s.execute("DELETE FROM signature_image"); });
    std::error_code ec;
    fs::remove_all(images_dir(), ec);
  }
  // Rows hold their path relative to uploads, as in signatures/<id>.png; this is the same place as
  // an absolute path.
  static fs::path images_dir() { return inst_->root() / "uploads" / "signatures"; }

  static Installation* inst_;
};
Installation* SignatureRoutes::inst_ = nullptr;

// A field that is absent or of the wrong kind gives 422 with a list, an empty user_id gives 400,
// and an id without an operator gives 404. Blanks count as an id: "  " gets past the empty check
// and ends at 404.
TEST_F(SignatureRoutes, ReadAndSaveAnswerInTheOrderOfTheirChecks) {
  struct Case {
    const char* label;
    std::string method;
    std::string target;
    std::string body;
    unsigned status;
    std::string detail;  // empty: the validation list (422) or a success
  } cases[] = {
      {"read without user_id", "GET", "/api/signature", "", 422, ""},
      {"read with an empty user_id", "GET", "/api/signature?user_id=", "", 400, USER_ID_REQUIRED},
      {"save without user_id", "PUT", "/api/signature", put_body({{"signature_text", "x"}}), 422, ""},
      {"save with a user_id that is no text", "PUT", "/api/signature", put_body({{"user_id", 5}}), 422, ""},
      {"save with a html that is no text", "PUT", "/api/signature",
       put_body({{"user_id", "op-1"}, {"signature_html", nullptr}}), 422, ""},
      {"save with an empty user_id", "PUT", "/api/signature", put_body({{"user_id", ""}}), 400, USER_ID_REQUIRED},
      {"save for nobody", "PUT", "/api/signature", put_body({{"user_id", "nobody"}, {"signature_text", "x"}}), 404,
       OPERATOR_NOT_FOUND},
      {"save for blanks (not empty, nobody)", "PUT", "/api/signature", put_body({{"user_id", "  "}}), 404,
       OPERATOR_NOT_FOUND},
  };
  // A known pair for op-1, who is named in the case with a null html. The comparison after the
  // loop would show a refused save that had still written something.
  db::session_scope([](db::Session& s) {
    s.execute("UPDATE \"user\" SET signature_html = '<p>prima</p>', signature_text = 'prima' WHERE id = 'op-1'");
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const HttpResult r = inst_->call(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.detail.empty()) {
      EXPECT_EQ(detail_of(r), c.detail);
    }
    // Only the shape of the list is checked, not its wording. Cases with an empty `detail` skip
    // the text comparison above for this reason.
    if (c.status == 422) {
      EXPECT_TRUE(json::parse(r.body).at("detail").is_array()) << r.body;
    }
  }
  EXPECT_EQ(stored_pair("op-1"), std::make_pair(std::string("<p>prima</p>"), std::string("prima")));
}

TEST_F(SignatureRoutes, SaveStoresTheCleanedPairAndReadGivesItBackWithTheDefault) {
  const std::string raw_html = "<p style=\"color:red\">Mario <b>Rossi</b><script>alert(1)</script></p>\n"
                               "<img src=\"/api/signature/images/abc-1/raw\" alt=\"logo\" width=\"120\" class=\"x\"> ";
  // The expected HTML comes from the cleaner itself, so the comparison alone would also hold if it
  // cleaned nothing. The three assertions after it rule that out: script and style are gone, the
  // image's address is still there.
  const std::string expected_html = core::mail::sanitize_signature_html(raw_html);
  ASSERT_EQ(expected_html.find("script"), std::string::npos);
  ASSERT_EQ(expected_html.find("style"), std::string::npos);
  ASSERT_NE(expected_html.find("src=\"/api/signature/images/abc-1/raw\""), std::string::npos);

  // The text is trimmed at both ends only: the line break between "Mario Rossi" and "Vendite"
  // stays. The key the route does not know is passed over rather than refused with 422.
  HttpResult r = inst_->call("PUT", "/api/signature",
                             put_body({{"user_id", "op-1"},
                                       {"signature_html", raw_html},
                                       {"signature_text", " \n Mario Rossi\nVendite \n\t"},
                                       {"ignored", true}}));
  ASSERT_EQ(r.status, 200u) << r.body;
  // Parsed objects compare equal whatever the order of their keys, so this checks the content
  // alone.
  EXPECT_EQ(json::parse(r.body),
            json::parse(put_body({{"signature_html", expected_html}, {"signature_text", "Mario Rossi\nVendite"}})));
  EXPECT_EQ(stored_pair("op-1"), std::make_pair(expected_html, std::string("Mario Rossi\nVendite")));

  r = inst_->call("GET", "/api/signature?user_id=op-1");
  ASSERT_EQ(r.status, 200u) << r.body;
  const json::object got = json::parse(r.body).as_object();
  // Boost.JSON keeps keys in the order they were read, so this list also fixes the order in which
  // the route writes them.
  std::vector<std::string> keys;
  for (const auto& kv : got) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"signature_html", "signature_text", "images", "default_html",
                                            "default_text"}));
  EXPECT_EQ(text_of(got.at("signature_html")), expected_html);
  EXPECT_EQ(text_of(got.at("signature_text")), "Mario Rossi\nVendite");
  EXPECT_EQ(text_of(got.at("default_html")), DEFAULT_HTML);
  EXPECT_EQ(text_of(got.at("default_text")), DEFAULT_TEXT);

  // The default HTML saved as the operator's own passes the cleaner whole; a save of the id alone
  // clears both columns.
  r = inst_->call("PUT", "/api/signature", put_body({{"user_id", "op-1"}, {"signature_html", DEFAULT_HTML}}));
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(text_of(json::parse(r.body).at("signature_html")), DEFAULT_HTML);
  r = inst_->call("PUT", "/api/signature", put_body({{"user_id", "op-1"}}));
  ASSERT_EQ(r.status, 200u) << r.body;
  // The answer holds empty texts, not nulls. The check on the row below accepts either, because
  // stored_pair reads null as empty.
  EXPECT_EQ(json::parse(r.body), json::parse(R"({"signature_html":"","signature_text":""})"));
  EXPECT_EQ(stored_pair("op-1"), std::make_pair(std::string(), std::string()));

  // Nobody has the id: empty pair, the images stored under it, the default.
  upload_for(*inst_, "nobody", "image/png", PNG_BYTES);
  // Reading for an id without an operator gives 200, while saving for such an id gives 404.
  r = inst_->call("GET", "/api/signature?user_id=nobody");
  ASSERT_EQ(r.status, 200u) << r.body;
  const json::object none = json::parse(r.body).as_object();
  EXPECT_EQ(text_of(none.at("signature_html")), "");
  EXPECT_EQ(text_of(none.at("signature_text")), "");
  ASSERT_EQ(none.at("images").as_array().size(), 1u);
  EXPECT_EQ(text_of(none.at("default_html")), DEFAULT_HTML);
}

// The order shows in the cases that break two rules at once: an empty text/plain and one of 204801
// bytes are both refused for their type. An empty user_id counts as absent in the form and gives
// 422, where the JSON save answers 400.
TEST_F(SignatureRoutes, UploadChecksTypeThenEmptinessThenSize) {
  struct Case {
    const char* label;
    std::vector<Part> parts;
    unsigned status;
    std::string detail;  // empty: 422 list or 201
    std::string stored_type = "";
  } cases[] = {
      {"no file part", {field("user_id", "op-1")}, 422, ""},
      {"file given as a plain field", {field("user_id", "op-1"), field("file", PNG_BYTES)}, 422, ""},
      {"no user_id", {file("image/png", PNG_BYTES)}, 422, ""},
      {"empty user_id field", {field("user_id", ""), file("image/png", PNG_BYTES)}, 422, ""},
      {"declared image/jpg", {field("user_id", "op-1"), file("image/jpg", PNG_BYTES)}, 400, BAD_TYPE},
      {"declared image/webp", {field("user_id", "op-1"), file("image/webp", PNG_BYTES)}, 400, BAD_TYPE},
      {"declared image/svg+xml", {field("user_id", "op-1"), file("image/svg+xml", "<svg/>")}, 400, BAD_TYPE},
      {"no declared type", {field("user_id", "op-1"), file("", PNG_BYTES)}, 400, BAD_TYPE},
      {"type with a parameter", {field("user_id", "op-1"), file("image/png; x=1", PNG_BYTES)}, 400, BAD_TYPE},
      {"empty text/plain: type first", {field("user_id", "op-1"), file("text/plain", "")}, 400, BAD_TYPE},
      {"oversized text/plain: type first", {field("user_id", "op-1"), file("text/plain", std::string(MAX_BYTES + 1, 'a'))},
       400, BAD_TYPE},
      {"empty image/png", {field("user_id", "op-1"), file("image/png", "")}, 400, EMPTY},
      {"one byte too many", {field("user_id", "op-1"), file("image/png", std::string(MAX_BYTES + 1, 'a'))}, 400,
       TOO_LARGE},
      {"far too large", {field("user_id", "op-1"), file("image/gif", std::string(3 * MAX_BYTES, 'a'))}, 400, TOO_LARGE},
      {"too large with the user after the file", {file("image/png", std::string(MAX_BYTES + 1, 'a')), field("user_id", "op-1")},
       400, TOO_LARGE},
      {"exactly the limit", {field("user_id", "op-1"), file("image/png", std::string(MAX_BYTES, 'a'))}, 201, "",
       "image/png"},
      {"capitals are lowered", {field("user_id", "op-1"), file("Image/PNG", PNG_BYTES)}, 201, "", "image/png"},
      {"a PNG declared image/gif", {field("user_id", "op-1"), file("image/gif", PNG_BYTES)}, 201, "", "image/gif"},
      {"a text declared image/png", {field("user_id", "op-1"), file("image/png", "solo testo, nessuna immagine")},
       201, "", "image/png"},
      {"jpeg", {field("user_id", "op-1"), file("image/jpeg", "\xff\xd8\xff")}, 201, "", "image/jpeg"},
      {"an operator nobody has", {field("user_id", "ghost"), file("image/png", PNG_BYTES)}, 201, "", "image/png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Accepted cases leave their image behind for the cases after them, as SetUp runs once for the
    // whole table. Each case is therefore measured against the counts just before it, not against
    // zero.
    const std::int64_t rows_before = image_rows();
    const std::size_t files_before = files_in(images_dir());
    const HttpResult r = upload(*inst_, c.parts);
    // A wrong status ends the test here, because what follows reads the body as either a refusal
    // or an image record.
    ASSERT_EQ(r.status, c.status) << r.body;
    if (c.status != 201) {
      if (!c.detail.empty()) {
        EXPECT_EQ(detail_of(r), c.detail);
      }
      // A refusal must leave neither a row without a file nor a file without a row.
      EXPECT_EQ(image_rows(), rows_before);
      EXPECT_EQ(files_in(images_dir()), files_before);
      continue;
    }
    const json::object rec = json::parse(r.body).as_object();
    EXPECT_EQ(text_of(rec.at("mime_type")), c.stored_type);
    const std::string id(rec.at("id").as_string());
    EXPECT_EQ(text_of(rec.at("url")), "/api/signature/images/" + id + "/raw");
    // The record's bytes come back under the stored type, never sniffed.
    const HttpResult raw = http_get(inst_->port(), std::string(rec.at("url").as_string()));
    ASSERT_EQ(raw.status, 200u);
    // The part is looked up by name, not by its place in the form.
    for (const Part& p : c.parts)
      if (p.name == "file") {
        EXPECT_EQ(raw.body, p.content);
      }
    EXPECT_EQ(raw.header("Content-Type"), c.stored_type);
    EXPECT_EQ(raw.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(raw.header("Content-Length"), std::to_string(raw.body.size()));
    EXPECT_EQ(image_rows(), rows_before + 1);
  }
}

// Follows one upload through the answer, the row, the file on disk and the lookup by Content-ID.
// The alt text is trimmed like the signature text: "  Logo Acme \n" is stored as "Logo Acme".
TEST_F(SignatureRoutes, StoredImageFileRowAndAltText) {
  HttpResult r = upload(*inst_, {field("user_id", "op-1"), field("alt_text", "  Logo Acme \n"),
                                 file("image/jpeg", "\xff\xd8\xff\xe0jpeg")});
  ASSERT_EQ(r.status, 201u) << r.body;
  const json::object rec = json::parse(r.body).as_object();
  std::vector<std::string> keys;
  for (const auto& kv : rec) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "url", "alt_text", "mime_type"}));
  EXPECT_EQ(text_of(rec.at("alt_text")), "Logo Acme");
  const std::string id(rec.at("id").as_string());

  const auto row = db::read_scope([&](db::Session& s) { return s.get<models::SignatureImage>(id); });
  ASSERT_TRUE(row);
  EXPECT_EQ(row->user_id.get(), "op-1");
  // The extension follows the declared type, so image/jpeg gives .jpeg, neither .jpg nor the .bin
  // of the uploaded name.
  EXPECT_EQ(row->file_path.get(), "signatures/" + id + ".jpeg");
  // An upload leaves both measures unset.
  EXPECT_FALSE(row->width_px);
  EXPECT_FALSE(row->height_px);
  EXPECT_EQ(read_text(images_dir() / (id + ".jpeg")), "\xff\xd8\xff\xe0jpeg");
  const std::string& cid = row->cid.get();
  // "sig-" has 4 characters, the hex digits are 32 and "@vokmar" has 7, 43 in all. The length is
  // asserted first because the substr calls below count on it.
  ASSERT_EQ(cid.size(), 4u + 32u + 7u);
  EXPECT_TRUE(cid.starts_with("sig-") && cid.ends_with("@vokmar"));
  EXPECT_EQ(cid.substr(4, 32).find_first_not_of("0123456789abcdef"), std::string::npos);
  // An id without its dashes could pass the hex check above. The Content-ID must have digits of
  // its own and not repeat the id's.
  std::string id_digits = id;
  std::erase(id_digits, '-');
  EXPECT_NE(cid.substr(4, 32), id_digits);

  // An absent alt_text gives the empty text; the read route lists both images.
  r = upload_for(*inst_, "op-1", "image/png", PNG_BYTES);
  ASSERT_EQ(r.status, 201u);
  EXPECT_EQ(text_of(json::parse(r.body).at("alt_text")), "");
  r = inst_->call("GET", "/api/signature?user_id=op-1");
  EXPECT_EQ(json::parse(r.body).at("images").as_array().size(), 2u);

  // By Content-ID, exactly as stored.
  r = http_get(inst_->port(), "/api/signature/images/by-cid/" + cid + "/raw");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.body, "\xff\xd8\xff\xe0jpeg");
  EXPECT_EQ(r.header("Content-Type"), "image/jpeg");
  EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
}

TEST_F(SignatureRoutes, RawAnswersAndDeletion) {
  HttpResult r = upload_for(*inst_, "op-1", "image/png", PNG_BYTES);
  ASSERT_EQ(r.status, 201u) << r.body;
  const std::string id(json::parse(r.body).at("id").as_string());
  // The upload's answer holds only id, url, alt_text and mime_type, so the Content-ID has to be
  // read from the row.
  const std::string cid = db::read_scope([&](db::Session& s) { return s.get<models::SignatureImage>(id)->cid.get(); });

  // Mail headers put a Content-ID in angle brackets. The route does not strip them: %3C and %3E
  // are the encoded brackets, and with them even the Content-ID of a stored image is not found.
  struct Lookup {
    const char* label;
    std::string target;
    unsigned status;
    std::string detail;
  } missing[] = {
      {"unknown id", "/api/signature/images/nope/raw", 404, IMAGE_NOT_FOUND},
      {"unknown Content-ID", "/api/signature/images/by-cid/sig-0@vokmar/raw", 404, IMAGE_NOT_FOUND},
      {"Content-ID in angle brackets", "/api/signature/images/by-cid/%3C" + cid + "%3E/raw", 404, IMAGE_NOT_FOUND},
      {"the default picture has no row", "/api/signature/images/by-cid/vokmar-default-signature@vokmar/raw", 404,
       IMAGE_NOT_FOUND},
  };
  for (const auto& c : missing) {
    SCOPED_TRACE(c.label);
    r = http_get(inst_->port(), c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(detail_of(r), c.detail);
  }

  // The default picture is the shipped resource.
  r = http_get(inst_->port(), "/api/signature/default-image");
  ASSERT_EQ(r.status, 200u);
  EXPECT_EQ(r.header("Content-Type"), "image/png");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  // Compared with the picture in the source tree, so replacing the picture needs no change here.
  // The check of the first bytes after it is still needed, since two equal bodies need not be a
  // PNG.
  EXPECT_EQ(r.body, read_text(fs::path(VOKMAR_INTEGRATION_DIR) / "../../vokmar/signatures/assets/default-signature.png"));
  EXPECT_TRUE(r.body.starts_with("\x89PNG"));

  // A row whose file went: both raw routes say so, and the deletion still goes through.
  fs::remove(images_dir() / (id + ".png"));
  for (const std::string& target : {"/api/signature/images/" + id + "/raw", "/api/signature/images/by-cid/" + cid + "/raw"}) {
    r = http_get(inst_->port(), target);
    EXPECT_EQ(r.status, 404u) << target;
    EXPECT_EQ(detail_of(r), IMAGE_FILE_NOT_FOUND);
  }
  r = inst_->call("DELETE", "/api/signature/images/" + id);
  EXPECT_EQ(r.status, 204u) << r.body;
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(image_rows(), 0);
  // Deleting again gives 404, not another 204: the row decides, and it is gone.
  r = inst_->call("DELETE", "/api/signature/images/" + id);
  EXPECT_EQ(r.status, 404u);
  EXPECT_EQ(detail_of(r), IMAGE_NOT_FOUND);

  // A deletion removes the file with the row.
  r = upload_for(*inst_, "op-1", "image/gif", "GIF89a");
  // A GIF this time, so the deletion has to find the file by its stored extension rather than by a
  // fixed .png.
  const std::string second(json::parse(r.body).at("id").as_string());
  ASSERT_TRUE(fs::exists(images_dir() / (second + ".gif")));
  EXPECT_EQ(inst_->call("DELETE", "/api/signature/images/" + second).status, 204u);
  EXPECT_FALSE(fs::exists(images_dir() / (second + ".gif")));
  EXPECT_EQ(image_rows(), 0);
}

// Two operators with a signature and one image each, written as the store writes them.
struct OwnerRuleSeed {
  // The ids also name the files: img-mem is stored as signatures/img-mem.png.
  std::string mine = "img-mem";
  std::string theirs = "img-other";
  // Has the form an upload would give it, "sig-", 32 hex digits and "@vokmar". It is kept here
  // because the tests ask for the other operator's image by it.
  std::string their_cid = "sig-0123456789abcdef0123456789abcdef@vokmar";
};
// Leaves exactly two image rows and two files, which the counts in the tests below build on. It
// writes to the database and the disk directly, so no session is needed and no owner rule applies.
OwnerRuleSeed seed_two_operators(Installation& inst) {
  OwnerRuleSeed seed;
  seed_user("op-mem", "acct-mem");
  seed_user("op-other", "acct-other");
  const fs::path images = inst.root() / "uploads" / "signatures";
  fs::create_directories(images);
  db::session_scope([&](db::Session& s) {
    // Every operator gets a text with his own id, such as "Testo op-mem", so an answer shows whose
    // signature it holds. The HTML is not set and reads as empty.
    s.execute("UPDATE \"user\" SET signature_text = 'Testo ' || id");
    // A loop over a braced list needs elements of one type. c_str() makes the third member a const
    // char* in both tuples; the string itself would give the second tuple another type.
    for (auto [id, user, cid] : {std::tuple{seed.mine, "op-mem", "sig-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa@vokmar"},
                                 std::tuple{seed.theirs, "op-other", seed.their_cid.c_str()}}) {
      models::SignatureImage row;
      row.id = id;
      row.user_id = std::string(user);
      row.file_path = "signatures/" + id + ".png";
      row.cid = std::string(cid);
      row.mime_type = std::string("image/png");
      s.insert(row);
      // The temporary stream closes at the end of the statement, so the bytes are written out
      // before the next step.
      std::ofstream(images / (id + ".png"), std::ios::binary) << PNG_BYTES;
    }
  });
  return seed;
}

// A member reaches only his own signature and images: another operator's answer 404 exactly like
// missing ones, and the refused request leaves every row and file in place.
TEST(SignatureOwnerRule, MemberKeptToHisOwn) {
  Installation inst;
  ASSERT_TRUE(inst.ready()) << inst.app().out() << inst.app().err();
  const OwnerRuleSeed seed = seed_two_operators(inst);
  const fs::path images = inst.root() / "uploads" / "signatures";
  inst.sign_in("acct-mem", "member");

  // The requests are kept as callables, so building the table sends nothing and each one runs in
  // the loop with its own checks right after it. The empty text/plain upload would give 400 to
  // someone allowed to upload; the 404 here shows that the owner rule is checked before the type.
  struct Refusal {
    const char* label;
    std::function<HttpResult()> request;
    std::string detail;
  } refusals[] = {
      {"read another's", [&] { return inst.call("GET", "/api/signature?user_id=op-other"); }, OPERATOR_NOT_FOUND},
      {"save another's",
       [&] { return inst.call("PUT", "/api/signature", put_body({{"user_id", "op-other"}, {"signature_text", "x"}})); },
       OPERATOR_NOT_FOUND},
      {"save for nobody", [&] { return inst.call("PUT", "/api/signature", put_body({{"user_id", "nobody"}})); },
       OPERATOR_NOT_FOUND},
      {"upload for another", [&] { return upload_for(inst, "op-other", "image/png", PNG_BYTES); }, OPERATOR_NOT_FOUND},
      {"owner rule before the type", [&] { return upload_for(inst, "op-other", "text/plain", ""); }, OPERATOR_NOT_FOUND},
      {"delete another's image", [&] { return inst.call("DELETE", "/api/signature/images/" + seed.theirs); },
       IMAGE_NOT_FOUND},
      {"another's image bytes",
       [&] { return http_get(inst.port(), "/api/signature/images/" + seed.theirs + "/raw"); }, IMAGE_NOT_FOUND},
      {"another's image by Content-ID",
       [&] { return http_get(inst.port(), "/api/signature/images/by-cid/" + seed.their_cid + "/raw"); },
       IMAGE_NOT_FOUND},
      {"delete a missing image", [&] { return inst.call("DELETE", "/api/signature/images/nope"); }, IMAGE_NOT_FOUND},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.label);
    const HttpResult r = c.request();
    EXPECT_EQ(r.status, 404u) << r.body;
    EXPECT_EQ(detail_of(r), c.detail);
    // Checked after each request, not once at the end, so that a failure names the request that
    // changed something.
    EXPECT_EQ(image_rows(), 2);
    EXPECT_EQ(files_in(images), 2u);
    EXPECT_EQ(stored_pair("op-other"), std::make_pair(std::string(), std::string("Testo op-other")));
  }

  // His own: every route answers.
  HttpResult r = inst.call("GET", "/api/signature?user_id=op-mem");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(text_of(json::parse(r.body).at("signature_text")), "Testo op-mem");
  ASSERT_EQ(json::parse(r.body).at("images").as_array().size(), 1u);
  r = inst.call("PUT", "/api/signature", put_body({{"user_id", "op-mem"}, {"signature_text", "Mio"}}));
  EXPECT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(stored_pair("op-mem"), std::make_pair(std::string(), std::string("Mio")));
  r = upload_for(inst, "op-mem", "image/png", PNG_BYTES);
  EXPECT_EQ(r.status, 201u) << r.body;
  EXPECT_EQ(http_get(inst.port(), "/api/signature/images/" + seed.mine + "/raw").status, 200u);
  EXPECT_EQ(http_get(inst.port(), "/api/signature/images/by-cid/sig-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa@vokmar/raw").status,
            200u);
  // The default picture belongs to no operator, so the owner rule does not apply to it.
  EXPECT_EQ(http_get(inst.port(), "/api/signature/default-image").status, 200u);
  EXPECT_EQ(inst.call("DELETE", "/api/signature/images/" + seed.mine).status, 204u);
  EXPECT_FALSE(fs::exists(images / (seed.mine + ".png")));
  EXPECT_TRUE(fs::exists(images / (seed.theirs + ".png")));
}

// A member whose account has no local operator is refused every operator's signature and images.
TEST(SignatureOwnerRule, UnlinkedMemberReachesNothing) {
  Installation inst;
  ASSERT_TRUE(inst.ready()) << inst.app().out() << inst.app().err();
  const OwnerRuleSeed seed = seed_two_operators(inst);
  // The seeded operators are tied to acct-mem and acct-other, so this account matches neither of
  // them.
  inst.sign_in("acct-ghost", "member");
  for (const std::string user : {"op-mem", "op-other"}) {
    SCOPED_TRACE(user);
    EXPECT_EQ(inst.call("GET", "/api/signature?user_id=" + user).status, 404u);
    EXPECT_EQ(inst.call("PUT", "/api/signature", put_body({{"user_id", user}})).status, 404u);
    EXPECT_EQ(upload_for(inst, user, "image/png", PNG_BYTES).status, 404u);
  }
  for (const std::string& id : {seed.mine, seed.theirs}) {
    EXPECT_EQ(http_get(inst.port(), "/api/signature/images/" + id + "/raw").status, 404u);
    EXPECT_EQ(inst.call("DELETE", "/api/signature/images/" + id).status, 404u);
  }
  // Still the two seeded rows: no upload was stored and no deletion went through.
  EXPECT_EQ(image_rows(), 2);
}

// An admin reads, saves, uploads and deletes for any operator.
TEST(SignatureOwnerRule, AdminReachesEveryOperator) {
  Installation inst;
  ASSERT_TRUE(inst.ready()) << inst.app().out() << inst.app().err();
  const OwnerRuleSeed seed = seed_two_operators(inst);
  const fs::path images = inst.root() / "uploads" / "signatures";
  // The same account as in the member's test, with another role, so the wider reach comes from the
  // role alone.
  inst.sign_in("acct-mem", "admin");
  // nobody-yet has no operator row, yet reading and uploading for it work. Saving is left out of
  // the loop because it needs an existing operator.
  for (const std::string user : {"op-mem", "op-other", "nobody-yet"}) {
    SCOPED_TRACE(user);
    EXPECT_EQ(inst.call("GET", "/api/signature?user_id=" + user).status, 200u);
    EXPECT_EQ(upload_for(inst, user, "image/gif", "GIF89a").status, 201u);
  }
  EXPECT_EQ(inst.call("PUT", "/api/signature", put_body({{"user_id", "op-other"}, {"signature_text", "Da admin"}})).status,
            200u);
  EXPECT_EQ(stored_pair("op-other"), std::make_pair(std::string(), std::string("Da admin")));
  EXPECT_EQ(http_get(inst.port(), "/api/signature/images/by-cid/" + seed.their_cid + "/raw").status, 200u);
  EXPECT_EQ(inst.call("DELETE", "/api/signature/images/" + seed.theirs).status, 204u);
  EXPECT_FALSE(fs::exists(images / (seed.theirs + ".png")));
  // Two seeded, three uploaded in the loop, one deleted: 2 + 3 - 1 = 4.
  EXPECT_EQ(image_rows(), 4);
}

}  // namespace
}  // namespace vokmar::testing
