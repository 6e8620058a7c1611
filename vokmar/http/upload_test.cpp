/*
 * Checks upload reading at two levels. The reader tests build multipart bodies and feed them
 * straight to an UploadReader, then look at the collected form or at the exception. The route
 * tests start a server with one upload route and one plain route, send bodies over HTTP and
 * compare the answers, which tells which check spoke first. Both levels take their rules from the
 * same CAP, so a file of 1000 bytes is accepted and one of 1001 is over the cap.
 */
#include "vokmar/http/upload.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "tests/support/http_client.h"
#include "tests/support/running_server.h"
#include "vokmar/http/http_error.h"

namespace vokmar::http {
namespace {

namespace json = boost::json;
using vokmar::testing::FORM_CONTENT_TYPE;
using vokmar::testing::FormPartFields;
using vokmar::testing::http_get;
using vokmar::testing::http_upload;
using vokmar::testing::multipart_body;
using vokmar::testing::RunningServer;

constexpr std::uint64_t CAP = 1000;

// Pieces of 1 and 7 bytes split delimiters and headers across calls to feed, while a piece of
// body.size() hands over everything at once; the form must come out the same.
TEST(UploadReaderTest, CollectsFilesAndFieldsFedInAnyPieces) {
  // The second value decides the kind of part: nullopt leaves out the filename parameter and makes
  // a plain field, while an empty text still makes a file part, as "other" shows.
  const std::string body = multipart_body({{"note", std::nullopt, "", "ciao"},
                                           {"file", "a.csv", "text/csv", std::string(CAP, 'x')},
                                           {"other", "", "", ""}});
  // The reader keeps a reference to the rules, so this pointer has to outlive each reader made in
  // the loop.
  const auto rules = upload_rules(CAP);
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, body.size()}) {
    SCOPED_TRACE(piece);
    UploadReader reader(*rules, FORM_CONTENT_TYPE);
    for (std::size_t i = 0; i < body.size(); i += piece) reader.feed(std::string_view(body).substr(i, piece));
    reader.finish();
    EXPECT_FALSE(reader.stop_reading());
    // take() moves the form out of the reader, and stop_reading() looks into that form, so it has
    // to be asked before this line.
    const auto form = reader.take();
    ASSERT_EQ(form->files.size(), 2u);
    EXPECT_EQ(form->file("file")->filename, "a.csv");
    EXPECT_EQ(form->file("file")->content_type, "text/csv");
    EXPECT_EQ(form->file("file")->data.size(), CAP);
    EXPECT_FALSE(form->file("file")->over_cap);
    EXPECT_EQ(form->file("other")->filename, "");
    EXPECT_EQ(form->field("note"), "ciao");
    EXPECT_FALSE(form->cut_short);
  }
}

// One feed brings 50,000 bytes, yet the form keeps 1001: the extra byte is what tells a file over
// the cap from one of exactly 1000. finish() is left out because reading stopped early.
TEST(UploadReaderTest, AFileOverTheCapKeepsOneByteMoreAndStopsTheReading) {
  const auto rules = upload_rules(CAP);
  UploadReader reader(*rules, FORM_CONTENT_TYPE);
  reader.feed(multipart_body({{"file", "big.bin", "", std::string(CAP * 50, 'y')}}));
  EXPECT_TRUE(reader.stop_reading());
  const auto form = reader.take();
  EXPECT_TRUE(form->cut_short);
  EXPECT_TRUE(form->file("file")->over_cap);
  EXPECT_EQ(form->file("file")->data.size(), CAP + 1);
}

