/*
 * Runs the body parsers, the nonce, key and account checks and the three handlers in process,
 * against the shared key provider and a temporary data root. The fixture sets the nonce and
 * empties the provider before each test, so each one starts locked. Refusals go through answer_of,
 * which turns them into a status and a detail to compare. The storage tests follow one path:
 * activate an account's key, store it sealed under the device key, empty the provider or install
 * another key, then restore or wipe.
 */
#include "vokmar/security/device_routes.h"

#include <unistd.h>

#include <filesystem>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "tests/support/temp_data_root.h"

#include "vokmar/core/base64.h"
#include "vokmar/paths.h"
#include "vokmar/security/key_provider.h"
#include "vokmar/security/log_capture_for_tests.h"
#include "vokmar/security/offline.h"

namespace vokmar::security {
namespace {
namespace fs = std::filesystem;
namespace json = boost::json;

const std::string kNonce = "n0nce-per-launch";
// Built from kNonce, which must stay above it because objects in one source file are initialised
// in order of definition.
const std::optional<std::string> kAuth = "Bearer " + kNonce;
// Every byte is above 0x7F, so the key is plainly binary and not readable text.
const std::string kDeviceKey(32, '\xd7');
const std::string kDeviceKeyText = core::base64::encode_urlsafe(kDeviceKey);

// Status and detail of the refusal `fn` raises, or 200 when it answers.
std::pair<int, std::string> answer_of(const std::function<void()>& fn) {
  // Only DeviceRouteError is turned into a result. Any other exception passes through and fails
  // the test.
  try {
    fn();
  } catch (const DeviceRouteError& e) {
    return {e.status(), e.detail()};
  }
  return {200, ""};
}

class DeviceRoutes : public ::testing::Test {
 protected:
  // The environment and the key provider belong to the whole process, so both are reset before and
  // after each test to keep one test's key or nonce out of the next.
  void SetUp() override {
    ::setenv("VOKMAR_KEY_NONCE", kNonce.c_str(), 1);
    get_key_provider().clear();
  }
  void TearDown() override {
    ::unsetenv("VOKMAR_KEY_NONCE");
    get_key_provider().clear();
  }
  // Makes an account's key the active one. `fill` is repeated 32 times as the key bytes, so a test
  // can tell which key it got back.
  static void activate(const std::string& account, std::int64_t version, char fill = 'K') {
    get_key_provider().install(std::string(32, fill), make_key_id(account, version), version);
  }
  fs::path file_of(const std::string& account) { return root_ / "accounts" / account / "offline_dek.json"; }
  vokmar::testing::TempDataRoot data_root_{"device"};
  // Must stay below data_root_, because members are initialised in declaration order and this one
  // reads it.
  fs::path root_ = data_root_.path();
};

TEST_F(DeviceRoutes, BodyValidationNamesTheField) {
  EXPECT_EQ(parse_store_request(json::parse(R"({"device_key": "abc", "account_id": "ignored"})")).device_key, "abc");
  struct Case {
    const char* body;
    const char* field;
  };
  // A wrong type is reported like a missing member, under the member's name. When the body is not
  // an object there is no member to name, so the field is "body".
  const Case store_cases[] = {{"{}", "device_key"}, {R"({"device_key": 5})", "device_key"}, {"[]", "body"}, {"null", "body"}};
  for (const auto& c : store_cases) {
    SCOPED_TRACE(c.body);
    try {
      parse_store_request(json::parse(c.body));
      // ADD_FAILURE records the problem and lets the loop go on, while FAIL would leave the test
      // at the first bad case.
      ADD_FAILURE() << "accepted";
    } catch (const DeviceBodyError& e) {
      EXPECT_EQ(e.field(), c.field);
    }
  }
  EXPECT_THROW(parse_restore_request(json::parse(R"({"device_key": "a"})")), DeviceBodyError);
  EXPECT_THROW(parse_wipe_request(json::parse(R"({"account_id": null})")), DeviceBodyError);
  RestoreRequest r = parse_restore_request(json::parse(R"({"device_key": "a", "account_id": "b"})"));
  EXPECT_EQ(r.account_id, "b");
}

TEST_F(DeviceRoutes, NonceChecks) {
  struct Case {
    const char* name;
    std::optional<std::string> env;  // nullopt: unset
    std::optional<std::string> header;
    int status;
    const char* detail;
  };
  // The environment is checked before the header, as the third row shows. "Nonce mancante" covers
  // a header without the exact, case-sensitive prefix "Bearer ". Once the prefix matches, whatever
  // follows is compared whole: an empty token, a second space or a mere prefix of the nonce gives
  // "Nonce non valido".
  const Case cases[] = {
      {"env unset", std::nullopt, kAuth, 403, "Handoff device key non disponibile"},
      {"env empty", std::string(), kAuth, 403, "Handoff device key non disponibile"},
      {"env unset, no header", std::nullopt, std::nullopt, 403, "Handoff device key non disponibile"},
      {"no header", kNonce, std::nullopt, 403, "Nonce mancante"},
      {"empty header", kNonce, std::string(), 403, "Nonce mancante"},
      {"lower-case scheme", kNonce, "bearer " + kNonce, 403, "Nonce mancante"},
      {"no space", kNonce, "Bearer" + kNonce, 403, "Nonce mancante"},
      {"scheme only", kNonce, std::string("Bearer "), 403, "Nonce non valido"},
      {"two spaces", kNonce, "Bearer  " + kNonce, 403, "Nonce non valido"},
      {"wrong nonce", kNonce, std::string("Bearer n0nce-per-launcH"), 403, "Nonce non valido"},
      {"prefix of nonce", kNonce, std::string("Bearer n0nce"), 403, "Nonce non valido"},
      {"non-ASCII token", kNonce, std::string("Bearer n\xc3\xb8nce"), 403, "Nonce non valido"},
      {"right nonce", kNonce, kAuth, 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.env) ::setenv("VOKMAR_KEY_NONCE", c.env->c_str(), 1);
    else ::unsetenv("VOKMAR_KEY_NONCE");
    auto [status, detail] = answer_of([&] { require_key_nonce(c.header); });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(detail, c.detail);
    // Every route applies it first.
    if (c.status == 403) {
      // The keys and account ids passed here are bad as well, so getting the nonce's detail back
      // proves that nothing else was checked before it.
      EXPECT_EQ(answer_of([&] { device_store({"bad"}, c.header); }).second, c.detail);
      EXPECT_EQ(answer_of([&] { device_restore({"bad", "../x"}, c.header); }).second, c.detail);
      EXPECT_EQ(answer_of([&] { device_wipe({"../x"}, c.header); }).second, c.detail);
    }
  }
}

TEST_F(DeviceRoutes, DeviceKeyDecoding) {
  // 32 bytes encode to 44 characters, the last being one '=' of padding, so the first 43 are the
  // unpadded form.
  std::string unpadded = kDeviceKeyText.substr(0, 43);
  ASSERT_EQ(kDeviceKeyText.back(), '=');
  EXPECT_EQ(decode_device_key(kDeviceKeyText), kDeviceKey);
  EXPECT_EQ(decode_device_key(unpadded), kDeviceKey);
  struct Case {
    std::string text;
    const char* detail;
  };
  // Text that decodes to the wrong size is a length error, and that includes the empty text, which
  // decodes to 0 bytes. The last two rows are not base64 at all: one contains a non-ASCII
  // character, and a single "A" carries 6 bits, too few for a byte.
  const Case cases[] = {
      {core::base64::encode_urlsafe(std::string(31, 'k')), "device_key di lunghezza errata"},
      {core::base64::encode_urlsafe(std::string(33, 'k')), "device_key di lunghezza errata"},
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
  // A dot is refused anywhere, even inside "a.b", so no id can form a ".." path step.
  for (std::string bad : {"", "a.b", "a/b", "a b", "..", "../etc"})
    EXPECT_EQ(answer_of([&] { require_valid_account_id(bad); }), std::make_pair(400, std::string("account_id non valido")))
        << bad;
  EXPECT_EQ(require_valid_account_id("Team_1-x"), "Team_1-x");
}

TEST_F(DeviceRoutes, StoreRefusalsInOrder) {
  // A bad device key wins over a locked keystore.
  EXPECT_EQ(answer_of([&] { device_store({"A"}, kAuth); }).first, 400);
  // The device key is valid now, so the empty provider is what stops the request.
  EXPECT_EQ(answer_of([&] { device_store({kDeviceKeyText}, kAuth); }),
            std::make_pair(409, std::string("Keystore bloccato: nessuna DEK da sigillare")));
  // This key id names no account, so there is no account directory to store it under.
  get_key_provider().install(std::string(32, 'L'), "legacy-bundled", 0);
  EXPECT_EQ(answer_of([&] { device_store({kDeviceKeyText}, kAuth); }),
            std::make_pair(409, std::string("DEK attiva non per-account: cache offline non applicabile")));
  // No refusal above may leave even an empty directory behind.
  EXPECT_FALSE(fs::exists(root_ / "accounts"));
}

TEST_F(DeviceRoutes, StoreThenRestoreUnlocksWithTheSameKey) {
  activate("team1", 2);
  json::object stored = device_store({kDeviceKeyText}, kAuth);
  // Key id and account come from the active key, since the request carries only the device key.
  EXPECT_EQ(json::serialize(stored), R"({"status":"ok","key_id":"dek-team1-v2","account_id":"team1"})");
  auto rec = read_offline_dek("team1");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->key_version, 2);

  // Stands in for an application restart: the key is gone from memory and only the stored file can
  // bring it back.
  get_key_provider().clear();
  // The key was stored with padding and is restored without it, and both forms must open the same
  // file.
  json::object restored = device_restore({kDeviceKeyText.substr(0, 43), "team1"}, kAuth);
  EXPECT_EQ(json::serialize(restored), R"({"status":"ok","key_id":"dek-team1-v2"})");
  EXPECT_EQ(get_key_provider().active()->dek(), std::string(32, 'K'));
  EXPECT_EQ(get_key_provider().active_key_id(), "dek-team1-v2");
  EXPECT_EQ(get_key_provider().active_key_version(), 2);
}

TEST_F(DeviceRoutes, RestoreRefusals) {
  activate("accountA", 1);
  device_store({kDeviceKeyText}, kAuth);
  // A bad account id wins over a bad device key.
  EXPECT_EQ(answer_of([&] { device_restore({"A", "a/b"}, kAuth); }).second, "account_id non valido");
  EXPECT_EQ(answer_of([&] { device_restore({"A", "accountA"}, kAuth); }).second, "device_key non valida (base64)");
  EXPECT_EQ(answer_of([&] { device_restore({kDeviceKeyText, "nobody"}, kAuth); }),
            std::make_pair(404, std::string("Nessuna cache offline per questo account")));
  fs::create_directories(file_of("accountB").parent_path());
  // A copy of accountA's file placed under accountB must count as no cache at all, not as a key
  // for accountB.
  fs::copy_file(file_of("accountA"), file_of("accountB"));
  EXPECT_EQ(answer_of([&] { device_restore({kDeviceKeyText, "accountB"}, kAuth); }).first, 404);

  // Gives the provider a different active key, so the last check can show that a failed restore
  // leaves it untouched.
  activate("other-account", 5, 'O');
  // Created only now, so the refusals above cannot add to the single event expected below.
  testing::ScopedLogCapture logs;
  // Well formed and 32 bytes long, so it passes decoding and fails only when the stored key is
  // opened.
  std::string wrong = core::base64::encode_urlsafe(std::string(32, 'w'));
  EXPECT_EQ(answer_of([&] { device_restore({wrong, "accountA"}, kAuth); }),
            std::make_pair(422, std::string("Cache offline non valida (manomessa?)")));
  auto events = logs.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name(), "device.restore.tampered");
  EXPECT_EQ(events[0].level, "warning");
  EXPECT_EQ(events[0].field("key_id"), "dek-***-v1");  // "accountA" has 8 characters
  EXPECT_EQ(get_key_provider().active_key_id(), "dek-other-account-v5");
}

TEST_F(DeviceRoutes, WipeClearsOnlyTheAccountsOwnKey) {
  // Wiping succeeds with nothing to wipe, and the repeated call shows it can be retried.
  EXPECT_EQ(json::serialize(device_wipe({"acctA"}, kAuth)), R"({"status":"ok"})");  // locked, no file
  EXPECT_EQ(json::serialize(device_wipe({"acctA"}, kAuth)), R"({"status":"ok"})");

  activate("acctB", 1);
  device_store({kDeviceKeyText}, kAuth);
  // Replaces acctB's key in memory while acctB's file stays on disk, so the wipe has a file to
  // delete but no active key of its own to clear.
  activate("acctA", 3);
  device_wipe({"acctB"}, kAuth);
  EXPECT_FALSE(fs::exists(file_of("acctB")));
  EXPECT_EQ(get_key_provider().active_key_id(), "dek-acctA-v3");

  // A key without an account must survive any account's wipe.
  get_key_provider().install(std::string(32, 'L'), "legacy-bundled", 0);
  device_wipe({"acctA"}, kAuth);
  EXPECT_EQ(get_key_provider().active_key_id(), "legacy-bundled");

  activate("acctA", 3);
  device_wipe({"acctA"}, kAuth);  // no file, still locks
  EXPECT_FALSE(get_key_provider().is_unlocked());
}

}  // namespace
}  // namespace vokmar::security
