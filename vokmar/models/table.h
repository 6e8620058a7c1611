#pragma once
// Everything derived from a record's one description: the table's DDL and indexes, the insert,
// update and select statements, row binding and reading, and the record's JSON form.

#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>
#include <boost/describe/members.hpp>
#include <boost/json/object.hpp>
#include <boost/mp11/algorithm.hpp>

#include "vokmar/models/columns.h"

namespace vokmar::models {

template <typename T>
using Members = boost::describe::describe_members<T, boost::describe::mod_public>;

// A stored value that does not fit its column's type (NULL in a NOT NULL column, unreadable instant).
VOKMAR_DECLARE_ERROR(ColumnValueError, core::ValueError);

namespace detail {
template <typename T>
constexpr bool lists(const auto& names, std::string_view column) {
  for (auto n : names)
    if (n == column) return true;
  return false;
}
template <typename T>
constexpr bool names_a_column(std::string_view name) {
  bool found = false;
  boost::mp11::mp_for_each<Members<T>>([&](auto D) { found = found || std::string_view(D.name) == name; });
  return found;
}
std::string quote(std::string_view identifier);
[[noreturn]] void throw_bad_value(std::string_view table, std::string_view column);
}  // namespace detail

template <typename T>
constexpr bool is_indexed(std::string_view column) {
  return detail::lists<T>(T::indexed, column);
}
template <typename T>
constexpr bool is_unique(std::string_view column) {
  if constexpr (requires { T::unique; }) return detail::lists<T>(T::unique, column);
  else return false;
}
template <typename T>
constexpr bool is_legacy_nullable(std::string_view column) {
  if constexpr (requires { T::legacy_nullable; }) return detail::lists<T>(T::legacy_nullable, column);
  else return false;
}

// True when every name in the record's lists is one of its columns.
template <typename T>
constexpr bool table_lists_valid() {
  for (auto n : T::indexed)
    if (!detail::names_a_column<T>(n)) return false;
  if constexpr (requires { T::unique; })
    for (auto n : T::unique)
      if (!detail::names_a_column<T>(n)) return false;
  if constexpr (requires { T::legacy_nullable; })
    for (auto n : T::legacy_nullable)
      if (!detail::names_a_column<T>(n)) return false;
  if constexpr (requires { T::composite_indexes; })
    for (const auto& ix : T::composite_indexes)
      for (std::size_t i = 0; i < ix.size; ++i)
        if (!detail::names_a_column<T>(ix.names[i])) return false;
  if constexpr (requires { T::lower_indexed; })
    for (auto n : T::lower_indexed)
      if (!detail::names_a_column<T>(n)) return false;
  return true;
}

template <typename T>
constexpr std::string_view table_name() {
  return T::table_name;
}

template <typename T>
std::vector<std::string_view> column_names() {
  std::vector<std::string_view> out;
  boost::mp11::mp_for_each<Members<T>>([&](auto D) { out.emplace_back(D.name); });
  return out;
}

template <typename T>
constexpr std::string_view primary_key() {
  return boost::mp11::mp_front<Members<T>>::name;
}

template <typename T>
bool has_column(std::string_view name) {
  return detail::names_a_column<T>(name);
}

// CREATE TABLE: declaration order, NOT NULL unless optional, no DEFAULT, no foreign key.
template <typename T>
std::string create_table_sql() {
  std::string sql = "CREATE TABLE " + detail::quote(T::table_name) + " (";
  bool first = true;
  boost::mp11::mp_for_each<Members<T>>([&](auto D) {
    using Col = std::remove_cvref_t<decltype(std::declval<T&>().*D.pointer)>;
    std::string_view name = D.name;
    if (!first) sql += ", ";
    first = false;
    sql += detail::quote(name);
    sql += ' ';
    sql += sql_type(ColumnType<Col>::kind);
    if (!ColumnType<Col>::optional || is_legacy_nullable<T>(name)) sql += " NOT NULL";
    if (is_unique<T>(name) && !is_indexed<T>(name)) sql += " UNIQUE";
  });
  sql += ", PRIMARY KEY (" + detail::quote(primary_key<T>()) + "))";
  return sql;
}

// One CREATE INDEX per composite index, named ix_<table>_<column>_<column>...; with
// `if_missing`, each one leaves an index of that name alone.
template <typename T>
std::vector<std::string> create_composite_index_sqls(bool if_missing = false) {
  std::vector<std::string> out;
  if constexpr (requires { T::composite_indexes; })
    for (const auto& ix : T::composite_indexes) {
      std::string name = "ix_" + std::string(T::table_name);
      std::string cols;
      for (std::size_t i = 0; i < ix.size; ++i) {
        name += '_';
        name += ix.names[i];
        if (i) cols += ", ";
        cols += detail::quote(ix.names[i]);
      }
      out.push_back(std::string(if_missing ? "CREATE INDEX IF NOT EXISTS " : "CREATE INDEX ") + detail::quote(name) +
                    " ON " + detail::quote(T::table_name) + " (" + cols + ")");
    }
  return out;
}

// One index on lower(<column>) per column of the record's `lower_indexed`, named
// ix_<table>_lower_<column>: a statement that compares lower(<column>) (written so) finds its rows
// through it. With `if_missing`, each one leaves an index of that name alone.
template <typename T>
std::vector<std::string> create_lower_index_sqls(bool if_missing = false) {
  std::vector<std::string> out;
  if constexpr (requires { T::lower_indexed; })
    for (auto column : T::lower_indexed)
      out.push_back(std::string(if_missing ? "CREATE INDEX IF NOT EXISTS " : "CREATE INDEX ") +
                    detail::quote("ix_" + std::string(T::table_name) + "_lower_" + std::string(column)) + " ON " +
                    detail::quote(T::table_name) + " (lower(" + detail::quote(column) + "))");
  return out;
}

// One index per indexed column, named ix_<table>_<column>, unique when the column is unique;
// then the composite indexes and the lower-case ones.
template <typename T>
std::vector<std::string> create_index_sqls() {
  std::vector<std::string> out;
  boost::mp11::mp_for_each<Members<T>>([&](auto D) {
    std::string_view name = D.name;
    if (!is_indexed<T>(name)) return;
    std::string ix = "ix_" + std::string(T::table_name) + "_" + std::string(name);
    out.push_back(std::string(is_unique<T>(name) ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
                  detail::quote(ix) + " ON " + detail::quote(T::table_name) + " (" + detail::quote(name) + ")");
  });
  for (auto& sql : create_composite_index_sqls<T>()) out.push_back(std::move(sql));
  for (auto& sql : create_lower_index_sqls<T>()) out.push_back(std::move(sql));
  return out;
}

// "a", "b", ... in declaration order.
template <typename T>
const std::string& column_list() {
  static const std::string text = [] {
    std::string s;
    for (auto n : column_names<T>()) {
      if (!s.empty()) s += ", ";
      s += detail::quote(n);
    }
    return s;
  }();
  return text;
}

template <typename T>
const std::string& select_sql() {
  static const std::string text = "SELECT " + column_list<T>() + " FROM " + detail::quote(T::table_name);
  return text;
}

template <typename T>
const std::string& insert_sql() {
  static const std::string text = [] {
    std::string marks;
    for (std::size_t i = 0; i < column_names<T>().size(); ++i) marks += i ? ", ?" : "?";
    return "INSERT INTO " + detail::quote(T::table_name) + " (" + column_list<T>() + ") VALUES (" + marks + ")";
  }();
  return text;
}

// Every column but the key is set; the key is the last parameter.
template <typename T>
const std::string& update_sql() {
  static const std::string text = [] {
    std::string sets;
    auto names = column_names<T>();
    for (std::size_t i = 1; i < names.size(); ++i) {
      if (i > 1) sets += ", ";
      sets += detail::quote(names[i]) + " = ?";
    }
    return "UPDATE " + detail::quote(T::table_name) + " SET " + sets + " WHERE " +
           detail::quote(primary_key<T>()) + " = ?";
  }();
  return text;
}

template <typename T>
const std::string& delete_sql() {
  static const std::string text =
      "DELETE FROM " + detail::quote(T::table_name) + " WHERE " + detail::quote(primary_key<T>()) + " = ?";
  return text;
}

template <typename T>
const std::string& get_sql() {
  static const std::string text = select_sql<T>() + " WHERE " + detail::quote(primary_key<T>()) + " = ?";
  return text;
}

// Binds every column in declaration order from parameter 1. Texts are borrowed from the record
// (see bind_borrowed): it must outlive the statement's run.
template <typename T>
void bind_columns(sqlite3_stmt* st, const T& record) {
  int i = 1;
  boost::mp11::mp_for_each<Members<T>>([&](auto D) { bind_borrowed(st, i++, record.*D.pointer); });
}

// Binds the columns after the key, then the key (see update_sql); texts borrowed as above.
template <typename T>
void bind_update(sqlite3_stmt* st, const T& record) {
  int i = 1;
  bool first = true;
  boost::mp11::mp_for_each<Members<T>>([&](auto D) {
    if (first) {
      first = false;
      return;
    }
    bind_borrowed(st, i++, record.*D.pointer);
  });
  using Key = boost::mp11::mp_front<Members<T>>;
  bind_borrowed(st, i, record.*Key::pointer);
}

// A record to receive a stored row: built without drawing an identifier or reading the clock.
template <typename T>
T blank_record() {
  detail::StoredRowDefaults skip;
  return T{};
}

// Reads a row selected with column_list<T>() into `record`, every column overwritten in place.
template <typename T>
void read_row_into(sqlite3_stmt* st, T& record) {
  int i = 0;
  boost::mp11::mp_for_each<Members<T>>([&](auto D) {
    if (!read_value(st, i++, record.*D.pointer)) detail::throw_bad_value(T::table_name, D.name);
  });
}

// Reads a row selected with column_list<T>(); the record's defaults are overwritten.
template <typename T>
T read_row(sqlite3_stmt* st) {
  T record = blank_record<T>();
  read_row_into(st, record);
  return record;
}

// One member per column, in column order; instants carry their UTC offset, null stays null.
template <typename T>
boost::json::object to_json(const T& record) {
  boost::json::object out;
  boost::mp11::mp_for_each<Members<T>>([&](auto D) { out[D.name] = json_value(record.*D.pointer); });
  return out;
}

}  // namespace vokmar::models
