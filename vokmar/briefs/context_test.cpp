/*
 * Checks the two steps that turn a campaign's briefs into context: choosing and ordering the rows,
 * then building and cutting the text block. Each test runs a table of labelled cases, and
 * SCOPED_TRACE names the case that fails. Small helpers convert rows and owned texts to and from
 * the forms the tested functions use.
 */
#include "vokmar/briefs/context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vokmar/core/text/text.h"
#include "vokmar/core/time.h"

namespace vokmar::briefs {
namespace {

// Has the three members the ordering template reads, plus an id that tells rows apart after
// sorting.
struct Row {
  std::string id;
  bool is_active = true;
  std::int64_t sort_order = 0;
  core::DateTime created_at;
};

Row row(std::string id, bool active, std::int64_t order, std::int64_t created_seconds) {
  return {std::move(id), active, order, core::utc_datetime(core::Instant(std::chrono::seconds(created_seconds)))};
}

// Runs the ids together, so with one-letter ids the order reads as a word: rows b, a give "ba".
std::string ids(const std::vector<Row>& rows) {
  std::string out;
  for (const Row& r : rows) out += r.id;
  return out;
}

TEST(BriefJoiningOrder, ActiveBriefsBySortOrderThenCreation) {
  struct Case {
    const char* label;
    std::vector<Row> rows;
    std::string order;
  } cases[] = {
      {"none", {}, ""},
      {"inactive only", {row("a", false, 0, 1), row("b", false, 1, 2)}, ""},
      {"order wins over creation", {row("a", true, 1, 1), row("b", true, 0, 2)}, "ba"},
      {"same order: earlier first", {row("a", true, 0, 2), row("b", true, 0, 1)}, "ba"},
      {"ties keep the query order", {row("a", true, 0, 5), row("b", true, 0, 5), row("c", true, 0, 5)}, "abc"},
      {"inactive left out", {row("a", true, 2, 1), row("x", false, 0, 0), row("b", true, 1, 1)}, "ba"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ids(active_in_joining_order(c.rows)), c.order);
  }
}

// Briefs that own their texts (ContextBrief only views them).
using Owned = std::vector<std::pair<std::string, std::string>>;

// The views point into `briefs`, which outlives the call. The loop binds by reference because
// views of copied pairs would dangle after each step.
std::string block_of(const Owned& briefs) {
  std::vector<ContextBrief> views;
  for (const auto& [title, text] : briefs) views.push_back({title, text});
  return brief_context_block(views);
}

TEST(BriefContextBlock, HeadersTextsAndSeparators) {
  // Stripping covers the header too: an empty title and text give "### \n", which shrinks to
  // "###".
  struct Case {
    const char* label;
    Owned briefs;
    std::string block;
  } cases[] = {
      {"no briefs", {}, ""},
      {"two briefs", {{"Listino", "Prezzi 2025"}, {"Casi di successo", "Cliente A"}},
       "### Listino\nPrezzi 2025\n\n### Casi di successo\nCliente A"},
      {"text ending in white space", {{"T", "testo \n "}, {"U", "u"}}, "### T\ntesto\n\n### U\nu"},
      {"empty text", {{"Solo titolo ", ""}}, "### Solo titolo"},
      {"empty title", {{"", "testo"}}, "### \ntesto"},
      {"empty title and text", {{"", ""}}, "###"},
      {"title and text are not altered inside", {{" a  b ", "  x\n\ny"}}, "###  a  b \n  x\n\ny"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(block_of(c.briefs), c.block);
  }
}

TEST(BriefContextBlock, CutToTwentyFourThousandCodePoints) {
  const std::string e_grave = "\xc3\xa8";
  // The repeated character takes two bytes in UTF-8, so a limit counted in bytes would cut these
  // texts far too early.
  auto chars = [&](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += e_grave;
    return s;
  };
  std::string big = chars(20000);
  // "### A\n" is 6 characters: a text of 23994 makes a block of exactly 24000.
  std::string exact = chars(23994);
  // In the third case the first block has 20006 characters and "\n\n### B\n" adds 8, which leaves
  // 3986 for the second text. In the fourth, 6 + 23990 = 23996, so just the four characters
  // "\n\n##" still fit.
  struct Case {
    const char* label;
    Owned briefs;
    std::string block;
  } cases[] = {
      {"exactly the limit", {{"A", exact}}, "### A\n" + exact},
      {"one over loses the last", {{"A", exact + "x"}}, "### A\n" + exact},
      {"second brief cut, third dropped", {{"A", big}, {"B", big}, {"C", big}},
       "### A\n" + big + "\n\n### B\n" + chars(24000 - 20006 - 8)},
      {"cut inside a header", {{"A", chars(23990)}, {"Titolo", "x"}}, "### A\n" + chars(23990) + "\n\n##"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string got = block_of(c.briefs);
    EXPECT_LE(core::text::length(got), MAX_CONTEXT_CHARS);
    EXPECT_EQ(got, c.block);
  }
}

}  // namespace
}  // namespace vokmar::briefs
