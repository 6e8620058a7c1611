#include "vokmar/models/columns.h"

#include <boost/json/string.hpp>

namespace vokmar::models {
namespace {

void check_bind(sqlite3_stmt* st, int rc) {
  if (rc != SQLITE_OK)
    throw core::ValueError(std::string("binding a statement parameter failed: ") +
                           sqlite3_errmsg(sqlite3_db_handle(st)));
}

bool is_null(sqlite3_stmt* st, int col) { return sqlite3_column_type(st, col) == SQLITE_NULL; }


}  // namespace


void bind_value(sqlite3_stmt* st, int index, std::nullptr_t) { check_bind(st, sqlite3_bind_null(st, index)); }
void bind_value(sqlite3_stmt* st, int index, std::nullopt_t) { check_bind(st, sqlite3_bind_null(st, index)); }
void bind_value(sqlite3_stmt* st, int index, const std::string& v) {
  bind_value(st, index, std::string_view(v));
}
void bind_value(sqlite3_stmt* st, int index, std::string_view v) {
  check_bind(st, sqlite3_bind_text64(st, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
void bind_value(sqlite3_stmt* st, int index, const char* v) {
  if (v) bind_value(st, index, std::string_view(v));
  else bind_value(st, index, nullptr);
}
void bind_value(sqlite3_stmt* st, int index, bool v) { bind_int64(st, index, v ? 1 : 0); }
void bind_value(sqlite3_stmt* st, int index, double v) { check_bind(st, sqlite3_bind_double(st, index, v)); }
void bind_value(sqlite3_stmt* st, int index, const DateTime& v) {
  bind_value(st, index, core::format_stored_instant(v.instant()));
}
void bind_value(sqlite3_stmt* st, int index, core::Instant v) {
  bind_value(st, index, core::format_stored_instant(v));
}
void bind_int64(sqlite3_stmt* st, int index, std::int64_t v) { check_bind(st, sqlite3_bind_int64(st, index, v)); }

bool read_value(sqlite3_stmt* st, int col, std::string& out) {
  if (is_null(st, col)) return false;
  const auto* text = sqlite3_column_text(st, col);
  out.assign(text ? reinterpret_cast<const char*>(text) : "", static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
  return true;
}
bool read_value(sqlite3_stmt* st, int col, std::int64_t& out) {
  if (is_null(st, col)) return false;
  out = sqlite3_column_int64(st, col);
  return true;
}
bool read_value(sqlite3_stmt* st, int col, double& out) {
  if (is_null(st, col)) return false;
  out = sqlite3_column_double(st, col);
  return true;
}
bool read_value(sqlite3_stmt* st, int col, bool& out) {
  if (is_null(st, col)) return false;
  out = sqlite3_column_int64(st, col) != 0;
  return true;
}
bool read_value(sqlite3_stmt* st, int col, DateTime& out) {
  if (is_null(st, col)) return false;
  const auto* text = sqlite3_column_text(st, col);
  auto parsed = core::parse_stored_instant(
      std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(st, col))));
  if (!parsed) return false;
  out = *parsed;
  return true;
}

boost::json::value json_value(const std::string& v) { return boost::json::string(v); }
boost::json::value json_value(std::int64_t v) { return v; }
boost::json::value json_value(double v) { return v; }
boost::json::value json_value(bool v) { return v; }
boost::json::value json_value(const DateTime& v) { return boost::json::string(core::isoformat(utc_out(v))); }

}  // namespace vokmar::models
