/*
 * Pins down the certified-mail check and the company key with tables of inputs, including empty
 * and malformed ones.
 */
#include "vokmar/core/scout/contact_keys.h"

#include <gtest/gtest.h>

namespace vokmar::core::scout {
namespace {

TEST(ScoutContactKeys, CertifiedMailRecheck) {
  const std::pair<const char*, bool> cases[] = {
      {"pec@acme.it", true},          {"PEC@Acme.IT", true},         {"specchio@acme.it", false},
      {"pec.info@acme.it", false},    {"info@pec.acme.it", true},    {"info@acme.pec.it", true},
      {"info@legalmail.it", true},    {"info@acme.it", false},       {"pec", false},
      {"pec@", false},                {"", false},                   {"a@b@pec.it", false},
      {"info@www.pec.acme.it", true},
  };
  for (const auto& [email, pec] : cases) EXPECT_EQ(looks_like_pec(email), pec) << email;
}

TEST(ScoutContactKeys, CompanyKey) {
  // Subdomain and path must not change the key, so the first two rows agree. The name "X" shows
  // that a usable site wins over the name.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"https://shop.acme.it", "X", "acme.it"},
      {"https://www.acme.it/chi-siamo", "X", "acme.it"},
      {" acme.co.uk ", "X", "acme.co.uk"},
      {"", "  Acme SpA ", "acme spa"},
      {"  ", "ÀCME", "àcme"},
      {"", "", ""},
  };
  for (const auto& [site, name, key] : cases) EXPECT_EQ(company_key_for(site, name), key) << site << "|" << name;
  // The contact overload must pass the website and the name in the right order; swapped, the key
  // would be "beta".
  ExtractedContact c;
  c.website = "https://blog.beta.com";
  c.company_name = "Beta";
  EXPECT_EQ(company_key(c), "beta.com");
}

}  // namespace
}  // namespace vokmar::core::scout
