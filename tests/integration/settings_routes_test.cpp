// The settings routes of the real executable (packaged builds, each with its own data directory)
// and of the settings router served from this checkout's build in the test process: the settings
// file's bytes after each edit, the refusals that leave it untouched, writes that take effect at
// once, concurrent writers, the sending limits, the tracking reachability, the model catalogue, the
// profiles with a member kept to his own operator, and the one-time screen records.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "tests/integration/app_process.h"
#include "tests/integration/installation.h"
#include "tests/support/child_process.h"
#include "tests/support/running_server.h"
#include "tests/support/temp_dir.h"
#include "vokmar/config/env_file.h"
#include "vokmar/config/local_server.h"
#include "vokmar/config/paths.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/llm/models.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"
#include "vokmar/settings/routes.h"

namespace vokmar::testing {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Sends real HTTP requests to the settings routes and judges them twice, by the answer and by the
// bytes they leave in the `.env` file, the JSON records or the database. A test usually builds a
// `Signed` installation, asserts that it is ready, puts a file in place by hand, sends a request
// through the installation and reads the file back. The `FromCheckout` tests serve the router
// inside the test process instead, so they share its settings cache, working directory and data
// root, and have to clear the cache after editing the file by hand. Where a reference is needed,
// python3 supplies it: `json.dumps` for the records, python-dotenv for the settings file and
// `ipaddress` for address literals.
constexpr const char* DEV = "vokmar-packaged-dev";
constexpr const char* CONSUMER = "vokmar-packaged-consumer";
// What the read route puts in place of a hidden value. The tests also send it back as a new value,
// because the editor has to recognise its own mask and not store it over the real key.
const std::string TWELVE_BULLETS = "••••••••••••";

// The stream is a temporary, so it is flushed and closed at the end of this statement and the
// server can read the full content on the next line. Binary mode keeps carriage returns and
// invalid UTF-8 exactly as given, which many cases rely on.
void write_bytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// What python3 prints for `script`.
std::string python(const std::string& script) {
  // The script goes through a file and not through a command-line argument, so the quotes,
  // backslashes and line breaks in it need no shell quoting.
  const fs::path file = make_temp_dir("py") / "script.py";
  write_bytes(file, script);
  CommandResult result = run_command(python3() + " " + file.string());
  fs::remove_all(file.parent_path());
  // Tested after the directory is removed, so nothing stays behind when the start fails. Only a
  // negative status throws; a script that exits with an error still returns whatever was captured,
  // and the caller's comparison then fails.
  if (result.status < 0) throw std::runtime_error("python3 did not start");
  // `result.output` is a member, not a whole local variable, so without the explicit move the
  // return would copy the text.
  return std::move(result.output);
}

json::value body_of(const HttpResult& r) { return json::parse(r.body); }

// Names of leftover temporary files directly in `dir`, subdirectories not searched. A name counts
// when it ends in `.tmp` or holds `.tmp.` further inside: `a.tmp` and `a.tmp.123` match,
// `a.tmpfile` does not. Tests expect an empty list once writes have finished or failed.
std::vector<std::string> temp_files(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().ends_with(".tmp") || e.path().filename().string().find(".tmp.") != std::string::npos)
      names.push_back(e.path().filename().string());
  return names;
}

// A signed-in installation of the packaged build `binary`.
struct Signed {
  explicit Signed(const char* binary, std::map<std::string, std::optional<std::string>> env = {})
      : inst(std::move(env), binary) {
    // Without a running server there is nothing to sign in to. Skipping it here lets the test's
    // own assertion on `ready()` report the failure together with the server's output.
    if (inst.ready()) inst.sign_in("acct-owner", "owner");
  }
  fs::path env_file() const { return inst.root() / ".env"; }
  // Sends `updates` through the JSON serializer, so quotes, backslashes and control characters in
  // a value reach the route intact. Cases that need a malformed or specially escaped body build
  // the text themselves and do not use this.
  HttpResult put_env(const json::object& updates) {
    return inst.call("PUT", "/api/settings/env", json::serialize(json::object{{"updates", updates}}));
  }
  Installation inst;
};

// ---- the settings file editor -----------------------------------------------------------------

struct EditCase {
  const char* name;
  // No value and an empty string are different cases: the first means the file does not exist, the
  // second that it exists with zero bytes.
  std::optional<std::string> before;  // none: no file
  // Kept as raw text and not as a JSON object so that a case can spell escapes itself and can send
  // a value of the wrong type, such as the number 5.
  std::string updates;                // JSON object text
  unsigned status;
  // Compared after parsing, so spacing and member order do not matter, but an additional or absent
  // member does.
  std::string answer;                 // JSON text ("" to skip)
  // When `before` is empty as well, unchanged means that the request must not have created a file.
  std::optional<std::string> after;   // none: unchanged
};

TEST(SettingsEditor, EdgeCasesLeaveTheExpectedBytes) {
  Signed s(DEV);
  ASSERT_TRUE(s.inst.ready()) << s.inst.app().out();
  // The cases fix how lines are handled once something is written: each matching entry is
  // rewritten, so a key present twice gets the new value twice; the whole line is replaced, so
  // indentation and blanks around `=` go; lone carriage returns become line feeds and a missing
  // final one is added. Comments and differently cased names are not matches, so the key is
  // appended. When nothing is updated the bytes stay, even `\r\n`, and the answer has no
  // `updated_keys`.
  const EditCase cases[] = {
      {"no file", std::nullopt, R"({"LLM_MODEL_RESEARCH": "m1", "LLM_PROVIDER_URL": "http://x"})", 200,
       R"({"updated": 2, "updated_keys": ["LLM_MODEL_RESEARCH", "LLM_PROVIDER_URL"], "skipped_masked": [], "skipped_unknown": []})",
       "LLM_MODEL_RESEARCH=m1\nLLM_PROVIDER_URL=http://x\n"},
      {"empty file", "", R"({"GMAIL_CLIENT_ID": "cid"})", 200, "", "GMAIL_CLIENT_ID=cid\n"},
      {"only unknown and masked keys", "A=1\r\n", R"({"NOPE": "1", "SERPER_API_KEY": "ab••••cd", "llm_provider_url": "x"})",
       200, R"({"updated": 0, "skipped_masked": ["SERPER_API_KEY"], "skipped_unknown": ["NOPE", "llm_provider_url"]})",
       std::nullopt},
      {"a key twice", "GMAIL_CLIENT_ID=a\n# c\nGMAIL_CLIENT_ID=b\n", R"({"GMAIL_CLIENT_ID": "z"})", 200, "",
       "GMAIL_CLIENT_ID=z\n# c\nGMAIL_CLIENT_ID=z\n"},
      {"an old entry behind a comment", "# GMAIL_CLIENT_ID=old\n", R"({"GMAIL_CLIENT_ID": "new"})", 200, "",
       "# GMAIL_CLIENT_ID=old\nGMAIL_CLIENT_ID=new\n"},
      {"indented entry with spaces around =", "X=1\n   GMAIL_CLIENT_ID  =  old \nY=2\n", R"({"GMAIL_CLIENT_ID": "n"})", 200,
       "", "X=1\nGMAIL_CLIENT_ID=n\nY=2\n"},
      {"surrounding spaces and spaces only", "", R"({"LLM_MODEL_RESEARCH": "  m2  ", "GMAIL_CLIENT_ID": "   "})", 200, "",
       "LLM_MODEL_RESEARCH=m2\nGMAIL_CLIENT_ID=\n"},
      {"a value with =", "", R"({"LLM_PROVIDER_URL": "http://h/?a=b=c"})", 200, "", "LLM_PROVIDER_URL=http://h/?a=b=c\n"},
      {"carriage returns, no final break", "# top\r\rGMAIL_CLIENT_ID=a\rZ=1", R"({"GMAIL_CLIENT_ID": "b"})", 200, "",
       "# top\n\nGMAIL_CLIENT_ID=b\nZ=1\n"},
      {"bullets in a plain key", "", R"({"LLM_MODEL_RESEARCH": "x••••y"})", 200,
       R"({"updated": 0, "skipped_masked": ["LLM_MODEL_RESEARCH"], "skipped_unknown": []})", std::nullopt},
      {"lower-case entry in the file", "llm_provider_url=x\n", R"({"LLM_PROVIDER_URL": "y"})", 200, "",
       "llm_provider_url=x\nLLM_PROVIDER_URL=y\n"},
      {"a file that is not UTF-8", "A=\xff\xfe\n", R"({"GMAIL_CLIENT_ID": "x"})", 500, "", std::nullopt},
      {"no keys", "A=1\n", "{}", 400, R"({"detail": "Nessuna chiave da aggiornare"})", std::nullopt},
      {"a value that is no text", "A=1\n", R"({"GMAIL_CLIENT_ID": 5})", 422, "", std::nullopt},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing a file that does not exist is no error, so this also works for the first case and
    // after a case that left no file. Each case starts from its own content although all share one
    // installation.
    fs::remove(s.env_file());
    if (c.before) write_bytes(s.env_file(), *c.before);
    // The case's text is spliced in unparsed. `{}` gives `{"updates": {}}`, which is well formed
    // but has no keys and is answered 400, while a number as value is answered 422.
    HttpResult r = s.inst.call("PUT", "/api/settings/env", std::string(R"({"updates": )") + c.updates + "}");
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(body_of(r), json::parse(c.answer));
    }
    // Three outcomes: the bytes named by the case, the bytes that were there before, or still no
    // file at all.
    if (c.after) {
      EXPECT_EQ(read_text(s.env_file()), *c.after);
    } else if (c.before) {
      EXPECT_EQ(read_text(s.env_file()), *c.before);
    } else {
      EXPECT_FALSE(fs::exists(s.env_file()));
    }
  }
  // The file that is not UTF-8 fails the read as well.
  write_bytes(s.env_file(), "A=\xff\n");
  EXPECT_EQ(s.inst.call("GET", "/api/settings/env").status, 500u);
  EXPECT_EQ(read_text(s.env_file()), "A=\xff\n");
}

