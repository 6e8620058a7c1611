#include "vokmar/core/scout/search_state.h"

#include "vokmar/core/text/text.h"

namespace vokmar::core::scout {

void _SearchState::add_queries(const std::vector<std::string>& round) {
  ++rounds;
  for (const std::string& query : round) {
    queries.push_back(query);
    known.insert(text::lower(query));
  }
}

}  // namespace vokmar::core::scout
