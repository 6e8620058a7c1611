#include "vokmar/core/scout/result_filters.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vokmar/core/text/text.h"

namespace vokmar::core::scout {
namespace {

TEST(ScoutResultFilters, BlacklistHasOneHundredTenDistinctLowerCaseEntries) {
  const std::set<std::string_view> distinct(_BLACKLIST_DOMAINS.begin(), _BLACKLIST_DOMAINS.end());
  EXPECT_EQ(distinct.size(), 110u);
  for (std::string_view d : _BLACKLIST_DOMAINS) {
    EXPECT_NE(d.find('.'), std::string_view::npos) << d;
    for (char c : d) EXPECT_FALSE(c >= 'A' && c <= 'Z') << d;
    EXPECT_TRUE(_is_blacklisted(d)) << d;
    EXPECT_TRUE(_is_blacklisted("shop.it." + std::string(d))) << d;
  }
}

TEST(ScoutResultFilters, Blacklisted) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"linkedin.com", true},
      {"it.linkedin.com", true},
      {"a.b.c.paginegialle.it", true},
      {"mylinkedin.com", false},  // the listed name is only the tail of a longer label
      {"x.com.au", false},
      {"comune.torino.it", true},
      {"tribunale.milano.it", true},
      {"google.it", true},
      {"maps.example.it", true},
      {"www.comune.torino.it", false},  // the prefix looks at the beginning only
      {"cs.ox.ac.uk", true},
      {"nasa.gov", true},
      {"polimi.edu.it", true},
      {"army.mil", true},
      {"governo.it", false},
      {"ordine-ingegneri.to.it", true},
      {"ordine.avvocati.mi.it", true},
      {"ordinedegli.it", true},
      {"ordinearchitetti.mi.it", true},
      {"ordinario.it", false},
      {"ordine-x.it", false},
      {"sito.ordinemedici.it", false},  // the pattern is anchored at the start
      {"LINKEDIN.COM", false},          // no case folding: the collection passes lower case
      {"Comune.torino.it", false},
      {"play.google.com", true},
      {"apps.apple.com", true},
      {"apple.com", false},
      {"agenziaentrate.gov.it", true},
      {"impiantinord.it", false},
      {"", false},
  };
  for (const auto& [host, blocked] : cases) EXPECT_EQ(_is_blacklisted(host), blocked) << host;
}

struct DocumentCase {
  std::string url;
  std::string title;
  bool document;
};

