#include "vokmar/privacy/terms.h"

#include "vokmar/core/privacy_terms.h"
#include "vokmar/db/engine.h"

namespace vokmar::privacy {

std::vector<std::string> load_custom_privacy_terms() {
  auto stored = db::read_scope([](db::Session& s) { return s.column<std::string>("SELECT term FROM privacy_tag"); });
  return core::privacy::custom_terms_from_stored(stored);
}

std::vector<std::string> custom_privacy_terms_for_draft(bool privacy_tokenization_enabled) {
  if (!privacy_tokenization_enabled) return {};
  return load_custom_privacy_terms();
}

}  // namespace vokmar::privacy
