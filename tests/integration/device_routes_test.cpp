// The device key routes of the real executable: order of checks (body, then nonce, then the
// rest) and a restore, store and wipe round trip with a cache file written beforehand.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "tests/integration/app_process.h"
#include "vokmar/config/paths.h"
#include "vokmar/core/crypto/base64.h"
#include "vokmar/security/offline.h"

namespace vokmar::testing {
namespace {

namespace fs = std::filesystem;

namespace json = boost::json;

// Goes into the environment of the process and comes back in the Authorization header, so both
// sides have to use this one constant. Keep its text distinctive, because two tests search the
// whole output for it.
constexpr const char* NONCE = "launch-nonce-1234";

// Works for answers whose detail is plain text. The validator answers with a list, for which
// value_to throws, so a 422 from the body check has to be examined through is_array instead.
std::string detail_of(const HttpResult& r) {
  auto v = json::parse(r.body);
  return json::value_to<std::string>(v.at("detail"));
}

// The default argument sends the right nonce, which keeps the calls that are not about
// authorisation short. Passing std::nullopt leaves the header out altogether, a different case
// from a header with an empty token.
HttpResult post(const AppProcess& app, const std::string& path, const std::string& body,
                std::optional<std::string> authorization = std::string("Bearer ") + NONCE) {
  Headers headers{{"Content-Type", "application/json"}};
  if (authorization) headers.emplace_back("Authorization", *authorization);
  return http_request(app.port(), "POST", "/api/device/" + path, headers, body);
}

// Gives a well-formed key of 32 equal bytes, so one letter names a key: 'k' and 'n' are two
// different keys. Calls made directly to the security functions take the raw 32 bytes instead of
// this encoded text.
std::string device_key_b64(char fill) { return core::crypto::base64::encode_urlsafe(std::string(32, fill)); }

// A case carries more than one fault where the order matters, and the answer tells which check ran
// first: "{}" without a header gives 422, so the body is read before the nonce. No case succeeds,
// so the keystore stays locked throughout and the cases can share one process.
TEST(DeviceRoutesTest, ChecksRunInOrder) {
  AppProcess app("vokmar-packaged-consumer", {{"VOKMAR_KEY_NONCE", NONCE}});
  ASSERT_TRUE(app.wait_ready()) << app.out();
  struct Case {
    const char* name;
    const char* path;
    std::string body;
    std::optional<std::string> authorization;
    unsigned status;
    const char* detail;  // nullptr: the validation answer
  };
  // A key that passes both the base64 and the length check, so that the last two cases get as far
  // as the locked keystore and the absent cache file.
  const std::string good_key = device_key_b64('k');
  const Case cases[] = {
      {"body_before_nonce", "store", "{}", std::nullopt, 422, nullptr},
      {"not_an_object", "wipe", "[1]", std::nullopt, 422, nullptr},
      {"member_not_text", "restore", R"({"device_key": 1, "account_id": "a"})", std::nullopt, 422, nullptr},
      {"no_header", "wipe", R"({"account_id": "acct1"})", std::nullopt, 403, "Nonce mancante"},
      {"not_bearer", "wipe", R"({"account_id": "acct1"})", std::string("Basic x"), 403, "Nonce mancante"},
      {"wrong_nonce", "wipe", R"({"account_id": "acct1"})", std::string("Bearer nope"), 403,
       "Nonce non valido"},
      {"bad_account_before_bad_key", "restore", R"({"device_key": "!!", "account_id": "../x"})",
       std::string("Bearer ") + NONCE, 400, "account_id non valido"},
      {"bad_key_base64", "restore", R"({"device_key": "\u00e9", "account_id": "acct1"})",
       std::string("Bearer ") + NONCE, 400, "device_key non valida (base64)"},
      {"bad_key_length", "store", R"({"device_key": "AAAA"})", std::string("Bearer ") + NONCE, 400,
       "device_key di lunghezza errata"},
      {"store_while_locked", "store", R"({"device_key": ")" + good_key + R"("})",
       std::string("Bearer ") + NONCE, 409, "Keystore bloccato: nessuna DEK da sigillare"},
      {"restore_without_cache", "restore", R"({"device_key": ")" + good_key + R"(", "account_id": "acct1"})",
       std::string("Bearer ") + NONCE, 404, "Nessuna cache offline per questo account"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = post(app, c.path, c.body, c.authorization);
    EXPECT_EQ(r.status, c.status) << r.body;
    // The validator's texts are not compared, just the shape of its answer: a list under "detail".
    if (c.detail) {
      EXPECT_EQ(detail_of(r), c.detail);
    } else {
      EXPECT_TRUE(json::parse(r.body).at("detail").is_array()) << r.body;
    }
  }
  EXPECT_EQ(app.stop(), 0);
  // Searched after the stop, so that lines written while shutting down count as well.
  EXPECT_EQ(app.out().find(NONCE), std::string::npos);
}

TEST(DeviceRoutesTest, WithoutNonceInTheEnvironmentEveryCallIsRefused) {
  AppProcess app("vokmar-packaged-consumer", {{"VOKMAR_KEY_NONCE", std::nullopt}});
  ASSERT_TRUE(app.wait_ready()) << app.out();
  for (const char* path : {"store", "restore", "wipe"}) {
    // One body serves the three paths because it holds both members. The token after "Bearer " is
    // empty on purpose: an empty token must not count as equal to a nonce that was never set.
    auto r = post(app, path, R"({"device_key": "x", "account_id": "acct1"})", std::string("Bearer "));
    EXPECT_EQ(r.status, 403u) << path;
    EXPECT_EQ(detail_of(r), "Handoff device key non disponibile");
  }
}

TEST(DeviceRoutesTest, StartUpKeyIsNotSealedOffline) {
  // With ENCRYPTION_KEY set the process has an active key from the start, but one that belongs to
  // no account. The store is therefore refused with 409 like a locked keystore, and the text alone
  // tells the two apart.
  AppProcess app("vokmar-packaged-consumer",
                 {{"VOKMAR_KEY_NONCE", NONCE}, {"ENCRYPTION_KEY", device_key_b64('e')}});
  ASSERT_TRUE(app.wait_ready()) << app.out();
  auto r = post(app, "store", R"({"device_key": ")" + device_key_b64('k') + R"("})");
  EXPECT_EQ(r.status, 409u);
  EXPECT_EQ(detail_of(r), "DEK attiva non per-account: cache offline non applicabile");
  EXPECT_EQ(app.out().find(device_key_b64('e')), std::string::npos);  // the key never reaches the log
}

// The steps build on each other: the restore unlocks the keystore, the store needs it unlocked,
// and the wipe must come last because it locks it again.
TEST(DeviceRoutesTest, RestoreStoreAndWipeRoundTrip) {
  AppProcess app("vokmar-packaged-consumer", {{"VOKMAR_KEY_NONCE", NONCE}});
  ASSERT_TRUE(app.wait_ready()) << app.out();
  const std::string dek(32, 'D'), device_key(32, 'k');
  // Sealed here in the test process, so the executable has to open a record it did not write
  // itself. Version 3 and the account id come back later as "dek-acct1-v3".
  auto record = security::seal_dek_offline(
      {.dek = dek, .device_key = device_key, .account_id = "acct1", .key_version = 3});
  fs::path cache = app.data_home() / "vokmar" / "accounts" / "acct1" / "offline_dek.json";
  fs::create_directories(cache.parent_path());
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the first request can read it.
  std::ofstream(cache) << security::serialize_offline_dek(record);

  // The key has the right form and length, so it passes the 400 checks and fails just when the
  // record is opened. The restore that follows succeeds, which shows that a failed attempt leaves
  // the cache usable.
  auto wrong =
      post(app, "restore", R"({"device_key": ")" + device_key_b64('x') + R"(", "account_id": "acct1"})");
  EXPECT_EQ(wrong.status, 422u);
  EXPECT_EQ(detail_of(wrong), "Cache offline non valida (manomessa?)");

  auto restored =
      post(app, "restore", R"({"device_key": ")" + device_key_b64('k') + R"(", "account_id": "acct1"})");
  ASSERT_EQ(restored.status, 200u) << restored.body;
  auto rv = json::parse(restored.body).as_object();
  EXPECT_EQ(rv.at("status"), "ok");
  EXPECT_EQ(rv.at("key_id"), "dek-acct1-v3");

  // The restored per-account key can now be sealed again under a new device key.
  auto stored = post(app, "store", R"({"device_key": ")" + device_key_b64('n') + R"("})");
  ASSERT_EQ(stored.status, 200u) << stored.body;
  auto sv = json::parse(stored.body).as_object();
  // The store request names no account. The id in the answer comes from the key that the restore
  // made active.
  EXPECT_EQ(sv.at("key_id"), "dek-acct1-v3");
  EXPECT_EQ(sv.at("account_id"), "acct1");
  // Points the path functions of the test process at the data directory of the executable. Without
  // it read_offline_dek would look elsewhere and miss the file just written.
  paths::override_data_root_for_testing(app.data_home() / "vokmar");
  auto written = security::read_offline_dek("acct1");
  ASSERT_TRUE(written);
  // The file was first sealed under 'k'. Opening it with 'n' and getting the same 32 bytes back
  // shows that the store replaced the record and kept the key inside it.
  EXPECT_EQ(security::unseal_dek_offline(*written, std::string(32, 'n')), dek);

  auto wiped = post(app, "wipe", R"({"account_id": "acct1"})");
  EXPECT_EQ(wiped.status, 200u);
  EXPECT_FALSE(fs::exists(cache));
  // The keystore is locked again: nothing left to seal.
  auto after = post(app, "store", R"({"device_key": ")" + device_key_b64('n') + R"("})");
  EXPECT_EQ(after.status, 409u);
  EXPECT_EQ(app.stop(), 0);
  for (const std::string& secret : {device_key_b64('k'), device_key_b64('n'), std::string(NONCE)})
    EXPECT_EQ(app.out().find(secret), std::string::npos);
}

// Careless input that once ended in a server error: each gets its refusal, and the account id
// never reaches the log unredacted.
TEST(DeviceRoutesTest, CarelessInputGetsItsRefusal) {
  AppProcess app("vokmar-packaged-consumer", {{"VOKMAR_KEY_NONCE", NONCE}});
  ASSERT_TRUE(app.wait_ready()) << app.out();
  // Longer than the 255 bytes common Linux file systems allow for one name, so the id has to be
  // refused before it becomes part of a path.
  const std::string long_id(300, 'L');
  // A cache whose nonce is empty: damaged, like one that does not open.
  auto record = security::seal_dek_offline(
      {.dek = std::string(32, 'D'), .device_key = std::string(32, 'k'), .account_id = "acct2", .key_version = 1});
  // Emptied after sealing, so the other fields still belong together. The case below sends the
  // right key 'k', which leaves the nonce as the one reason for the 422.
  record.nonce = "";
  fs::path cache = app.data_home() / "vokmar" / "accounts" / "acct2" / "offline_dek.json";
  fs::create_directories(cache.parent_path());
  std::ofstream(cache) << security::serialize_offline_dek(record);

  struct Case {
    const char* name;
    const char* path;
    std::string body;
    // A list of headers, not one optional text as in post(), because two cases send Authorization
    // twice.
    Headers auth;
    unsigned status;
    // Here nullptr means that the status alone is compared, unlike in ChecksRunInOrder, where it
    // stands for the validator's list.
    const char* detail;
  };
  const std::string bearer = std::string("Bearer ") + NONCE;
  const Case cases[] = {
      {"account id of 300 characters", "wipe", R"({"account_id": ")" + long_id + R"("})",
       {{"Authorization", bearer}}, 400, "account_id non valido"},
      {"restore of 300 characters", "restore",
       R"({"device_key": ")" + device_key_b64('k') + R"(", "account_id": ")" + long_id + R"("})",
       {{"Authorization", bearer}}, 400, "account_id non valido"},
      {"cache with an empty nonce", "restore",
       R"({"device_key": ")" + device_key_b64('k') + R"(", "account_id": "acct2"})", {{"Authorization", bearer}},
       422, "Cache offline non valida (manomessa?)"},
      {"scheme in lower case", "wipe", R"({"account_id": "acct3"})",
       {{"Authorization", std::string("bearer ") + NONCE}}, 200, nullptr},
      {"scheme in upper case", "wipe", R"({"account_id": "acct3"})",
       {{"Authorization", std::string("BEARER ") + NONCE}}, 200, nullptr},
      {"two Authorization headers", "wipe", R"({"account_id": "acct3"})",
       {{"Authorization", bearer}, {"Authorization", bearer}}, 403, "Nonce non valido"},
      {"a wrong one beside the right one", "wipe", R"({"account_id": "acct3"})",
       {{"Authorization", "Bearer nope"}, {"Authorization", bearer}}, 403, "Nonce non valido"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Headers headers{{"Content-Type", "application/json"}};
    headers.insert(headers.end(), c.auth.begin(), c.auth.end());
    // Calls http_request directly, since post() can add one Authorization header at most.
    auto r = http_request(app.port(), "POST", std::string("/api/device/") + c.path, headers, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.detail) {
      EXPECT_EQ(detail_of(r), c.detail);
    }
  }
  EXPECT_EQ(app.stop(), 0);
  const std::string out = app.out();
  // Looks for 20 letters instead of all 300, so an id cut short in the log is found too.
  EXPECT_EQ(out.find(long_id.substr(0, 20)), std::string::npos);
  EXPECT_EQ(out.find("acct2"), std::string::npos);
  EXPECT_EQ(out.find("Exception in the handler"), std::string::npos) << out;
}

}  // namespace
}  // namespace vokmar::testing

namespace vokmar::testing {
namespace {

// Runs the executable with arguments and standard input; returns the exit status and output.
std::pair<int, std::string> run_binary(const fs::path& xdg, const std::string& args,
                                       const std::string& stdin_text) {
  // The input and output files lie inside the data directory itself, which is created first
  // because the shell cannot redirect into a missing one.
  fs::path in = xdg / "stdin.txt", out = xdg / "stdout.txt";
  fs::create_directories(xdg);
  std::ofstream(in) << stdin_text;
  // The arguments are pasted in unquoted, so a caller can pass shell syntax such as $(printf ...).
  // Standard error is joined to standard output, and a message is found whichever stream it was
  // written to.
  std::string cmd = "cd '" + xdg.string() + "' && XDG_DATA_HOME='" + xdg.string() + "' '" + VOKMAR_BIN_DIR +
                    "/vokmar-packaged-consumer' " + args + " <'" + in.string() + "' >'" + out.string() +
                    "' 2>&1";
  int rc = std::system(cmd.c_str());
  // std::system returns a wait status, not the exit code: on Linux an exit with 2 arrives as 512
  // and WEXITSTATUS turns it back into 2. The result is -1 when the shell did not exit normally.
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_text(out)};
}

TEST(LegacyMigrationCommandTest, CountAndDryRunAsSubcommands) {
  fs::path dir = make_temp_dir("migration-cli");
  fs::path xdg = dir / "xdg";
  // The directory holds no database yet, and count reports that with status 1 instead of a total
  // of zero.
  auto [no_db, no_db_text] = run_binary(xdg, "migrate-legacy-secrets count", "");
  EXPECT_EQ(no_db, 1) << no_db_text;
  {
    // One start and stop of the application in the same data directory creates the database. The
    // block ends the process before the next command opens that directory.
    AppProcess app("vokmar-packaged-consumer", {{"XDG_DATA_HOME", xdg.string()}});
    ASSERT_TRUE(app.wait_ready());
    EXPECT_EQ(app.stop(), 0);
  }
  auto [rc, text] = run_binary(xdg, "migrate-legacy-secrets count", "");
  EXPECT_EQ(rc, 0) << text;
  EXPECT_NE(text.find("TOTAL=0"), std::string::npos) << text;
  // A key given as an argument is refused with the usage text and status 2; the dry run below
  // takes it from standard input.
  auto [usage, usage_text] = run_binary(xdg, "migrate-legacy-secrets dry-run --legacy-key secret", "");
  EXPECT_EQ(usage, 2);
  EXPECT_NE(usage_text.find("usage: vokmar.security.migration"), std::string::npos) << usage_text;
  const std::string key = core::crypto::base64::encode_urlsafe(std::string(32, 'L'));
  auto [dry, dry_text] = run_binary(xdg, "migrate-legacy-secrets dry-run --legacy-key-stdin", key + "\n");
  EXPECT_EQ(dry, 0) << dry_text;
  EXPECT_EQ(dry_text.find(key), std::string::npos);
  fs::remove_all(dir);
}

TEST(ConsoleOutputTest, BytesThatAreNoCharactersBecomeQuestionMarks) {
  TempDir dir("console");
  const fs::path xdg = dir.path() / "xdg";
  // An unknown command, asking for help included, names the commands there are.
  const std::string commands =
      "comandi:\n"
      "  serve: serve l'applicazione (come senza comando)\n"
      "  migrate-legacy-secrets: conta o prova la migrazione dei segreti legacy (count, dry-run)\n";
  // The shell's printf turns \377 into the single byte 0xFF, which never occurs in UTF-8. That
  // byte becomes one question mark and its neighbours stay, hence "x?y".
  auto [rc, text] = run_binary(xdg, "\"$(printf 'x\\377y')\"", "");
  EXPECT_EQ(rc, 2);
  EXPECT_EQ(text, "vokmar: comando sconosciuto: x?y\n" + commands);
  auto [help_rc, help_text] = run_binary(xdg, "--help", "");
  EXPECT_EQ(help_rc, 2);
  EXPECT_EQ(help_text, "vokmar: comando sconosciuto: --help\n" + commands);
  // The same byte in an argument of a known subcommand, whose own error message has to replace it
  // too. The wording around it is left open, so the checks look for "z?" and for the absence of
  // the raw byte.
  auto [cli_rc, cli_text] = run_binary(xdg, "migrate-legacy-secrets count \"$(printf 'z\\377')\"", "");
  EXPECT_EQ(cli_rc, 2) << cli_text;
  EXPECT_NE(cli_text.find("z?"), std::string::npos) << cli_text;
  EXPECT_EQ(cli_text.find('\xff'), std::string::npos);
}

}  // namespace
}  // namespace vokmar::testing
