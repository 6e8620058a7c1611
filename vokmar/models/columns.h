#pragma once
// How one column value of each C++ type is declared, bound, read and published.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>
#include <boost/json/value.hpp>

#include "vokmar/models/record.h"

namespace vokmar::models {

enum class SqlKind { text, integer, real, boolean, instant };

template <typename T>
struct ColumnType;
template <>
struct ColumnType<std::string> {
  static constexpr SqlKind kind = SqlKind::text;
  static constexpr bool optional = false;
};
template <>
struct ColumnType<std::int64_t> {
  static constexpr SqlKind kind = SqlKind::integer;
  static constexpr bool optional = false;
};
template <>
struct ColumnType<double> {
  static constexpr SqlKind kind = SqlKind::real;
  static constexpr bool optional = false;
};
template <>
struct ColumnType<bool> {
  static constexpr SqlKind kind = SqlKind::boolean;
  static constexpr bool optional = false;
};
template <>
struct ColumnType<DateTime> {
  static constexpr SqlKind kind = SqlKind::instant;
  static constexpr bool optional = false;
};
template <typename T>
struct ColumnType<std::optional<T>> {
  static constexpr SqlKind kind = ColumnType<T>::kind;
  static constexpr bool optional = true;
};
template <typename T>
struct ColumnType<Required<T>> {
  static constexpr SqlKind kind = ColumnType<T>::kind;
  static constexpr bool optional = false;
};

// SQL type of a freshly created column of that kind.
constexpr std::string_view sql_type(SqlKind kind) {
  switch (kind) {
    case SqlKind::text: return "VARCHAR";
    case SqlKind::integer: return "INTEGER";
    case SqlKind::real: return "FLOAT";
    case SqlKind::boolean: return "BOOLEAN";
    case SqlKind::instant: return "DATETIME";
  }
  return "VARCHAR";
}


// ---- binding a parameter (1-based index) ----
void bind_value(sqlite3_stmt* st, int index, std::nullptr_t);
void bind_value(sqlite3_stmt* st, int index, std::nullopt_t);
void bind_value(sqlite3_stmt* st, int index, const std::string& v);
void bind_value(sqlite3_stmt* st, int index, std::string_view v);
void bind_value(sqlite3_stmt* st, int index, const char* v);
void bind_value(sqlite3_stmt* st, int index, bool v);
void bind_value(sqlite3_stmt* st, int index, double v);
// Instants are written as the stored UTC text; a naive value is taken as UTC.
void bind_value(sqlite3_stmt* st, int index, const DateTime& v);
void bind_value(sqlite3_stmt* st, int index, core::Instant v);
void bind_int64(sqlite3_stmt* st, int index, std::int64_t v);
template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>)
void bind_value(sqlite3_stmt* st, int index, I v) {
  bind_int64(st, index, static_cast<std::int64_t>(v));
}
template <typename T>
void bind_value(sqlite3_stmt* st, int index, const std::optional<T>& v) {
  if (v) bind_value(st, index, *v);
  else bind_value(st, index, nullptr);
}
template <typename T>
void bind_value(sqlite3_stmt* st, int index, const Required<T>& v) {
  bind_value(st, index, v.optional());
}

// ---- binding a record's own text without copying it: the text must stay alive and unchanged
// until the statement has run and its bindings are cleared (Session does both before it returns) ----
void bind_borrowed(sqlite3_stmt* st, int index, const std::string& v);
template <typename T>
void bind_borrowed(sqlite3_stmt* st, int index, const T& v) {
  bind_value(st, index, v);
}
template <typename T>
void bind_borrowed(sqlite3_stmt* st, int index, const std::optional<T>& v) {
  if (v) bind_borrowed(st, index, *v);
  else bind_value(st, index, nullptr);
}
template <typename T>
void bind_borrowed(sqlite3_stmt* st, int index, const Required<T>& v) {
  bind_borrowed(st, index, v.optional());
}

// ---- reading a result column; false when the stored value does not fit the type ----
bool read_value(sqlite3_stmt* st, int col, std::string& out);
bool read_value(sqlite3_stmt* st, int col, std::int64_t& out);
bool read_value(sqlite3_stmt* st, int col, double& out);
bool read_value(sqlite3_stmt* st, int col, bool& out);
bool read_value(sqlite3_stmt* st, int col, DateTime& out);
template <typename T>
bool read_value(sqlite3_stmt* st, int col, std::optional<T>& out) {
  if (sqlite3_column_type(st, col) == SQLITE_NULL) {
    out.reset();
    return true;
  }
  if (read_value(st, col, out.emplace())) return true;
  out.reset();
  return false;
}
template <typename T>
bool read_value(sqlite3_stmt* st, int col, Required<T>& out) {
  if (read_value(st, col, out.emplace())) return true;
  out.reset();
  return false;
}

// ---- outward (JSON) form; instants carry their UTC offset ----
boost::json::value json_value(const std::string& v);
boost::json::value json_value(std::int64_t v);
boost::json::value json_value(double v);
boost::json::value json_value(bool v);
boost::json::value json_value(const DateTime& v);
template <typename T>
boost::json::value json_value(const std::optional<T>& v) {
  if (!v) return nullptr;
  return json_value(*v);
}
template <typename T>
boost::json::value json_value(const Required<T>& v) {
  return json_value(v.optional());
}

}  // namespace vokmar::models
