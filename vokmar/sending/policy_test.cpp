/*
 * Checks the send-policy rules as tables of inputs and expected answers, with no fixture or
 * database. Status words are written out as literals instead of taken from the constants, so a
 * changed constant shows up here as a failure. Near misses in letter case and blanks stand beside
 * the real words, because the rules compare exactly.
 */
#include "vokmar/sending/policy.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace vokmar::sending {
namespace {

using Opt = std::optional<std::string_view>;

TEST(SendPolicy, SuppressionIsOnlyTheOptOut) {
  EXPECT_TRUE(is_suppressed(Opt("opted_out")));
  // "bounced" and "replied" are in the list on purpose: neither suppresses a contact. The message
  // tests the optional before reading it, as the first case holds no value.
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

// Only the first five rows are refused: each would replace "opted_out" with another status.
// Writing "opted_out" over itself is allowed, so recording the same opt-out twice does no harm.
// Tests are named by position, case0 to case11, so a row put in the middle renames those after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, MayOverwrite,
    ::testing::Values(OverwriteCase{Opt("opted_out"), "approved", false},
                      OverwriteCase{Opt("opted_out"), "drafted", false},
                      OverwriteCase{Opt("opted_out"), "new", false},
                      OverwriteCase{Opt("opted_out"), "sent", false},
                      OverwriteCase{Opt("opted_out"), "bounced", false},
                      OverwriteCase{Opt("opted_out"), "opted_out", true},
                      OverwriteCase{Opt("bounced"), "approved", true},
                      OverwriteCase{Opt(), "opted_out", true},
                      OverwriteCase{Opt("approved"), "opted_out", true},
                      OverwriteCase{Opt("sent"), "new", true},
                      OverwriteCase{Opt(), "approved", true},
                      OverwriteCase{Opt(""), "drafted", true}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The link status need not be "approved": none, empty and even "bounced" pass, as only a
// suppression blocks an approved draft.
TEST(SendPolicy, SendableNeedsApprovalAndNoOptOut) {
  EXPECT_TRUE(is_sendable("approved", Opt("approved")));
  EXPECT_TRUE(is_sendable("approved", Opt()));
  EXPECT_TRUE(is_sendable("approved", Opt("")));
  EXPECT_TRUE(is_sendable("approved", Opt("bounced")));
  EXPECT_FALSE(is_sendable("approved", Opt("opted_out")));
  for (std::string_view review : {"pending", "rejected", "sent", "Approved", ""})
    EXPECT_FALSE(is_sendable(review, Opt("approved"))) << review;
}

struct FinalStatusCase {
  std::string_view requested;
  std::int64_t residual;
  std::string_view expected;
};

// The negative residual pins the comparison as "greater than zero", not "different from zero":
// "error" with -3 stays "error".
TEST(SendPolicy, FinalStatusTurnsOnlyAnErrorWithWorkLeftIntoAnInterruption) {
  const FinalStatusCase cases[] = {
      {"error", 220, "interrupted"},  // failed at the 180th of 400 recipients
      {"error", 1, "interrupted"},
      {"error", 0, "error"},
      {"error", -3, "error"},
      {"completed", 37, "completed"},  // held back by the throttle
      {"stopped", 37, "stopped"},
      {"completed", 0, "completed"},
      {"Error", 5, "Error"},  // another word, passed on unchanged
      {"", 5, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve_final_status(c.requested, c.residual), c.expected) << c.requested << " " << c.residual;
}

struct ClosesCase {
  std::string_view final_status;
  std::int64_t sent;
  std::int64_t residual;
  bool closes;
};

// Both counts are tried below zero. With -1 sent and 37 left nothing closes, as the sent test
// needs more than zero; with 0 sent and -1 left nothing closes either, as the queue must be
// exactly 0.
TEST(SendPolicy, OnlyARunThatConsumedTheQueueClosesEarlierInterruptions) {
  const ClosesCase cases[] = {
      {"interrupted", 5, 0, false},  // an interruption closes nothing, whatever it sent
      {"interrupted", 0, 0, false},
      {"stopped", 3, 12, true},      // sent something
      {"completed", 1, 0, true},
      {"completed", 0, 0, true},     // queue emptied by hand
      {"error", 0, 0, true},
      {"completed", 0, 37, false},   // a retry outside the window sent nothing
      {"completed", -1, 37, false},
      {"completed", 0, -1, false},
      {"Interrupted", 0, 0, true},   // not the interruption word
  };
  for (const auto& c : cases)
    EXPECT_EQ(closes_previous_interruptions(c.final_status, c.sent, c.residual), c.closes)
        << c.final_status << " " << c.sent << " " << c.residual;
}

TEST(SendPolicy, OnlySentCountsAsSent) {
  EXPECT_TRUE(counts_as_sent("sent"));
  // Blanks are not trimmed, so " sent" and "sent " do not count.
  for (std::string_view s : {"failed", "Sent", "SENT", " sent", "sent ", ""}) EXPECT_FALSE(counts_as_sent(s)) << s;
}

}  // namespace
}  // namespace vokmar::sending
