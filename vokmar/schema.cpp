#include "vokmar/schema.h"

#include <algorithm>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include "vokmar/db.h"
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

std::vector<std::string> create_missing_tables(SQLite::Database& db) {
  std::vector<std::string> created;
  try {
    SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
    auto existing = existing_tables(db);
    models::for_each_table([&]<typename T>() {
      std::string name(T::table_name);
      if (std::find(existing.begin(), existing.end(), name) != existing.end()) return;
      db.exec(models::create_table_sql<T>());
      for (const auto& ix : models::create_index_sqls<T>()) db.exec(ix);
      created.push_back(name);
    });
    tx.commit();
  } catch (const SQLite::Exception& e) {
    if ((e.getErrorCode() & 0xFF) == SQLITE_CONSTRAINT) throw IntegrityError(e.what(), e.getExtendedErrorCode());
    throw OperationalError(e.what(), e.getExtendedErrorCode());
  }
  return created;
}

}  // namespace vokmar::db
