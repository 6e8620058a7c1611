#include "vokmar/core/mail/sent_links.h"

#include <string>

#include <gtest/gtest.h>

namespace vokmar::core::mail {
namespace {

// A mail with a plain body and a rich one: only whole web links of what went out count.
TEST(SentLinks, OnlyWholeWebLinksOfTheSentMailCount) {
  const std::string body =
      "Buongiorno, le scrivo per l'offerta: https://cliente.example/offerta?x=1&y=2. Il listino "
      "(https://cliente.example/listino) e HTTPS://Cliente.example/Maiuscole\nhttp://semplice.example";
  const std::string body_html =
      "<p>Vedi <a href=\"https://ricco.example/offerta?x=1&amp;y=2\">l'offerta</a>, "
      "<a href=\"https://ricco.example/r&eacute;sum&#233;\">il profilo</a>, "
      "<a href=\"javascript:alert(1)\">x</a> <a href=\"data:text/html,ciao\">d</a> "
      "<a href=\"/relativo\">r</a> <a href=\"//ricco.example/senza-schema\">p</a> "
      "<a href=\"mailto:vendite@ricco.example\">m</a></p>"
      "<link href=\"https://rimosso.example/stile.css\"><script>location = "
      "'https://rimosso.example/script'</script>";
  struct Case {
    const char* target;
    bool link;
  };
  const Case cases[] = {
      {"https://cliente.example/offerta?x=1&y=2", true},
      {"https://cliente.example/listino", true},
      {"HTTPS://Cliente.example/Maiuscole", true},
      {"http://semplice.example", true},
      {"https://ricco.example/offerta?x=1&y=2", true},
      {"https://ricco.example/r\xC3\xA9sum\xC3\xA9", true},
      // prefixes and parts of a link, other spellings of it
      {"https://cliente.ex", false},
      {"https://cliente.example/offerta", false},
      {"https://ricco.example/offerta?x=1&amp;y=2", false},
      {"https://cliente.example/maiuscole", false},
      {" https://cliente.example/listino", false},
      // relative, protocol-relative, other schemes
      {"/relativo", false},
      {"//ricco.example/senza-schema", false},
      {"//cliente.example/offerta?x=1&y=2", false},
      {"javascript:alert(1)", false},
      {"data:text/html,ciao", false},
      {"mailto:vendite@ricco.example", false},
      // what the cleaning took out of the rich body
      {"https://rimosso.example/stile.css", false},
      {"https://rimosso.example/script", false},
      // text that is not a link
      {"scrivo", false},
      {"Il listino", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_link_of_sent_mail(c.target, body, body_html), c.link) << c.target;
  // Without a rich body the plain links still count, and nothing of the rich one does.
  EXPECT_TRUE(is_link_of_sent_mail("https://cliente.example/listino", body, " "));
  EXPECT_FALSE(is_link_of_sent_mail("https://ricco.example/offerta?x=1&y=2", body, ""));
}

TEST(SentLinks, PlainLinksEndAtWhiteSpaceWithOrWithoutTheirClosingPunctuation) {
  EXPECT_EQ(
      plain_text_links("Vedi (https://a.example/x). Poi\thttps://b.example/y?z=1, fine; xhttps://c.example "
                       "https:// https:///d.example"),
      (std::vector<std::string>{"https://a.example/x).", "https://a.example/x)", "https://a.example/x",
                                "https://b.example/y?z=1,", "https://b.example/y?z=1"}));
}

}  // namespace
}  // namespace vokmar::core::mail
