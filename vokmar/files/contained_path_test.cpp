// Containment of the files that users name or rows store: one table of paths against one folder.

#include "vokmar/files/contained_path.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace vokmar::files {
namespace {

namespace fs = std::filesystem;

// Builds a fresh tree for one test: regular files inside `input`, others beside and above it, and
// links that stay in, lead out, dangle or loop. Members initialise in declaration order, so `root`
// has to stay first because the two paths below it are derived from it.
struct Layout {
  testing::TempDir root{"contained-path"};
  fs::path input = root.path() / "input";
  fs::path sibling = root.path() / "input2";  // shares the folder's name as a text prefix
  Layout() {
    fs::create_directories(input / "sub");
    fs::create_directories(sibling);
    std::ofstream(input / "a.csv") << "x";
    std::ofstream(input / "sub" / "b.csv") << "x";
    std::ofstream(sibling / "c.csv") << "x";
    std::ofstream(root.path() / "secret.csv") << "x";
    // The target exists, so a refusal of out.csv has to come from where it lies and not from a
    // missing file.
    fs::create_symlink(root.path() / "secret.csv", input / "out.csv");
    // A link to the folder's own parent leads both ways: updir/secret.csv ends outside, while
    // updir/input/a.csv comes back in and counts as a.csv.
    fs::create_symlink(root.path(), input / "updir");
    fs::create_symlink(input / "sub" / "b.csv", input / "in.csv");
    // Neither target exists, but this one would lie beside `input` and the next one below it,
    // which locate_inside has to tell apart.
    fs::create_symlink(root.path() / "nothing.csv", input / "dangling.csv");
    fs::create_symlink(input / "nothing.csv", input / "dangling_inside.csv");
    // Relative link targets are taken from the link's own directory, so these two point at each
    // other and following them never reaches a file.
    fs::create_symlink("loop_b", input / "loop_a");
    fs::create_symlink("loop_a", input / "loop_b");
  }
};

struct Case {
  // Becomes the end of the test's name, so it must be unique in its table and hold only letters,
  // digits and underscores.
  const char* name;
  // A std::string rather than a C string, so that a path can carry a NUL and bytes after it.
  std::string user_path;  // "@" stands for the folder, "^" for its parent
  const char* expected;   // path below the folder, or nullptr when refused
};

std::string expand(const std::string& text, const Layout& l) {
  std::string out = text;
  if (auto at = out.find('@'); at != std::string::npos) out.replace(at, 1, l.input.string());
  if (auto up = out.find('^'); up != std::string::npos) out.replace(up, 1, l.root.path().string());
  return out;
}

class ResolveInside : public ::testing::TestWithParam<Case> {};

TEST_P(ResolveInside, AcceptsOnlyARegularFileStrictlyBelowTheFolder) {
  Layout l;
  auto got = resolve_inside(l.input, expand(GetParam().user_path, l));
  if (!GetParam().expected) {
    // The streamed value is evaluated only when the expectation fails, that is when `got` holds a
    // path, so the dereference never meets an empty optional.
    EXPECT_FALSE(got.has_value()) << *got;
  } else {
    ASSERT_TRUE(got.has_value());
    // The result is a real path, so the folder is made canonical too; the temporary directory may
    // itself be reached through a link.
    EXPECT_EQ(*got, fs::canonical(l.input) / GetParam().expected);
  }
}

// The length 13 in the last case counts the 5 bytes of a.csv, the NUL and the 7 bytes after it.
// Without it the string would stop at the NUL and name a.csv, which is accepted.
INSTANTIATE_TEST_SUITE_P(
    Paths, ResolveInside,
    ::testing::Values(
        Case{"relative", "a.csv", "a.csv"}, Case{"nested", "sub/b.csv", "sub/b.csv"},
        Case{"dot_components", "./sub/../a.csv", "a.csv"}, Case{"absolute_inside", "@/a.csv", "a.csv"},
        Case{"link_staying_inside", "in.csv", "sub/b.csv"},
        Case{"link_out_and_back_in", "updir/input/a.csv", "a.csv"},
        Case{"missing_file", "missing.csv", nullptr}, Case{"dangling_link", "dangling.csv", nullptr},
        Case{"empty", "", nullptr}, Case{"the_folder_itself", ".", nullptr},
        Case{"the_folder_absolute", "@", nullptr}, Case{"the_folder_with_slash", "@/", nullptr},
        Case{"a_directory_inside", "sub", nullptr}, Case{"climbing_out", "../secret.csv", nullptr},
        Case{"climbing_out_deeper", "sub/../../secret.csv", nullptr},
        Case{"absolute_elsewhere", "/etc/passwd", nullptr},
        Case{"sibling_with_same_prefix", "@2/c.csv", nullptr},
        Case{"sibling_by_climbing", "../input2/c.csv", nullptr},
        Case{"link_to_a_file_outside", "out.csv", nullptr},
        Case{"link_to_a_directory_outside", "updir/secret.csv", nullptr},
        Case{"parent_absolute", "^/secret.csv", nullptr},
        Case{"embedded_nul", std::string("a.csv\0../../x", 13), nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// locate_inside tells a path that would lie inside but names no regular file from one outside;
// what resolve_inside accepts is exactly its file_inside.
struct LocateCase {
  const char* name;
  std::string user_path;
  Placement placement;
};

class LocateInside : public ::testing::TestWithParam<LocateCase> {};

TEST_P(LocateInside, TellsMissingInsideFromOutside) {
  Layout l;
  const std::string given = expand(GetParam().user_path, l);
  const Location got = locate_inside(l.input, given);
  EXPECT_EQ(got.placement, GetParam().placement);
  const auto resolved = resolve_inside(l.input, given);
  EXPECT_EQ(resolved.has_value(), got.placement == Placement::file_inside);
  if (resolved) {
    EXPECT_EQ(got.path, *resolved);
  } else {
    EXPECT_TRUE(got.path.empty());
  }
}

// none/../../nothing.csv starts in a folder that does not exist, yet its two steps up still lead
// from input/none to the folder's parent, so the answer is outside and not missing_inside.
INSTANTIATE_TEST_SUITE_P(
    Paths, LocateInside,
    ::testing::Values(LocateCase{"file", "a.csv", Placement::file_inside},
                      LocateCase{"link_staying_inside", "in.csv", Placement::file_inside},
                      LocateCase{"missing_file", "missing.csv", Placement::missing_inside},
                      LocateCase{"missing_nested", "sub/none/missing.csv", Placement::missing_inside},
                      LocateCase{"missing_absolute_inside", "@/missing.csv", Placement::missing_inside},
                      LocateCase{"missing_after_climbing_back", "sub/../missing.csv",
                                 Placement::missing_inside},
                      LocateCase{"a_directory_inside", "sub", Placement::missing_inside},
                      LocateCase{"a_directory_with_slash", "sub/", Placement::missing_inside},
                      LocateCase{"dangling_link_inside", "dangling_inside.csv", Placement::missing_inside},
                      LocateCase{"dangling_link_outside", "dangling.csv", Placement::outside},
                      LocateCase{"missing_through_a_link_outside", "updir/nothing.csv", Placement::outside},
                      LocateCase{"missing_through_a_link_out_and_back", "updir/input/nothing.csv",
                                 Placement::missing_inside},
                      LocateCase{"links_in_a_loop", "loop_a", Placement::outside},
                      LocateCase{"missing_climbing_out", "../nothing.csv", Placement::outside},
                      LocateCase{"missing_climbing_out_from_a_missing_folder", "none/../../nothing.csv",
                                 Placement::outside},
                      LocateCase{"missing_in_a_sibling", "@2/nothing.csv", Placement::outside},
                      LocateCase{"missing_absolute_elsewhere", "/nonexistent/x.csv", Placement::outside},
                      LocateCase{"climbing_out", "../secret.csv", Placement::outside},
                      LocateCase{"link_to_a_file_outside", "out.csv", Placement::outside},
                      LocateCase{"the_folder_itself", ".", Placement::outside},
                      LocateCase{"empty", "", Placement::outside},
                      LocateCase{"embedded_nul", std::string("x.csv\0", 6), Placement::outside}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResolveInsideMissingFolder, RefusesEveryPath) {
  testing::TempDir root("contained-path");
  std::ofstream(root.path() / "a.csv") << "x";
  // If the missing folder were merely cancelled out as text, gone/../a.csv would name the real
  // a.csv next to it.
  EXPECT_FALSE(resolve_inside(root.path() / "gone", "../a.csv"));
  EXPECT_FALSE(resolve_inside(root.path() / "gone", "a.csv"));
  EXPECT_EQ(locate_inside(root.path() / "gone", "a.csv").placement, Placement::outside);
}

}  // namespace
}  // namespace vokmar::files
