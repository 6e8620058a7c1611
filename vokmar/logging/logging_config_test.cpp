/*
 * Checks the text that the logging chain and the library hooks finally write. The renderer table
 * calls ConsoleRenderer directly with fixed events, while LoggingTest sets a Capture as the
 * logger's output, so its cases can read back what the chain or platform_log() wrote. Output,
 * processors and sink are global to the logger, so the fixture saves and restores them; the two
 * standard output tests work without it and capture stdout instead. Expected lines are put
 * together from the colour codes and column helpers at the top. In the data, u@d and v@e are
 * addresses to be redacted and [indirizzo] is the replacement.
 */
#include "vokmar/logging/logging_config.h"

#include <curl/curl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "vokmar/core/errors.h"
#include "vokmar/core/log/redaction.h"

namespace vokmar::logging {
namespace {

namespace log = core::log;
using log::Event;
using log::List;
using log::Map;
using log::Value;

// The codes are written out again, not shared with the renderer, so a change of colour there has
// to be repeated here.
const std::string R = "\x1b[0m", B = "\x1b[1m", D = "\x1b[2m", RED = "\x1b[31m", GREEN = "\x1b[32m",
                  YELLOW = "\x1b[33m", BLUE = "\x1b[34m", MAG = "\x1b[35m", CYAN = "\x1b[36m",
                  REDBG = "\x1b[41m";

std::string field(const std::string& k, const std::string& v) { return CYAN + k + R + "=" + MAG + v + R; }
// Expects text already padded to 9 characters. Without a colour the bright code is left out too,
// as the renderer does for an unknown level.
std::string level_col(const std::string& colour, const std::string& padded) {
  return "[" + (colour.empty() ? "" : colour + B) + padded + R + "]";
}
std::string event_col(const std::string& padded) { return B + padded + R; }

// Checks the dim "YYYY-MM-DD HH:MM:SS" column and returns the text after it and its space.
std::string strip_timestamp(const std::string& line) {
  const std::string pattern = "dddd-dd-dd dd:dd:dd";
  // The size test has to come first, because compare() throws when its start lies beyond the end
  // of the string. The 1 is the space before the next column.
  bool ok = line.size() >= D.size() + pattern.size() + R.size() + 1 && line.compare(0, D.size(), D) == 0 &&
            line.compare(D.size() + pattern.size(), R.size() + 1, R + " ") == 0;
  for (std::size_t i = 0; ok && i < pattern.size(); ++i) {
    // In the pattern a d matches any digit, and any other character matches just itself.
    char c = line[D.size() + i];
    ok = pattern[i] == 'd' ? (c >= '0' && c <= '9') : c == pattern[i];
  }
  EXPECT_TRUE(ok) << line;
  return ok ? line.substr(D.size() + pattern.size() + R.size() + 1) : line;
}

// Collects written lines instead of writing them; restores the previous output and processors.
class Capture : public log::Output {
 public:
  void write_line(std::string_view text) override {
    // Lines can arrive from several threads. The text is stored as a string because the view need
    // not outlive the call.
    std::lock_guard lock(mu);
    lines.emplace_back(text);
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::move(lines);
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

// Gives each of its tests a fresh output and puts the global logger state back afterwards. SetUp()
// leaves the processors as it finds them, so a test sees the chain installed on load unless it
// sets another.
class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_output_ = log::get_output();
    saved_processors_ = log::get_processors();
    saved_sink_ = log::get_sink();
    capture_ = std::make_shared<Capture>();
    log::set_output(capture_);
  }
  void TearDown() override {
    log::set_output(saved_output_);
    // Needs a processor list to have been in force at SetUp(); loading the library provides one.
    log::set_processors(*saved_processors_);
    log::set_sink(saved_sink_);
  }
  // The text after the time stamp column.
  static std::string after_timestamp(const std::string& line) { return strip_timestamp(line); }
  std::shared_ptr<Capture> capture_;

