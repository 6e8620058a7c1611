/*
 * Exercises nonce checks, input decoding, store, restore and wipe by calling the handler functions
 * directly, without a server. A refusal is passed through http_error_of, so the tests compare the
 * status and Italian detail a client would get. The fixture supplies the launch nonce, a locked
 * key provider and a temporary data root; tests then activate a key, call a handler, and look at
 * the provider and at the account's offline_dek.json. Environment and provider are shared by the
 * whole process, so they are reset around a test.
 */
#include "vokmar/device/handlers.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "tests/support/temp_data_root.h"

#include "tests/support/log_capture.h"
#include "vokmar/config/paths.h"
#include "vokmar/core/crypto/base64.h"
#include "vokmar/device/routes.h"
#include "vokmar/security/key_provider.h"
#include "vokmar/security/offline.h"

namespace vokmar::device {
namespace {
namespace fs = std::filesystem;
namespace json = boost::json;
using security::get_key_provider;
using security::make_key_id;
using security::read_offline_dek;

// These constants are built from one another and initialized from top to bottom, so NONCE must
// stay above AUTH and DEVICE_KEY above DEVICE_KEY_TEXT.
const std::string NONCE = "n0nce-per-launch";
const std::optional<std::string> AUTH = "Bearer " + NONCE;
const std::string DEVICE_KEY(32, '\xd7');
// 32 bytes encode to 44 characters, the last of them one '=' of padding; tests that cut the text
// at 43 drop just that.
const std::string DEVICE_KEY_TEXT = core::crypto::base64::encode_urlsafe(DEVICE_KEY);

// Status and detail of the refusal `fn` raises, or 200 when it answers.
std::pair<int, std::string> answer_of(const std::function<void()>& fn) {
  try {
    // The handler's return value is dropped: 200 here means only that nothing was thrown.
    fn();
  } catch (const DeviceError& e) {
    // The same mapping the routes use. An exception that is not a DeviceError is not caught, so it
    // fails the test instead of passing for a refusal.
    http::HttpError answer = http_error_of(e);
    return {answer.status(), std::string(answer.detail().as_string())};
  }
  return {200, ""};
}

class DeviceRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VOKMAR_KEY_NONCE", NONCE.c_str(), 1);
    // Starts locked, so a test that needs a key must call activate() or install() itself.
    get_key_provider().clear();
  }
  void TearDown() override {
    ::unsetenv("VOKMAR_KEY_NONCE");
    get_key_provider().clear();
  }
  // Makes a per-account key the active one: ("team1", 2) gives the id dek-team1-v2. A different
  // `fill` gives different key bytes, so two keys can be told apart.
  static void activate(const std::string& account, std::int64_t version, char fill = 'K') {
    get_key_provider().install(std::string(32, fill), make_key_id(account, version), version);
  }
  // Where a stored cache is expected; the account id is used as a directory name, which is why its
  // characters are restricted.
  fs::path file_of(const std::string& account) { return root_ / "accounts" / account / "offline_dek.json"; }
  vokmar::testing::TempDataRoot data_root_{"device"};
  // Initialized from data_root_, so it must stay declared after it.
  fs::path root_ = data_root_.path();
};

