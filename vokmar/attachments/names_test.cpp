// Base names, suffixes, refused types and guessed media types of attached files.
#include "vokmar/attachments/names.h"

#include <gtest/gtest.h>

namespace vokmar::attachments {
namespace {

// Rows give the input, the expected base name and the expected suffix. Components are not resolved
// against each other: "x/../report.PDF" simply yields its last part. The suffix keeps its letter
// case here, since lowering is left to the functions that compare it.
TEST(AttachmentNames, BaseNameAndSuffix) {
  struct Case {
    std::string name;
    std::optional<std::string> base, suffix;
  };
  const Case cases[] = {
      {"a/b/", "b", std::nullopt},
      {"a/b/.", "b", std::nullopt},
      {"x/../report.PDF", "report.PDF", ".PDF"},
      {"x/..", "..", std::nullopt},
      {"../../x/report.pdf", "report.pdf", ".pdf"},
      {"a\\b.txt", "a\\b.txt", ".txt"},
      {"", std::nullopt, std::nullopt},
      {"/", std::nullopt, std::nullopt},
      {".", std::nullopt, std::nullopt},
      {".profile", ".profile", std::nullopt},
      {"notes.", "notes.", std::nullopt},
      {"README", "README", std::nullopt},
      {"archive.tar.gz", "archive.tar.gz", ".gz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base_name(c.name), c.base) << c.name;
    EXPECT_EQ(suffix(c.name), c.suffix) << c.name;
  }
  // The default steps in only when no component is left; otherwise the name keeps its letter case.
  EXPECT_EQ(safe_name("/"), "allegato");
  EXPECT_EQ(safe_name("dir/Offerta.PDF"), "Offerta.PDF");
}

// The last suffix decides: "x.pdf.js" is blocked for ".js", while "x.exe.pdf" counts as ".pdf".
// The "x.jsx" row shows that the whole suffix must match, not just its beginning.
TEST(AttachmentNames, BlockedTypes) {
  struct Case {
    std::string name;
    bool blocked;
  };
  const Case cases[] = {{"setup.EXE", true}, {"run.ps1", true},   {"x.pdf.js", true},  {"x.exe.pdf", false},
                        {".exe", false},     {"notes.", false},   {"allegato", false}, {"dir/tool.Msi", true},
                        {"x.jsx", false},    {"script.SH", true}, {"a.psm1", true},    {"exe", false}};
  for (const auto& c : cases) EXPECT_EQ(is_blocked_filename(c.name), c.blocked) << c.name;
}

// The two "data.csv" rows differ only in the declared type: "text/plain" wins over the name, while
// an empty text counts as undeclared and gives "text/csv".
TEST(AttachmentNames, GuessedMediaTypes) {
  struct Case {
    std::string name;
    std::optional<std::string> declared;
    std::string expected;
  };
  const Case cases[] = {
      {"Offerta.PDF", std::nullopt, "application/pdf"},
      {"data.csv", "text/plain", "text/plain"},
      {"data.csv", "", "text/csv"},
      {"photo.jpeg", std::nullopt, "image/jpeg"},
      {"file.unknownext", std::nullopt, "application/octet-stream"},
      {"allegato", std::nullopt, "application/octet-stream"},
      {"listino.xlsx", std::nullopt, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
  };
  for (const auto& c : cases) EXPECT_EQ(guess_mime(c.name, c.declared), c.expected) << c.name;
}

}  // namespace
}  // namespace vokmar::attachments
