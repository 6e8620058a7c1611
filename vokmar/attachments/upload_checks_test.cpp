// The checks of an uploaded file: the declared media type kept only when well-formed, and the
// content limits at their edges.
#include "vokmar/attachments/upload_checks.h"

#include <gtest/gtest.h>

#include "vokmar/attachments/store.h"

namespace vokmar::attachments {
namespace {

// Kept types come back unchanged, letter case included. The refused rows have a missing or second
// slash, an empty half, a parameter, a line break, a space, a wrong first character, quotes or a
// non-ASCII byte. The last two rows sit on the length limit: 127 characters pass, 128 do not.
TEST(AttachmentUploadChecks, DeclaredMediaTypeKeptOnlyWhenWellFormed) {
  struct Case {
    std::string declared;
    std::optional<std::string> kept;
  };
  const Case cases[] = {
      {"application/pdf", "application/pdf"},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document",
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"image/svg+xml", "image/svg+xml"},
      {"Text/Plain", "Text/Plain"},
      {"", std::nullopt},
      {"pdf", std::nullopt},
      {"/pdf", std::nullopt},
      {"application/", std::nullopt},
      {"text/plain; charset=utf-8", std::nullopt},
      {"text/html\r\nX-Injected: 1", std::nullopt},
      {"text/pl ain", std::nullopt},
      {"a/b/c", std::nullopt},
      {".hidden/type", std::nullopt},
      {"text/-dash", std::nullopt},
      {"text/\"quoted\"", std::nullopt},
      {"t\xC3\xA8xt/plain", std::nullopt},
      {std::string(127, 'a') + "/b", std::string(127, 'a') + "/b"},
      {std::string(128, 'a') + "/b", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(declared_media_type(c.declared), c.kept) << c.declared;
}

TEST(AttachmentUploadChecks, ContentLimits) {
  // Turns each outcome into text, so that acceptance and both refusals compare alike. An exception
  // of another type is not caught here and fails the test.
  const auto refusal = [](const std::string& content) -> std::string {
    try {
      check_content(content);
    } catch (const AttachmentRefusedError& e) {
      return e.what();
    }
    return "accepted";
  };
  // Exactly 10485760 bytes still pass; one more byte is the first size refused.
  const std::string max(static_cast<std::size_t>(MAX_ATTACHMENT_BYTES), 'x');
  EXPECT_EQ(refusal(""), "Il file è vuoto.");
  EXPECT_EQ(refusal("x"), "accepted");
  EXPECT_EQ(refusal(max), "accepted");
  EXPECT_EQ(refusal(max + "x"), "File troppo grande (massimo 10 MB).");
}

TEST(AttachmentUploadChecks, NameDefaultsAndBlockedTypes) {
  EXPECT_EQ(upload_name(""), "allegato");
  // Directories are not removed at this stage; safe_name does that when the file is stored.
  EXPECT_EQ(upload_name("../a.pdf"), "../a.pdf");
  EXPECT_THROW(check_name_allowed("Setup.EXE"), AttachmentRefusedError);
  EXPECT_NO_THROW(check_name_allowed(".sh"));
  EXPECT_NO_THROW(check_name_allowed("report.exe.pdf"));
}

}  // namespace
}  // namespace vokmar::attachments
