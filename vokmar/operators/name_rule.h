#pragma once
// The display name proposed for an operator from his e-mail address. The web user interface
// proposes names by the same rule, so the two must stay identical.

#include <string>
#include <string_view>

namespace vokmar::operators {

// The name given when nothing usable can be derived from an address.
inline constexpr const char* FALLBACK_OPERATOR_NAME = "Operatore";

// The local part (before the first "@", then before its first "+", trimmed) split at runs of
// ".", "_" and "-"; a one-letter ASCII piece becomes "X.", another one-character piece stays as
// it is, a longer piece gets its first character upper-cased and the rest lower-cased (full
// Unicode case mapping); pieces joined with single spaces. "Operatore" when nothing is left.
std::string derive_operator_name(std::string_view email);

}  // namespace vokmar::operators
