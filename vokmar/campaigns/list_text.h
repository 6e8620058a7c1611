#pragma once
// The campaigns list answer, written straight from the stored rows: one read of the campaign
// table, each row written into the answer's text as it is read, without building the records
// or JSON values first. The text is byte for byte what campaigns_json_text writes for the
// records list_campaigns reads.

#include <optional>
#include <string>
#include <string_view>

namespace vokmar::campaigns {

// The JSON text of the campaigns in the store's order; a scope keeps only the campaigns it owns.
// A stored value the records could not hold (a missing required text, an unreadable instant)
// is refused with models::ColumnValueError, as reading the records would.
std::string campaigns_list_text(const std::optional<std::string>& scope);

// Appends the JSON string of a stored instant, as core::isoformat writes it in UTC. False when
// the text is not a readable instant (nothing is appended then).
bool append_stored_instant(std::string& out, std::string_view stored);

}  // namespace vokmar::campaigns
