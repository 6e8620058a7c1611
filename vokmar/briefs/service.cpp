/*
 * Reads one campaign's briefs in a read scope, leaves the choice and order of the active ones to
 * active_in_joining_order, and passes their titles and texts to brief_context_block, which builds
 * the joined block.
 */
#include "vokmar/briefs/service.h"

#include "vokmar/briefs/context.h"
#include "vokmar/db/engine.h"

namespace vokmar::briefs {

std::vector<models::Brief> active_briefs(const std::string& campaign_id) {
  auto rows = db::read_scope(
      [&](db::Session& s) { return s.select<models::Brief>("WHERE campaign_id = ?", campaign_id); });
  return active_in_joining_order(std::move(rows));
}

std::string build_brief_context(const std::string& campaign_id) {
  const auto briefs = active_briefs(campaign_id);
  if (briefs.empty()) return {};
  std::vector<ContextBrief> blocks;
  blocks.reserve(briefs.size());
  for (const models::Brief& b : briefs) blocks.push_back({b.title.get(), b.extracted_text.get()});
  return brief_context_block(blocks);
}

}  // namespace vokmar::briefs