 private:
  std::shared_ptr<log::Output> saved_output_;
  std::shared_ptr<const log::ProcessorList> saved_processors_;
  std::shared_ptr<log::Sink> saved_sink_;
};

// Runs the renderer alone, so timestamp and level are given by hand and the results are fixed.
// Padding counts characters, not bytes: caffè takes 6 bytes but has 5 characters, so 25 spaces
// fill it to 30. Columns and fields come out in the renderer's order, whatever the order of the
// pairs.
TEST(ConsoleRendererFormat, Table) {
  struct Case {
    const char* name;
    Event event;
    // The complete text, colour codes included. Values that are not written bare follow Python's
    // repr: None, True and b'x\xff' appear as such, and a text with both kinds of quote has its
    // single one escaped.
    std::string line;
  } cases[] = {
      {"info_example",
       {{"event", "scout.search.done"},
        {"count", 3},
        {"level", "info"},
        {"timestamp", "2026-01-01 10:00:00"}},
       D + "2026-01-01 10:00:00" + R + " " + level_col(GREEN, "info     ") + " " +
           event_col("scout.search.done             ") + " " + field("count", "3")},
      {"warning_width",
       {{"level", "warning"}, {"event", "a.b"}},
       level_col(YELLOW, "warning  ") + " " + event_col("a.b" + std::string(27, ' '))},
      {"error_width",
       {{"level", "error"}, {"event", "a.b"}},
       level_col(RED, "error    ") + " " + event_col("a.b" + std::string(27, ' '))},
      {"debug_width",
       {{"level", "debug"}, {"event", "a.b"}},
       level_col(GREEN, "debug    ") + " " + event_col("a.b" + std::string(27, ' '))},
      {"critical_red", {{"level", "critical"}}, level_col(RED, "critical ")},
      {"exception_red", {{"level", "exception"}}, level_col(RED, "exception")},
      {"warn_yellow", {{"level", "warn"}}, level_col(YELLOW, "warn     ")},
      {"notset_background", {{"level", "notset"}}, level_col(REDBG, "notset   ")},
      {"unknown_level_plain", {{"level", "custom"}}, level_col("", "custom   ")},
      {"long_event_not_cut",
       {{"event", "api.startup.scout_purge_failed.extra"}, {"n", 1}},
       event_col("api.startup.scout_purge_failed.extra") + " " + field("n", "1")},
      {"non_ascii_event_padding",
       {{"event", "caff\xc3\xa8"}},
       event_col("caff\xc3\xa8" + std::string(25, ' '))},
      {"logger_columns",
       {{"logger_name", "uv"}, {"event", "x"}, {"logger", "app"}},
       event_col("x" + std::string(29, ' ')) + " [" + BLUE + B + "app" + R + "] [" + BLUE + B + "uv" + R +
           "]"},
      {"values_and_sorting",
       {{"zeta", "bare"},
        {"alpha", "two words"},
        {"quote", "it's"},
        {"both", "it's \"x\""},
        {"eq", "a=b"},
        {"tab", "a\tb"},
        {"none", nullptr},
        {"flag", true},
        {"off", false},
        {"real", 2.5},
        {"list", List{1, "a b", "c"}},
        {"map", Map{{"k", "v"}, {"n", -1}}},
        {"bytes", log::Bytes{"x\xff"}},
        {"nl", "a\nb"}},
       field("alpha", "'two words'") + " " + field("both", "'it\\'s \"x\"'") + " " +
           field("bytes", "b'x\\xff'") + " " + field("eq", "'a=b'") + " " + field("flag", "True") + " " +
           field("list", "[1, 'a b', 'c']") + " " + field("map", "{'k': 'v', 'n': -1}") + " " +
           field("nl", "'a\\nb'") + " " + field("none", "None") + " " + field("off", "False") + " " +
           field("quote", "\"it's\"") + " " + field("real", "2.5") + " " + field("tab", "'a\\tb'") + " " +
           field("zeta", "bare")},
      {"exception_only",
       {{"event", "x"}, {"exception", "ValueError: bad"}},
       event_col("x" + std::string(29, ' ')) + "\nValueError: bad"},
      {"stack_only",
       {{"event", "x"}, {"stack", "Stack (most recent call last):\n  f"}},
       event_col("x" + std::string(29, ' ')) + "\nStack (most recent call last):\n  f"},
      {"stack_and_exception",
       {{"event", "x"}, {"stack", "S"}, {"exception", "E"}, {"exc_info", true}},
       event_col("x" + std::string(29, ' ')) + "\nS\n\n" + std::string(79, '=') + "\n\nE"},
      {"nothing", {}, ""},
  };
  ConsoleRenderer renderer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(renderer.render("info", c.event), c.line);
  }
}

TEST_F(LoggingTest, InstalledWhenLoadedWithoutAnyCall) {
  // Neither the fixture nor this test calls configure_logging(), so when the test runs alone a
  // true result comes from the installation at load.
  EXPECT_TRUE(redaction_installed());
  EXPECT_TRUE(platform_redaction_installed());
}

TEST_F(LoggingTest, ChainWritesOneRedactedLinePerEvent) {
  log::info("scout.search.done", {{"count", 3}});
  // The event name is redacted before it is padded: [indirizzo] has 11 characters, so 19 spaces
  // fill the column. The mailbox value stays as it is while who is changed, and who is quoted
  // because of its space.
  log::debug("send.to.u@d", {{"who", "Mario u@d"}, {"mailbox", "op@firm.it"}});
  log::warning("a.b", {{"stack_info", true}});
  log::error("a.c", {{"exc_info", true}});  // no exception being handled: no traceback
  auto lines = capture_->take();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(after_timestamp(lines[0]), level_col(GREEN, "info     ") + " " +
                                           event_col("scout.search.done             ") + " " +
                                           field("count", "3"));
  EXPECT_EQ(after_timestamp(lines[1]),
            level_col(GREEN, "debug    ") + " " + event_col("[indirizzo]" + std::string(19, ' ')) + " " +
                field("mailbox", "op@firm.it") + " " + field("who", "'Mario [indirizzo]'"));
  EXPECT_NE(lines[2].find("\nStack (most recent call last):\n"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[2].find("stack_info"), std::string::npos);
  EXPECT_EQ(after_timestamp(lines[3]),
            level_col(RED, "error    ") + " " + event_col("a.c" + std::string(27, ' ')));
}

TEST_F(LoggingTest, TimeStampIsLocalWallClock) {
  auto stamp = [] {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    return std::string(buf, std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm));
  };
  // The stamps taken before and after bracket the event, so the test also holds when the second
  // changes in between.
  std::string before = stamp();
  log::info("a.b");
  std::string after = stamp();
  auto lines = capture_->take();
  ASSERT_EQ(lines.size(), 1u);
  std::string ts = lines[0].substr(D.size(), 19);
  EXPECT_TRUE(ts == before || ts == after) << ts;
}

TEST_F(LoggingTest, ExceptionTracebackIsRedacted) {
  try {
    try {
      // The nested pair gives a traceback in two parts: the inner exception, the joining sentence,
      // then the outer one. Both parts and a field carry addresses, so redaction has to run after
      // the formatter to reach them.
      throw core::OSError("550 mailbox unavailable for <u@d>");
    } catch (...) {
      std::throw_with_nested(core::ValueError("refused: u@d, v@e"));
    }
  } catch (...) {
    log::exception("smtp.send.failed", {{"error", "refused u@d"}});
  }
  auto lines = capture_->take();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& text = lines[0];
  EXPECT_EQ(text.find("u@d"), std::string::npos) << text;
  EXPECT_EQ(text.find("v@e"), std::string::npos) << text;
  std::string expected_tail = level_col(RED, "error    ") + " " +
                              event_col("smtp.send.failed              ") + " " +
                              field("error", "'refused [indirizzo]'") +
                              "\nOSError: 550 mailbox unavailable for <[indirizzo]>\n\n"
                              "The above exception was the direct cause of the following exception:\n\n"
                              "ValueError: refused: [indirizzo], [indirizzo]";
  EXPECT_EQ(after_timestamp(text), expected_tail);
}

TEST_F(LoggingTest, ExceptionLevelReachesProcessorsAsError) {
  // Receives the event as the logger hands it over, before any step of the chain: it has three
  // pairs and neither level nor timestamp.
  struct Recorder : log::Sink {
    std::string method;
    Event event;
    void write(std::string_view m, Event e) override {
      method = m;
      event = std::move(e);
    }
  };
  auto rec = std::make_shared<Recorder>();
  log::set_sink(rec);
  try {
    throw std::runtime_error("x");
  } catch (...) {
    log::exception("a.b", {{"k", 1}});
  }
  // The call was log::exception(), yet the method name that arrives is error. The exception
  // travels as an ExceptionRef in exc_info, placed after the caller's own field.
  EXPECT_EQ(rec->method, "error");
  ASSERT_EQ(rec->event.size(), 3u);
  EXPECT_EQ(rec->event[0], (std::pair<std::string, Value>{"event", "a.b"}));
  EXPECT_EQ(rec->event[2].first, "exc_info");
  EXPECT_TRUE(rec->event[2].second.as<log::ExceptionRef>().ptr);
}

TEST_F(LoggingTest, ConfigureIsIdempotent) {
  configure_logging();
  auto first = log::get_processors();
  configure_logging();
  // Compares pointers: the second call must leave the very same list in force, not an equal new
  // one.
  EXPECT_EQ(log::get_processors(), first);
  // One for each step of build_processors(); a step added there changes this number and the same
  // one in EffectivenessTestDecidesReplacement.
  EXPECT_EQ(first->size(), 8u);
  configure_platform_logging();
  EXPECT_TRUE(platform_redaction_installed());
  // build_processors gives new instances each call.
  auto a = build_processors(), b = build_processors();
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NE(a[i], b[i]);
}

// Shares just the base class with ExceptionFormatter, which shows that redaction_installed() goes
// by the kind of processor and not by the exact class.
struct OtherExceptionRenderer : ExceptionRenderer {
  Event operator()(std::string_view m, Event e) const override {
    return ExceptionFormatter{}(m, std::move(e));
  }
};
struct OtherRenderer : log::Renderer {
  std::string render(std::string_view, Event e) const override { return "custom " + log::repr(Value(e)); }
};
// Fills a place in a list without changing the event. It sits in a FunctionProcessor like the
// redaction does, so the function's address has to tell the two apart.
Event identity(std::string_view, const Event& e) { return e; }

TEST_F(LoggingTest, EffectivenessTestDecidesReplacement) {
  using P = std::shared_ptr<const log::Processor>;
  P fmt = std::make_shared<ExceptionFormatter>();
  P redact = std::make_shared<log::FunctionProcessor>(&core::log::redaction::redact_log_event);
  P other_fmt = std::make_shared<OtherExceptionRenderer>();
  P noop = std::make_shared<log::FunctionProcessor>(&identity);
  P stamper = std::make_shared<TimeStamper>();
  P renderer = std::make_shared<ConsoleRenderer>();
  P custom = std::make_shared<OtherRenderer>();
  // In first_redaction_counts redaction is found at 0 and the formatter at 1, and 1 < 0 is false,
  // so the second redaction at 2 does not help. In other_chain_that_redacts_after_formatter the
  // places are 1 and 3, which passes; the steps around them do not matter.
  struct Case {
    const char* name;
    log::ProcessorList list;
    bool installed;
  } cases[] = {
      {"full_chain", build_processors(), true},
      {"empty", {}, false},
      {"without_redaction", {fmt, stamper, renderer}, false},
      {"redaction_before_formatter", {redact, fmt, renderer}, false},
      {"redaction_without_exception_renderer", {noop, redact, renderer}, false},
      {"first_redaction_counts", {redact, fmt, redact, renderer}, false},
      {"other_chain_that_redacts_after_formatter", {noop, fmt, noop, redact, custom}, true},
      {"other_exception_renderer_counts", {other_fmt, redact, renderer}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::set_processors(c.list);
    EXPECT_EQ(redaction_installed(), c.installed);
    auto before = log::get_processors();
    // Afterwards the chain must redact in either case: an accepted list stays the same object, a
    // refused one gives way to the eight built-in steps.
    configure_logging();
    EXPECT_TRUE(redaction_installed());
    if (c.installed)
      EXPECT_EQ(log::get_processors(), before);
    else
      EXPECT_EQ(log::get_processors()->size(), 8u);
  }
  // A chain that passes the test stays in force and is used.
  log::set_processors({noop, fmt, redact, custom});
  configure_logging();
  // The list in force has no level or time stamp step, so the bare "custom" line shows that
  // exactly these processors ran.
  log::info("x.y", {{"to", "u@d"}});
  auto lines = capture_->take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "custom {'event': 'x.y', 'to': '[indirizzo]'}");
}

TEST_F(LoggingTest, PlatformRecordsAreRedacted) {
  std::exception_ptr exc;
  try {
    throw core::ValueError("bad u@d");
  } catch (...) {
    exc = std::current_exception();
  }
  // Redaction takes the whole run /x?to=u@d here, not the address alone, whereas angle brackets
  // around an address are kept.
  platform_log("http", log::Level::info, "127.0.0.1:5000 - \"GET /x?to=u@d HTTP/1.1\" 200");
  // The empty traceback text makes redact_platform_record() render one from the exception, so both
  // the message and the rendered text have an address to lose.
  PlatformRecord with_exc{"http", log::Level::error, "bind of u@d failed", exc, "", ""};
  platform_log(with_exc);
  // A traceback that is already rendered is redacted but otherwise kept; its final line break is
  // dropped, so the stack starts on the very next line.
  PlatformRecord filled{"gmail", log::Level::warning,      "ok",
                        nullptr, "Traceback\nE: to u@d\n", "Stack\n  at <v@e>"};
  platform_log(filled);
  platform_log("x", log::Level::debug, "clean");
  platform_log_curl_error(log::Level::warning, 7, "Failed to connect to smtp port 25: u@d refused\n");
  // An empty buffer falls back to libcurl's description of code 6, CURLE_COULDNT_RESOLVE_HOST.
  platform_log_curl_error(log::Level::error, 6, "");
  auto lines = capture_->take();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "INFO:     http: 127.0.0.1:5000 - \"GET [indirizzo] HTTP/1.1\" 200");
  EXPECT_EQ(lines[1], "ERROR:    http: bind of [indirizzo] failed\nValueError: bad [indirizzo]");
  EXPECT_EQ(lines[2], "WARNING:  gmail: ok\nTraceback\nE: to [indirizzo]\nStack\n  at <[indirizzo]>");
  EXPECT_EQ(lines[3], "DEBUG:    x: clean");
  EXPECT_EQ(lines[4], "WARNING:  curl: (7) Failed to connect to smtp port 25: [indirizzo] refused");
  EXPECT_EQ(lines[5], std::string("ERROR:    curl: (6) ") + curl_easy_strerror(CURLE_COULDNT_RESOLVE_HOST));
}

