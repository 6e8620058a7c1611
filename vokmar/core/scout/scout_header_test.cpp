// The scout core's one header offers each of its 22 names.
#include "vokmar/core/scout/scout.h"

#include <type_traits>

#include <gtest/gtest.h>

namespace {

namespace cs = vokmar::core::scout;

TEST(ScoutCoreHeader, OffersItsNames) {
  static_assert(std::is_class_v<cs::CandidateCompany> && std::is_class_v<cs::DomainCacheEntry> &&
                std::is_abstract_v<cs::DomainCachePort> && std::is_abstract_v<cs::EnrichmentProvider> &&
                std::is_class_v<cs::ExtractedContact> && std::is_class_v<cs::FetchedPage> &&
                std::is_base_of_v<cs::DomainCachePort, cs::InMemoryDomainCache> &&
                std::is_base_of_v<cs::PageFetcher, cs::MockFetcher> && std::is_abstract_v<cs::PageFetcher> &&
                std::is_class_v<cs::ScoutParams> && std::is_class_v<cs::ScoutProgress> &&
                std::is_abstract_v<cs::SearchPort> && std::is_base_of_v<cs::PageFetcher, cs::SiteFetcher>);
  EXPECT_EQ(cs::classify_email_kind("pec@ditta.it"), "pec");
  EXPECT_EQ(cs::dedupe_by_email({cs::ExtractedContact{.email = "a@b.it"}, cs::ExtractedContact{.email = "A@b.it"}}).size(), 1u);
  EXPECT_EQ(cs::domain_of_email("a@WWW.Ditta.it"), "ditta.it");
  EXPECT_EQ(cs::domain_of_url("https://www.ditta.it/x"), "ditta.it");
  EXPECT_TRUE(cs::extract_contacts({}, cs::CandidateCompany{}, false).empty());
  EXPECT_EQ(cs::normalize_domain(" WWW.Ditta.it "), "ditta.it");
  EXPECT_EQ(cs::registrable_domain("shop.ditta.it"), "ditta.it");
  EXPECT_EQ(cs::strip_tags("<b>x</b>"), "x");
  const auto run = &cs::run_scout_core;
  EXPECT_NE(run, nullptr);
}

}  // namespace