TEST(UploadReaderTest, RefusesMalformedAndOversizedBodies) {
  const auto rules = upload_rules(CAP);
  struct Case {
    const char* name;
    std::string content_type;
    std::string body;
    bool too_large;
  };
  // The plain field of 70,000 bytes exceeds the default field cap of 65,536. The text/plain body
  // has no parts at all, so its refusal rests on the count of ignored bytes.
  const Case cases[] = {
      {"bad boundary", "multipart/form-data; boundary=", "", false},
      {"no closing delimiter", FORM_CONTENT_TYPE, "--XBOUNDARY\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx",
       false},
      {"field over its cap", FORM_CONTENT_TYPE, multipart_body({{"a", std::nullopt, "", std::string(70000, 'a')}}),
       true},
      {"not a form, over the total", "text/plain", std::string(CAP + 2 * 1024 * 1024, 'z'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // Construction sits inside the try as well, so a content type refused before the first byte
      // is judged by the same handlers.
      UploadReader reader(*rules, c.content_type);
      reader.feed(c.body);
      reader.finish();
      ADD_FAILURE() << "accepted";
    } catch (const MultipartTooLarge&) {
      EXPECT_TRUE(c.too_large);
    } catch (const MultipartMalformed&) {
      EXPECT_FALSE(c.too_large);
    }
  }
}

class UploadRouteTest : public ::testing::Test {
 protected:
  // The handler looks at the path before it touches the form, and the cap before it builds its
  // answer; the expected statuses below depend on that order.
  void SetUp() override {
    Router router;
    Route& r = router.post("/{item_id}/upload", [this](RequestContext& ctx) {
      if (ctx.path_param("item_id") == "missing") throw NotFound("Elemento non trovato");
      const UploadedForm& form = uploaded_form(ctx);
      // Dereferenced without a null check because the rules require the field "file", and a
      // request lacking it is answered 422 before the handler runs.
      const UploadedFile& file = *form.file("file");
      if (file.over_cap) throw BadRequest("File troppo grande");
      handled_++;
      return json::value{{"name", file.filename},
                         {"size", file.data.size()},
                         {"type", file.content_type},
                         {"note", form.field("note").value_or("-")}};
    });
    r.upload = upload_rules(CAP);
    router.post("/plain", [](RequestContext& ctx) { return json::value(ctx.body_text().size()); });
    app_.mount(router, "/items", "items");
    ServerOptions o;
    // Port 0 lets the system pick a free port; upload() asks the server which one it got.
    o.port = 0;
    o.body_limit = 4096;
    server_ = std::make_unique<RunningServer>(app_, o);
  }

  vokmar::testing::HttpResult upload(const std::string& target, const std::string& content_type,
                                     const std::string& body) {
    return http_upload(server_->port(), "POST", target, {{"Content-Type", content_type}}, body);
  }

  // Declared before server_, which is built on it: members are destroyed in reverse order, so the
  // server goes first.
  Application app_;
  std::unique_ptr<RunningServer> server_;
  std::atomic<int> handled_{0};
};

TEST_F(UploadRouteTest, AnswersInTheOrderOfItsChecks) {
  struct Case {
    const char* name;
    std::string target;
    std::string content_type;
    std::string body;
    unsigned status;
    std::string detail_or_name;
  };
  const std::string ok = multipart_body({{"note", std::nullopt, "", "n"}, {"file", "a.txt", "text/plain", "abc"}});
  // The files of 1000 and 1001 bytes differ by one byte and get 200 and 400, the latter from the
  // handler itself. Dropping the last 10 bytes damages the closing delimiter, and 40 parts exceed
  // the default maximum of 16.
  const Case cases[] = {
      {"ok", "/items/1/upload", FORM_CONTENT_TYPE, ok, 200, "a.txt"},
      {"exactly the cap", "/items/1/upload", FORM_CONTENT_TYPE,
       multipart_body({{"file", "b.bin", "", std::string(CAP, 'b')}}), 200, "b.bin"},
      {"one byte over", "/items/1/upload", FORM_CONTENT_TYPE,
       multipart_body({{"file", "b.bin", "", std::string(CAP + 1, 'b')}}), 400, "File troppo grande"},
      {"the route's own check first", "/items/missing/upload", FORM_CONTENT_TYPE, ok, 404, "Elemento non trovato"},
      {"no file part", "/items/1/upload", FORM_CONTENT_TYPE, multipart_body({{"note", std::nullopt, "", "n"}}), 422,
       ""},
      {"a plain field named file", "/items/1/upload", FORM_CONTENT_TYPE,
       multipart_body({{"file", std::nullopt, "", "abc"}}), 422, ""},
      {"not a form", "/items/1/upload", "application/json", "{}", 422, ""},
      {"cut short", "/items/1/upload", FORM_CONTENT_TYPE, ok.substr(0, ok.size() - 10), 400,
       UPLOAD_MALFORMED_DETAIL},
      {"no boundary", "/items/1/upload", "multipart/form-data", ok, 400, UPLOAD_MALFORMED_DETAIL},
      {"too many parts", "/items/1/upload", FORM_CONTENT_TYPE,
       multipart_body(std::vector<FormPartFields>(40, {"x", std::nullopt, "", "1"})), 413, UPLOAD_TOO_LARGE_DETAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = upload(c.target, c.content_type, c.body);
    // Stops the test on a wrong status, since the shape of the JSON read below depends on it: the
    // handler's object for 200, a list of errors for 422, a plain text in "detail" otherwise.
    ASSERT_EQ(r.status, c.status) << r.body;
    const json::value v = json::parse(r.body);
    if (c.status == 200) {
      EXPECT_EQ(v.at("name"), json::value(c.detail_or_name));
    } else if (c.status == 422) {
      EXPECT_EQ(v.at("detail").at(0).at("loc"), (json::array{"body", "file"}));
    } else {
      EXPECT_EQ(v.at("detail"), json::value(c.detail_or_name));
    }
  }
}

TEST_F(UploadRouteTest, AHugeUploadIsRefusedWithoutBeingRead) {
  // Far beyond the server's body limit for other routes: the route's cap decides, and the
  // client gets the route's answer while it is still sending.
  const std::string body = multipart_body({{"file", "huge.bin", "", std::string(40 * 1024 * 1024, 'h')}});
  const auto r = upload("/items/1/upload", FORM_CONTENT_TYPE, body);
  EXPECT_EQ(r.status, 400u);
  EXPECT_EQ(json::parse(r.body).at("detail"), "File troppo grande");
  // Part of the body is left unread on this connection, so it cannot carry a further request.
  EXPECT_EQ(r.header("Connection"), "close");
  // Other routes keep their own limit, and the server serves on.
  EXPECT_EQ(upload("/items/plain", "text/plain", std::string(5000, 'p')).status, 413u);
  EXPECT_EQ(upload("/items/plain", "text/plain", "abc").status, 200u);
}

}  // namespace
}  // namespace vokmar::http
