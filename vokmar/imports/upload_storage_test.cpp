/*
 * These tests run the upload store against real files in a temporary data root. They cover naming,
 * lookup, deletion, what the log may show and expiry. Expiry is reached in two ways: age() moves a
 * file's times into the past, or a FixedClock moves the store's present forward. Since old files
 * are removed only as part of a store, several tests make an extra store_upload call just to start
 * that pass.
 */
#include "vokmar/imports/upload_storage.h"

#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "tests/support/temp_data_root.h"
#include "vokmar/core/clock.h"

#include "vokmar/config/paths.h"

namespace vokmar::imports::upload_storage {

namespace fs = std::filesystem;
namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Sets both access and modification time; cleanup_old reads the latter. A failed ASSERT_EQ returns
// from this helper only, and the calling test goes on.
void age(const fs::path& p, long long seconds) {
  auto now = std::chrono::system_clock::now();
  auto then = std::chrono::system_clock::to_time_t(now) - seconds;
  timeval times[2] = {{then, 0}, {then, 0}};
  ASSERT_EQ(::utimes(p.c_str(), times), 0);
}

class UploadStorageTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = paths::uploads_dir(); }
  vokmar::testing::TempDataRoot data_root_{"uploads"};
  // data_root_ must stay declared above this line, because members are initialised in declaration
  // order and root_ reads its path. dir_ is filled later, in SetUp.
  fs::path root_ = data_root_.path(), dir_;
};

TEST_F(UploadStorageTest, StoresUnderFreshTokens) {
  // Content and name are identical on purpose: only the random token can keep the two files apart.
  auto a = store_upload("same bytes", "lista.xlsx");
  auto b = store_upload("same bytes", "lista.xlsx");
  EXPECT_NE(a.token, b.token);
  for (const auto& u : {a, b}) {
    EXPECT_TRUE(is_well_formed_token(u.token)) << u.token;
    EXPECT_EQ(u.path, dir_ / (u.token + ".xlsx"));
    EXPECT_EQ(read_all(u.path), "same bytes");
    EXPECT_EQ(get_upload_path(u.token), u.path);
  }
}

TEST_F(UploadStorageTest, SuffixRule) {
  // Covers upper case, several dots, no dot, a dot in last or first place, a dot only in a
  // directory part, and an empty name.
  const std::pair<const char*, const char*> cases[] = {
      {"Prospetti.XLSX", ".xlsx"}, {"export.CSV", ".csv"},   {"a.tar.gz", ".gz"},
      {"elenco", ".xlsx"},         {"nome.", ".xlsx"},       {".hidden", ".xlsx"},
      {"dir.d/elenco", ".xlsx"},   {"x/y/Dati.Xls", ".xls"}, {"", ".xlsx"},
  };
  for (const auto& [name, suffix] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(upload_suffix(name), suffix);
  }
  auto u = store_upload("x", "Prospetti.XLSX");
  EXPECT_EQ(u.path.filename().string(), u.token + ".xlsx");
}

// The stored name borrows a bounded suffix, so that any uploaded name can be stored and found.
TEST_F(UploadStorageTest, LongSuffixesAreBoundedInTheStoredName) {
  // The 400 letters are lower-cased and cut to 31, so the stored name has 22 + 1 + 31 = 54
  // characters. Uncut it would have 423, above the 255-byte name limit of common Linux file
  // systems.
  auto u = store_upload("x", "lista." + std::string(400, 'X'));
  EXPECT_EQ(u.path.filename().string(), u.token + "." + std::string(31, 'x'));
  EXPECT_EQ(get_upload_path(u.token), u.path);
}

TEST_F(UploadStorageTest, TheLogSeesOnlyTheStartOfAToken) {
  auto u = store_upload("x", "a.csv");
  EXPECT_EQ(loggable_token(u.token), u.token.substr(0, 8));
  // Four dots: three mark the cut and the fourth belongs to ".csv".
  EXPECT_EQ(loggable_path(u.path), (u.path.parent_path() / (u.token.substr(0, 8) + "....csv")).string());
  EXPECT_EQ(loggable_path("/data/input/liste.csv"), "/data/input/liste.csv");
}