TEST(SettingsEditor, ReadShowsFileEntriesMaskedAndMaskedValuesComeBackUnchanged) {
  Signed s(DEV);
  ASSERT_TRUE(s.inst.ready()) << s.inst.app().out();
  // A key of this length is shown with its first four characters before the bullets, whereas the
  // eight-character one below is shown as bullets only. The size assertion keeps the sample at 40
  // if someone edits it.
  const std::string key40 = "sk-or-v1-0123456789abcdef0123456789abcde";
  ASSERT_EQ(key40.size(), 40u);
  // Holds a key twice, the first time with blanks around its value, and a key with an empty value.
  // The read has to give `last` for the repeated key, and the blanks and the repetition must
  // survive a write that changes nothing.
  const std::string file = "LLM_PROVIDER_API_KEY=" + key40 + "\nSERPER_API_KEY=12345678\nLLM_MODEL_RESEARCH= r \n" +
                           "LLM_MODEL_RESEARCH=last\nGMAIL_CLIENT_ID=\n";
  write_bytes(s.env_file(), file);
  HttpResult r = s.inst.call("GET", "/api/settings/env");
  ASSERT_EQ(r.status, 200u) << r.body;
  json::object values = body_of(r).at("values").as_object();
  // The answer lists each editable key whether or not the file has it, so a client can show the
  // full form from a single read.
  ASSERT_EQ(values.size(), 13u);
  std::vector<std::string> order;
  // Boost.JSON objects iterate in insertion order, so this sees the order in which the server
  // wrote the members. Comparing the parsed objects would not notice a change of order.
  for (const auto& v : values) order.emplace_back(v.key());
  EXPECT_EQ(order, std::vector<std::string>(settings::EDITABLE_KEYS.begin(), settings::EDITABLE_KEYS.end()));
  EXPECT_EQ(values.at("LLM_PROVIDER_API_KEY"), json::value("sk-o" + TWELVE_BULLETS));
  EXPECT_EQ(values.at("SERPER_API_KEY"), json::value(TWELVE_BULLETS));
  // An absent secret is shown as empty text and not as bullets, so the reader can tell a value
  // that is not set from one that is hidden.
  EXPECT_EQ(values.at("GMAIL_CLIENT_SECRET"), "");
  EXPECT_EQ(values.at("LLM_MODEL_RESEARCH"), "last");
  EXPECT_EQ(values.at("PIPELINE_CONCURRENCY"), "");  // only the built-in default sets it
  EXPECT_EQ(body_of(r).at("env_file_exists"), true);

  // Saving the form as it was read must not replace the keys by their masks. Both values count as
  // skipped and the file keeps each byte, including the repeated entry.
  r = s.put_env(json::object{{"LLM_PROVIDER_API_KEY", "sk-o" + TWELVE_BULLETS}, {"SERPER_API_KEY", TWELVE_BULLETS}});
  EXPECT_EQ(body_of(r), json::parse(R"({"updated": 0, "skipped_masked": ["LLM_PROVIDER_API_KEY", "SERPER_API_KEY"],
                                       "skipped_unknown": []})"));
  EXPECT_EQ(read_text(s.env_file()), file);

  fs::remove(s.env_file());
  r = s.inst.call("GET", "/api/settings/env");
  // Held in a named variable because the loop below iterates over a reference into it; a temporary
  // inside the `for` header could be destroyed before the first pass.
  const json::value after = body_of(r);
  EXPECT_EQ(after.at("env_file_exists"), false);
  for (const auto& v : after.at("values").as_object()) EXPECT_EQ(v.value(), "") << v.key();
}

TEST(SettingsEditor, OutsideDeveloperBuildsOnlyTheSwitches) {
  Signed s(CONSUMER);
  ASSERT_TRUE(s.inst.ready()) << s.inst.app().out();
  HttpResult r = s.inst.call("GET", "/api/settings/env");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(body_of(r), json::parse(R"({"values": {"PRIVACY_TOKENIZATION_ENABLED": "", "SENDER_TOKENIZATION_ENABLED": "",
                                      "BRAND_FOOTER_ENABLED": ""}, "env_file_exists": true})"));
  // Read and not written by the test: here the installation already has a settings file when it
  // starts, as `env_file_exists` shows. The later comparisons are relative to whatever it holds.
  const std::string before = read_text(s.env_file());
  // A key that the developer build edits is reported here as unknown and not as forbidden, with
  // status 200 and no change to the file.
  r = s.put_env(json::object{{"LLM_PROVIDER_API_KEY", "sk-x"}});
  EXPECT_EQ(body_of(r), json::parse(R"({"updated": 0, "skipped_masked": [], "skipped_unknown": ["LLM_PROVIDER_API_KEY"]})"));
  EXPECT_EQ(read_text(s.env_file()), before);
  r = s.put_env(json::object{{"BRAND_FOOTER_ENABLED", "false"}});
  EXPECT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(read_text(s.env_file()), before + "BRAND_FOOTER_ENABLED=false\n");
}

TEST(SettingsEditor, AValueHoldingALineBoundaryIsRefusedAndNothingWritten) {
  Signed s(DEV);
  ASSERT_TRUE(s.inst.ready()) << s.inst.app().out();
  const std::string before = "# kept\r\nLLM_MODEL_RESEARCH=old\n";
  write_bytes(s.env_file(), before);
  // The same characters at which Python's `str.splitlines` breaks a line, not just the line feed.
  // They are written as JSON escapes with a doubled backslash, so the request body itself stays on
  // one line and the server meets the character only after parsing.
  const char* boundaries[] = {"\\n", "\\r", "\\r\\n", "\\u000b", "\\u000c", "\\u001c",
                              "\\u001d", "\\u001e", "\\u0085", "\\u2028", "\\u2029"};
  for (const char* b : boundaries) {
    SCOPED_TRACE(b);
    // One free text, one number and one switch, so the refusal is shown for each kind of value.
    for (const char* key : {"LLM_MODEL_RESEARCH", "PIPELINE_CONCURRENCY", "BRAND_FOOTER_ENABLED"}) {
      // A valid key comes first in the same request. Since the file must keep its bytes, one
      // refused value has to stop the whole update; the valid half may not be written. For `\n`
      // the body ends in `"LLM_MODEL_RESEARCH": "1\n2"}}`.
      const std::string body = std::string(R"({"updates": {"GMAIL_CLIENT_ID": "ok", ")") + key + R"(": "1)" + b +
                               R"(2"}})";
      HttpResult r = s.inst.call("PUT", "/api/settings/env", body);
      EXPECT_EQ(r.status, 400u) << key << " " << r.body;
      EXPECT_EQ(read_text(s.env_file()), before);
    }
  }
  // Sending limits: a line feed inside the zone name is refused, one at an end is trimmed away.
  const std::string usage = R"({"daily_cap": 5, "min_interval_seconds": 1, "jitter_seconds": 1, "window_start": "09:00",
                                "window_end": "18:00", "send_days": "1", "timezone": )";
  HttpResult r = s.inst.call("PUT", "/api/settings/usage", usage + R"("Europe\nRome"})");
  EXPECT_EQ(r.status, 400u) << r.body;
  EXPECT_EQ(read_text(s.env_file()), before);
  r = s.inst.call("PUT", "/api/settings/usage", usage + R"("\nEurope/Rome\n"})");
  EXPECT_EQ(r.status, 200u) << r.body;
  // The line feed at the start of the searched text makes sure that the key opens its own line and
  // that the trimmed value left no blank line content before it.
  EXPECT_NE(read_text(s.env_file()).find("\nSEND_TIMEZONE=Europe/Rome\n"), std::string::npos);
}

