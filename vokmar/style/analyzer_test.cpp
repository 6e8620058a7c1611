// The style analysis against a local chat-completions fake over real HTTP: what the model is
// sent, what is stored, and when the analysis refuses or stores nothing.
#include "vokmar/style/analyzer.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include "tests/support/fake_http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_coroutine.h"
#include "tests/support/temp_database.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/llm/gateway_headers.h"
#include "vokmar/core/text/text.h"
#include "vokmar/db/engine.h"
#include "vokmar/llm/chat_client.h"
#include "vokmar/llm/chat_transport.h"
#include "vokmar/net/http_client.h"

namespace vokmar::style {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using testing::FakeHttpServer;

using vokmar::testing::run_coroutine;

std::string completion(const json::value& content) {
  return json::serialize(json::object{
      {"choices", json::array{json::object{{"message", {{"role", "assistant"}, {"content", content}}}}}}});
}

// All samples count from one fixed instant and `minute` alone moves them apart, so a lower
// `minute` means an older sample, whatever the order of insertion.
models::StyleSample sample(const std::string& user, const std::string& subject, const std::string& body,
                           int minute) {
  models::StyleSample s;
  s.user_id = user;
  s.subject = subject;
  s.body = body;
  s.created_at = core::utc_datetime(core::Instant{} + std::chrono::hours(24 * 20000) + std::chrono::minutes(minute));
  return s;
}

// A database, a fake model answering `reply`, and a client on the gateway route to it.
struct Fixture {
  // The handler reads reply_ through `this` when a request arrives, not while the fixture is
  // built, so it works although `server` is constructed before `reply_`. It also ties the server
  // to this object's address: a Fixture must stay where it was made.
  explicit Fixture(json::value reply = "TONO: diretto")
      : server([this](const FakeHttpServer::Request&) { return FakeHttpServer::json(200, completion(reply_)); }),
        reply_(std::move(reply)) {}

  std::shared_ptr<core::llm::LLMClient> client() {
    // The model names given here are not the ones the analysis sends:
    // SendsTheSamplesAndStoresTheTrimmedGuide expects the model of the settings in the request
    // body.
    return std::make_shared<llm::HttpLLMClient>(
        llm::gateway_route(server.base_url() + "/"), [] { return llm::ModelNames{"gen-model", "research-model"}; },
        [] { return std::string("session-token"); },
        llm::net_chat_transport(std::make_shared<net::CurlTransport>(net::options_with_timeout(10))));
  }
  void add_user(const std::string& id, const std::string& guide = "vecchia guida") {
    db::session_scope([&](db::Session& s) {
      models::User u;
      u.id = id;
      u.full_name = id;
      u.email = id + "@example.com";
      u.writing_style_summary = guide;
      s.insert(u);
    });
  }
  void add(const std::vector<models::StyleSample>& samples) {
    db::session_scope([&](db::Session& s) {
      for (const auto& x : samples) s.insert(x);
    });
  }
  // Only for ids given to add_user: the looked-up row is dereferenced straight away. An empty
  // optional means a null column, which is not the same as a stored empty guide.
  std::optional<std::string> guide(const std::string& id) {
    return db::read_scope([&](db::Session& s) { return s.get<models::User>(id)->writing_style_summary; });
  }
  json::object sent(std::size_t i = 0) { return json::parse(server.requests().at(i).body).as_object(); }
  // Message 0 is the system prompt, message 1 the user message.
  std::string sent_user(std::size_t i = 0) {
    return json::value_to<std::string>(sent(i).at("messages").as_array().at(1).at("content"));
  }

  testing::TempDatabase db;
  FakeHttpServer server;
  json::value reply_;
};

TEST(StylePromptTest, ConstantsHaveTheirLengthsInCodePoints) {
  // An edit that changes the length of a prompt has to change its number here; 1388 also appears
  // in the length sum of PlaceholdersInsideSamplesReachTheModelUnchanged.
  EXPECT_EQ(core::text::length(ANALYSIS_SYSTEM), 284u);
  EXPECT_EQ(core::text::length(ANALYSIS_USER_TPL), 1388u);
  EXPECT_FALSE(ANALYSIS_USER_TPL.ends_with("\n"));
  std::size_t dashes = 0;
  // Moving one byte past a match is enough: the dash is three bytes in UTF-8, and its last two
  // cannot begin another match.
  for (std::size_t at = 0; (at = ANALYSIS_USER_TPL.find("\u2014", at)) != std::string_view::npos; ++at) ++dashes;
  EXPECT_EQ(dashes, 2u);
}

struct BlockCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores
  // and must be unique within the suite.
  const char* name;
  std::vector<std::pair<std::string, std::string>> samples;  // subject, body
  std::string expected;
};

class SamplesBlockTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(SamplesBlockTest, Builds) {
  std::vector<models::StyleSample> rows;
  for (const auto& [subject, body] : GetParam().samples) rows.push_back(sample("u", subject, body, 0));
  EXPECT_EQ(samples_block(rows), GetParam().expected);
}

// A subject of three spaces is not empty, so its line stays and shows four spaces after the colon,
// one from the label and three from the subject. The body that starts with a no-break space shows
// that trimming covers Unicode blanks, not just ASCII ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, SamplesBlockTest,
    ::testing::Values(
        BlockCase{"two_samples", {{"Proposta", "Buongiorno\n"}, {"", "Grazie"}},
                  "=== MAIL 1 ===\nOggetto: Proposta\n\nBuongiorno\n\n=== MAIL 2 ===\nGrazie"},
        BlockCase{"blank_subject_kept_untrimmed", {{"   ", "Testo"}}, "=== MAIL 1 ===\nOggetto:    \n\nTesto"},
        BlockCase{"body_trimmed_inner_blank_lines_kept",
                  {{"", "\u00a0\n  Uno\n\n\nDue \t\n"}},
                  "=== MAIL 1 ===\nUno\n\n\nDue"},
        BlockCase{"subject_with_outer_spaces_written_as_stored", {{" Re: ciao ", "x"}},
                  "=== MAIL 1 ===\nOggetto:  Re: ciao \n\nx"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StyleUserMessageTest, PlaceholdersInsideSamplesReachTheModelUnchanged) {
  // The block holds both placeholder names. Filling them one after the other could replace these
  // too; a single pass over the template cannot.
  const std::string block = "=== MAIL 1 ===\n{n} e {samples_block} {x}";
  const std::string msg = analysis_user_message(3, block);
  EXPECT_TRUE(msg.starts_with("Analizza le seguenti 3 mail scritte dallo stesso operatore.\n\n" + block + "\n\n"
                              "Produci una guida"))
      << msg;
  // The template's 1388 code points lose "{n}" (3) and "{samples_block}" (15) and gain the single
  // digit "3" and the block.
  EXPECT_EQ(core::text::length(msg), 1388u - 3 - 15 + 1 + core::text::length(block));
}

TEST(StyleAnalysisTest, SendsTheSamplesAndStoresTheTrimmedGuide) {
  Fixture f(json::value("\n  TONO: cordiale, perché sì \n"));
  f.add_user("op1");
  // The op2 sample is the oldest of the four, so without the filter by user it would come out as
  // MAIL 1.
  f.add({sample("op1", "Proposta", "Buongiorno\n", 1), sample("op1", "", "Grazie", 2),
         sample("op1", "  ", "  {n} e {samples_block}\n", 3), sample("op2", "Altro", "non mio", 0)});
  testing::LogCapture logs;

  EXPECT_EQ(run_coroutine(analyze_style("op1", f.client())), "TONO: cordiale, perché sì");
  EXPECT_EQ(f.guide("op1"), "TONO: cordiale, perché sì");

  ASSERT_EQ(f.server.requests().size(), 1u);
  const json::object body = f.sent();
  EXPECT_EQ(body.at("model"), "openai/gpt-oss-120b:free");  // the research model of the settings
  EXPECT_EQ(body.at("max_tokens"), 1024);
  EXPECT_EQ(body.at("reasoning_effort"), "low");
  EXPECT_EQ(body.at("messages").as_array().at(0).at("content"), json::value(std::string(ANALYSIS_SYSTEM)));
  const std::string block =
      "=== MAIL 1 ===\nOggetto: Proposta\n\nBuongiorno\n\n=== MAIL 2 ===\nGrazie\n\n"
      "=== MAIL 3 ===\nOggetto:   \n\n{n} e {samples_block}";
  std::string expected(ANALYSIS_USER_TPL);
  expected.replace(expected.find("{samples_block}"), 15, block);
  // find returns the first match, and the template's own "{n}" stands before the samples, so the
  // "{n}" inside the third sample is left as it is.
  expected.replace(expected.find("{n}"), 3, "3");
  EXPECT_EQ(f.sent_user(), expected);
  const FakeHttpServer::Request req = f.server.requests().at(0);
  EXPECT_FALSE(req.header(core::llm::GATEWAY_PURPOSE_HEADER));
  EXPECT_FALSE(req.header(core::llm::GATEWAY_UNIT_KEY_HEADER));

  ASSERT_EQ(logs.names(), (std::vector<std::string>{"style.analyze.start", "style.analyze.done"}));
  EXPECT_EQ(*logs.events()[0].value("sample_count"), core::log::Value(3));
  // The guide has 25 code points; é and ì take two bytes each, so a byte count would give 27.
  EXPECT_EQ(*logs.events()[1].value("summary_chars"), core::log::Value(25));  // code points, not bytes
}

TEST(StyleAnalysisTest, ReadsOnlyTheTenOldestSamples) {
  Fixture f;
  f.add_user("op1");
  std::vector<models::StyleSample> rows;
  // Inserted newest first, so reading in insertion order would give mail 12 down to mail 3 and
  // fail below.
  for (int i = 12; i >= 1; --i) rows.push_back(sample("op1", "", "mail " + std::to_string(i), i));
  f.add(rows);
  run_coroutine(analyze_style("op1", f.client()));
  const std::string user = f.sent_user();
  EXPECT_TRUE(user.starts_with("Analizza le seguenti 10 mail")) << user;
  std::size_t pos = 0;
  for (int i = 1; i <= 10; ++i) {
    // The closing newline keeps a body "mail 10" from passing for "mail 1". Each search begins at
    // the previous hit, so the parts must also appear in ascending order.
    const std::string part = "=== MAIL " + std::to_string(i) + " ===\nmail " + std::to_string(i) + "\n";
    pos = user.find(part, pos);
    EXPECT_NE(pos, std::string::npos) << part;
  }
  EXPECT_EQ(user.find("mail 11"), std::string::npos);
  EXPECT_EQ(user.find("mail 12"), std::string::npos);
}

struct ReplyCase {
  const char* name;
  json::value content;
};

class StyleEmptyReplyTest : public ::testing::TestWithParam<ReplyCase> {};

// An empty reply is a result, not a failure: it replaces the old guide with the empty string. Null
// content counts as empty, and so does a reply of blanks alone, including the ideographic space
// U+3000.
TEST_P(StyleEmptyReplyTest, StoresTheEmptyGuide) {
  Fixture f(GetParam().content);
  f.add_user("op1");
  f.add({sample("op1", "", "a", 1), sample("op1", "", "b", 2), sample("op1", "", "c", 3)});
  EXPECT_EQ(run_coroutine(analyze_style("op1", f.client())), "");
  EXPECT_EQ(f.guide("op1"), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, StyleEmptyReplyTest,
                         ::testing::Values(ReplyCase{"empty", ""}, ReplyCase{"blank", " \n\u3000\t"},
                                           ReplyCase{"null_content", nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

// The caller still gets the guide and both log lines appear, although no row could take it. The
// other user's unchanged guide shows that the update did not spill over to a different row.
TEST(StyleAnalysisTest, WithoutAUserRowTheModelIsCalledAndNothingStored) {
  Fixture f;
  f.add_user("someone-else");
  f.add({sample("ghost", "", "a", 1), sample("ghost", "", "b", 2), sample("ghost", "", "c", 3)});
  testing::LogCapture logs;
  EXPECT_EQ(run_coroutine(analyze_style("ghost", f.client())), "TONO: diretto");
  EXPECT_EQ(f.server.requests().size(), 1u);
  EXPECT_EQ(f.guide("someone-else"), "vecchia guida");
  EXPECT_EQ(logs.names(), (std::vector<std::string>{"style.analyze.start", "style.analyze.done"}));
}

TEST(StyleAnalysisTest, FewerThanThreeSamplesAreRefusedWithoutACallOrALog) {
  Fixture f;
  f.add_user("op1");
  // Three samples are stored but only two belong to op1, so a refusal that names 2 shows that the
  // count is per user.
  f.add({sample("op1", "", "a", 1), sample("op1", "", "b", 2), sample("op2", "", "c", 3)});
  testing::LogCapture logs;
  try {
    run_coroutine(analyze_style("op1", f.client()));
    FAIL() << "no error";
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), "Servono almeno 3 campioni per l'analisi (caricati: 2)");
  }
  EXPECT_TRUE(f.server.requests().empty());
  EXPECT_TRUE(logs.names().empty());
  EXPECT_EQ(f.guide("op1"), "vecchia guida");
}

TEST(StyleAnalysisTest, AFailedModelCallKeepsTheGuide) {
  Fixture f;
  f.server.set_handler([](const FakeHttpServer::Request&) {
    return FakeHttpServer::json(500, R"({"error": {"message": "boom"}})");
  });
  f.add_user("op1");
  f.add({sample("op1", "", "a", 1), sample("op1", "", "b", 2), sample("op1", "", "c", 3)});
  testing::LogCapture logs;
  EXPECT_THROW(run_coroutine(analyze_style("op1", f.client())), core::llm::APIStatusError);
  EXPECT_EQ(f.guide("op1"), "vecchia guida");
  // The start line is written before the model call, so it stands without a done line when the
  // call fails.
  EXPECT_EQ(logs.names(), (std::vector<std::string>{"style.analyze.start"}));
}

}  // namespace
}  // namespace vokmar::style