TEST_F(LoggingTest, SqliteErrorLogIsRedacted) {
  // The rest depends on this: had SQLite been initialised before the hook was set, its messages
  // would not arrive here.
  ASSERT_TRUE(platform_redaction_installed());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  // SQLite's log message quotes the failing statement, and so the literal in it brings the address
  // into the log.
  EXPECT_NE(sqlite3_prepare_v2(db, "SELECT 'u@d' FROM nosuch", -1, &stmt, nullptr), SQLITE_OK);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  auto lines = capture_->take();
  ASSERT_FALSE(lines.empty());
  bool found = false;
  for (const auto& l : lines) {
    EXPECT_EQ(l.find("u@d"), std::string::npos) << l;
    // SQLite may log other lines too, so the loop searches for this one by its prefix but checks
    // each line for the address.
    if (l.rfind("ERROR:    sqlite: (1) no such table: nosuch", 0) == 0) {
      found = true;
      EXPECT_NE(l.find("'[indirizzo]'"), std::string::npos) << l;
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(LoggingTest, GlibMessagesAreRedacted) {
  g_warning("cannot parse address %s", "u@d");
  // The GLib writer has no branch for the message level, so it comes out as info.
  g_message("parsed %s", "<v@e>");
  auto lines = capture_->take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "WARNING:  glib: cannot parse address [indirizzo]");
  EXPECT_EQ(lines[1], "INFO:     glib: parsed <[indirizzo]>");
}

TEST(StandardOutput, WrittenAsUtf8WithReplacement) {
  ::testing::internal::CaptureStdout();
  // The literals are split because b is a hexadecimal digit and \xffb would be read as one escape.
  // The lone byte \xff becomes U+FFFD, and the cut-off sequence \xe2\x80 becomes one such
  // character, not two.
  log::write_stdout(
      "a\xff"
      "b \xe2\x80 ok\n");
  log::stdout_output()->write_line("caff\xc3\xa8 \xc0");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "a\xef\xbf\xbd"
            "b \xef\xbf\xbd ok\ncaff\xc3\xa8 \xef\xbf\xbd\n");
}

TEST(StandardOutput, LinesFromManyThreadsNeverInterleave) {
  auto saved = log::get_output();
  log::set_output(log::stdout_output());
  ::testing::internal::CaptureStdout();
  constexpr int THREADS = 8, EVENTS = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < EVENTS; ++i)
        log::info("load.line", {{"thread", t}, {"i", i}, {"pad", std::string(200, 'x')}});
    });
  }
  for (auto& th : threads) th.join();
  std::string out = ::testing::internal::GetCapturedStdout();
  // There is no fixture here, so the test restores the output itself, and does so before the
  // assertions, which can end it early.
  log::set_output(saved);
  std::set<std::string> expected;
  // 8 threads with 200 events make 1600 different lines. Fields are expected as i, pad, thread, in
  // sorted order, though the call gives thread first.
  for (int t = 0; t < THREADS; ++t)
    for (int i = 0; i < EVENTS; ++i)
      expected.insert(level_col(GREEN, "info     ") + " " + event_col("load.line" + std::string(21, ' ')) +
                      " " + field("i", std::to_string(i)) + " " + field("pad", std::string(200, 'x')) + " " +
                      field("thread", std::to_string(t)));
  std::size_t count = 0, start = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] != '\n') continue;
    std::string line = strip_timestamp(out.substr(start, i - start));
    start = i + 1;
    ++count;
    // Erasing proves that the line was expected and not seen before: a torn or repeated line
    // removes nothing and gives 0.
    ASSERT_EQ(expected.erase(line), 1u) << line;
  }
  EXPECT_EQ(count, static_cast<std::size_t>(THREADS * EVENTS));
}

}  // namespace
}  // namespace vokmar::logging
