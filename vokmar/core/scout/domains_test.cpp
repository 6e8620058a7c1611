/*
 * Checks the domain rules by running tables of operation name, argument and expected text through
 * one dispatcher, so a single table can mix operations. One table holds typical inputs and another
 * the boundaries: blank text, stray dots, credentials, ports, refused URLs and non-ASCII letters.
 * A last test checks the form of the two rule sets and applies the platform rule to each listed
 * domain.
 */
#include "vokmar/core/scout/domains.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "vokmar/core/text/text.h"

namespace vokmar::core::scout {
namespace {

struct Case {
  const char* operation;
  std::string argument;
  std::string result;
};

// Calls the overloads that return a string; for domain_of_url and registrable_domain these run the
// buffer versions and copy or move the result, so both forms are exercised. An unknown name is
// reported as a failure, because the empty string returned after it could match a case that
// expects "".
std::string call_operation(std::string_view operation, std::string_view argument) {
  if (operation == "normalize_domain") return normalize_domain(argument);
  if (operation == "domain_of_url") return domain_of_url(argument);
  if (operation == "domain_of_email") return domain_of_email(argument);
  if (operation == "registrable_domain") return registrable_domain(argument);
  if (operation == "registrable_label") return registrable_label(argument);
  ADD_FAILURE() << operation;
  return {};
}

void run(const std::vector<Case>& cases) {
  for (const Case& c : cases)
    EXPECT_EQ(call_operation(c.operation, c.argument), c.result) << c.operation << "(" << text::py_repr(c.argument) << ")";
}

// wixsite.com is one of the hosting platforms.
TEST(ScoutDomains, WorkedExamples) {
  // The registrable cases take different branches. In mail.velbor.co.uk, "co" is a suffix label
  // before a two-letter ending, so three labels stay. In uffici.velbor.mi.it, "mi" is a two-letter
  // area under "it", with the same effect. In shop.velbor.wixsite.com the last two labels are a
  // platform, so one more is kept.
  run({
      {"normalize_domain", " WWW.Zambrin-Impianti.IT ", "zambrin-impianti.it"},
      {"normalize_domain", "www.www.zambrin-impianti.it", "www.zambrin-impianti.it"},
      {"domain_of_url", "https://Shop.Zambrin-Impianti.it:8443/contatti", "shop.zambrin-impianti.it"},
      {"domain_of_url", "zambrin-impianti.it/contatti", "zambrin-impianti.it"},
      {"domain_of_url", "www.zambrin-impianti.it:8080", "zambrin-impianti.it"},
      // A mailto URL has no authority: the host is what follows the last "@".
      {"domain_of_url", "mailto:info@zambrin-impianti.it", "zambrin-impianti.it"},
      {"domain_of_email", "info@zambrin-impianti.it", "zambrin-impianti.it"},
      {"registrable_domain", "shop.zambrin-impianti.it", "zambrin-impianti.it"},
      {"registrable_domain", "mail.velbor.co.uk", "velbor.co.uk"},
      {"registrable_domain", "negozio.velbor.com.br", "velbor.com.br"},
      {"registrable_domain", "uffici.velbor.mi.it", "velbor.mi.it"},
      {"registrable_domain", "negozio.velbor.com", "velbor.com"},
      {"registrable_domain", "velbor.wixsite.com", "velbor.wixsite.com"},
      {"registrable_domain", "shop.velbor.wixsite.com", "velbor.wixsite.com"},
      {"registrable_label", "www.zambrin-impianti.it", "zambrin-impianti"},
      {"registrable_label", "mail.velbor.co.uk", "velbor"},
      {"registrable_label", "shop.velbor.wixsite.com", "velbor"},
  });
}

TEST(ScoutDomains, EdgeCases) {
  std::vector<Case> cases;
  for (const char* op : {"normalize_domain", "domain_of_url", "domain_of_email", "registrable_domain",
                         "registrable_label"}) {
    cases.push_back({op, "", ""});
    // The no-break space has to be stripped like the ASCII white space, or it would survive as a
    // domain.
    cases.push_back({op, " \t\n\u00a0", ""});
  }
  run(cases);
  run({
      {"normalize_domain", "zambrin-impianti.it.", "zambrin-impianti.it."},
      {"registrable_domain", "zambrin-impianti.it.", "zambrin-impianti.it"},
      {"registrable_domain", "..shop..zambrin-impianti.it..", "zambrin-impianti.it"},
      {"normalize_domain", "www.", ""},
      {"normalize_domain", "WWW.", ""},
      {"normalize_domain", "www", "www"},
      {"normalize_domain", "wwwzambrin.it", "wwwzambrin.it"},
      {"normalize_domain", "zambrin impianti.it", "zambrin impianti.it"},
      {"normalize_domain", "\u00a0Zambrin.IT\u3000", "zambrin.it"},
      // Full Unicode lower-casing: the dotted capital I gives "i" and a combining dot.
      {"normalize_domain", "İSTANBUL.com.tr", "i\u0307stanbul.com.tr"},
      {"normalize_domain", "CAFFÈ.IT", "caffè.it"},
      {"domain_of_url", "/contatti", ""},
      {"domain_of_url", "https://user:pw@Zambrin-Impianti.it/x", "zambrin-impianti.it"},
      {"domain_of_url", "https://a@b@zambrin-impianti.it/x", "zambrin-impianti.it"},
      {"domain_of_url", "zambrin-impianti.it:8080", "zambrin-impianti.it"},
      {"domain_of_url", "http://[zambrin", ""},
      {"domain_of_url", "http://zambrin]/x", ""},
      {"domain_of_url", "http://[1.2.3.4]/", ""},
      {"domain_of_url", "https://exa\u2100mple.it/", ""},
      {"domain_of_url", "HTTP://WWW.Zambrin-Impianti.IT", "zambrin-impianti.it"},
      {"domain_of_url", "http://zam\tbrin.it/", "zambrin.it"},
      {"domain_of_email", "info@zambrin@impianti.it", "zambrin@impianti.it"},
      {"domain_of_email", "info@", ""},
      {"domain_of_email", "info.zambrin.it", ""},
      {"domain_of_email", " Info@WWW.Zambrin.IT ", "zambrin.it"},
      {"registrable_domain", "wixsite.com", "wixsite.com"},
      {"registrable_domain", "a.b.velbor.wixsite.com", "velbor.wixsite.com"},
      {"registrable_domain", "shop.qx.it", "shop.qx.it"},
      {"registrable_domain", "shop.velbor.net.com", "net.com"},
      {"registrable_domain", "shop.velbor.org.uk", "velbor.org.uk"},
      {"registrable_domain", "velbor.it", "velbor.it"},
      {"registrable_domain", "localhost", "localhost"},
      {"registrable_domain", "https://shop.velbor.it/x", "velbor.it/x"},
      {"registrable_domain", "shop.velbor.ñx.it", "velbor.ñx.it"},
      {"registrable_label", "localhost", "localhost"},
      {"registrable_label", "shop.qx.it", "shop"},
  });
}

TEST(ScoutDomains, PlatformListHasTheStatedForm) {
  // The sets drop duplicates, so these counts also reveal an entry listed twice; adding or
  // removing one means changing the number here.
  EXPECT_EQ(HOSTED_PLATFORM_DOMAINS.size(), 29u);
  EXPECT_EQ(SECOND_LEVEL_SUFFIX_LABELS.size(), 12u);
  for (const std::string& d : HOSTED_PLATFORM_DOMAINS) {
    // Lookups compare exact text with lower-cased domains, so an entry with a capital letter would
    // never match.
    EXPECT_EQ(d, text::lower(d));
    EXPECT_FALSE(d.starts_with("www.")) << d;
    EXPECT_EQ(std::count(d.begin(), d.end(), '.'), 1) << d;
    // A platform domain is its own registrable domain; a customer's subdomain keeps its label.
    EXPECT_EQ(registrable_domain(d), d);
    // With github.io, x.cliente.github.io must give cliente.github.io. Without the platform rule
    // the last two labels would be the answer, and all customers of a platform would count as one
    // company.
    EXPECT_EQ(registrable_domain("x.cliente." + d), "cliente." + d);
  }
}

}  // namespace
}  // namespace vokmar::core::scout
