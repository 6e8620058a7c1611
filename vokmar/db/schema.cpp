#include "vokmar/db/schema.h"

#include <algorithm>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"

namespace vokmar::db {

std::vector<std::string> existing_tables(SQLite::Database& db) {
  std::vector<std::string> out;
  try {
    SQLite::Statement st(db, "SELECT name FROM sqlite_master WHERE type = 'table'");
    while (st.executeStep()) out.push_back(st.getColumn(0).getString());
  } catch (const SQLite::Exception& e) {
    throw OperationalError(e.what(), e.getExtendedErrorCode());
  }
  return out;
}

std::vector<std::string> table_statements(std::string_view table) {
  std::vector<std::string> out;
  models::for_each_table([&]<typename T>() {
    if (T::table_name != table) return;
    out.push_back(models::create_table_sql<T>());
    for (auto& ix : models::create_index_sqls<T>()) out.push_back(std::move(ix));
  });
  if (out.empty()) throw core::ValueError("no table named " + std::string(table) + " in the data model");
  return out;
}

std::vector<std::pair<std::string, std::string>> missing_index_statements(SQLite::Database& db) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto existing = existing_tables(db);
  models::for_each_table([&]<typename T>() {
    std::string name(T::table_name);
    if (std::find(existing.begin(), existing.end(), name) == existing.end()) return;
    for (auto& sql : models::create_composite_index_sqls<T>(true)) out.emplace_back(name, std::move(sql));
    for (auto& sql : models::create_lower_index_sqls<T>(true)) out.emplace_back(name, std::move(sql));
  });
  return out;
}

std::vector<std::string> create_missing_tables(SQLite::Database& db, const std::set<std::string>& except) {
  std::vector<std::string> missing;
  auto existing = existing_tables(db);
  models::for_each_table([&]<typename T>() {
    std::string name(T::table_name);
    if (except.count(name) || std::find(existing.begin(), existing.end(), name) != existing.end()) return;
    missing.push_back(name);
  });
  if (missing.empty()) return missing;
  try {
    SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
    // Checked again under the write lock: another process may have created some meanwhile.
    existing = existing_tables(db);
    std::vector<std::string> created;
    for (const auto& name : missing) {
      if (std::find(existing.begin(), existing.end(), name) != existing.end()) continue;
      for (const auto& sql : table_statements(name)) db.exec(sql);
      created.push_back(name);
    }
    tx.commit();
    return created;
  } catch (const SQLite::Exception& e) {
    if ((e.getErrorCode() & 0xFF) == SQLITE_CONSTRAINT)
      throw IntegrityError(e.what(), e.getExtendedErrorCode());
    throw OperationalError(e.what(), e.getExtendedErrorCode());
  }
}

}  // namespace vokmar::db
