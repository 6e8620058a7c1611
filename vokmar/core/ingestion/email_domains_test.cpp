/*
 * These tests check the form of the provider lists, then run both predicates over one table of
 * domains, and finally pin down what canonicalisation changes and what it leaves alone.
 */
#include "vokmar/core/ingestion/email_domains.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "vokmar/core/text/text.h"

namespace vokmar::core::ingestion::email_domains {
namespace {

TEST(EmailDomains, ListsHaveTheirSizesAndForm) {
  // The set collapses equal entries, so a duplicate would bring the size below 43.
  std::set<std::string_view> distinct(FREE_EMAIL_DOMAINS.begin(), FREE_EMAIL_DOMAINS.end());
  EXPECT_EQ(distinct.size(), 43u);
  for (std::string_view d : FREE_EMAIL_DOMAINS) {
    // An entry not already in canonical form could never equal a canonical host.
    EXPECT_EQ(text::lower(d), d);
    EXPECT_NE(d.rfind("www.", 0), 0u) << d;
  }
  for (std::string_view prefix : FREE_EMAIL_PREFIXES) {
    EXPECT_EQ(prefix.back(), '.');
    // Each prefix must be backed by at least one listed domain, as "gmail." is by "gmail.com".
    bool has_domain = false;
    for (std::string_view d : FREE_EMAIL_DOMAINS) has_domain |= d.rfind(prefix, 0) == 0;
    EXPECT_TRUE(has_domain) << prefix;
  }
  EXPECT_EQ(PEC_PROVIDER_SUBSTRINGS.size(), 3u);
}

struct DomainCase {
  const char* name;
  std::string domain;
  bool pec;
  bool provider;
};

// Wherever `pec` is true, `provider` is true as well. The near misses mark the limits of each
// rule: "mail.libero.it" is no exact match, "mygmail.com" does not start with "gmail.", and the
// final period in "libero.it." is kept and so prevents a match.
const DomainCase kCases[] = {
    {"empty", "", false, false},
    {"blank", " \t ", false, false},
    {"company", "ditta.it", false, false},
    {"free_mail", "gmail.com", false, true},
    {"case_space_and_www", "  WWW.Libero.IT ", false, true},
    {"two_www_labels", "www.www.libero.it", false, false},
    {"sub_domain_of_free_mail", "mail.libero.it", false, false},
    {"trailing_period", "libero.it.", false, false},
    {"prefix_other_tld", "yahoo.co.uk", false, true},
    {"prefix_any_host", "hotmail.ditta.it", false, true},
    {"prefix_needs_whole_label", "mygmail.com", false, false},
    {"pec_first_label", "pec.ditta.it", true, true},
    {"pec_inner_label", "posta.pec.ditta.it", true, true},
    {"pec_last_label_only", "ditta.pec", false, false},
    {"pec_prefix_of_label", "pecora.it", false, false},
    {"provider_fragment", "cert.legalmail.it", true, true},
    {"fragment_inside_label", "ditta-arubapec.it", true, true},
    {"fragment_with_www", "www.postacert.example", true, true},
};

class DomainRules : public ::testing::TestWithParam<DomainCase> {};

TEST_P(DomainRules, CertifiedAndProvider) {
  const auto& c = GetParam();
  EXPECT_EQ(is_pec_domain(c.domain), c.pec);
  EXPECT_EQ(is_provider_domain(c.domain), c.provider);
}

INSTANTIATE_TEST_SUITE_P(Table, DomainRules, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EmailDomains, CanonicalForm) {
  EXPECT_EQ(canonical(" WWW.Ditta.IT "), "ditta.it");
  EXPECT_EQ(canonical("www.www.ditta.it"), "www.ditta.it");
  // The function does not parse addresses: the local part, the at-sign and a closing period all
  // pass through unchanged.
  EXPECT_EQ(canonical("a@ditta.it."), "a@ditta.it.");
  EXPECT_EQ(canonical("ditta.www.it"), "ditta.www.it");
}

}  // namespace
}  // namespace vokmar::core::ingestion::email_domains
