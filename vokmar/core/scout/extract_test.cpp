#include "vokmar/core/scout/extract.h"

#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/scout_plain_reading.h"

namespace vokmar::core::scout {
namespace {

const CandidateCompany kCompany{.name = "Valmarin (ricerca)", .domain = "valmarinimpianti.it", .url = "https://valmarinimpianti.it"};

FetchedPage page(std::string url, std::string html, int status = 200) { return {std::move(url), status, std::move(html)}; }

TEST(ScoutExtract, NothingToRead) {
  testing::LogCapture log;
  EXPECT_TRUE(extract_contacts({}, kCompany).empty());
  ASSERT_EQ(log.names(), std::vector<std::string>{"scout.extract.site_contacts"});
  EXPECT_EQ(log.events()[0].value("pages")->as<std::int64_t>(), 0);
  EXPECT_TRUE(extract_contacts({page("https://valmarinimpianti.it/", "<a href='mailto:info@valmarinimpianti.it'>x</a>", 404)},
                               kCompany, false)
                  .empty());
}

TEST(ScoutExtract, SourcesOfOnePage) {
  const std::string html =
      "<html><head><title>Valmarin Impianti Srl | Impianti a Torino</title>"
      R"(<script type="application/ld+json">{"@type":"Organization","name":"Valmarin Impianti Srl",)"
      R"("url":"https://valmarinimpianti.it","email":"amministrazione@valmarinimpianti.it","telephone":"011 5556677"}</script></head>)"
      R"(<body><a HREF="MAILTO:Info@ValmarinImpianti.it,ordini@valmarinimpianti.it?subject=Ciao">scrivici</a>)"
      R"(<input placeholder="preventivi@valmarinimpianti.it"> preventivi@valmarinimpianti.it)"
      R"(<p>Mario Bianchi, direttore commerciale: mario.bianchi@valmarinimpianti.it</p>)"
      R"(<p>Altro: vendite@concorrente.it</p><a href="tel:+39 011 1234567">chiama</a></body></html>)";
  testing::LogCapture log;
  const auto contacts = extract_contacts({page("https://valmarinimpianti.it/contatti", html)}, kCompany);
  std::vector<std::string> emails;
  for (const auto& c : contacts) emails.push_back(c.email);
  EXPECT_EQ(emails, (std::vector<std::string>{"amministrazione@valmarinimpianti.it", "info@valmarinimpianti.it",
                                              "ordini@valmarinimpianti.it", "preventivi@valmarinimpianti.it",
                                              "mario.bianchi@valmarinimpianti.it"}));
  for (const auto& c : contacts) {
    EXPECT_EQ(c.company_name, "Valmarin Impianti Srl") << c.email;
    EXPECT_EQ(c.phone, "+390111234567") << c.email;  // the tel: link wins over the declared telephone
    EXPECT_EQ(c.source_url, "https://valmarinimpianti.it/contatti");
  }
  EXPECT_EQ(contacts[0].confidence, 60);
  EXPECT_EQ(contacts[4].email_kind, "personal");
  EXPECT_EQ(contacts[4].full_name, "Mario Bianchi");
  EXPECT_EQ(contacts[4].role, "direttore commerciale");
  EXPECT_EQ(contacts[4].confidence, 75);
  const auto names = log.names();
  EXPECT_EQ(names, (std::vector<std::string>{"scout.extract.dropped_external", "scout.extract.site_contacts"}));
}

TEST(ScoutExtract, GenericCapAndIdentityOnEveryRecord) {
  std::string html = "<title>Valmarin Impianti</title>";
  for (int i = 0; i < 15; ++i) html += " ufficio" + std::to_string(i) + "x@valmarinimpianti.it";
  html += " mario.bianchi@valmarinimpianti.it anna.verdi@valmarinimpianti.it";
  testing::LogCapture log;
  const auto contacts = extract_contacts({page("https://valmarinimpianti.it/", "<p>no title here</p>"),
                                          page("https://valmarinimpianti.it/team", html)},
                                         kCompany);
  ASSERT_EQ(contacts.size(), 14u);
  EXPECT_EQ(contacts[11].email, "ufficio11x@valmarinimpianti.it");
  EXPECT_EQ(contacts[12].email, "mario.bianchi@valmarinimpianti.it");
  for (const auto& c : contacts) EXPECT_EQ(c.company_name, "Valmarin Impianti");
  bool capped = false;
  for (const auto& e : log.events())
    if (e.name() == "scout.extract.generic_capped") {
      capped = true;
      EXPECT_EQ(e.value("dropped_generic")->as<std::int64_t>(), 3);
      EXPECT_EQ(e.value("kept_generic")->as<std::int64_t>(), 12);
    }
  EXPECT_TRUE(capped);
}

TEST(ScoutExtract, WindowsStartAtThePageStartAndCountCodePoints) {
  // The name sits 103 code points (111 bytes) before the address: still inside the window.
  const std::string filler(80, 'x');  // 103 code points, 111 bytes before the address
  const std::string accents = "\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8";
  const std::string html = "Marco Bianchi " + accents + filler + " mbianchi@valmarinimpianti.it";
  const auto contacts = extract_contacts({page("https://valmarinimpianti.it/", html)}, kCompany, false);
  ASSERT_EQ(contacts.size(), 1u);
  EXPECT_EQ(contacts[0].full_name, "Marco Bianchi");
  EXPECT_EQ(contacts[0].email_kind, "personal");
  // Only another company's addresses: nothing, and the drop is logged.
  testing::LogCapture log;
  EXPECT_TRUE(extract_contacts({page("https://valmarinimpianti.it/", "a@altra-ditta.it")}, kCompany).empty());
  EXPECT_EQ(log.names().front(), "scout.extract.dropped_external");
}

// Generated sites where one address turns up in structured data, links and text with names and
// roles around it or not, at several confidences, on several pages, among other companies' and
// free mail, past the generic cap: the contacts come out as the plain reading gives them.
TEST(ScoutExtract, GeneratedSitesGiveThePlainReadingsContacts) {
  std::mt19937 rng(59);
  const auto pick = [&rng](const auto& items) { return items[std::uniform_int_distribution<std::size_t>(0, std::size(items) - 1)(rng)]; };
  const std::string d = "@valmarinimpianti.it";
  const std::vector<std::string> addresses = {
      "mario.bianchi" + d, "MBianchi" + d, "anna.verdi" + d, "annaverdi" + d, "info" + d, "ordini" + d,
      "ufficio1" + d, "ufficio2" + d, "ufficio3" + d, "vendite" + d, "amministrazione" + d, "marcoferri" + d,
      "valmarin@pec.it", "mario.bianchi@gmail.com", "anna@altra-ditta.it", "test@example.com", "lucia.neri" + d};
  const std::vector<std::string> near = {"", "Mario Bianchi", "Anna Verdi, direttore commerciale", "titolare",
                                         "Marco Ferri responsabile tecnico", "Lucia Neri &egrave; la nostra socia",
                                         "ufficio stampa", "Via Roma 3", "perch\u00e9 \u00e8 cos\u00ec"};
  const auto piece = [&]() -> std::string {
    const std::string a = pick(addresses);
    switch (std::uniform_int_distribution<int>(0, 7)(rng)) {
      case 0: return "<p>" + pick(near) + "</p><a href=\"mailto:" + a + "?subject=x\">" + pick(near) + "</a>";
      case 1: return "<a HREF='MAILTO:" + a + "," + pick(addresses) + "'>" + a + "</a> " + pick(near);
      case 2: return " " + pick(near) + " " + a + " " + pick(near) + " ";
      case 3: return "<input placeholder=\"" + a + "\"> " + pick(near);
      case 4: return "<a href=\"tel:+39 011 55566" + std::to_string(rng() % 100) + "\">tel</a>";
      case 5:
        return R"(<script type="application/ld+json">{"@type":"Person","name":")" + pick(near) +
               R"(","jobTitle":")" + pick(near) + R"(","email":")" + a + "\"}</script>";
      case 6:
        return R"(<script type="application/ld+json">{"@type":"Organization","name":"Valmarin Impianti","email":")" + a +
               R"(","telephone":"011 1234567"}</script>)";
      default: return "<div>" + std::string(rng() % 150, 'x') + "</div>";
    }
  };
  for (int site = 0; site < 300; ++site) {
    std::vector<FetchedPage> pages;
    const int n_pages = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < n_pages; ++i) {
      std::string html = i == 0 && rng() % 2 ? "<title>Valmarin Impianti Srl</title>" : "";
      const int n = static_cast<int>(rng() % 40);
      for (int k = 0; k < n; ++k) html += piece();
      if (rng() % 4 == 0)
        for (int k = 0; k < 14; ++k) html += " ufficio" + std::to_string(k) + "x" + d;
      pages.push_back(page("https://valmarinimpianti.it/p" + std::to_string(i), html, rng() % 8 ? 200 : 404));
    }
    EXPECT_EQ(extract_contacts(pages, kCompany, false), testing::plainly_read_contacts(pages, kCompany)) << "site " << site;
  }
}

