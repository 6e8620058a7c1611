#include "vokmar/http/response.h"

#include <gtest/gtest.h>

#include "vokmar/models/all.h"
#include "vokmar/models/table.h"

namespace vokmar::http {
namespace {

// Answers and stream payloads write numbers as the web interface has always received them:
// Python's forms, never an exponent form such as "5E-1".
TEST(JsonAnswerTest, RealColumnsKeepPythonNumberForms) {
  struct Case {
    double confidence;
    std::string expected;
  };
  for (const Case& c : {Case{0.0, "0.0"}, Case{0.5, "0.5"}, Case{45.5, "45.5"}, Case{1e-05, "1e-05"},
                        Case{1e16, "1e+16"}}) {
    models::Prospect p{.campaign_id = "c", .full_name = "n", .email = "e", .category = "k"};
    p.detected_language_confidence = c.confidence;
    const Response r = Response::json(models::to_json(p));
    EXPECT_NE(r.body.find("\"detected_language_confidence\":" + c.expected + ","), std::string::npos)
        << r.body;
  }
}

TEST(JsonAnswerTest, AnswersWriteUtf8AsIs) {
  const Response r = Response::json(boost::json::object{{"detail", "Città già"}, {"n", 1.5}});
  EXPECT_EQ(r.body, "{\"detail\":\"Città già\",\"n\":1.5}");
}

}  // namespace
}  // namespace vokmar::http
