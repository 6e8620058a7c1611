#include "vokmar/core/mail_client/download_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vokmar::core::mail_client {
namespace {

TEST(DownloadName, SafeNameAndItsContentDisposition) {
  struct Case {
    const char* name;
    std::optional<std::string> file_name;
    std::string safe;         // what sanitize_filename gives
    std::string disposition;  // the header value built from it
  };
  const auto cd = [](const std::string& ascii, const std::string& encoded) {
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt, "allegato", cd("allegato", "allegato")},
      {"empty", "", "allegato", cd("allegato", "allegato")},
      {"spaces and full stops only", " ... ", "allegato", cd("allegato", "allegato")},
      {"full stops around a space", ". .", " ", cd(" ", "%20")},
      {"plain", "offerta-2025_v1.pdf", "offerta-2025_v1.pdf", cd("offerta-2025_v1.pdf", "offerta-2025_v1.pdf")},
      {"inner space stays", "la mia offerta.pdf", "la mia offerta.pdf", cd("la mia offerta.pdf", "la%20mia%20offerta.pdf")},
      {"tab, CR, LF, no-break and zero-width spaces vanish", "a\tb\r\nc\u00a0d\u200be\ufefff.txt", "abcdef.txt",
       cd("abcdef.txt", "abcdef.txt")},
      {"other separators and controls vanish", "a\u2028b\u2029c\u3000d\x7f\u0085e\x1c.txt", "abcde.txt",
       cd("abcde.txt", "abcde.txt")},
      {"private use, unassigned and format characters vanish", "a\ue000b\u0378c\u202ed.txt", "abcd.txt",
       cd("abcd.txt", "abcd.txt")},
      {"bytes that are not UTF-8 vanish", "a\xff\xc3" "b.txt", "ab.txt", cd("ab.txt", "ab.txt")},
      {"quote, backslash, slash and semicolon", "a\"b\\c/d;e.txt", "a_b_c_d_e.txt", cd("a_b_c_d_e.txt", "a_b_c_d_e.txt")},
      {"header injection", "x.pdf\"; filename=\"evil.exe", "x.pdf__ filename=_evil.exe",
       cd("x.pdf__ filename=_evil.exe", "x.pdf__%20filename%3D_evil.exe")},
      {"parent-directory steps", "../../etc.passwd", "_.._etc.passwd", cd("_.._etc.passwd", "_.._etc.passwd")},
      {"white space trimmed before the full stops", " . nome . ", " nome ", cd(" nome ", "%20nome%20")},
      {"controls inside the trimmed ends", "\t.nome.\n", "nome", cd("nome", "nome")},
      {"letter outside ASCII", "fattura_\xc3\xa8.pdf", "fattura_\xc3\xa8.pdf", cd("fattura_.pdf", "fattura_%C3%A8.pdf")},
      {"letters outside ASCII only", "\xc3\xa8\xc3\xa0", "\xc3\xa8\xc3\xa0", cd("allegato", "%C3%A8%C3%A0")},
      {"only the extension in ASCII", "\xe6\x96\x87\xe6\xa1\xa3.pdf", "\xe6\x96\x87\xe6\xa1\xa3.pdf",
       cd(".pdf", "%E6%96%87%E6%A1%A3.pdf")},
      {"symbols outside the plane stay", "\xf0\x9f\x98\x80.png", "\xf0\x9f\x98\x80.png", cd(".png", "%F0%9F%98%80.png")},
      {"reserved characters encoded", "a+b&c=d%e#f'(g)~h*.txt", "a+b&c=d%e#f'(g)~h*.txt",
       cd("a+b&c=d%e#f'(g)~h*.txt", "a%2Bb%26c%3Dd%25e%23f%27%28g%29~h%2A.txt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string safe =
        sanitize_filename(c.file_name ? std::optional<std::string_view>(*c.file_name) : std::nullopt);
    EXPECT_EQ(safe, c.safe);
    EXPECT_EQ(content_disposition(safe), c.disposition);
  }
}

TEST(DownloadName, ServedMediaType) {
  struct Case {
    std::string type;
    std::string served;
  };
  const std::string octet = "application/octet-stream";
  const std::vector<Case> cases = {
      {"application/pdf", "application/pdf"},
      {"TEXT/Plain", "TEXT/Plain"},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"image/svg+xml", "image/svg+xml"},
      {"x-custom/x.y_z!#$%&'*+-^`{|}~", "x-custom/x.y_z!#$%&'*+-^`{|}~"},
      {"", octet},
      {"pdf", octet},
      {"/pdf", octet},
      {"application/", octet},
      {"a/b/c", octet},
      {"text/html; charset=utf-8", octet},
      {"text/html\r\nSet-Cookie: a=b", octet},
      {"text/html\n", octet},
      {" text/html", octet},
      {"text /html", octet},
      {std::string("text/html\0x", 11), octet},
      {"text/ht\"ml", octet},
      {"text/h(t)ml", octet},
      {"text/h<t>ml", octet},
      {"text/h@ml", octet},
      {"text/h,ml", octet},
      {"text/h:ml", octet},
      {"text/h[ml]", octet},
      {"text/h?ml", octet},
      {"text/h=ml", octet},
      {"text/h\\ml", octet},
      {"text/h\x7fml", octet},
      {"t\xc3\xa8xt/html", octet},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(served_media_type(c.type), c.served) << c.type;
    EXPECT_EQ(is_token_media_type(c.type), c.served != octet || c.type == octet) << c.type;
  }
}

}  // namespace
}  // namespace vokmar::core::mail_client