// Pages of the fetcher's full 512 KiB shaped to make the page patterns backtrack: each is read to
// the end without reaching a match limit (which would throw), and what is readable is found.
TEST(ScoutExtract, HostilePagesOfTheFullSizeReachNoMatchLimit) {
  constexpr std::size_t kSize = 524288;
  const auto fill = [](std::string head, const std::string& unit, std::string tail = "") {
    while (head.size() + unit.size() + tail.size() <= kSize) head += unit;
    return head + tail;
  };
  const std::string mail = " info@valmarinimpianti.it ";
  const std::pair<const char*, std::string> pages[] = {
      {"unclosed structured data", fill("<script type=\"application/ld+json\">{\"x\":[", "{\"k\":[1,2,3]},", mail)},
      {"structured-data openings", fill("", "<script type=application/ld+json>{", mail)},
      {"unclosed title", fill("<title>", "Valmarin Impianti ", mail)},
      {"title openings", fill("", "<title x>", mail)},
      {"unclosed anchors", fill("", "<a href=\"/p\" class=\"x\">Pagina <b>1</b> ", mail)},
      {"unclosed mailto quotes", fill("", "<a href=\"mailto:info", mail)},
      {"unclosed tel quotes", fill("", "<a href='tel:+39 011", mail)},
      {"local part without a domain", fill("", "a.b_c%d+e-f", "@" + mail)},
      {"domain without a top level", fill("x@", "a-b.", "1" + mail)},
      {"at signs", fill("", "@a", mail)},
      {"a tag never closed", fill("<", "p class=x ", mail)},
      {"comments and CDATA", fill("<script type=\"application/ld+json\">", "<!--<![CDATA[,,]]>-->", "</script>" + mail)},
  };
  for (const auto& [what, html] : pages) {
    ASSERT_LE(html.size(), kSize) << what;
    std::vector<ExtractedContact> contacts;
    EXPECT_NO_THROW(contacts = extract_contacts({page("https://valmarinimpianti.it/", html)}, kCompany, false)) << what;
    bool found = false;
    for (const auto& c : contacts) found = found || c.email == "info@valmarinimpianti.it";
    EXPECT_TRUE(found) << what;
  }
}

}  // namespace
}  // namespace vokmar::core::scout