TEST(ScoutResultFilters, DocumentResult) {
  const std::vector<DocumentCase> cases = {
      {"https://acme.it/listino.PDF", "Listino", true},
      {"https://acme.it/catalogo.docx?download=1", "", true},
      {"https://acme.it/scheda.pdf#page=2", "", true},
      {"  https://acme.it/archivio.ZIP  ", "", true},
      {"https://acme.it/doc.odt", "", true},
      {"acme.it/listino.pdf", "", true},  // no scheme: the whole text is the path
      {"https://acme.it/pdf", "Scheda", false},
      {"https://acme.it/?file=a.pdf", "", false},
      {"https://acme.it/a.pdf.html", "", false},
      {"https://acme.it/chi-siamo", "  [pdf] Scheda tecnica", true},
      {"https://acme.it/chi-siamo", "[Pdf] Scheda", true},
      {"https://acme.it/chi-siamo", "[DOCX] Contratto", true},
      {"https://acme.it/chi-siamo", "\u00a0[xls] Prezzi", true},
      {"https://acme.it/chi-siamo", "Scheda [PDF] tecnica", false},
      {"https://acme.it/chi-siamo", "[zip] Archivio", false},  // zip only by the path
      {"https://[acme.it/file.pdf", "[PDF] Scheda", false},    // cannot be split: no document at all
      {"HTTPS://user@acme.it:8080/a/b.Pptx?x=1#y", "", true},
      {"https://acme.it#scheda.pdf", "", false},  // the fragment is no part of the path
      {"https://acme.it?f=scheda.pdf", "", false},
      {"https://acme.it/scheda.p\tdf", "", true},       // splitting removes the tab
      {"https://acme.it/sch\u00e8da.PDF", "", true},     // a path that is not ASCII
      {"https://acme.it/.pdf", "", true},
      {"https://acme.it/scheda.pdfx", "", false},
      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(_is_document_result(c.url, c.title), c.document) << c.url << " " << c.title;
}

TEST(ScoutResultFilters, ListingTitle) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"I 10 Migliori Dentisti di Torino", true},
      {"Top10 agenzie", true},
      {"Top 5 studi", true},
      {"Classifica 2024", true},
      {"Trova un idraulico a Milano", true},
      {"Trova noi in centro", true},
      {"Trova un idraulico vicino a te", true},
      {"12 studi di architettura", true},
      {"3 hotel a Roma", true},
      {"Preventivi gratuiti", true},
      {"directory-x", true},
      {"MIGLI\u00d2RI", true},  // case and accent folded
      {"Annunci di lavoro", true},
      {"Recensioni clienti", true},
      {"Elenco soci", true},
      {"Specialista in impianti", false},  // the letters of "lista" inside a word
      {"Listino prezzi", false},
      {"Hotel Roma centro", false},  // a kind of firm without a number before it
      {"Trova idraulico ancona", false},
      {"Top10x", false},
      {"Impianti Nord | Chi siamo", false},
      {"", false},
  };
  for (const auto& [title, listing] : cases) EXPECT_EQ(_is_listing_title(title), listing) << title;
}

// The quick test that spares most titles the pattern never hides a title the pattern finds.
TEST(ScoutResultFilters, ListingTitleAgreesWithThePatternOnGeneratedTitles) {
  const std::vector<std::string> pieces = {
      "i ",   "le ",   "10 ", "3",        "migliori", "top",        "top ", "studi", "x",        "_",
      "\u00e8", "\u2019", "-",   "trova ",   "un ",      "idraulico ", "a ",   "lista", "speciali", "hotel",
      " ",    "\u03a3", "\u0661", "preventivi", " gratuiti", "TOP",       "\u00a0", "elenco", "1",        "z",
      // Characters whose fold holds ASCII letters or digits, and bytes that are no UTF-8.
      "MIGLI", "\u00d2", "RI ",   "\u216b",   "\u1d2c",   "\uff34\uff4f\uff50", "\u2460", "\xe2\x80", "\xff", "STUDI",
  };
  unsigned seed = 3;
  int listings = 0;
  for (int t = 0; t < 20000; ++t) {
    std::string title;
    const int n = 1 + static_cast<int>(seed % 6);
    for (int i = 0; i < n; ++i) {
      seed = seed * 1103515245u + 12345u;
      title += pieces[(seed >> 16) % pieces.size()];
    }
    const bool want = listing_title_pattern().search(text::fold_token(title)).has_value();
    listings += want;
    EXPECT_EQ(_is_listing_title(title), want) << title;
  }
  EXPECT_GT(listings, 1000);
}

// Titles mix ASCII with typographic punctuation (kept by folding) and characters that folding
// changes; the listing test folds them as python3's NFKD-and-lower fold does.
TEST(ScoutResultFilters, TitlesFoldAsPythonFoldsThem) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Ditta \u2013 Chi SIAMO \u00b7 Torino", "ditta \u2013 chi siamo \u00b7 torino"},
      {"A\u0301B \u2013 X", "ab \u2013 x"},
      {"\u03a3\u0391\u03a3 \u2013 X", "\u03c3\u03b1\u03c2 \u2013 x"},
      {"\u216b \u2013 Top", "xii \u2013 top"},
      {"\u2460 \u2013 A", "1 \u2013 a"},
      {"\u2019MIGLIORI\u2019 \u2014 x", "\u2019migliori\u2019 \u2014 x"},
      {"TOP\u00a010 \u00b7 x", "top 10 \u00b7 x"},
  };
  for (const auto& [title, folded] : cases) EXPECT_EQ(text::fold_token(title), folded) << title;
  EXPECT_TRUE(_is_listing_title("TOP\u00a010 \u00b7 Impianti"));
  EXPECT_TRUE(_is_listing_title("\u2019MIGLIORI\u2019 \u2014 Impianti"));
  EXPECT_FALSE(_is_listing_title("Ditta \u2013 Chi SIAMO \u00b7 Torino"));
}

