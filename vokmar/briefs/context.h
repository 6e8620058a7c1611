#pragma once
// The brief context of draft generation: the active briefs of a campaign, in the order in
// which they are joined, and the one text block made of them.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vokmar::briefs {

// Characters (code points) of the context block at most.
inline constexpr std::size_t MAX_CONTEXT_CHARS = 24000;

// The active rows among `rows` (the campaign's briefs in the order the query gave them), sorted
// by `sort_order`, then by `created_at` (earlier first); rows equal in both keep their order.
// `Brief` has `is_active`, `sort_order` and `created_at` (a DateTime or anything with instant()).
template <class Brief>
std::vector<Brief> active_in_joining_order(std::vector<Brief> rows) {
  std::erase_if(rows, [](const Brief& b) { return !b.is_active; });
  std::stable_sort(rows.begin(), rows.end(), [](const Brief& a, const Brief& b) {
    if (a.sort_order != b.sort_order) return a.sort_order < b.sort_order;
    return a.created_at.instant() < b.created_at.instant();
  });
  return rows;
}

// One brief as the context block shows it.
struct ContextBrief {
  std::string_view title;
  std::string_view extracted_text;
};

// For each brief in order, "### " + title + "\n" + text stripped of white space at both ends;
// the blocks joined by "\n\n" and the whole cut to MAX_CONTEXT_CHARS code points (nothing
// appended, the cut not stripped again). Empty when there are no briefs.
std::string brief_context_block(const std::vector<ContextBrief>& briefs);

}  // namespace vokmar::briefs
