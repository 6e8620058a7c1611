/*
 * Exercises writing and removal on a real, temporary data root. The removal cases pair a stored
 * path with the expected answer and check that a file outside the uploads directory survives,
 * whichever way the path tries to reach it.
 */
#include "vokmar/briefs/storage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/temp_data_root.h"
#include "tests/support/temp_dir.h"
#include "vokmar/config/paths.h"

namespace vokmar::briefs {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

TEST(BriefStorage, WritesUnderTheIdAndType) {
  testing::TempDataRoot root("briefs-store");
  // The explicit length keeps the zero byte and what follows: 8 + 1 + 6 = 15. A plain literal
  // would end at 8 and would not show that binary data survives.
  const std::string bytes("%PDF-1.4\0binary", 15);
  const std::string stored = write_brief_file("id-1", "pdf", bytes);
  EXPECT_EQ(stored, "briefs/id-1.pdf");
  EXPECT_EQ(read_all(paths::uploads_dir() / stored), bytes);
  EXPECT_EQ(briefs_dir(), paths::uploads_dir() / "briefs");
}

TEST(BriefStorage, RemovesOnlyWhatLiesInsideTheUploadsDirectory) {
  testing::TempDataRoot root("briefs-remove");
  testing::TempDir elsewhere("briefs-elsewhere");
  const fs::path outside = elsewhere.path() / "victim.txt";
  touch(outside);
  fs::create_directories(briefs_dir());
  // A path through this link has no ".." and looks contained as text, so it takes resolving the
  // link to refuse it.
  fs::create_symlink(elsewhere.path(), briefs_dir() / "link");
  const std::string outside_rel = fs::relative(outside, paths::uploads_dir()).string();

  struct Case {
    const char* label;
    std::string stored;
    bool removed;
  } cases[] = {
      {"escape with dot-dot", outside_rel, false},
      {"absolute path", outside.string(), false},
      {"through a link leading out", "briefs/link/victim.txt", false},
      {"the uploads directory itself", ".", false},
      {"dot-dot back inside", "briefs/../briefs/gone.pdf", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The last case normalises to "briefs/gone.pdf", which was never written, so it counts as
    // already gone.
    EXPECT_EQ(remove_brief_file(c.stored), c.removed);
    EXPECT_TRUE(fs::exists(outside));
  }
  EXPECT_TRUE(fs::exists(paths::uploads_dir()));
}

TEST(BriefStorage, RemovesAStoredFileAndToleratesOneAlreadyGone) {
  testing::TempDataRoot root("briefs-gone");
  const std::string stored = write_brief_file("id-2", "txt", "testo");
  EXPECT_TRUE(remove_brief_file(stored));
  EXPECT_FALSE(fs::exists(paths::uploads_dir() / stored));
  // The second removal finds no file and still answers true, so repeating a removal does no harm.
  EXPECT_TRUE(remove_brief_file(stored));
}

}  // namespace
}  // namespace vokmar::briefs