TEST_F(DeviceRoutes, NonceChecks) {
  struct Case {
    const char* name;
    std::optional<std::string> env;  // nullopt: unset
    // nullopt is a missing header, which is not the same input as an empty one.
    std::optional<std::string> header;
    int status;
    const char* detail;
  };
  // Without a configured nonce the header makes no difference, even a right one. The scheme
  // matches in any case, the nonce only exactly. "Bearer " counts as a token that is empty, hence
  // "non valido" and not "mancante"; with two spaces the second belongs to the token, so "
  // n0nce-per-launch" does not match.
  const Case cases[] = {
      {"env unset", std::nullopt, AUTH, 403, "Handoff device key non disponibile"},
      {"env empty", std::string(), AUTH, 403, "Handoff device key non disponibile"},
      {"env unset, no header", std::nullopt, std::nullopt, 403, "Handoff device key non disponibile"},
      {"no header", NONCE, std::nullopt, 403, "Nonce mancante"},
      {"empty header", NONCE, std::string(), 403, "Nonce mancante"},
      {"lower-case scheme", NONCE, "bearer " + NONCE, 200, ""},
      {"upper-case scheme", NONCE, "BEARER " + NONCE, 200, ""},
      {"other scheme", NONCE, "Basic " + NONCE, 403, "Nonce mancante"},
      {"no space", NONCE, "Bearer" + NONCE, 403, "Nonce mancante"},
      {"scheme only", NONCE, std::string("Bearer "), 403, "Nonce non valido"},
      {"two spaces", NONCE, "Bearer  " + NONCE, 403, "Nonce non valido"},
      {"wrong nonce", NONCE, std::string("Bearer n0nce-per-launcH"), 403, "Nonce non valido"},
      {"prefix of nonce", NONCE, std::string("Bearer n0nce"), 403, "Nonce non valido"},
      {"non-ASCII token", NONCE, std::string("Bearer n\xc3\xb8nce"), 403, "Nonce non valido"},
      {"right nonce", NONCE, AUTH, 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the value from SetUp; an unset variable and an empty one are separate cases.
    if (c.env)
      ::setenv("VOKMAR_KEY_NONCE", c.env->c_str(), 1);
    else
      ::unsetenv("VOKMAR_KEY_NONCE");
    auto [status, detail] = answer_of([&] { require_key_nonce(c.header); });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(detail, c.detail);
    // Every route applies it first.
    if (c.status == 403) {
      // These bodies are bad as well, so getting the nonce's detail back shows that it is checked
      // before the device key and the account id.
      EXPECT_EQ(answer_of([&] { device_store({"bad"}, c.header); }).second, c.detail);
      EXPECT_EQ(answer_of([&] { device_restore({"bad", "../x"}, c.header); }).second, c.detail);
      EXPECT_EQ(answer_of([&] { device_wipe({"../x"}, c.header); }).second, c.detail);
    }
  }
}

TEST_F(DeviceRoutes, DeviceKeyDecoding) {
  // Keeps 43 of the 44 characters; the assertion below makes sure that the one cut off is padding
  // and not key data.
  std::string unpadded = DEVICE_KEY_TEXT.substr(0, 43);
  ASSERT_EQ(DEVICE_KEY_TEXT.back(), '=');
  EXPECT_EQ(decode_device_key(DEVICE_KEY_TEXT), DEVICE_KEY);
  EXPECT_EQ(decode_device_key(unpadded), DEVICE_KEY);
  struct Case {
    std::string text;
    const char* detail;
  };
  // The texts for 31 and 33 bytes are valid base64 of the wrong size, and the empty text decodes
  // to zero bytes, so these are length errors. The accented character lies outside the alphabet,
  // and a lone "A" carries 6 bits, too few for one byte.
  const Case cases[] = {
      {core::crypto::base64::encode_urlsafe(std::string(31, 'k')), "device_key di lunghezza errata"},
      {core::crypto::base64::encode_urlsafe(std::string(33, 'k')), "device_key di lunghezza errata"},
      {"", "device_key di lunghezza errata"},
      {unpadded.substr(0, 42) + "\xc3\xa9", "device_key non valida (base64)"},
      {"A", "device_key non valida (base64)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto [status, detail] = answer_of([&] { decode_device_key(c.text); });
    EXPECT_EQ(status, 400);
    EXPECT_EQ(detail, c.detail);
  }
}

TEST_F(DeviceRoutes, AccountIdCheck) {
  // A dot, a slash or a space is refused wherever it stands, so an id cannot climb out of the
  // accounts directory.
  for (std::string bad : {std::string(), std::string("a.b"), std::string("a/b"), std::string("a b"),
                          std::string(".."), std::string("../etc"), std::string(256, 'a')})
    EXPECT_EQ(answer_of([&] { require_valid_account_id(bad); }),
              std::make_pair(400, std::string("account_id non valido")))
        << bad;
  EXPECT_EQ(require_valid_account_id("Team_1-x"), "Team_1-x");
  // The longest id accepted; the 256 characters in the list above are one too many.
  EXPECT_EQ(require_valid_account_id(std::string(255, 'a')), std::string(255, 'a'));
}

TEST_F(DeviceRoutes, StoreRefusalsInOrder) {
  // A bad device key wins over a locked keystore.
  EXPECT_EQ(answer_of([&] { device_store({"A"}, AUTH); }).first, 400);
  // The key text is good this time, so the refusal comes from the provider, which SetUp left
  // without a key.
  EXPECT_EQ(answer_of([&] { device_store({DEVICE_KEY_TEXT}, AUTH); }),
            std::make_pair(409, std::string("Keystore bloccato: nessuna DEK da sigillare")));
  // Unlocked, but under an id that belongs to no account, so there is no account to store the
  // cache for.
  get_key_provider().install(std::string(32, 'L'), "legacy-bundled", 0);
  EXPECT_EQ(answer_of([&] { device_store({DEVICE_KEY_TEXT}, AUTH); }),
            std::make_pair(409, std::string("DEK attiva non per-account: cache offline non applicabile")));
  // A refused store must leave nothing on disk, not even the parent directory.
  EXPECT_FALSE(fs::exists(root_ / "accounts"));
}

TEST_F(DeviceRoutes, StoreThenRestoreUnlocksWithTheSameKey) {
  activate("team1", 2);
  json::object stored = device_store({DEVICE_KEY_TEXT}, AUTH);
  // Compares the serialized text, so the order of the members counts too.
  EXPECT_EQ(json::serialize(stored), R"({"status":"ok","key_id":"dek-team1-v2","account_id":"team1"})");
  auto rec = read_offline_dek("team1");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->key_version, 2);

  // Locks again, so the key found below can only have come from the file.
  get_key_provider().clear();
  // The unpadded text opens what the padded one sealed: both decode to the same 32 bytes.
  json::object restored = device_restore({DEVICE_KEY_TEXT.substr(0, 43), "team1"}, AUTH);
  EXPECT_EQ(json::serialize(restored), R"({"status":"ok","key_id":"dek-team1-v2"})");
  EXPECT_EQ(get_key_provider().active()->dek(), std::string(32, 'K'));
  EXPECT_EQ(get_key_provider().active_key_id(), "dek-team1-v2");
  EXPECT_EQ(get_key_provider().active_key_version(), 2);
}

TEST_F(DeviceRoutes, RestoreRefusals) {
  activate("accountA", 1);
  device_store({DEVICE_KEY_TEXT}, AUTH);
  // A bad account id wins over a bad device key.
  EXPECT_EQ(answer_of([&] { device_restore({"A", "a/b"}, AUTH); }).second, "account_id non valido");
  // accountA does have a cache, so only the malformed key can cause this refusal.
  EXPECT_EQ(answer_of([&] {
              device_restore({"A", "accountA"}, AUTH);
            }).second,
            "device_key non valida (base64)");
  EXPECT_EQ(answer_of([&] {
              device_restore({DEVICE_KEY_TEXT, "nobody"}, AUTH);
            }),
            std::make_pair(404, std::string("Nessuna cache offline per questo account")));
  // A cache stored for accountA and copied into accountB's directory counts as no cache for
  // accountB: 404, not the 422 of a tampered one.
  fs::create_directories(file_of("accountB").parent_path());
  fs::copy_file(file_of("accountA"), file_of("accountB"));
  EXPECT_EQ(answer_of([&] { device_restore({DEVICE_KEY_TEXT, "accountB"}, AUTH); }).first, 404);

  // Another account's key is active during the failed restore; the last check shows that it was
  // not replaced or cleared.
  activate("other-account", 5, 'O');
  // Capture starts here, so the refusals above do not add to the single event expected.
  testing::LogCapture logs;
  // Well-formed and 32 bytes long, so it passes decoding and fails only when the cache is opened.
  std::string wrong = core::crypto::base64::encode_urlsafe(std::string(32, 'w'));
  EXPECT_EQ(answer_of([&] {
              device_restore({wrong, "accountA"}, AUTH);
            }),
            std::make_pair(422, std::string("Cache offline non valida (manomessa?)")));
  auto events = logs.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name(), "device.restore.tampered");
  EXPECT_EQ(events[0].level, "warning");
  EXPECT_EQ(events[0].text("key_id"), "dek-***-v1");  // "accountA" has 8 characters
  EXPECT_EQ(get_key_provider().active_key_id(), "dek-other-account-v5");
}

