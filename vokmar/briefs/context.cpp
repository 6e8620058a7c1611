/*
 * Makes a block of each brief, strips header and text as one unit, and cuts only the joined whole,
 * so later briefs lose their text first.
 */
#include "vokmar/briefs/context.h"

#include "vokmar/core/text/text.h"

namespace vokmar::briefs {

std::string brief_context_block(const std::vector<ContextBrief>& briefs) {
  std::string joined;
  for (std::size_t i = 0; i < briefs.size(); ++i) {
    std::string block = "### ";
    block += briefs[i].title;
    block += '\n';
    block += briefs[i].extracted_text;
    if (i > 0) joined += "\n\n";
    joined += core::text::strip(block);
  }
  return std::string(core::text::head(joined, MAX_CONTEXT_CHARS));
}

}  // namespace vokmar::briefs