TEST(ScoutResultFilters, CompanyNameFromTitle) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Impianti Nord \u2013 Chi siamo", "Impianti Nord"},
      {"Impianti Nord | Home | Contatti", "Impianti Nord"},
      {"Alfa \u2013 Impianti | Chi siamo", "Alfa"},
      {"Alfa \u00b7 Beta", "Alfa"},
      {"Alfa \u2014 Beta", "Alfa"},
      {"Alfa\u2014Beta", "Alfa\u2014Beta"},
      {"Alfa-Beta Srl", "Alfa-Beta Srl"},
      {"Alfa\u00a0-\u00a0Beta", "Alfa"},  // no-break spaces count as white space
      {"  Alfa   -   Beta  ", "Alfa"},
      {"", "acme.it"},
      {"   ", "acme.it"},
      {" | ", "|"},
      {"| Home", "| Home"},
      {"Home -   ", "Home -"},
      {" - Home", "- Home"},
  };
  for (const auto& [title, name] : cases) EXPECT_EQ(_company_name_from_title(title, "acme.it"), name) << title;
}

// The separator is found as the pattern finds it: the name ends where its first match begins.
TEST(ScoutResultFilters, TitleSeparatorAgreesWithThePattern) {
  const std::vector<std::string> titles = {
      "Alfa | Beta", "Alfa|Beta | Gamma", "Alfa -Beta - Gamma", "  \u00a0- x", "Alfa\u2003\u2014\u2003Beta",
      "Alfa \u00b7\u00b7 Beta \u00b7 Gamma", "Alfa -- Beta", "- | -", "Alfa \u2013", "\u2013 Alfa \u2013 Beta",
      "Caf\u00e9 \u2012 Bar | Home", "Alfa \t|\n Beta", "", "x", "a - b - c"};
  for (const std::string& title : titles) {
    const auto match = title_separator_pattern().search(title);
    const std::size_t at = title_separator_at(title);
    if (!match) {
      EXPECT_EQ(at, std::string_view::npos) << title;
      continue;
    }
    ASSERT_NE(at, std::string_view::npos) << title;
    EXPECT_EQ(text::strip(std::string_view(title).substr(0, match->start())),
              text::strip(std::string_view(title).substr(0, at)))
        << title;
  }
}

TEST(ScoutResultFilters, OriginFromUrl) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://user:pw@Acme.IT:8443/chi-siamo?x=1#top", "https://user:pw@Acme.IT:8443"},
      {"HTTP://Www.Acme.it/Contatti", "http://Www.Acme.it"},
      {"//acme.it/contatti", "https://acme.it"},
      {"  https://acme.it  ", "https://acme.it"},
      {"acme.it/contatti", "https://"},  // no network location: an empty host part
      {"https://[acme.it/x", ""},         // cannot be split
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(_origin_from_url(url), origin) << url;
}

TEST(ScoutResultFilters, CandidateOriginFallsBackOnTheDomain) {
  EXPECT_EQ(candidate_origin("https://Acme.it:8080/x", "acme.it"), "https://Acme.it:8080");
  EXPECT_EQ(candidate_origin("acme.it/chi-siamo", "acme.it"), "https://acme.it");
  EXPECT_EQ(candidate_origin("mailto:info@acme.it", "acme.it"), "https://acme.it");
}

}  // namespace
}  // namespace vokmar::core::scout
