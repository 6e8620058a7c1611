/*
 * Checks the offline DEK record from sealing to file storage to the redaction of ids for logs. The
 * sealing tests work in memory, while the OfflineFiles fixture gives each test its own data root
 * and compares what the read, write and wipe functions do with the raw bytes on disk. Most tests
 * start from sealed(), which wraps one fixed DEK under one fixed device key, then edit the record
 * or its JSON text to see which changes are tolerated. Two tests go further: one forks a child
 * that dies in the middle of a write, the other runs several writers against a reader.
 */
#include "vokmar/security/offline.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/error_text.h"

#include "tests/support/temp_data_root.h"

#include "tests/support/log_capture.h"
#include "vokmar/config/paths.h"
#include "vokmar/security/errors.h"
#include "vokmar/security/private_file.h"

namespace vokmar::security {
namespace {
namespace fs = std::filesystem;

// The two keys have the same valid length but different fill bytes, so code that swapped them
// would still pass the length checks and fail on content.
const std::string DEK(32, 'D');
const std::string DEVICE(32, 'V');

// Each call draws a new nonce, so two records with equal arguments differ. A test that compares a
// record with what it reads back must keep the one it wrote.
OfflineDekRecord sealed(const std::string& account = "team1", std::int64_t version = 2) {
  return seal_dek_offline({.dek = DEK, .device_key = DEVICE, .account_id = account, .key_version = version});
}

using vokmar::testing::error_of;

TEST(OfflineSeal, LengthChecksDekFirst) {
  EXPECT_EQ(error_of([] {
              seal_dek_offline({.dek = std::string(31, 'D'), .device_key = DEVICE, .account_id = "a"});
            }),
            "DEK deve essere 32 byte");
  EXPECT_EQ(
      error_of([] { seal_dek_offline({.dek = DEK, .device_key = std::string(16, 'V'), .account_id = "a"}); }),
      "device_key deve essere 32 byte");
  // With both lengths wrong the DEK message has to win, which pins the order of the two checks.
  EXPECT_EQ(error_of([] {
              seal_dek_offline(
                  {.dek = std::string(31, 'D'), .device_key = std::string(16, 'V'), .account_id = "a"});
            }),
            "DEK deve essere 32 byte");
  EXPECT_THROW(unseal_dek_offline(sealed(), std::string(31, 'V')), core::ValueError);
}

TEST(OfflineSeal, RecordShape) {
  OfflineDekRecord r = sealed();
  EXPECT_EQ(r.wrap_slot, "dev");
  EXPECT_EQ(r.key_id, "dek-team1-v2");
  EXPECT_EQ(r.key_version, 2);
  EXPECT_EQ(r.kdf_version, 1);
  EXPECT_EQ(r.account_id, "team1");
  // 64 base64 characters carry 48 bytes: the 32 of the DEK and 16 added by the wrapping. The
  // nonce's 16 characters carry 12 bytes. Both byte counts divide by three, so no "=" padding
  // arises.
  EXPECT_EQ(r.wrapped_dek.size(), 64u);
  EXPECT_EQ(r.nonce.size(), 16u);
  EXPECT_EQ(r.wrapped_dek.find('='), std::string::npos);
  EXPECT_EQ(r.nonce.find('='), std::string::npos);
  // "YYYY-MM-DDTHH:MM:SS" takes 19 characters and "+00:00" another 6, hence at least 25;
  // fractional seconds make the text longer.
  ASSERT_GE(r.created_at.size(), 25u);
  EXPECT_EQ(r.created_at.substr(r.created_at.size() - 6), "+00:00");
  EXPECT_EQ(r.created_at[10], 'T');
  OfflineDekRecord again = sealed();
  EXPECT_NE(again.nonce, r.nonce);
  EXPECT_NE(again.wrapped_dek, r.wrapped_dek);

  auto given = seal_dek_offline({.dek = DEK,
                                 .device_key = DEVICE,
                                 .account_id = "a",
                                 .key_version = 1,
                                 .kdf_version = 7,
                                 .created_at = "ieri"});
  // A given created_at is kept word for word and never parsed as a date.
  EXPECT_EQ(given.created_at, "ieri");
  EXPECT_EQ(given.kdf_version, 7);
  // An empty text counts as no value, so the current instant is filled in.
  auto empty = seal_dek_offline({.dek = DEK, .device_key = DEVICE, .account_id = "a", .created_at = ""});
  EXPECT_EQ(empty.created_at.substr(empty.created_at.size() - 6), "+00:00");
}

TEST(OfflineSeal, UnsealOpensOnlyWithTheRightKeyAndAccount) {
  OfflineDekRecord r = sealed();
  EXPECT_EQ(unseal_dek_offline(r, DEVICE), DEK);
  EXPECT_THROW(unseal_dek_offline(r, std::string(32, 'W')), DecryptionError);
  // Only the account id changes here, so the failure shows that it takes part in opening the
  // wrapping.
  OfflineDekRecord other = r;
  other.account_id = "team2";
  EXPECT_THROW(unseal_dek_offline(other, DEVICE), DecryptionError);

  // Fields that play no part in opening.
  OfflineDekRecord edited = r;
  edited.key_id = "dek-zz-v9";
  edited.key_version = 9;
  edited.kdf_version = 5;
  edited.created_at = "x";
  edited.wrap_slot = "pw";
  EXPECT_EQ(unseal_dek_offline(edited, DEVICE), DEK);

  // The first literal is split because "A" is a hex digit and would otherwise be read as part of
  // the \xa9 escape. The second nonce, a lone "A", carries 6 bits, too few for one byte.
  for (std::string bad_nonce : {std::string("AAAA\xc3\xa9"
                                            "AAAAAAAAAAA"),
                                std::string("A")}) {
    OfflineDekRecord damaged = r;
    damaged.nonce = bad_nonce;
    EXPECT_EQ(error_of([&] { unseal_dek_offline(damaged, DEVICE); }), "offline_dek.json: base64 malformato");
    EXPECT_THROW(unseal_dek_offline(damaged, DEVICE), DecryptionError);
  }
}

// Members are initialised in declaration order, and root_ takes its value from data_root_, so
// data_root_ has to stay declared first.
class OfflineFiles : public ::testing::Test {
 protected:
  void SetUp() override {}
  // Spells the path out instead of asking the paths module, so a change of the on-disk layout
  // makes these tests fail.
  fs::path file_of(const std::string& account) { return root_ / "accounts" / account / "offline_dek.json"; }
  // Plants raw bytes without going through write_offline_dek, which allows content the writer
  // would not produce. The temporary stream closes at the end of its statement, so the bytes are
  // in the file on return.
  void put(const std::string& account, const std::string& content) {
    fs::create_directories(file_of(account).parent_path());
    std::ofstream(file_of(account), std::ios::binary) << content;
  }
  // A file that cannot be opened gives an empty string, not an error.
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  vokmar::testing::TempDataRoot data_root_{"offline"};
  fs::path root_ = data_root_.path();
};

TEST_F(OfflineFiles, WriteCreatesTheDirectoryAndTheExactOneLineFile) {
  OfflineDekRecord r = sealed();
  r.created_at = "2026-01-02T03:04:05.000006+00:00";
  r.account_id = "team1";
  testing::LogCapture logs;
  write_offline_dek(r);
  // Member order, the space after each colon and comma, and the lack of a final newline are all
  // part of the expected text. Only the two random fields are taken from the record.
  std::string expected =
      "{\"wrap_slot\": \"dev\", \"wrapped_dek\": \"" + r.wrapped_dek + "\", \"nonce\": \"" + r.nonce +
      "\", \"key_id\": \"dek-team1-v2\", \"key_version\": 2, \"kdf_version\": 1, \"account_id\": "
      "\"team1\", \"created_at\": \"2026-01-02T03:04:05.000006+00:00\"}";
  EXPECT_EQ(slurp(file_of("team1")), expected);
  struct stat st {};
  ASSERT_EQ(::stat(file_of("team1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto events = logs.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name(), "offline.dek.written");
  // "team1" has 5 characters, within the limit of 8, so nothing of it may appear in the log.
  EXPECT_EQ(events[0].text("account_id"), "***");
  EXPECT_EQ(events[0].text("key_id"), "dek-***-v2");
  EXPECT_EQ(events[0].all_text().find(r.wrapped_dek), std::string::npos);

  EXPECT_EQ(read_offline_dek("team1"), r);
  OfflineDekRecord next = sealed("team1", 3);
  write_offline_dek(next);
  EXPECT_EQ(read_offline_dek("team1"), next);
  // Nothing but the file is left in the directory.
  int entries = 0;
  // A temporary file left by either of the two writes would raise the count above one.
  for ([[maybe_unused]] auto& e : fs::directory_iterator(file_of("team1").parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
}

// The two UTF-8 bytes of the accented letter stay unescaped, while the quotes and the newline are
// escaped. The file therefore remains a single line even when a member contains a line break.
TEST_F(OfflineFiles, NonAsciiTextIsWrittenAsItselfAndReadBack) {
  OfflineDekRecord r = sealed("acct_7");
  r.created_at = "ora \xc3\xa8 \"adesso\"\n";
  write_offline_dek(r);
  std::string text = slurp(file_of("acct_7"));
  EXPECT_NE(text.find("ora \xc3\xa8 \\\"adesso\\\"\\n"), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(read_offline_dek("acct_7"), r);
}

// Sealing accepts "a/b"; the refusal comes from the file functions. It must precede the creation
// of directories, so not even "accounts" may exist afterwards.
TEST_F(OfflineFiles, UnsafeAccountIdsAreRefusedBeforeAnythingIsCreated) {
  OfflineDekRecord r = sealed("a/b");
  EXPECT_THROW(write_offline_dek(r), core::ValueError);
  EXPECT_FALSE(fs::exists(root_ / "accounts"));
  EXPECT_THROW(read_offline_dek("../x"), core::ValueError);
  EXPECT_THROW(wipe_offline_dek(""), core::ValueError);
}

TEST_F(OfflineFiles, DamagedFilesReadAsNoRecord) {
  OfflineDekRecord good = sealed("acct");
  std::string good_text = serialize_offline_dek(good);
  // Cuts one member together with the comma before it, so it cannot remove the first member.
  // Searching from pos + 3 skips the member's own opening quote and finds the next member; for the
  // last one the cut stops before the closing brace.
  auto without = [&](const std::string& key) {
    std::string t = good_text;
    auto pos = t.find(", \"" + key + "\"");
    auto end = t.find(", \"", pos + 3);
    if (end == std::string::npos) end = t.size() - 1;
    return t.erase(pos, end - pos);
  };
  // 16 is the length of the replaced text, "key_version": 2 with its quotes, and relies on the
  // default version of sealed().
  auto with_version = [&](const std::string& v) {
    std::string t = good_text;
    auto pos = t.find("\"key_version\": 2");
    return t.replace(pos, 16, "\"key_version\": " + v);
  };
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file at all
  };
  const Case cases[] = {
      {"no file", std::nullopt},
      {"empty", ""},
      {"blank", "  \n\t \n"},
      {"null", "null"},
      {"array", "[]"},
      {"empty object", "{}"},
      {"not json", "{wrap_slot: dev"},
      {"cut short", good_text.substr(0, good_text.size() / 2)},
      {"byte-order mark", "\xef\xbb\xbf" + good_text},
      {"not utf-8", "\xff" + good_text},
      {"no nonce", without("nonce")},
      {"key_version abc", with_version("\"abc\"")},
      {"key_version null", with_version("null")},
      {"key_version array", with_version("[2]")},
      {"key_version huge", with_version("123456789012345678901234567890")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's file; otherwise "no file" could read an older one.
    fs::remove_all(root_ / "accounts");
    if (c.content) put("acct", *c.content);
    EXPECT_EQ(read_offline_dek("acct"), std::nullopt);
  }
  // A directory at the path.
  fs::remove_all(root_ / "accounts");
  // The path exists but is not a regular file; that too has to read as no record instead of
  // throwing.
  fs::create_directories(file_of("acct"));
  EXPECT_EQ(read_offline_dek("acct"), std::nullopt);
}

TEST_F(OfflineFiles, LenientMemberConversions) {
  OfflineDekRecord good = sealed("acct");
  std::string text = serialize_offline_dek(good);
  struct Case {
    const char* name;
    std::string from, to;
    std::int64_t version;
  };
  // Fractions are cut towards zero: 2.9 gives 2 and -2.9 gives -2, where rounding down would give
  // -3.
  const Case cases[] = {
      {"version as text", "\"key_version\": 2", "\"key_version\": \" 2 \"", 2},
      {"version with fraction", "\"key_version\": 2", "\"key_version\": 2.9", 2},
      {"negative fraction", "\"key_version\": 2", "\"key_version\": -2.9", -2},
      {"version true", "\"key_version\": 2", "\"key_version\": true", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string t = text;
    t.replace(t.find(c.from), c.from.size(), c.to);
    put("acct", t);
    auto r = read_offline_dek("acct");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->key_version, c.version);
  }
  // No created_at, an extra member, surrounding white space, a wrapped_dek that is not base64.
  std::string t = text;
  // The erased length stops one short of the end, so the closing brace survives.
  t.erase(t.find(", \"created_at\""), t.size() - 1 - t.find(", \"created_at\""));
  t.insert(1, "\"extra\": [1, 2], ");
  t.replace(t.find(good.wrapped_dek), good.wrapped_dek.size(), "!!not base64!!");
  put("acct", "\n  " + t + "  \n");
  auto r = read_offline_dek("acct");
  ASSERT_TRUE(r);
  // A missing created_at becomes an empty text, whereas a missing nonce makes the whole record
  // unusable. The byte fields are not decoded on reading, so bad base64 surfaces only in
  // unseal_dek_offline.
  EXPECT_EQ(r->created_at, "");
  EXPECT_EQ(r->wrapped_dek, "!!not base64!!");
  EXPECT_THROW(unseal_dek_offline(*r, DEVICE), DecryptionError);
  // A non-string account id compares by its text form.
  std::string numeric = serialize_offline_dek(sealed("12345"));
  // 21 is the length of the quoted member being replaced. The number 12345 has to match the
  // requested id "12345".
  numeric.replace(numeric.find("\"account_id\": \"12345\""), 21, "\"account_id\": 12345");
  put("12345", numeric);
  ASSERT_TRUE(read_offline_dek("12345"));
  // A created_at that is not a text takes Python's text form.
  std::string dated = serialize_offline_dek(sealed("acct"));
  // created_at is the last member, so cutting the text there and adding a new value with a brace
  // gives valid JSON again.
  std::size_t at = dated.find("\"created_at\": ");
  dated = dated.substr(0, at) + "\"created_at\": 1.5}";
  put("acct", dated);
  ASSERT_TRUE(read_offline_dek("acct"));
  EXPECT_EQ(read_offline_dek("acct")->created_at, "1.5");
}

// The copied file is intact but names accountA inside. The id in the record decides, not the
// directory it lies in.
TEST_F(OfflineFiles, AnotherAccountsRecordIsNotReturned) {
  write_offline_dek(sealed("accountA"));
  fs::create_directories(file_of("accountB").parent_path());
  fs::copy_file(file_of("accountA"), file_of("accountB"));
  EXPECT_TRUE(read_offline_dek("accountA"));
  EXPECT_EQ(read_offline_dek("accountB"), std::nullopt);
}

TEST_F(OfflineFiles, WipeIsIdempotentAndSparesTheDeviceKeyFile) {
  write_offline_dek(sealed("acct"));
  std::ofstream(file_of("acct").parent_path() / "device_key.enc") << "sealed by the shell";
  // Capture starts after the write, so only wipe events are counted. The second wipe finds no file
  // and still logs one.
  testing::LogCapture logs;
  wipe_offline_dek("acct");
  wipe_offline_dek("acct");
  EXPECT_EQ(read_offline_dek("acct"), std::nullopt);
  EXPECT_TRUE(fs::exists(file_of("acct").parent_path() / "device_key.enc"));
  auto events = logs.events();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e.name(), "offline.dek.wiped");
    EXPECT_EQ(e.text("account_id"), "***");
  }
  wipe_offline_dek("never-written-account");  // no directory at all
}

// The event reports a completed wipe, so a failed removal must leave the log empty.
TEST_F(OfflineFiles, WipeRefusesADirectoryAtThePathAndLogsNothing) {
  fs::create_directories(file_of("acct"));
  testing::LogCapture logs;
  EXPECT_THROW(wipe_offline_dek("acct"), fs::filesystem_error);
  EXPECT_TRUE(fs::is_directory(file_of("acct")));
  EXPECT_TRUE(logs.events().empty());
}

// A process that dies between writing the temporary file and renaming it leaves the previous
// cache readable; the next write and a wipe clean up after it.
TEST_F(OfflineFiles, CrashBeforeRenameLeavesTheOldFileReadable) {
  OfflineDekRecord old_record = sealed("acct", 1);
  write_offline_dek(old_record);
  OfflineDekRecord new_record = sealed("acct", 2);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The hook ends the child once the temporary file is synced and before the rename. _exit runs
    // no destructors, so the child neither removes its temporary file nor tears down the data root
    // the parent still uses. Exit status 0 proves that the hook was reached, since returning from
    // the writer leads to status 1.
    write_private_file_atomically(file_of("acct"), serialize_offline_dek(new_record), [] { ::_exit(0); });
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_offline_dek("acct"), old_record);
  int temps = 0;
  // rfind with position 0 matches only at the start of the name, which makes it a prefix test;
  // each match adds 1.
  for (auto& e : fs::directory_iterator(file_of("acct").parent_path()))
    temps += e.path().filename().string().rfind(".offline_dek.json.tmp.", 0) == 0;
  EXPECT_EQ(temps, 1);
  write_offline_dek(new_record);
  EXPECT_EQ(read_offline_dek("acct"), new_record);
  wipe_offline_dek("acct");
  // Empty means that the orphaned temporary file is gone as well as the record; the test does not
  // fix which of the two calls removed it.
  EXPECT_TRUE(fs::is_empty(file_of("acct").parent_path()));
}

// Four threads make 25 writes each, 100 in all, over eight records that wrap the same DEK.
TEST_F(OfflineFiles, OverlappingWritersNeverLeaveABrokenFile) {
  std::vector<OfflineDekRecord> records;
  for (int i = 0; i < 8; ++i) records.push_back(sealed("acct", i));
  std::atomic<bool> done{false};
  std::atomic<int> broken{0};
  std::thread reader([&] {
    while (!done) {
      // Nothing deletes the file during this test, so once it exists each read has to give a
      // record. An empty result means the reader saw a partial file.
      if (fs::exists(file_of("acct")) && !read_offline_dek("acct")) ++broken;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 25; ++i) write_offline_dek(records[(w + i) % records.size()]);
    });
  for (auto& t : writers) t.join();
  // Set after the writers are joined, so the reader polls throughout their work, and before
  // reader.join(), which would otherwise wait forever.
  done = true;
  reader.join();
  EXPECT_EQ(broken.load(), 0);
  auto last = read_offline_dek("acct");
  ASSERT_TRUE(last);
  EXPECT_EQ(unseal_dek_offline(*last, DEVICE), DEK);
}

TEST(Redaction, AccountAndKeyIds) {
  const std::string uuid = "0b6f4c2e-1d2a-4c5e-9f00-123456789abc";
  struct Case {
    std::string in, account, key;
  };
  EXPECT_EQ(account_id_redacted(""), "***");
  EXPECT_EQ(account_id_redacted("abcdefgh"), "***");
  EXPECT_EQ(account_id_redacted("abcdefghi"), "abcdefgh\xe2\x80\xa6");
  EXPECT_EQ(account_id_redacted(uuid), "0b6f4c2e\xe2\x80\xa6");
  // Eight two-byte letters make 16 bytes; the limit counts characters, so the id is still hidden
  // completely.
  EXPECT_EQ(account_id_redacted("\xc3\xa8\xc3\xa8\xc3\xa8\xc3\xa8\xc3\xa8\xc3\xa8\xc3\xa8\xc3\xa8"),
            "***");  // 8 chars
  EXPECT_EQ(key_id_redacted("legacy-bundled"), "legacy-bundled");
  EXPECT_EQ(key_id_redacted("dek-" + uuid + "-v3"), "dek-0b6f4c2e\xe2\x80\xa6-v3");
  // The last "-v" starts the version, so the account part is "x-v1", short enough to be hidden.
  EXPECT_EQ(key_id_redacted("dek-x-v1-v2"), "dek-***-v2");
  // The version is printed as a number, so "v007" comes out as "v7".
  EXPECT_EQ(key_id_redacted("dek-abcdefghij-v007"), "dek-abcdefgh\xe2\x80\xa6-v7");
}

}  // namespace
}  // namespace vokmar::security
