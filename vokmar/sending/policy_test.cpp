#include "vokmar/sending/policy.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace vokmar::sending {
namespace {

using Opt = std::optional<std::string_view>;

TEST(SendPolicy, SuppressionIsOnlyTheOptOut) {
  EXPECT_TRUE(is_suppressed(Opt("opted_out")));
  for (Opt s : {Opt(), Opt(""), Opt("new"), Opt("bounced"), Opt("replied"), Opt("OPTED_OUT"), Opt(" opted_out")})
    EXPECT_FALSE(is_suppressed(s)) << (s ? std::string(*s) : "<none>");
}

struct OverwriteCase {
  Opt current;
  std::string_view requested;
  bool allowed;
};

class MayOverwrite : public ::testing::TestWithParam<OverwriteCase> {};

TEST_P(MayOverwrite, KeepsAnOptOutAgainstWorkflowSteps) {
  const auto& c = GetParam();
  EXPECT_EQ(may_overwrite_status(c.current, c.requested), c.allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MayOverwrite,
    ::testing::Values(OverwriteCase{Opt("opted_out"), "approved", false},
                      OverwriteCase{Opt("opted_out"), "drafted", false},
                      OverwriteCase{Opt("opted_out"), "new", false},
                      OverwriteCase{Opt("opted_out"), "sent", false},
                      OverwriteCase{Opt("opted_out"), "opted_out", true},
                      OverwriteCase{Opt("approved"), "opted_out", true},
                      OverwriteCase{Opt("sent"), "new", true},
                      OverwriteCase{Opt(), "approved", true},
                      OverwriteCase{Opt(""), "drafted", true}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(SendPolicy, SendableNeedsApprovalAndNoOptOut) {
  EXPECT_TRUE(is_sendable("approved", Opt("approved")));
  EXPECT_TRUE(is_sendable("approved", Opt()));
  EXPECT_TRUE(is_sendable("approved", Opt("")));
  EXPECT_TRUE(is_sendable("approved", Opt("bounced")));
  EXPECT_FALSE(is_sendable("approved", Opt("opted_out")));
  for (std::string_view review : {"pending", "rejected", "sent", "Approved", ""})
    EXPECT_FALSE(is_sendable(review, Opt("approved"))) << review;
}

}  // namespace
}  // namespace vokmar::sending
