#pragma once
// Whether a prospect's company field names a real company. Words such as "privato", "N/A" or
// "libero professionista" only say that there is none; such a prospect is addressed and
// researched as a person. Pure functions over an immutable set.

#include <optional>
#include <string>
#include <string_view>

namespace vokmar::core::ingestion::prospect_company {

// The company name to use: the field trimmed and otherwise as written, or the empty text when
// the field is absent, blank, holds no letter or digit, or only says that there is no company.
std::string effective_company(std::optional<std::string_view> raw);

// True exactly when effective_company(raw) is not empty.
bool has_company(std::optional<std::string_view> raw);

// The comparison key of a field: trimmed, lower-cased, the Italian accented vowels à è é ì ò ù
// flattened, every run of characters other than a-z and 0-9 made one space, trimmed again.
std::string normalize_key(std::string_view raw);

// True when a normalised key only says that there is no company.
bool is_no_company_key(std::string_view key);

}  // namespace vokmar::core::ingestion::prospect_company
