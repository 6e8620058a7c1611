// The download header of a stored name, and the media type a download is served with.
#include "vokmar/attachments/download.h"

#include <gtest/gtest.h>

namespace vokmar::attachments {
namespace {

// Compares whole header values, so the quoted and the encoded form of each name are checked side
// by side.
TEST(AttachmentDownload, ContentDisposition) {
  struct Case {
    std::string name;
    std::string expected;
  };
  // The name with a line break loses both characters and closes up to "evilSet-Cookie", so it
  // stays within one header line. The last name is nothing but control characters and falls back
  // to the default in both forms.
  const Case cases[] = {
      {"Offerta.pdf", "attachment; filename=\"Offerta.pdf\"; filename*=UTF-8''Offerta.pdf"},
      {"listino prezzi.pdf", "attachment; filename=\"listino prezzi.pdf\"; filename*=UTF-8''listino%20prezzi.pdf"},
      {"a\"b\\c.txt", "attachment; filename=\"a\\\"b\\\\c.txt\"; filename*=UTF-8''a%22b%5Cc.txt"},
      {"Caffè €.pdf", "attachment; filename=\"Caff_ _.pdf\"; filename*=UTF-8''Caff%C3%A8%20%E2%82%AC.pdf"},
      {"evil\r\nSet-Cookie: x=1.txt", "attachment; filename=\"evilSet-Cookie: x=1.txt\"; filename*=UTF-8''evilSet-Cookie%3A%20x%3D1.txt"},
      {"\x01\x7f", "attachment; filename=\"allegato\"; filename*=UTF-8''allegato"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_disposition(c.name), c.expected) << c.name;
}

// The unusable values fail for different reasons: "pdf" and the empty string have no slash, while
// the one with a line break has its slash but contains control bytes.
TEST(AttachmentDownload, MediaTypeFallsBackWhenUnusable) {
  EXPECT_EQ(safe_media_type("application/pdf"), "application/pdf");
  EXPECT_EQ(safe_media_type("text/plain; charset=utf-8"), "text/plain; charset=utf-8");
  EXPECT_EQ(safe_media_type("pdf"), "application/octet-stream");
  EXPECT_EQ(safe_media_type("text/plain\r\nX: y"), "application/octet-stream");
  EXPECT_EQ(safe_media_type(""), "application/octet-stream");
}

}  // namespace
}  // namespace vokmar::attachments
