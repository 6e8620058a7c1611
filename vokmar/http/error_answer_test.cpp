/*
 * Checks how exceptions become HTTP answers by throwing them, catching them as std::exception_ptr
 * and passing them to error_response. A table of cases drives one parameterized test that compares
 * status and JSON detail; one case gets its error from a live SQLite lock conflict. A separate
 * test swaps the log output for one kept in memory, to see what a model error leaves in the log.
 */
#include "vokmar/http/error_answer.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <boost/json/parse.hpp>

#include "tests/support/temp_database.h"
#include "vokmar/core/llm/errors.h"
#include "vokmar/core/log/log.h"
#include "vokmar/db/engine.h"
#include "vokmar/http/http_error.h"
#include "vokmar/security/errors.h"

namespace vokmar::http {
namespace {

struct ErrorCase {
  const char* name;
  // Must throw: otherwise the test would pass a null exception_ptr to error_response, and
  // std::rethrow_exception does not accept null.
  std::function<void()> raise;
  unsigned status;
  const char* detail;
};

class ErrorAnswerTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorAnswerTest, OneAnswerPerKindOfError) {
  const ErrorCase& c = GetParam();
  RequestContext ctx(HttpRequest{boost::beast::http::verb::post, "/api/x", 11}, "/api/x", {});
  std::exception_ptr error;
  try {
    c.raise();
  } catch (...) {
    // The pointer keeps the exception alive after the catch block ends, so error_response can
    // rethrow it.
    error = std::current_exception();
  }
  Response r = error_response(error, ctx);
  EXPECT_EQ(r.status, c.status);
  // Parsed values are compared, so spacing and escapes in the body do not matter; the braced pair
  // builds an object with the one key "detail".
  EXPECT_EQ(boost::json::parse(r.body), (boost::json::value{{"detail", c.detail}}));
}

// The "_extended" cases carry more than a primary code, which error_response takes from the low
// byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF gives 5, SQLITE_BUSY.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ErrorAnswerTest,
    ::testing::Values(
        ErrorCase{"route_error", [] { throw Conflict("Già in corso"); }, 409, "Già in corso"},
        ErrorCase{"locked_keystore", [] { throw security::LockedKeystoreError("Nessuna DEK attiva"); }, 423,
                  KEYSTORE_LOCKED_DETAIL},
        ErrorCase{"other_keystore_error", [] { throw security::DecryptionError("x"); }, 500,
                  "Internal Server Error"},
        ErrorCase{"read_only_database",
                  [] { throw db::OperationalError("attempt to write a readonly database", SQLITE_READONLY); },
                  503, DATABASE_READ_ONLY_DETAIL},
        ErrorCase{"read_only_database_extended",
                  [] { throw db::OperationalError("readonly", SQLITE_READONLY_DBMOVED); }, 503,
                  DATABASE_READ_ONLY_DETAIL},
        ErrorCase{"locked_database", [] { throw db::OperationalError("database is locked", SQLITE_BUSY); },
                  503, DATABASE_BUSY_DETAIL},
        ErrorCase{"locked_database_extended",
                  [] { throw db::OperationalError("database is locked", SQLITE_BUSY_SNAPSHOT); }, 503,
                  DATABASE_BUSY_DETAIL},
        ErrorCase{"locked_table",
                  [] { throw db::OperationalError("database table is locked", SQLITE_LOCKED); }, 503,
                  DATABASE_BUSY_DETAIL},
        ErrorCase{"database_held_by_another_unit",
                  [] {
                    testing::TempDatabase database(true, std::chrono::milliseconds(50));
                    SQLite::Database holder(database.file().string(), SQLite::OPEN_READWRITE);
                    // BEGIN IMMEDIATE takes the write lock at once, without any write, and holder
                    // keeps it while session_scope runs below.
                    holder.exec("BEGIN IMMEDIATE");
                    // The callback is empty, so the busy error has to come from session_scope
                    // itself, not from a statement run inside it.
                    db::session_scope([](db::Session&) {});
                  },
                  503, DATABASE_BUSY_DETAIL},
        ErrorCase{"other_database_error", [] { throw db::OperationalError("disk I/O error", SQLITE_IOERR); },
                  500, "Internal Server Error"},
        ErrorCase{"anything_else", [] { throw std::runtime_error("boom"); }, 500, "Internal Server Error"}),
    [](const auto& info) { return std::string(info.param.name); });

// A model error that no route answered: the line tells its type, status and length, never the
// provider's text (which may echo the prompt).
TEST(ErrorAnswerLog, AModelErrorIsLoggedWithoutTheProvidersText) {
  struct Kept : core::log::Output {
    void write_line(std::string_view text) override {
      std::lock_guard lock(mu);
      all.append(text).append("\n");
    }
    std::mutex mu;
    std::string all;
  };
  auto kept = std::make_shared<Kept>();
  const auto previous = core::log::get_output();
  core::log::set_output(kept);
  RequestContext ctx(HttpRequest{boost::beast::http::verb::post, "/api/x", 11}, "/api/x", {});
  Response r;
  try {
    // The provider's status 400 belongs in the log only; the client is answered with 500.
    throw core::llm::APIStatusError(core::llm::LLMRoute::direct, 400,
                                    R"({"error": {"message": "prompt rejected: Mario Rossi, Officina Rossi"}})");
  } catch (...) {
    r = error_response(std::current_exception(), ctx);
  }
  // Put back before the checks, so that later log lines go to the previous output again.
  core::log::set_output(previous);
  EXPECT_EQ(r.status, 500u);
  std::lock_guard lock(kept->mu);
  EXPECT_NE(kept->all.find("APIStatusError"), std::string::npos) << kept->all;
  EXPECT_NE(kept->all.find("status=400"), std::string::npos) << kept->all;
  EXPECT_EQ(kept->all.find("prompt rejected"), std::string::npos) << kept->all;
  EXPECT_EQ(kept->all.find("Mario"), std::string::npos) << kept->all;
}

}  // namespace
}  // namespace vokmar::http
