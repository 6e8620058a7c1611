/*
 * Quotes identifiers for the SQL built in table.h and names the column when a stored value cannot
 * be read.
 */
#include "vokmar/models/table.h"

namespace vokmar::models::detail {

std::string quote(std::string_view identifier) {
  std::string out = "\"";
  for (char c : identifier) {
    // An inner quote is doubled: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

void throw_bad_value(std::string_view table, std::string_view column) {
  throw ColumnValueError("unreadable value in column " + std::string(table) + "." + std::string(column));
}

}  // namespace vokmar::models::detail
