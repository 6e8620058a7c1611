// The real executable against careless input that once reached its error answer: numbers beyond
// the range of a double on every route that reads a JSON body, and uploaded names too long for
// the file system on every upload route. Each answer is the client's fault (4xx) or a success,
// never the server's.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/integration/installation.h"
#include "tests/support/http_client.h"
#include "vokmar/campaigns/seed_for_tests.h"

namespace vokmar::testing {
namespace {

namespace json = boost::json;
using namespace campaigns::testing;

struct Endpoint {
  std::string method;  // upper case
  std::string path;    // path parameters filled in
  bool operator<(const Endpoint& o) const { return std::tie(path, method) < std::tie(o.path, o.method); }
};

// Every route of the application that reads a JSON body, from the API description of a developer
// build (each route declaring a JSON body lists it; an upload's is a form), with its path parameters set to `id`.
// Routes that read their JSON body by hand are not in the description: `by_hand` adds them.
std::vector<Endpoint> json_body_routes(Installation& inst, const std::string& id,
                                       const std::vector<Endpoint>& by_hand) {
  const auto r = inst.call("GET", "/openapi.json");
  EXPECT_EQ(r.status, 200u) << r.body.substr(0, 300);
  std::set<Endpoint> out(by_hand.begin(), by_hand.end());
  const json::value description = json::parse(r.body);
  for (const auto& [pattern, operations] : description.at("paths").as_object()) {
    std::string path(pattern);
    for (auto open = path.find('{'); open != std::string::npos; open = path.find('{'))
      path.replace(open, path.find('}', open) - open + 1, id);
    for (const auto& [method, operation] : operations.as_object()) {
      const json::value* body = operation.as_object().if_contains("requestBody");
      if (!body || !body->at("content").as_object().contains("application/json")) continue;
      std::string upper(method);
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      out.insert({upper, path});
    }
  }
  return {out.begin(), out.end()};
}

class CarelessInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    inst_ = new Installation({}, "vokmar-packaged-dev");
    ASSERT_TRUE(inst_->ready()) << inst_->app().out() << inst_->app().err();
    inst_->sign_in("acct-owner", "owner");
  }
  static void TearDownTestSuite() {
    delete inst_;
    inst_ = nullptr;
  }
  static HttpResult upload(const std::string& target, const std::vector<FormPartFields>& parts) {
    return http_upload(inst_->port(), "POST", target, {{"Content-Type", FORM_CONTENT_TYPE}},
                       multipart_body(parts));
  }
  static Installation* inst_;
};
Installation* CarelessInput::inst_ = nullptr;

TEST_F(CarelessInput, NumbersBeyondTheDoubleRangeAreRefusedOnEveryJsonRoute) {
  const auto routes =
      json_body_routes(*inst_, "nessuno", {{"POST", "/api/campaigns/nessuno/pipeline/start"}});
  ASSERT_GE(routes.size(), 26u);
  const std::string digits(400, '9');
  struct Case {
    std::string literal;
    std::optional<std::string> echoed;  // the input of a 422 "finite_number"; none: a number like any other
  };
  const std::vector<Case> cases = {
      {"1e400", "1e400"},
      {"-1e400", "-1e400"},
      {"1e309", "1e309"},
      {digits, digits.substr(0, 200) + "..."},
      {"-" + digits, "-" + digits.substr(0, 199) + "..."},
      {"1e-400", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"123456789012345678901234567890", std::nullopt},
  };
  for (const Endpoint& route : routes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(route.method + " " + route.path + " " + c.literal.substr(0, 30));
      const auto r = inst_->call(route.method, route.path, R"({"term": )" + c.literal + "}");
      ASSERT_LT(r.status, 500u) << r.body;
      boost::system::error_code ec;
      const json::value answer = json::parse(r.body, ec);
      ASSERT_FALSE(ec) << r.body;
      if (!c.echoed) continue;
      EXPECT_EQ(r.status, 422u) << r.body;
      const json::value expected = json::array{json::object{{"type", "finite_number"},
                                                            {"loc", json::array{"body", "term"}},
                                                            {"msg", "Input should be a finite number"},
                                                            {"input", *c.echoed}}};
      EXPECT_EQ(answer.at("detail"), expected);
    }
  }
}