TEST_F(UploadStorageTest, CleanupRemovesOnlyExpiredUploadFilesAtTheTop) {
  auto old_upload = store_upload("old", "a.csv");
  auto fresh_upload = store_upload("fresh", "b.csv");
  // One second on either side of the 3600-second limit.
  age(old_upload.path, 3601);
  age(fresh_upload.path, 3599);
  for (const char* sub : {"briefs", "attachments", "signatures", "empty"}) fs::create_directories(dir_ / sub);
  // Old enough and named like a token, so only its place in a subdirectory protects it: the pass
  // does not descend.
  write_file(dir_ / "briefs" / "AAAAAAAAAAAAAAAAAAAAAA.pdf", "brief");
  age(dir_ / "briefs" / "AAAAAAAAAAAAAAAAAAAAAA.pdf", 99999);
  for (const char* sub : {"briefs", "attachments", "signatures", "empty"}) age(dir_ / sub, 99999);
  // Regular, old and at the top, so only its stem, which is no token, keeps it.
  write_file(dir_ / "notes.txt", "not an upload");
  age(dir_ / "notes.txt", 99999);

  // Its own content does not matter; the store is what starts the removal pass.
  store_upload("new", "c.xlsx");

  EXPECT_FALSE(fs::exists(old_upload.path));
  EXPECT_TRUE(fs::exists(fresh_upload.path));
  for (const char* sub : {"briefs", "attachments", "signatures", "empty"})
    EXPECT_TRUE(fs::is_directory(dir_ / sub));
  EXPECT_TRUE(fs::exists(dir_ / "briefs" / "AAAAAAAAAAAAAAAAAAAAAA.pdf"));
  EXPECT_TRUE(fs::exists(dir_ / "notes.txt"));
}

TEST_F(UploadStorageTest, UploadsExpireAnHourLaterByTheClock) {
  // The file's modification time, written now, is compared with the process clock.
  core::FixedClock clock(core::now_utc());
  auto upload = store_upload("first", "a.csv");
  // Two seconds short of the limit, which leaves room for the clock and the file's time to differ
  // slightly. The later step brings the total to 3603, past 3600.
  clock.advance(std::chrono::seconds(3598));
  store_upload("second", "b.csv");
  EXPECT_TRUE(fs::exists(upload.path)) << "not an hour old yet";
  clock.advance(std::chrono::seconds(5));
  store_upload("third", "c.csv");
  EXPECT_FALSE(fs::exists(upload.path));
}

TEST_F(UploadStorageTest, OldUploadStillResolvesUntilAStoreRuns) {
  auto u = store_upload("x", "a.xlsx");
  age(u.path, 7200);
  // The lookup does not check age, so a file twice as old as the limit is still found.
  EXPECT_EQ(get_upload_path(u.token), u.path);
}

TEST_F(UploadStorageTest, LookUpMatchesOnlyWellFormedTokensOfRegularFiles) {
  fs::create_directories(dir_ / "briefs");
  fs::create_directories(dir_ / "BBBBBBBBBBBBBBBBBBBBBB");
  fs::create_symlink("/etc/hostname", dir_ / "CCCCCCCCCCCCCCCCCCCCCC.xlsx");
  // The short names fail the token check before the directory is read. The three long ones pass it
  // and reach the listing, where B is a directory, C is a link and A has no entry.
  for (const char* token : {"", "..", ".", "briefs", "../uploads", "a/b", "BBBBBBBBBBBBBBBBBBBBBB",
                            "CCCCCCCCCCCCCCCCCCCCCC", "AAAAAAAAAAAAAAAAAAAAAA"}) {
    SCOPED_TRACE(token);
    EXPECT_EQ(get_upload_path(token), std::nullopt);
    EXPECT_NO_THROW(delete_upload(token));
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "BBBBBBBBBBBBBBBBBBBBBB"));
  // is_symlink examines the link itself, so this holds whether or not its target exists.
  EXPECT_TRUE(fs::is_symlink(dir_ / "CCCCCCCCCCCCCCCCCCCCCC.xlsx"));
}

TEST_F(UploadStorageTest, DeleteIsIdempotent) {
  auto u = store_upload("x", "a.xlsx");
  delete_upload(u.token);
  EXPECT_FALSE(fs::exists(u.path));
  EXPECT_EQ(get_upload_path(u.token), std::nullopt);
  // The second call finds no file and returns before trying to remove anything.
  EXPECT_NO_THROW(delete_upload(u.token));
}

TEST_F(UploadStorageTest, CleanupSkipsEntriesThatVanish) {
  // An entry removed between listing and examination: simulate with a dangling name by
  // removing the file before cleanup_old examines it is racy; instead a stat failure on a
  // broken symbolic link exercises the same skip.
  fs::create_symlink(dir_ / "gone", dir_ / "DDDDDDDDDDDDDDDDDDDDDD.xlsx");
  EXPECT_NO_THROW(cleanup_old(dir_, std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                            .count() +
                                        99999));
}

}  // namespace
}  // namespace vokmar::imports::upload_storage