TEST(SettingsEditor, ValuesAreCheckedAsTheSettingsLoaderReadsThem) {
  Signed s(DEV);
  ASSERT_TRUE(s.inst.ready()) << s.inst.app().out();
  // A refusal quotes the value as Python's `repr` does: in single quotes, or in double quotes when
  // the value holds an apostrophe, as with `it's`. Accepted values are trimmed but otherwise keep
  // their spelling, so ` 7 ` is stored as `7` and `False` stays `False`.
  const struct {
    const char* key;
    const char* value;
    const char* detail;  // none: accepted
    const char* line;
  } cases[] = {
      {"PIPELINE_CONCURRENCY", "abc", "Valore non valido per PIPELINE_CONCURRENCY: 'abc'", nullptr},
      {"PIPELINE_CONCURRENCY", "1.5", "Valore non valido per PIPELINE_CONCURRENCY: '1.5'", nullptr},
      {"PIPELINE_CONCURRENCY", " 7 ", nullptr, "PIPELINE_CONCURRENCY=7\n"},
      {"BRAND_FOOTER_ENABLED", "si", "Valore non valido per BRAND_FOOTER_ENABLED: 'si'", nullptr},
      {"SENDER_TOKENIZATION_ENABLED", "maybe", "Valore non valido per SENDER_TOKENIZATION_ENABLED: 'maybe'", nullptr},
      {"PRIVACY_TOKENIZATION_ENABLED", "it's", "Valore non valido per PRIVACY_TOKENIZATION_ENABLED: \"it's\"", nullptr},
      {"PRIVACY_TOKENIZATION_ENABLED", "False", nullptr, "PRIVACY_TOKENIZATION_ENABLED=False\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    const std::string before = read_text(s.env_file());
    // A harmless key travels with the tested one, so the refused cases also show that nothing of a
    // mixed request is stored.
    HttpResult r = s.put_env(json::object{{"GMAIL_CLIENT_ID", "cid"}, {c.key, c.value}});
    if (c.detail) {
      EXPECT_EQ(r.status, 400u) << r.body;
      EXPECT_EQ(body_of(r).at("detail"), c.detail);
      EXPECT_EQ(read_text(s.env_file()), before);
    } else {
      EXPECT_EQ(r.status, 200u) << r.body;
      EXPECT_NE(read_text(s.env_file()).find(c.line), std::string::npos);
    }
  }
  // Every later request still reads the settings.
  EXPECT_EQ(s.inst.call("GET", "/api/settings/usage").status, 200u);
  EXPECT_EQ(s.inst.call("GET", "/api/settings/llm-models").status, 200u);
}

TEST(SettingsEditor, AWriteTakesEffectAtOnceAndTheEnvironmentWins) {
  // These reach the server as environment variables, which rank above the file. Each is then given
  // another value in the file to show which one is in force.
  Signed s(DEV, {{"LLM_PROVIDER_API_KEY", "sk-env"}, {"SEND_DAILY_CAP", "42"}});
  ASSERT_TRUE(s.inst.ready()) << s.inst.app().out();
  HttpResult r = s.put_env(json::object{{"LLM_MODEL_GENERATION", "not/in-catalogue"}, {"LLM_PROVIDER_API_KEY", ""}});
  ASSERT_EQ(r.status, 200u) << r.body;
  r = s.inst.call("GET", "/api/settings/llm-models");
  // The name is taken although the catalogue does not have it, and the next request already
  // reports it without a restart.
  EXPECT_EQ(body_of(r).at("current"), "not/in-catalogue");
  EXPECT_EQ(body_of(r).at("gateway_mode"), false);  // the environment's key outranks the file's empty one
  // This route shows the file's content and not the value in force, so the key is empty here while
  // the server works with the one from the environment.
  EXPECT_EQ(body_of(s.inst.call("GET", "/api/settings/env")).at("values").at("LLM_PROVIDER_API_KEY"), "");

  r = s.inst.call("PUT", "/api/settings/usage",
                  R"({"daily_cap": 7, "min_interval_seconds": 1, "jitter_seconds": 2, "window_start": "08:00",
                      "window_end": "17:00", "timezone": "UTC", "send_days": "1,2"})");
  ASSERT_EQ(r.status, 200u) << r.body;
  // The write stores 7 in the file, yet the answer reports the limits in force, and the
  // environment still sets 42. Fields without such a variable, like the window start, show the new
  // value.
  EXPECT_EQ(body_of(r).at("config").at("daily_cap"), 42);
  EXPECT_EQ(body_of(r).at("config").at("window_start"), "08:00");
  EXPECT_NE(read_text(s.env_file()).find("SEND_DAILY_CAP=7\n"), std::string::npos);
  EXPECT_EQ(body_of(s.inst.call("GET", "/api/settings/usage")).at("config").at("daily_cap"), 42);
}