TEST_F(CarelessInput, UploadedNamesTooLongForTheFileSystemOnEveryUploadRoute) {
  const std::string campaign = add_campaign();
  const std::string draft = add_draft(campaign, add_prospect(campaign));
  std::string e_graves;
  for (int i = 0; i < 150; ++i) e_graves += "\xC3\xA8";
  struct Name {
    const char* label;
    std::string name;
  };
  const std::vector<Name> names = {
      {"long_suffix", "lista." + std::string(300, 'x')},
      {"long_multibyte_suffix", "lista." + e_graves},
      {"long_stem_and_suffix", std::string(240, 'n') + "." + std::string(240, 'x')},
      {"long_stem", std::string(300, 'n') + ".csv"},
  };
  const std::string csv = "Nome,Email,Azienda,Categoria\nAnna Rossi,anna@rossi.example,Rossi,Hotel\n";
  struct Route {
    const char* label;
    std::string target;
    std::vector<FormPartFields> extra;
    bool stores_attachment;
  };
  const std::vector<Route> routes = {
      {"prospects", "/api/campaigns/" + campaign + "/upload", {}, false},
      {"campaign_attachments", "/api/campaigns/" + campaign + "/attachments", {}, true},
      {"draft_attachments", "/api/drafts/" + draft + "/attachments", {}, true},
      {"briefs", "/api/campaigns/" + campaign + "/briefs", {}, false},
      {"brief_extract", "/api/briefs/extract", {}, false},
      {"style_samples", "/api/style-samples/upload", {{"user_id", std::nullopt, "", "op-1"}}, false},
  };
  for (const Route& route : routes) {
    for (const Name& n : names) {
      SCOPED_TRACE(std::string(route.label) + " " + n.label);
      std::vector<FormPartFields> parts = route.extra;
      parts.push_back({"file", n.name, "", csv});
      const auto r = upload(route.target, parts);
      ASSERT_LT(r.status, 500u) << r.body;
      const json::value answer = json::parse(r.body);
      if (route.stores_attachment) {
        // The record keeps the name as sent; the stored file is readable under its bounded name.
        ASSERT_EQ(r.status, 201u) << r.body;
        EXPECT_EQ(answer.at("file_name"), json::value(n.name));
        const auto raw = inst_->call("GET", std::string(answer.at("url").as_string()));
        EXPECT_EQ(raw.status, 200u);
        EXPECT_EQ(raw.body, csv);
        const auto removed = inst_->call(
            "DELETE",
            std::string(answer.at("url").as_string()).substr(0, answer.at("url").as_string().size() - 4));
        EXPECT_LT(removed.status, 300u) << removed.body;
      }
    }
  }

  // The prospects upload reads the file by its suffix: a long suffix is an unsupported format,
  // named by its bounded start; a long stem keeps its ".csv" and the file is read.
  const auto long_suffix =
      upload("/api/campaigns/" + campaign + "/upload", {{"file", "lista." + std::string(300, 'X'), "", csv}});
  EXPECT_EQ(long_suffix.status, 400u);
  EXPECT_EQ(json::parse(long_suffix.body).at("detail"),
            json::value("Errore parsing file: Formato file non supportato: ." + std::string(31, 'x')));
  const auto long_stem = upload("/api/campaigns/" + campaign + "/upload", {{"file", names[3].name, "", csv}});
  EXPECT_EQ(long_stem.status, 200u) << long_stem.body;
}

// The log carries what a request sent only in bounded pieces, and never a whole upload token
// (the token is all an import needs).
TEST_F(CarelessInput, TheLogKeepsRequestTextsShortAndUploadTokensPartial) {
  const std::string huge_user(3 * 1024 * 1024, 'u');
  const auto added = inst_->call(
      "POST", "/api/style-samples",
      json::serialize(json::object{{"user_id", huge_user}, {"subject", "s"}, {"body", "Buongiorno"}}));
  ASSERT_EQ(added.status, 201u) << added.body.substr(0, 300);

  const std::string campaign = add_campaign();
  const auto uploaded =
      upload("/api/campaigns/" + campaign + "/upload", {{"file", "lista-" + std::string(5000, 'f') + ".csv",
                                                         "", "Nome,Email\nAnna Rossi,anna@rossi.example\n"}});
  ASSERT_EQ(uploaded.status, 200u) << uploaded.body;
  const std::string token(json::parse(uploaded.body).at("upload_token").as_string());

  ASSERT_TRUE(inst_->app().wait_for_out([&](const std::string& out) {
    return out.find("style.sample.added") != std::string::npos &&
           out.find("upload_storage.stored") != std::string::npos;
  }));
  const std::string out = inst_->app().out();
  EXPECT_NE(out.find(std::string(200, 'u') + "..."), std::string::npos);
  EXPECT_EQ(out.find(std::string(201, 'u')), std::string::npos);
  EXPECT_NE(out.find("lista-" + std::string(194, 'f') + "..."), std::string::npos);
  EXPECT_EQ(out.find(std::string(201, 'f')), std::string::npos);
  EXPECT_NE(out.find(token.substr(0, 8)), std::string::npos);
  EXPECT_EQ(out.find(token), std::string::npos);
}

}  // namespace
}  // namespace vokmar::testing
