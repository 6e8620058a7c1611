#include "vokmar/privacy/terms.h"

#include "vokmar/core/privacy/terms.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/profiles.h"

namespace vokmar::privacy {

std::vector<std::string> load_custom_privacy_terms() {
  // Whole rows, as stored (a query of the term alone would come back in the order of its index).
  auto rows = db::read_scope([](db::Session& s) { return s.select<models::PrivacyTag>(); });
  std::vector<std::string> stored;
  stored.reserve(rows.size());
  for (auto& row : rows) stored.push_back(std::move(row.term.get()));
  return core::privacy::custom_terms_from_stored(stored);
}

std::vector<std::string> custom_privacy_terms_for_draft(bool privacy_tokenization_enabled) {
  if (!privacy_tokenization_enabled) return {};
  return load_custom_privacy_terms();
}

}  // namespace vokmar::privacy