// Fifty writers at once, of the editor and of the sending limits: every key written ends in the
// file, and a reader never sees a file that lost keys or stops mid-line.
TEST(SettingsEditor, ConcurrentWritersLoseNoKeyAndTheFileIsAlwaysWhole) {
  Signed s(DEV);
  ASSERT_TRUE(s.inst.ready()) << s.inst.app().out();
  std::atomic<bool> done{false};
  std::atomic<int> partial{0}, lost{0}, reads{0};
  std::thread reader([&] {
    // The keys found in the previous read. No writer removes a key, so a name that was there once
    // and is missing from the next read means that one writer overwrote another's work.
    std::set<std::string> seen;
    while (!done) {
      const std::string text = read_text(s.env_file());
      ++reads;
      // An empty file is allowed, because no entry may have been written yet. Any other content
      // must end in a line feed; text that stops without one would be a file caught half written.
      if (!text.empty() && text.back() != '\n') ++partial;
      std::set<std::string> keys;
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos) keys.insert(line.substr(0, eq));
      for (const std::string& k : seen)
        if (!keys.contains(k)) ++lost;
      seen = keys;
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  // With the 13 editable keys, writers 0 to 12 each set one key of their own and writers 13 to 49
  // all store sending limits with their number as daily cap. The first group shows lost keys, the
  // second competes for the same lines.
  for (int i = 0; i < 50; ++i)
    writers.emplace_back([&, i] {
      HttpResult r;
      if (i < static_cast<int>(settings::EDITABLE_KEYS.size())) {
        const std::string key(settings::EDITABLE_KEYS[i]);
        // The value has to suit the key, since numbers and switches are checked. A refused value
        // would count as a failure and leave its key out of the file.
        const std::string value = key == "PIPELINE_CONCURRENCY" ? "3" : key.ends_with("_ENABLED") ? "true" : "v" + std::to_string(i);
        r = s.inst.call("PUT", "/api/settings/env", json::serialize(json::object{{"updates", {{key, value}}}}));
      } else {
        r = s.inst.call("PUT", "/api/settings/usage",
                        json::serialize(json::object{{"daily_cap", i}, {"min_interval_seconds", 1}, {"jitter_seconds", 1},
                                                     {"window_start", "09:00"}, {"window_end", "18:00"},
                                                     {"timezone", "UTC"}, {"send_days", "0"}}));
      }
      if (r.status != 200) ++failures;
    });
  // The order matters: the reader is told to stop only after the last writer has finished, so it
  // watches during all the writes, and it is joined before its counters are read.
  for (auto& t : writers) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(partial, 0);
  EXPECT_EQ(lost, 0);
  // Without at least one read the two zero counts above would prove nothing.
  EXPECT_GT(reads, 0);
  const std::string text = read_text(s.env_file());
  for (std::string_view key : settings::EDITABLE_KEYS) EXPECT_NE(text.find(std::string(key) + "="), std::string::npos) << key;
  for (const char* key : {"SEND_DAILY_CAP=", "SEND_MIN_INTERVAL_SECONDS=", "SEND_JITTER_SECONDS=", "SEND_WINDOW_START=",
                          "SEND_WINDOW_END=", "SEND_TIMEZONE=", "SEND_DAYS="})
    EXPECT_NE(text.find(key), std::string::npos) << key;
  // No writer may leave its temporary file behind, and the file finally in place must be readable
  // and writable by its owner only.
  EXPECT_TRUE(temp_files(s.inst.root()).empty());
  struct stat st {};
  ASSERT_EQ(::stat(s.env_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Editor and sending-limits writes one after another, careless values included. After each,
// whatever was refused: the sending limits read back as written, python-dotenv (the reference
// reader of this format) and the loader read every value written as it was, and at the end the
// installation starts again on the file.
struct WriteStep {
  const char* name;
  const char* route;  // "/env" or "/usage"
  std::string body;   // the updates object, or the sending limits
  unsigned status;
  std::string detail;  // checked when set
  // The values as they must read back, not as they were sent: surrounding blanks are already gone.
  // Empty for a refused step, which then adds nothing to the expected state.
  std::vector<std::pair<std::string, std::string>> written;
};

std::string usage_body(const std::string& start, const std::string& end, const std::string& zone,
                       const std::string& days = "1,2") {
  // The three numbers are fixed and must stay equal to those in `usage_written`, which states the
  // expected file entries for the same request.
  return json::serialize(json::object{{"daily_cap", 40}, {"min_interval_seconds", 30}, {"jitter_seconds", 5},
                                      {"window_start", start}, {"window_end", end}, {"timezone", zone},
                                      {"send_days", days}});
}

std::vector<std::pair<std::string, std::string>> usage_written(const std::string& start, const std::string& end,
                                                               const std::string& zone, const std::string& days) {
  // The arguments are the stored forms and can differ from what was sent: ` 8:5 ` is stored as
  // `8:5` and the days `3,1` as `1,3`.
  return {{"SEND_DAILY_CAP", "40"},    {"SEND_MIN_INTERVAL_SECONDS", "30"}, {"SEND_JITTER_SECONDS", "5"},
          {"SEND_WINDOW_START", start}, {"SEND_WINDOW_END", end},           {"SEND_TIMEZONE", zone},
          {"SEND_DAYS", days}};
}

// The file as python-dotenv reads it.
std::map<std::string, std::string> dotenv_read(const fs::path& file) {
  // The path is placed between single quotes in the script, so it must not contain a quote or a
  // backslash. By default `dotenv_values` expands references of the form `${NAME}`, so a stored
  // reference would come back as something other than what was written.
  const std::string out = python("import json\nfrom dotenv import dotenv_values\nprint(json.dumps(dict(dotenv_values('" +
                                 file.string() + "'))))\n");
  const json::value read = json::parse(out);
  std::map<std::string, std::string> values;
  // python-dotenv gives null for a name without `=`. The marker keeps that apart from an empty
  // value.
  for (const auto& [k, v] : read.as_object()) values[std::string(k)] = v.is_string() ? std::string(v.as_string()) : "<none>";
  return values;
}

TEST(SettingsEditor, CarelessWritesNeverBreakTheFile) {
  Signed s(DEV);
  ASSERT_TRUE(s.inst.ready()) << s.inst.app().out();
  const auto env = [](json::object updates) { return json::serialize(updates); };
  // The steps build on one another and must run in this order, since an accepted one stays in the
  // file for the next. They aim at quotes that pair up across lines: written bare, a value `"true`
  // followed on the next line by one ending in `#"` would be read as a single quoted value. As
  // switches these texts are refused for not being boolean; as free text they are accepted and
  // must read back exactly. Refused are references in `${...}` form and a value ending in a
  // backslash.
  const WriteStep steps[] = {
      {"two switches that would join across a line end", "/env",
       env({{"PRIVACY_TOKENIZATION_ENABLED", "\"true"}, {"SENDER_TOKENIZATION_ENABLED", "true #\""}}), 400,
       "Valore non valido per PRIVACY_TOKENIZATION_ENABLED: '\"true'", {}},
      {"the second switch alone", "/env", env({{"SENDER_TOKENIZATION_ENABLED", "true #\""}}), 400,
       "Valore non valido per SENDER_TOKENIZATION_ENABLED: 'true #\"'", {}},
      {"texts that would join across a line end", "/env",
       env({{"LLM_MODEL_RESEARCH", "\"open"}, {"GMAIL_CLIENT_ID", "id #\""}}), 200, "",
       {{"LLM_MODEL_RESEARCH", "\"open"}, {"GMAIL_CLIENT_ID", "id #\""}}},
      {"the same, in two writes", "/env", env({{"OPENROUTER_X_TITLE", "'open"}}), 200, "",
       {{"OPENROUTER_X_TITLE", "'open"}}},
      {"a zone with a quote", "/usage", usage_body("09:00", "18:00", "\"Europe/Rome"), 400,
       "Fuso orario non valido: '\"Europe/Rome'", {}},
      {"sending limits", "/usage", usage_body(" 8:5 ", "18:00", " Europe/Rome ", "3,1"), 200, "",
       usage_written("8:5", "18:00", "Europe/Rome", "1,3")},
      {"a switch after the limits", "/env", env({{"BRAND_FOOTER_ENABLED", "false #\""}}), 400,
       "Valore non valido per BRAND_FOOTER_ENABLED: 'false #\"'", {}},
      {"a switch that converts", "/env", env({{"BRAND_FOOTER_ENABLED", " off "}}), 200, "",
       {{"BRAND_FOOTER_ENABLED", "off"}}},
      {"quotes, hashes, backslashes, dollars, blanks inside", "/env",
       env({{"OPENROUTER_X_TITLE", "it's \"Acme\"  # no comment"},
            {"LLM_PROVIDER_URL", "http://u:p@127.0.0.1:9/v1;x?k=a\\b#f"},
            {"GMAIL_CLIENT_SECRET", "pa$$ \\'w\\\\"  "x"},
            {"OPENROUTER_HTTP_REFERER", "$HOME and {braces}"},
            {"LLM_MODEL_GENERATION", "  m\t#1  "}}),
       200, "",
       {{"OPENROUTER_X_TITLE", "it's \"Acme\"  # no comment"},
        {"LLM_PROVIDER_URL", "http://u:p@127.0.0.1:9/v1;x?k=a\\b#f"},
        {"GMAIL_CLIENT_SECRET", "pa$$ \\'w\\\\x"},
        {"OPENROUTER_HTTP_REFERER", "$HOME and {braces}"},
        {"LLM_MODEL_GENERATION", "m\t#1"}}},
      {"a reference to another setting", "/env", env({{"GMAIL_CLIENT_ID", "ok"}, {"LLM_MODEL_RESEARCH", "${ENCRYPTION_KEY}"}}),
       400, "Valore non valido per LLM_MODEL_RESEARCH: '${ENCRYPTION_KEY}'", {}},
      {"a reference with a fallback", "/env", env({{"SERPER_API_KEY", "k${NOPE:-x}"}}), 400,
       "Valore non valido per SERPER_API_KEY: 'k${NOPE:-x}'", {}},
      {"a value ending in a backslash", "/env", env({{"LLM_MODEL_RESEARCH", "model\\"}}), 400,
       "Valore non valido per LLM_MODEL_RESEARCH: 'model\\\\'", {}},
      {"a line boundary", "/env", env({{"LLM_MODEL_RESEARCH", "a\u2028b"}}), 400, "", {}},
      {"values rewritten in place", "/env",
       env({{"LLM_MODEL_RESEARCH", "plain/model"}, {"GMAIL_CLIENT_ID", "\"quoted\""}}), 200, "",
       {{"LLM_MODEL_RESEARCH", "plain/model"}, {"GMAIL_CLIENT_ID", "\"quoted\""}}},
      {"sending limits again", "/usage", usage_body("07:30", "19:00", "America/New_York", "0,6"), 200, "",
       usage_written("07:30", "19:00", "America/New_York", "0,6")},
  };
  // What the file should hold by now, gathered from the accepted steps. It is checked in full
  // after each step, so damage done to an earlier entry by a later write shows at once and not
  // only for the key just written.
  std::map<std::string, std::string> model;
  for (const WriteStep& step : steps) {
    SCOPED_TRACE(step.name);
    const std::string before = read_text(s.env_file());
    const std::string body =
        std::string(step.route) == "/env" ? "{\"updates\": " + step.body + "}" : step.body;
    HttpResult r = s.inst.call("PUT", std::string("/api/settings") + step.route, body);
    EXPECT_EQ(r.status, step.status) << r.body;
    if (!step.detail.empty()) {
      EXPECT_EQ(body_of(r).at("detail"), json::value(step.detail.c_str()));
    }
    // For a refused step the bytes are compared, which is stricter than comparing the values that
    // can be read from them.
    if (step.status != 200) {
      EXPECT_EQ(read_text(s.env_file()), before);
    }
    for (const auto& [key, value] : step.written) model[key] = value;

    r = s.inst.call("GET", "/api/settings/usage");
    ASSERT_EQ(r.status, 200u) << r.body;
    const json::value config = body_of(r).at("config");
    // Until a step has stored sending limits the route must answer with the defaults; from then on
    // with the stored values. The early steps thus also show that a refused zone leaves the
    // defaults in force.
    const auto or_default = [&](const char* key, const char* fallback) {
      return model.contains(key) ? model.at(key) : std::string(fallback);
    };
    EXPECT_EQ(config.at("daily_cap"), std::stoll(or_default("SEND_DAILY_CAP", "150")));
    EXPECT_EQ(config.at("window_start"), json::value(or_default("SEND_WINDOW_START", "09:00").c_str()));
    EXPECT_EQ(config.at("window_end"), json::value(or_default("SEND_WINDOW_END", "18:00").c_str()));
    EXPECT_EQ(config.at("timezone"), json::value(or_default("SEND_TIMEZONE", "Europe/Rome").c_str()));
    EXPECT_EQ(config.at("send_days"), json::value(or_default("SEND_DAYS", "0,1,2,3,4").c_str()));

    // Three readers look at the same file: python-dotenv, the program's own parser, and the route
    // of the running server. They must agree on each expected value, so a way of writing that only
    // the own parser understands would fail here.
    const std::map<std::string, std::string> theirs = dotenv_read(s.env_file());
    const std::map<std::string, std::string> loaded = parse_env_text(read_text(s.env_file()), nullptr).values;
    const json::object shown = body_of(s.inst.call("GET", "/api/settings/env")).at("values").as_object();
    for (const auto& [key, value] : model) {
      EXPECT_EQ(theirs.contains(key) ? theirs.at(key) : "<absent>", value) << key;
      EXPECT_EQ(loaded.contains(key) ? loaded.at(key) : "<absent>", value) << key;
      // The client secret is shown masked and cannot be compared. Keys that the route does not
      // list, such as the sending limits, give a null pointer and are left out as well.
      if (const json::value* v = shown.if_contains(key); v && key != "GMAIL_CLIENT_SECRET") {
        EXPECT_EQ(*v, json::value(value.c_str())) << key;
      }
    }
    EXPECT_NO_THROW(load_settings({s.env_file()}, {}));
  }
  // No value written stands for another setting's.
  EXPECT_EQ(read_text(s.env_file()).find("${"), std::string::npos);

  // The installation starts again on the file and reads the same limits.
  ASSERT_EQ(s.inst.app().stop(), 0);
  // Takes the data directory and the service address of the first installation, so `s` must live
  // as long as this process. The limits it reports can only come from the file, because it has
  // none of the first one's memory.
  AppProcess again(DEV, {{"XDG_DATA_HOME", s.inst.app().data_home().string()},
                         {"CLOUD_BASE_URL", s.inst.service().base_url()}});
  ASSERT_TRUE(again.wait_ready()) << again.out() << again.err();
  HttpResult r = http_request(again.port(), "GET", "/api/settings/usage", {}, "");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(body_of(r).at("config").at("timezone"), "America/New_York");
  EXPECT_EQ(body_of(r).at("config").at("window_start"), "07:30");
}

// A hand-written value whose quote never closes swallows the next written line that holds a
// quote: such a write does not read back, and is refused.
TEST(SettingsEditor, AWriteThatAHandWrittenLineWouldSwallowIsRefused) {
  Signed s(DEV);
  ASSERT_TRUE(s.inst.ready()) << s.inst.app().out();
  const std::string before = "OPENROUTER_X_TITLE=\"never closed\n";
  write_bytes(s.env_file(), before);
  // The quote inside this value would close the one left open on the line above, and both lines
  // would read as a single value. The next write holds no quote, has nothing to close, and is
  // simply appended with the hand-written line left as it is.
  HttpResult r = s.put_env(json::object{{"GMAIL_CLIENT_ID", "has \"quote"}});
  EXPECT_EQ(r.status, 400u) << r.body;
  EXPECT_EQ(body_of(r).at("detail"), "Valore non valido per GMAIL_CLIENT_ID: 'has \"quote'");
  EXPECT_EQ(read_text(s.env_file()), before);
  r = s.put_env(json::object{{"GMAIL_CLIENT_ID", "plain"}});
  EXPECT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(read_text(s.env_file()), before + "GMAIL_CLIENT_ID=plain\n");
}

// ---- sending limits -----------------------------------------------------------------------------

TEST(SendingLimits, DefaultsNormalisationFloorsAndWindowChecks) {
  Signed s(CONSUMER);
  ASSERT_TRUE(s.inst.ready()) << s.inst.app().out();
  HttpResult r = s.inst.call("GET", "/api/settings/usage");
  ASSERT_EQ(r.status, 200u) << r.body;
  // The text is compared and not the parsed value, so the member order is fixed too. Parsing and
  // serializing the expected text only takes out its line breaks and blanks.
  EXPECT_EQ(r.body, json::serialize(json::parse(R"({"config": {"daily_cap": 150, "min_interval_seconds": 60,
      "jitter_seconds": 120, "window_start": "09:00", "window_end": "18:00", "timezone": "Europe/Rome",
      "send_days": "0,1,2,3,4"}})")));

  auto put = [&](const std::string& days, std::int64_t cap, std::int64_t jitter, const std::string& start,
                 const std::string& end) {
    return s.inst.call("PUT", "/api/settings/usage",
                       json::serialize(json::object{{"daily_cap", cap}, {"min_interval_seconds", 30},
                                                    {"jitter_seconds", jitter}, {"window_start", start},
                                                    {"window_end", end}, {"timezone", "America/Sao_Paulo"},
                                                    {"send_days", days}}));
  };
  // The list is split at commas, each part is trimmed, and integers from 0 to 6 are kept, without
  // repeats and in ascending order: `4, 2,2,x,7` loses `x`, 7 and one 2 and becomes `2,4`, and
  // `06` counts as 6. If nothing remains, as for `1;2;3`, which has no comma, Monday-to-Friday
  // style `0,1,2,3,4` is stored. Digits of other scripts are not accepted, and a forty-digit
  // number must be dropped, not overflow into a valid day.
  const struct {
    const char* raw;
    const char* days;
  } days[] = {{"4, 2,2,x,7", "2,4"}, {"6,0", "0,6"}, {"06, 1", "1,6"}, {"-1,3", "3"}, {"1;2;3", "0,1,2,3,4"},
              {"", "0,1,2,3,4"}, {"7,8,9", "0,1,2,3,4"}, {"٣", "0,1,2,3,4"}, {"²,5", "5"},
              {"1234567890123456789012345678901234567890,2", "2"}};
  for (const auto& d : days) {
    SCOPED_TRACE(d.raw);
    r = put(d.raw, 10, 5, "09:00", "18:00");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(body_of(r).at("config").at("send_days"), d.days);
    EXPECT_NE(read_text(s.env_file()).find(std::string("SEND_DAYS=") + d.days + "\n"), std::string::npos);
  }
  // The PUT raises values below the floor and does not refuse them: a cap of 0 becomes 1 and a
  // jitter of -5 becomes 0. Both the answer and the file hold the raised values.
  r = put("1", 0, -5, " 08:30 ", "07:00");  // a start after the end stays accepted
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(body_of(r), json::parse(R"({"config": {"daily_cap": 1, "min_interval_seconds": 30, "jitter_seconds": 0,
      "window_start": "08:30", "window_end": "07:00", "timezone": "America/Sao_Paulo", "send_days": "1"}})"));
  EXPECT_NE(read_text(s.env_file()).find("SEND_WINDOW_START=08:30\n"), std::string::npos);
  EXPECT_NE(read_text(s.env_file()).find("SEND_DAILY_CAP=1\n"), std::string::npos);
  EXPECT_NE(put("1", -20, 1, "09:00", "18:00").body.find(R"("daily_cap":1)"), std::string::npos);

  const std::string before = read_text(s.env_file());
  // An hour out of range, a time without minutes and a word. Each is tried as start and as end,
  // because the message has to name the field that is wrong.
  for (const char* bad : {"25:00", "9", "nove"})
    for (const bool as_start : {true, false}) {
      SCOPED_TRACE(bad);
      r = as_start ? put("1", 3, 3, bad, "18:00") : put("1", 3, 3, "09:00", bad);
      EXPECT_EQ(r.status, 400u) << r.body;
      const std::string detail = std::string("Orario non valido per ") + (as_start ? "window_start" : "window_end") +
                                 ": usa il formato HH:MM.";
      EXPECT_EQ(body_of(r).at("detail"), json::value(detail));
      EXPECT_EQ(read_text(s.env_file()), before);
    }
  // A zone no send can use is refused on the screen; the limits shown stay those stored.
  const std::string shown = s.inst.call("GET", "/api/settings/usage").body;
  // Empty text, a lone zero byte, a well-formed but unknown name, a valid name wrapped in
  // invisible direction marks, and a text of 3 MiB. Each must give a plain 400 with the file and
  // the limits shown unchanged.
  for (const std::string& zone : {std::string(), std::string(1, '\0'), std::string("Mars/Olympus"),
                                  std::string("\u202bEurope/Rome\u202c"), std::string(3 << 20, 'x')}) {
    // Cut to 16 bytes so that the longest zone does not fill the test output.
    SCOPED_TRACE(zone.substr(0, 16));
    r = s.inst.call("PUT", "/api/settings/usage",
                    json::serialize(json::object{{"daily_cap", 3}, {"min_interval_seconds", 3}, {"jitter_seconds", 3},
                                                 {"window_start", "09:00"}, {"window_end", "18:00"},
                                                 {"timezone", zone}, {"send_days", "1"}}));
    EXPECT_EQ(r.status, 400u);
    // Only the fixed beginning, 24 characters long, is compared, because what follows depends on
    // the refused value. The exact quoting is checked once below with a short name.
    EXPECT_EQ(body_of(r).at("detail").as_string().subview().substr(0, 24), "Fuso orario non valido: ");
    EXPECT_EQ(read_text(s.env_file()), before);
    EXPECT_EQ(s.inst.call("GET", "/api/settings/usage").body, shown);
  }
  EXPECT_EQ(body_of(s.inst.call("PUT", "/api/settings/usage",
                                usage_body("09:00", "18:00", "Mars/Olympus"))).at("detail"),
            "Fuso orario non valido: 'Mars/Olympus'");
  // What the file already holds stays as it stands (the send policy reads it as Europe/Rome).
  write_bytes(s.env_file(), "SEND_TIMEZONE=Mars/Olympus\n");
  // This write is there for its side effect: it makes the server read the file again, and only
  // then does the edit made behind its back show in the usage route.
  ASSERT_EQ(s.put_env(json::object{{"BRAND_FOOTER_ENABLED", "true"}}).status, 200u);
  EXPECT_EQ(body_of(s.inst.call("GET", "/api/settings/usage")).at("config").at("timezone"), "Mars/Olympus");
  // Puts the earlier content back, since the next request is again checked against `before`.
  write_bytes(s.env_file(), before);

  r = s.inst.call("PUT", "/api/settings/usage", R"({"daily_cap": 1, "min_interval_seconds": 1, "jitter_seconds": 1,
      "window_start": "09:00", "window_end": "18:00", "timezone": "UTC"})");
  // `send_days` is missing from this body. A missing field is answered 422, unlike a present but
  // unusable value, which gives 400 or is normalised.
  EXPECT_EQ(r.status, 422u);
  EXPECT_EQ(read_text(s.env_file()), before);

  // Values put in the file by hand show normalised once the settings are read again.
  write_bytes(s.env_file(), "SEND_DAYS=5,3,3\nSEND_JITTER_SECONDS=-9\nSEND_DAILY_CAP=-4\n");
  ASSERT_EQ(s.put_env(json::object{{"BRAND_FOOTER_ENABLED", "true"}}).status, 200u);
  r = s.inst.call("GET", "/api/settings/usage");
  EXPECT_EQ(body_of(r).at("config").at("send_days"), "3,5");
  // Reading normalises less than writing does: the days are sorted and the cap is raised to 1, but
  // a negative jitter passes through, while the PUT would have stored 0. The file itself keeps the
  // hand-written lines; only the new switch is added at the end.
  EXPECT_EQ(body_of(r).at("config").at("jitter_seconds"), -9);
  EXPECT_EQ(body_of(r).at("config").at("daily_cap"), 1);
  EXPECT_EQ(read_text(s.env_file()), "SEND_DAYS=5,3,3\nSEND_JITTER_SECONDS=-9\nSEND_DAILY_CAP=-4\nBRAND_FOOTER_ENABLED=true\n");
}

// ---- tracking reachability and model catalogue --------------------------------------------------

TEST(TrackingHealth, APackagedInstallationNeverRecordsOpens) {
  // Both cases are unavailable but for different reasons: with no address set the receiver is this
  // machine, and with a public address set the receiver is still the local one.
  const struct {
    std::optional<std::string> url;
    const char* reason;
  } cases[] = {{std::nullopt, "local_receiver"}, {"https://track.vokmar.example", "public_url_local_receiver"}};
  for (const auto& c : cases) {
    Signed s(CONSUMER, {{"TRACKING_BASE_URL", c.url}});
    ASSERT_TRUE(s.inst.ready()) << s.inst.app().out();
    HttpResult r = s.inst.call("GET", "/api/settings/tracking-health");
    ASSERT_EQ(r.status, 200u) << r.body;
    // Unset, the base is the server itself on the port it listens on (never the default 8000 here).
    const std::string own = "http://127.0.0.1:" + std::to_string(s.inst.port());
    // The serialized text is compared, so the order of the three members counts as well as their
    // values.
    EXPECT_EQ(r.body, json::serialize(json::object{{"tracking_base_url", c.url.value_or(own)},
                                                   {"open_tracking_available", false},
                                                   {"reason", c.reason}}));
  }
}

TEST(ModelCatalogue, OnlyDeveloperBuildsListIt) {
  {
    // Lives in its own block so that the consumer installation is gone before the developer one
    // below is started.
    Signed s(CONSUMER);
    ASSERT_TRUE(s.inst.ready()) << s.inst.app().out();
    HttpResult r = s.inst.call("GET", "/api/settings/llm-models");
    EXPECT_EQ(r.status, 403u);
    EXPECT_EQ(body_of(r).at("detail"), "Il selettore di modello è disponibile solo nelle build di sviluppo.");
  }
  Signed s(DEV);
  ASSERT_TRUE(s.inst.ready()) << s.inst.app().out();
  HttpResult r = s.inst.call("GET", "/api/settings/llm-models");
  ASSERT_EQ(r.status, 200u) << r.body;
  // Built from the same catalogue the server is compiled with, so adding a model needs no change
  // here. What is checked is the shape of each entry, the order of the entries and the members
  // around them.
  json::array expected;
  for (const auto& m : core::llm::LLM_MODEL_CATALOG)
    expected.push_back(json::object{{"model_id", m.model_id},
                                    {"label", m.label},
                                    {"note", m.note},
                                    {"bedrock_eu", core::llm::bedrock_eu_value(m.bedrock_eu)}});
  EXPECT_EQ(r.body, json::serialize(json::object{
                        {"models", expected}, {"current", "openai/gpt-oss-120b:free"}, {"gateway_mode", true}}));
  // Gateway mode holds while no provider key is set. Storing one in the file turns it off for the
  // next request, again without a restart.
  ASSERT_EQ(s.put_env(json::object{{"LLM_PROVIDER_API_KEY", "sk-direct"}}).status, 200u);
  EXPECT_EQ(body_of(s.inst.call("GET", "/api/settings/llm-models")).at("gateway_mode"), false);
}

// ---- profiles -----------------------------------------------------------------------------------

constexpr const char* GENDER_DETAIL =
    "Genere grammaticale non valido: usare uno tra \"\", \"femminile\", \"maschile\", \"neutro\".";

json::value persona(const std::string& user_id, const std::string& first, const std::string& last,
                    const std::string& gender, const std::string& role) {
  return json::object{{"user_id", user_id}, {"first_name", first}, {"last_name", last},
                      {"grammatical_gender", gender}, {"role_title", role}};
}

bool persona_row_exists(const std::string& id) {
  // Asks the database directly because the route cannot tell: it gives the same blank persona for
  // an operator without a row as for one with an empty row.
  return db::read_scope([&](db::Session& s) { return s.get<models::SenderProfile>(id).has_value(); });
}

TEST(ProfileRoutes, CompanyAndPersonaAsStored) {
  Signed s(CONSUMER);
  ASSERT_TRUE(s.inst.ready()) << s.inst.app().out();
  const std::string empty_company = R"({"company_name":"","tagline":"","website":""})";
  EXPECT_EQ(s.inst.call("GET", "/api/settings/company-profile").body, empty_company);
  EXPECT_EQ(s.inst.call("GET", "/api/settings/company-profile").body, empty_company);
  // The two reads above must leave exactly one company row, not one for each read.
  EXPECT_EQ(db::read_scope([](db::Session& d) { return d.count<models::CompanyProfile>(""); }), 1);
  // The name ends in a no-break space, given as a JSON escape. It has to be trimmed like an
  // ordinary blank.
  HttpResult r = s.inst.call("PUT", "/api/settings/company-profile",
                             R"({"company_name": "  Acme Srl\u00a0", "tagline": " t ", "website": "acme.example"})");
  EXPECT_EQ(r.body, R"({"company_name":"Acme Srl","tagline":"t","website":"acme.example"})");
  // A PUT replaces the whole profile: members left out are stored as empty and do not keep their
  // previous value.
  r = s.inst.call("PUT", "/api/settings/company-profile", "{}");
  EXPECT_EQ(r.body, empty_company);
  EXPECT_EQ(s.inst.call("GET", "/api/settings/company-profile").body, empty_company);

  r = s.inst.call("GET", "/api/settings/sender-profile?user_id=op-1");
  EXPECT_EQ(body_of(r), persona("op-1", "", "", "", ""));
  // Reading an unknown operator gives a blank persona but must not store one. Compare `op-2`
  // below, where a PUT with nothing but the id does create the row.
  EXPECT_FALSE(persona_row_exists("op-1"));
  EXPECT_EQ(s.inst.call("GET", "/api/settings/sender-profile").status, 422u);
  // An id of two blanks counts as given and comes back unchanged; only a missing parameter is
  // refused.
  EXPECT_EQ(body_of(s.inst.call("GET", "/api/settings/sender-profile?user_id=%20%20")), persona("  ", "", "", "", ""));

  // The gender is trimmed and put in lower case before it is checked, and blank text is stored as
  // empty, meaning none chosen.
  const struct {
    const char* gender;
    const char* stored;
  } genders[] = {{" Femminile ", "femminile"}, {"MASCHILE", "maschile"}, {"neutro", "neutro"}, {"  ", ""}, {"", ""}};
  for (const auto& g : genders) {
    SCOPED_TRACE(g.gender);
    r = s.inst.call("PUT", "/api/settings/sender-profile",
                    json::serialize(json::object{{"user_id", "op-1"}, {"first_name", " Anna "}, {"last_name", "Neri"},
                                                 {"grammatical_gender", g.gender}, {"role_title", " CEO "}}));
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(body_of(r), persona("op-1", "Anna", "Neri", g.stored, "CEO"));
  }
  // Sets the state that the refused writes below must leave alone. Last name and role are left out
  // on purpose and are therefore cleared, as the read after the loop shows.
  ASSERT_EQ(s.inst.call("PUT", "/api/settings/sender-profile",
                        R"({"user_id": "op-1", "first_name": "Anna", "grammatical_gender": "femminile"})").status,
            200u);
  // Near misses, among them an English word and an Italian plural. There is no matching by prefix
  // or translation.
  for (const char* bad : {"female", "f", "weiblich", "femminili"}) {
    SCOPED_TRACE(bad);
    r = s.inst.call("PUT", "/api/settings/sender-profile",
                    json::serialize(json::object{{"user_id", "op-1"}, {"first_name", "X"}, {"grammatical_gender", bad}}));
    EXPECT_EQ(r.status, 422u);
    // The raw body is compared as well as the decoded one, which fixes the escaping of the inner
    // quotes and shows that `detail` is the only member.
    EXPECT_EQ(r.body, std::string(R"({"detail":")") + "Genere grammaticale non valido: usare uno tra \\\"\\\", \\\"femminile\\\", "
                                                      "\\\"maschile\\\", \\\"neutro\\\".\"}");
    EXPECT_EQ(body_of(r).at("detail"), GENDER_DETAIL);
  }
  EXPECT_EQ(body_of(s.inst.call("GET", "/api/settings/sender-profile?user_id=op-1")),
            persona("op-1", "Anna", "", "femminile", ""));

  r = s.inst.call("PUT", "/api/settings/sender-profile", R"({"user_id": "op-2"})");
  EXPECT_EQ(body_of(r), persona("op-2", "", "", "", ""));
  EXPECT_TRUE(persona_row_exists("op-2"));
  r = s.inst.call("PUT", "/api/settings/sender-profile", R"({"user_id": " ", "first_name": "Zed"})");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(body_of(r), persona(" ", "", "", "", ""));
  EXPECT_TRUE(persona_row_exists(" "));
  EXPECT_EQ(s.inst.call("PUT", "/api/settings/sender-profile", R"({"first_name": "x"})").status, 422u);
}

void add_user(const std::string& id, const std::optional<std::string>& account = std::nullopt) {
  db::session_scope([&](db::Session& s) {
    // The account id is what ties a user to a sign-in. Without it the user exists, but no
    // signed-in account belongs to him.
    models::User u;
    u.id = id;
    u.full_name = id;
    u.email = id + "@example.com";
    u.zarn_account_id = account;
    s.insert(u);
  });
}

TEST(ProfileRoutes, AMemberReachesOnlyHisOwnPersona) {
  // `Signed` does not fit here: it signs in as owner while it is being built, whereas this test
  // needs its users in the database first and then a sign-in as member.
  Installation inst;
  ASSERT_TRUE(inst.ready()) << inst.app().out();
  add_user("op-mem", "acct-mem");
  add_user("op-other");
  db::session_scope([](db::Session& d) {
    models::SenderProfile p;
    p.id = "op-other";
    p.first_name = "Olga";
    d.insert(p);
  });
  inst.sign_in("acct-mem", "member");
  // Another operator's id and an id that does not exist must give the very same 404, so a member
  // cannot find out which ids are in use. The PUT is included because it could otherwise overwrite
  // the other row.
  for (const auto& [method, target, body] :
       {std::tuple<const char*, const char*, const char*>{"GET", "/api/settings/sender-profile?user_id=op-other", ""},
        {"PUT", "/api/settings/sender-profile", R"({"user_id": "op-other", "first_name": "Mallory"})"},
        {"GET", "/api/settings/sender-profile?user_id=nobody", ""}}) {
    SCOPED_TRACE(std::string(method) + " " + target);
    HttpResult r = inst.call(method, target, body);
    EXPECT_EQ(r.status, 404u) << r.body;
    EXPECT_EQ(r.body, R"({"detail":"Utente non trovato"})");
  }
  // Read from the database, as the member's own requests can no longer show whether the refused
  // PUT changed the row.
  EXPECT_EQ(db::read_scope([](db::Session& d) { return d.get<models::SenderProfile>("op-other"); })->first_name, "Olga");
  HttpResult r = inst.call("PUT", "/api/settings/sender-profile", R"({"user_id": "op-mem", "first_name": "Mia"})");
  EXPECT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(body_of(inst.call("GET", "/api/settings/sender-profile?user_id=op-mem")).at("first_name"), "Mia");
  // The company profile is the installation's.
  EXPECT_EQ(inst.call("PUT", "/api/settings/company-profile", R"({"company_name": "Acme"})").status, 200u);
}

// ---- one-time screen records --------------------------------------------------------------------

std::size_t count_of(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  // Goes on one character after each hit, so overlapping hits would count too. With the long event
  // names searched for here this makes no difference.
  for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

TEST(OnboardingRecords, FilesHoldJsonDumpsAndReadBack) {
  Signed s(CONSUMER);
  ASSERT_TRUE(s.inst.ready()) << s.inst.app().out();
  const fs::path root = s.inst.root();
  EXPECT_EQ(s.inst.call("GET", "/api/settings/eula-acceptance").body, R"({"version":""})");
  EXPECT_EQ(s.inst.call("GET", "/api/settings/welcome-acceptance").body, R"({"accepted":false})");
  EXPECT_EQ(s.inst.call("GET", "/api/settings/whats-new-seen").body, R"({"version":""})");
  // Asking for a record that was never made must not create its file.
  for (const char* f : {"eula_acceptance.json", "welcome_acceptance.json", "whats_new_seen.json"})
    EXPECT_FALSE(fs::exists(root / f)) << f;

  const struct {
    const char* path;
    const char* file;
    std::string body;
    // The request body once more as a Python literal, from which python3 makes the expected file.
    // `{"accepted": false}` becomes `{'accepted': False}`, and characters outside ASCII are given
    // as escapes so that the script stays plain ASCII.
    const char* python_value;
  } writes[] = {
      {"/api/settings/eula-acceptance", "eula_acceptance.json", R"({"version": "2.0"})", "{'version': '2.0'}"},
      {"/api/settings/eula-acceptance", "eula_acceptance.json", R"({"version": "1.0 café ✓ \"q\" \\ \u0001 😀"})",
       "{'version': '1.0 caf\\u00e9 \\u2713 \"q\" \\\\ \\x01 \\U0001F600'}"},
      {"/api/settings/welcome-acceptance", "welcome_acceptance.json", R"({"accepted": false})", "{'accepted': False}"},
      {"/api/settings/welcome-acceptance", "welcome_acceptance.json", R"({"accepted": true})", "{'accepted': True}"},
      {"/api/settings/whats-new-seen", "whats_new_seen.json", R"({"version": "3.1.4"})", "{'version': '3.1.4'}"},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.body);
    HttpResult r = s.inst.call("POST", w.path, w.body);
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(body_of(r), json::parse(w.body));
    const std::string expected =
        python(std::string("import json, sys\nsys.stdout.write(json.dumps(") + w.python_value + "))\n");
    EXPECT_EQ(read_text(root / w.file), expected);
    EXPECT_EQ(body_of(s.inst.call("GET", w.path)), json::parse(w.body));
    struct stat st {};
    ASSERT_EQ(::stat((root / w.file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_TRUE(temp_files(root).empty());
  for (const char* bad : {R"({})", R"({"version": 2})", R"({"accepted": "yes"})"})
    EXPECT_EQ(s.inst.call("POST", "/api/settings/eula-acceptance", bad).status, 422u) << bad;
}

// The log's text without its ANSI colour sequences.
std::string without_colours(const std::string& out) {
  std::string plain;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\x1b' && i + 1 < out.size() && out[i + 1] == '[') {
      // Jumps to the `m` that ends the colour sequence, and the loop's increment then steps past
      // it. A sequence cut off at the end of the log has no `m`, and the rest is dropped. An
      // escape character not followed by `[` is kept as text.
      i = out.find('m', i);
      if (i == std::string::npos) break;
      continue;
    }
    plain += out[i];
  }
  return plain;
}

TEST(OnboardingRecords, CorruptContentCountsAsNothingRecorded) {
  Signed s(CONSUMER);
  ASSERT_TRUE(s.inst.ready()) << s.inst.app().out();
  const fs::path root = s.inst.root();
  // A warning is due when the bytes are not a JSON object, and its size counts characters after
  // decoding, with an invalid byte counted as one: `{"version": "?"}` with one bad byte gives 16,
  // and `"àé"` gives 4 although it is 6 bytes long. An object with missing or wrongly typed
  // members is no corruption and gives no warning. `accepted` follows Python's idea of truth:
  // `"no"`, `[0]` and 2 count as true, `{}` and 0.0 as false.
  const struct {
    const char* name;
    std::string bytes;
    const char* eula;     // the version read
    bool accepted;        // the welcome read from the same bytes
    int warned_size;      // -1: no warning
  } cases[] = {
      {"an opening brace", "{", "", false, 1},
      {"an array", "[1, 2]", "", false, 6},
      {"empty", "", "", false, 0},
      {"not UTF-8", "{\"version\": \"\xff\"}", "", false, 16},
      {"not UTF-8, with an accent", "{\xc3\xc3\xa9}", "", false, 4},
      {"text of four code points", "\"àé\"", "", false, 4},
      {"no member", R"({"other": 1})", "", false, -1},
      {"version not text", R"({"version": 3, "accepted": 0})", "", false, -1},
      {"accepted text", R"({"version": "1.1", "accepted": "no"})", "1.1", true, -1},
      {"accepted list", R"({"accepted": [0]})", "", true, -1},
      {"accepted empty object", R"({"accepted": {}})", "", false, -1},
      {"accepted 0.0 and null", R"({"accepted": 0.0, "version": null})", "", false, -1},
      {"accepted 2", R"({"accepted": 2})", "", true, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(root / "eula_acceptance.json", c.bytes);
    write_bytes(root / "welcome_acceptance.json", c.bytes);
    write_bytes(root / "whats_new_seen.json", c.bytes);
    // The log keeps growing over the cases, so a new warning can only be recognised by comparing
    // with the count taken before the requests.
    const std::size_t eula_warnings = count_of(s.inst.app().out(), "settings.eula.corrupt_state_file");
    const std::size_t welcome_warnings = count_of(s.inst.app().out(), "settings.welcome.corrupt_state_file");
    HttpResult r = s.inst.call("GET", "/api/settings/eula-acceptance");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(body_of(r), (json::object{{"version", c.eula}}));
    r = s.inst.call("GET", "/api/settings/welcome-acceptance");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(body_of(r), (json::object{{"accepted", c.accepted}}));
    EXPECT_EQ(body_of(s.inst.call("GET", "/api/settings/whats-new-seen")), (json::object{{"version", c.eula}}));
    if (c.warned_size >= 0) {
      const std::string size = "size=" + std::to_string(c.warned_size);
      // The server's output reaches the test with a delay, so the lines are waited for and not
      // expected right after the answer.
      EXPECT_TRUE(s.inst.app().wait_for_out([&](const std::string& out) {
        return count_of(out, "settings.welcome.corrupt_state_file") > welcome_warnings &&
               count_of(out, "settings.eula.corrupt_state_file") > eula_warnings;
      }));
      // Colour codes can stand between a field's name and its value and would break up the `size=`
      // text. The last occurrence is searched, because earlier cases logged the same event with
      // other sizes.
      const std::string out = without_colours(s.inst.app().out());
      const std::size_t at = out.rfind("settings.eula.corrupt_state_file");
      EXPECT_NE(out.substr(at, out.find('\n', at) - at).find(size), std::string::npos) << out.substr(at, 200);
    } else {
      EXPECT_EQ(count_of(s.inst.app().out(), "settings.eula.corrupt_state_file"), eula_warnings);
    }
    // Reading a corrupt record must leave it in place; it is neither deleted nor repaired.
    EXPECT_EQ(read_text(root / "eula_acceptance.json"), c.bytes);
  }
}

TEST(OnboardingRecords, OperatingSystemErrorsAnswer503OrFail) {
  Signed s(CONSUMER);
  ASSERT_TRUE(s.inst.ready()) << s.inst.app().out();
  const fs::path root = s.inst.root();
  write_bytes(root / "eula_acceptance.json", R"({"version": "1.0"})");
  // A directory standing where the file belongs: neither readable as a file nor replaceable.
  for (const char* f : {"eula_acceptance.json", "welcome_acceptance.json", "whats_new_seen.json"}) {
    fs::remove_all(root / f);
    fs::create_directory(root / f);
    // With something inside, the directory cannot be removed by a plain delete either, so a write
    // has no way to clear the path for itself.
    write_bytes(root / f / "inside", "x");
  }
  // The agreement and the welcome record answer 503 with a message asking to try again, for reads
  // and writes alike. The what's-new record differs: an unreadable one counts as not seen and
  // answers 200, and a failed write gives a 500 whose message is not checked.
  const struct {
    const char* path;
    const char* post;
    unsigned get_status;
    std::string get_answer;
    unsigned post_status;
    const char* post_detail;
  } cases[] = {
      {"/api/settings/eula-acceptance", R"({"version": "2.0"})", 503,
       R"({"detail":"Stato EULA momentaneamente non leggibile. Riprova."})", 503,
       "Impossibile salvare l'accettazione EULA. Riprova."},
      {"/api/settings/welcome-acceptance", R"({"accepted": true})", 503,
       R"({"detail":"Stato onboarding momentaneamente non leggibile. Riprova."})", 503,
       "Impossibile salvare il completamento del benvenuto. Riprova."},
      {"/api/settings/whats-new-seen", R"({"version": "2.0"})", 200, R"({"version":""})", 500, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HttpResult r = s.inst.call("GET", c.path);
    EXPECT_EQ(r.status, c.get_status);
    EXPECT_EQ(r.body, c.get_answer);
    r = s.inst.call("POST", c.path, c.post);
    EXPECT_EQ(r.status, c.post_status) << r.body;
    if (c.post_detail) {
      EXPECT_EQ(body_of(r).at("detail"), c.post_detail);
    }
    // A failed write has to clean up after itself: the temporary file must be gone although it
    // could not be moved into place.
    EXPECT_TRUE(temp_files(root).empty());
  }
  EXPECT_TRUE(s.inst.app().wait_for_out([](const std::string& out) {
    return out.find("settings.eula.read_failed") != std::string::npos &&
           out.find("settings.welcome.write_failed") != std::string::npos;
  }));
}

// The server killed while it records the agreement again and again: the file on disk is whole.
TEST(OnboardingRecords, AKillDuringWritesLeavesAWholeFile) {
  AppProcess app(CONSUMER);
  ASSERT_TRUE(app.wait_ready()) << app.out();
  // No installation object is used here, so the path to the record is put together from the
  // process's data directory.
  const fs::path file = app.data_home() / "vokmar" / "eula_acceptance.json";
  std::atomic<int> answered{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        try {
          // Each thread writes a version of another length, with 40, 80, 120 or 160 letters before
          // the counter. If two records were mixed or a longer one were only partly overwritten,
          // the result would not parse.
          const std::string version = std::string(40 * (t + 1), 'v') + std::to_string(i);
          if (http_request(app.port(), "POST", "/api/settings/eula-acceptance",
                           {{"Content-Type", "application/json"}}, json::serialize(json::object{{"version", version}}))
                  .status == 200)
            ++answered;
        } catch (...) {
          // The kill makes requests in progress fail. The exception has to end here, since one
          // that leaves a thread's function ends the whole test program.
          return;  // the server is gone
        }
      }
    });
  // Waits until at least 40 writes have succeeded, so that the record surely exists and the
  // writers are in full swing. The time limit turns a server that does not answer into a failed
  // assertion and not a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (answered < 40 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_GE(answered, 40) << app.out();
  // The signal cannot be caught, so the server has no chance to finish or tidy up, and the writers
  // are still sending at this moment. `stop` is set only afterwards; setting it first could let
  // the last write end before the kill.
  app.stop(SIGKILL);
  stop = true;
  for (auto& w : writers) w.join();
  // Parsing throws on a truncated record. Which version won does not matter, and leftover
  // temporary files are not looked at, since a killed process could not remove its own.
  const json::value record = json::parse(read_text(file));
  EXPECT_TRUE(record.at("version").is_string());
}

// ---- from a source checkout ---------------------------------------------------------------------

// The settings router served in this process, which runs from the checkout: the settings file is
// the working directory's and the data root a temporary one.
class FromCheckout : public ::testing::Test {
 protected:
  FromCheckout() : dir_("settings-checkout") {
    // The order is needed: the old directory is remembered before it is left, and directory, data
    // root and cache are all set before the server starts, so that no request can see settings
    // from an earlier test.
    previous_ = fs::current_path();
    fs::current_path(dir_.path());
    paths::override_data_root_for_testing(dir_.path() / "data");
    clear_settings_cache();
    app_.mount(settings::router(), "/api/settings", "settings");
    ServerOptions options;
    // Port 0 lets the system choose a free port, which `call` then asks the server for.
    options.port = 0;
    server_ = std::make_unique<RunningServer>(app_, options);
  }
  ~FromCheckout() override {
    // The server goes first, while the application it serves and the directory it works in still
    // exist. Then the process leaves the temporary directory before `dir_` is destroyed, and the
    // cache is emptied so that the next test does not inherit these settings.
    server_.reset();
    fs::current_path(previous_);
    clear_settings_cache();
  }
  HttpResult call(const std::string& method, const std::string& target, const std::string& body = {}) {
    Headers headers;
    if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
    return http_request(server_->port(), method, target, headers, body);
  }
  fs::path env_file() const { return dir_.path() / ".env"; }

  // Declared first and therefore destroyed last, after the server and the application that use its
  // files.
  TempDir dir_;
  fs::path previous_;
  http::Application app_;
  std::unique_ptr<RunningServer> server_;
};

TEST_F(FromCheckout, TheWorkingDirectorysSettingsFileIsReadAndWritten) {
  EXPECT_EQ(paths::env_path(), env_file());
  write_bytes(env_file(), "# mine\nSEND_DAILY_CAP=12\n");
  // The file was written by hand, but no cache has to be cleared: the constructor emptied it and
  // this is the first request.
  EXPECT_EQ(body_of(call("GET", "/api/settings/usage")).at("config").at("daily_cap"), 12);
  HttpResult r = call("PUT", "/api/settings/env", R"({"updates": {"BRAND_FOOTER_ENABLED": " off "}})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(read_text(env_file()), "# mine\nSEND_DAILY_CAP=12\nBRAND_FOOTER_ENABLED=off\n");
  // Server and test share one process here, so the loaded settings can be examined directly. The
  // route's write must already be visible to them.
  EXPECT_FALSE(get_settings().brand_footer_enabled);
  r = call("PUT", "/api/settings/usage", R"({"daily_cap": 9, "min_interval_seconds": 1, "jitter_seconds": 1,
      "window_start": "9:5", "window_end": "18:00", "timezone": "UTC", "send_days": "2"})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(body_of(r).at("config").at("daily_cap"), 9);
  // Entries that exist are rewritten where they stand, so the cap stays on the second line, before
  // the switch added earlier. New ones follow at the end in a fixed order, and `9:5` is stored as
  // typed.
  EXPECT_EQ(read_text(env_file()),
            "# mine\nSEND_DAILY_CAP=9\nBRAND_FOOTER_ENABLED=off\nSEND_MIN_INTERVAL_SECONDS=1\nSEND_JITTER_SECONDS=1\n"
            "SEND_WINDOW_START=9:5\nSEND_WINDOW_END=18:00\nSEND_TIMEZONE=UTC\nSEND_DAYS=2\n");
  r = call("GET", "/api/settings/llm-models");
  // Depends on how the test program itself was built, as the router runs inside it.
  EXPECT_EQ(r.status, is_dev_build() ? 200u : 403u);
}

TEST_F(FromCheckout, RecordsLiveInTheDataRoot) {
  EXPECT_EQ(call("POST", "/api/settings/eula-acceptance", R"({"version": "è"})").status, 200u);
  // On disk the accent is an escape, in the answer it is plain UTF-8. The two are written by
  // different rules, so both are compared as raw text.
  EXPECT_EQ(read_text(dir_.path() / "data" / "eula_acceptance.json"), R"({"version": "\u00e8"})");
  EXPECT_EQ(call("GET", "/api/settings/eula-acceptance").body, R"({"version":"è"})");
}

// Judged from source: a public URL means opens can be recorded. Address literals are checked
// against python3's ipaddress where the rule and Python agree (multicast and zoned addresses
// are this system's own choices).
TEST_F(FromCheckout, TrackingReachabilityFollowsTheHost) {
  const struct {
    const char* url;
    bool local;
    const char* address;  // checked against Python when set
  } cases[] = {
      {"", true, nullptr},
      {"track.vokmar.example/t", true, nullptr},
      {"http://[::1", true, nullptr},
      {"http://127.0.0.1:8000", true, "127.0.0.1"},
      {"http://LocalHost:8000/x", true, nullptr},
      {"http://a.b.localhost", true, nullptr},
      {"http://nas.local", true, nullptr},
      {"http://svc.internal", true, nullptr},
      {"http://0.0.0.0", true, "0.0.0.0"},
      {"http://10.0.0.5", true, "10.0.0.5"},
      {"http://100.64.1.1", true, "100.64.1.1"},
      {"http://169.254.10.10", true, "169.254.10.10"},
      {"http://[::1]:8000", true, "::1"},
      {"http://[fe80::1]", true, "fe80::1"},
      {"http://192.0.2.1", true, "192.0.2.1"},
      {"http://198.51.100.7", true, "198.51.100.7"},
      {"http://203.0.113.9", true, "203.0.113.9"},
      {"http://240.0.0.1", true, "240.0.0.1"},
      {"http://255.255.255.255", true, "255.255.255.255"},
      {"http://[2001:db8::1]", true, "2001:db8::1"},
      {"http://[::ffff:127.0.0.1]", true, "::ffff:127.0.0.1"},
      {"http://[fe80::1%25eth0]", true, nullptr},
      {"http://[2001:4860::8888%25eth0]", true, nullptr},
      {"http://224.0.0.1", false, nullptr},
      {"http://8.8.8.8", false, "8.8.8.8"},
      {"https://track.vokmar.example", false, nullptr},
      {"https://xlocal", false, nullptr},
      {"https://xinternal", false, nullptr},
      {"http://127.1", false, nullptr},
      {"http://010.0.0.1", false, nullptr},
  };
  // One script asks about all the addresses, so python3 starts once and not once for each case. It
  // prints one line per case that has an address, in table order, and the loop below must take a
  // line under the same condition or the answers shift.
  std::string script = "import ipaddress\n";
  for (const auto& c : cases)
    if (c.address) script += "print(ipaddress.ip_address('" + std::string(c.address) + "').is_global)\n";
  std::istringstream python_answers(python(script));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    write_bytes(env_file(), std::string("TRACKING_BASE_URL=") + c.url + "\n");
    // The file is changed by hand on each pass, and the server would otherwise go on using the
    // settings loaded for the previous address.
    clear_settings_cache();
    HttpResult r = call("GET", "/api/settings/tracking-health");
    ASSERT_EQ(r.status, 200u) << r.body;
    // Nothing set: the server itself.
    const std::string effective = *c.url ? std::string(c.url) : local_server_url();
    EXPECT_EQ(r.body, json::serialize(json::object{{"tracking_base_url", effective},
                                                   {"open_tracking_available", !c.local},
                                                   {"reason", c.local ? "local_url" : ""}}));
    if (c.address) {
      std::string is_global;
      std::getline(python_answers, is_global);
      // Python's answer is the opposite of `local`: a global address prints `True` and must be the
      // one that can record opens.
      EXPECT_EQ(is_global, c.local ? "False" : "True") << c.address;
    }
  }
}

}  // namespace
}  // namespace vokmar::testing
