// A company site read by the site fetcher from the local fixture sites, then turned into its
// contacts: what the site declares, its mailto links and the addresses of its pages, each with the
// page's telephone, the name and role printed beside it, and the name the site presents itself by.
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_coroutine.h"
#include "tests/support/scout_sites.h"
#include "vokmar/core/scout/extract.h"
#include "vokmar/core/scout/fetcher.h"
#include "vokmar/scout/page_client.h"

namespace vokmar::scout {
namespace {

using core::scout::CandidateCompany;
using core::scout::ExtractedContact;
using core::scout::FetchOptions;
using core::scout::SiteFetcher;

TEST(ScoutSiteContacts, AFixtureSiteReadAndExtracted) {
  testing::ScoutSites sites;
  SiteFetcher fetcher("VokmarScout/1.0", 0, std::make_shared<CurlPageClient>(sites.client_options()));
  const auto pages = testing::run_coroutine(fetcher.fetch_pages("http://zambrin-impianti.it", 6, FetchOptions{}));
  ASSERT_GE(pages.size(), 3u);
  const CandidateCompany company{.name = "Zambrin - Impianti elettrici a Torino | PagineAziende",
                                 .domain = "zambrin-impianti.it",
                                 .url = "http://zambrin-impianti.it"};
  const std::vector<ExtractedContact> contacts = core::scout::extract_contacts(pages, company, false);

  // email, kind, name, role, phone, page, confidence
  using Row = std::tuple<std::string, std::string, std::string, std::string, std::string, std::string, int>;
  std::vector<Row> got;
  for (const auto& c : contacts) {
    EXPECT_EQ(c.company_name, "Zambrin Impianti Srl") << c.email;
    EXPECT_EQ(c.website, "http://zambrin-impianti.it");
    got.emplace_back(c.email, c.email_kind, c.full_name, c.role, c.phone, c.source_url, c.confidence);
  }
  const std::string home = "http://zambrin-impianti.it/";
  const std::string contact_page = "http://zambrin-impianti.it/contatti";
  const std::string about = "http://zambrin-impianti.it/chi-siamo";
  const std::vector<Row> expected = {
      {"info@zambrin-impianti.it", "generic", "", "", "+390115550100", home, 60},
      {"stampa@zambrin-impianti.it", "generic", "", "ufficio stampa", "+390115550100", home, 60},
      {"mario.bianchi@zambrin-impianti.it", "personal", "Mario Bianchi", "direttore commerciale", "0115550200",
       contact_page, 75},
      {"amministrazione@zambrin-impianti.it", "generic", "", "", "0115550200", contact_page, 50},
      {"elio.zambrin@zambrin-impianti.it", "personal", "Elio Zambrin", "titolare", "+393351234567", about, 80},
      {"averdi@zambrin-impianti.it", "personal", "Anna Verdi", "", "", about, 75},
  };
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace vokmar::scout
