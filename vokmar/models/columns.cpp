/*
 * Moves single values between C++ and SQLite statements and into JSON. Every bind ends in
 * check_bind, which turns a failure into a ValueError. The readers return false on NULL, and for
 * an instant also on text that does not parse, leaving the output untouched. The templates in
 * columns.h for optional, Required and integer types unwrap or widen their value and end in these
 * overloads.
 */
#include "vokmar/models/columns.h"

#include <boost/json/string.hpp>

#include <new>

#include "vokmar/core/column_instant.h"

namespace vokmar::models {
namespace {

// Takes the message from the connection that owns the statement, right after the failed call,
// since a later call on that connection can replace it.
void check_bind(sqlite3_stmt* st, int rc) {
  if (rc != SQLITE_OK)
    throw core::ValueError(std::string("binding a statement parameter failed: ") +
                           sqlite3_errmsg(sqlite3_db_handle(st)));
}

}  // namespace


void bind_value(sqlite3_stmt* st, int index, std::nullptr_t) { check_bind(st, sqlite3_bind_null(st, index)); }
void bind_value(sqlite3_stmt* st, int index, std::nullopt_t) { check_bind(st, sqlite3_bind_null(st, index)); }
void bind_value(sqlite3_stmt* st, int index, const std::string& v) {
  bind_value(st, index, std::string_view(v));
}
// SQLITE_TRANSIENT makes SQLite copy the text before the call returns, so the view may point into
// a temporary.
void bind_value(sqlite3_stmt* st, int index, std::string_view v) {
  check_bind(st, sqlite3_bind_text64(st, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
// SQLITE_STATIC makes SQLite keep the pointer instead of a copy, which is why the text must
// outlive the binding.
void bind_borrowed(sqlite3_stmt* st, int index, const std::string& v) {
  check_bind(st, sqlite3_bind_text64(st, index, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8));
}
// Without this overload a string literal would go to the bool one, because pointer to bool is a
// standard conversion and wins over the one to string_view.
void bind_value(sqlite3_stmt* st, int index, const char* v) {
  if (v) bind_value(st, index, std::string_view(v));
  else bind_value(st, index, nullptr);
}
void bind_value(sqlite3_stmt* st, int index, bool v) { bind_int64(st, index, v ? 1 : 0); }
void bind_value(sqlite3_stmt* st, int index, double v) { check_bind(st, sqlite3_bind_double(st, index, v)); }
// Written into a buffer on the stack and copied by SQLite, without a string of its own.
void bind_value(sqlite3_stmt* st, int index, core::Instant v) {
  char text[core::STORED_INSTANT_CAPACITY];
  const std::size_t n = core::format_stored_instant(v, text);
  check_bind(st, sqlite3_bind_text64(st, index, text, n, SQLITE_TRANSIENT, SQLITE_UTF8));
}
void bind_value(sqlite3_stmt* st, int index, const DateTime& v) { bind_value(st, index, v.instant()); }
void bind_int64(sqlite3_stmt* st, int index, std::int64_t v) { check_bind(st, sqlite3_bind_int64(st, index, v)); }

// The readers take the column's value once and ask it for its type and content: one call into
// the statement per column instead of one per question. The connection is used by one thread at
// a time, so the unprotected value is safe to read.
bool read_value(sqlite3_stmt* st, int col, std::string& out) {
  sqlite3_value* v = sqlite3_column_value(st, col);
  const auto* text = sqlite3_value_text(v);
  if (!text) {
    // NULL, an empty blob, or no memory for the conversion
    if (sqlite3_value_type(v) == SQLITE_NULL) return false;
    // No text but a byte count above zero means that the conversion itself failed; an empty blob
    // has zero bytes and reads as an empty string.
    if (sqlite3_value_bytes(v) != 0) throw std::bad_alloc();
    out.clear();
    return true;
  }
  // The length is asked after the text, because the conversion to UTF-8 can change it. Using it
  // also keeps embedded zero bytes.
  out.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_value_bytes(v)));
  return true;
}
bool read_value(sqlite3_stmt* st, int col, std::int64_t& out) {
  sqlite3_value* v = sqlite3_column_value(st, col);
  if (sqlite3_value_type(v) == SQLITE_NULL) return false;
  // SQLite converts other stored types here: the text "12" reads as 12.
  out = sqlite3_value_int64(v);
  return true;
}
bool read_value(sqlite3_stmt* st, int col, double& out) {
  sqlite3_value* v = sqlite3_column_value(st, col);
  if (sqlite3_value_type(v) == SQLITE_NULL) return false;
  out = sqlite3_value_double(v);
  return true;
}
bool read_value(sqlite3_stmt* st, int col, bool& out) {
  sqlite3_value* v = sqlite3_column_value(st, col);
  if (sqlite3_value_type(v) == SQLITE_NULL) return false;
  // Any non-zero integer is true, so a stored 2 reads as true.
  out = sqlite3_value_int64(v) != 0;
  return true;
}
bool read_value(sqlite3_stmt* st, int col, DateTime& out) {
  sqlite3_value* v = sqlite3_column_value(st, col);
  if (sqlite3_value_type(v) == SQLITE_NULL) return false;
  const auto* text = sqlite3_value_text(v);
  if (!text && sqlite3_value_bytes(v) != 0) throw std::bad_alloc();
  // For an empty blob the pointer is null and the length 0, which makes a valid empty view.
  std::string_view view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_value_bytes(v)));
  auto parsed = core::parse_column_instant(view);
  // Unreadable text gives the same answer as NULL; the optional and Required readers then reset
  // their value.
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