TEST_F(DeviceRoutes, WipeClearsOnlyTheAccountsOwnKey) {
  // Wiping is repeatable: with nothing to remove it still answers ok.
  EXPECT_EQ(json::serialize(device_wipe({"acctA"}, AUTH)), R"({"status":"ok"})");  // locked, no file
  EXPECT_EQ(json::serialize(device_wipe({"acctA"}, AUTH)), R"({"status":"ok"})");

  // acctB gets a file, then acctA becomes active, so the wipe of acctB must remove the file and
  // leave the active key alone.
  activate("acctB", 1);
  device_store({DEVICE_KEY_TEXT}, AUTH);
  activate("acctA", 3);
  device_wipe({"acctB"}, AUTH);
  EXPECT_FALSE(fs::exists(file_of("acctB")));
  EXPECT_EQ(get_key_provider().active_key_id(), "dek-acctA-v3");

  // A key that is not per-account survives the wipe of any account id, here acctA.
  get_key_provider().install(std::string(32, 'L'), "legacy-bundled", 0);
  device_wipe({"acctA"}, AUTH);
  EXPECT_EQ(get_key_provider().active_key_id(), "legacy-bundled");

  activate("acctA", 3);
  device_wipe({"acctA"}, AUTH);  // no file, still locks
  EXPECT_FALSE(get_key_provider().is_unlocked());
}

TEST_F(DeviceRoutes, WipeOfADirectoryIsAServerErrorAndKeepsTheKey) {
  activate("acctA", 3);
  // Puts a directory where the file belongs, so that the removal fails.
  fs::create_directories(file_of("acctA"));
  // Checked with EXPECT_THROW because answer_of lets this type through; in the routes, answer()
  // turns it into an OSError without the path.
  EXPECT_THROW(device_wipe({"acctA"}, AUTH), fs::filesystem_error);  // not a refusal: answered 500
  // A plain fs::remove would delete an empty directory without an error, so this also pins down
  // how the file is removed.
  EXPECT_TRUE(fs::is_directory(file_of("acctA")));
  // The key is dropped only once the file is gone; a failed wipe must not look half done.
  EXPECT_EQ(get_key_provider().active_key_id(), "dek-acctA-v3");
}

}  // namespace
}  // namespace vokmar::device
