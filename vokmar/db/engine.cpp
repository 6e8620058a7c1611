#include "vokmar/db/engine.h"

#include <SQLiteCpp/Exception.h>

#include "vokmar/config/settings.h"

namespace vokmar::db {
namespace {

// Connections kept for the next units: as many as the units the worker pool and the few threads of
// their own run at once, so that a burst of reads finds its connections warm (prepared statements,
// mapped file) instead of opening and dropping them.
constexpr std::size_t MAX_IDLE_CONNECTIONS = 64;
// The page cache of a connection, in KiB. Reads take their pages straight from the mapped file, so
// a reader's cache holds little; the one unit that writes at a time keeps the pages it changes (and
// the index pages it walks again and again) in a larger one while it runs. In sum: 64 kept
// connections of 1 MiB and one writer of 64 MiB.
constexpr int READ_CACHE_KIB = 1024;
constexpr int WRITE_CACHE_KIB = 64 * 1024;
// Reads through a mapping of the file: the kernel's pages are read in place instead of being
// copied into each connection's cache, and they stay the kernel's to reclaim. SQLite caps the
// size at the largest it was built for.
constexpr std::int64_t MAPPED_BYTES = std::int64_t{1} << 40;
constexpr std::size_t MAX_CACHED_STATEMENTS = 256;
// Well below SQLite's limit of bound parameters per statement.
constexpr std::size_t IN_CHUNK = 500;

[[noreturn]] void throw_code(int extended_code, const std::string& message) {
  if ((extended_code & 0xFF) == SQLITE_CONSTRAINT) throw IntegrityError(message, extended_code);
  throw OperationalError(message, extended_code);
}

[[noreturn]] void throw_from(sqlite3* db) { throw_code(sqlite3_extended_errcode(db), sqlite3_errmsg(db)); }

[[noreturn]] void rethrow(const SQLite::Exception& e) {
  throw_code(e.getExtendedErrorCode() > 0 ? e.getExtendedErrorCode() : e.getErrorCode(), e.what());
}

void exec(SQLite::Database& db, const char* sql) {
  try {
    db.exec(sql);
  } catch (const SQLite::Exception& e) {
    rethrow(e);
  }
}

std::mutex& engine_mutex() {
  static std::mutex mu;
  return mu;
}
std::shared_ptr<Engine>& engine_slot() {
  static std::shared_ptr<Engine> engine;
  return engine;
}

// Units of work open on this thread, and how many of them may write.
thread_local int t_open_units = 0;
thread_local int t_open_write_units = 0;

}  // namespace

// ---- Statement, Connection, Engine ----

Statement::Statement(sqlite3* db, std::string_view sql) {
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    throw_from(db);
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

static SQLite::Database open_database(const std::filesystem::path& file,
                                      std::chrono::milliseconds busy_timeout) {
  try {
    return SQLite::Database(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX,
                            static_cast<int>(busy_timeout.count()));
  } catch (const SQLite::Exception& e) {
    rethrow(e);
  }
}

Connection::Connection(const std::filesystem::path& file, std::chrono::milliseconds busy_timeout)
    : db(open_database(file, busy_timeout)) {
  set_cache(READ_CACHE_KIB);
  exec(db, ("PRAGMA mmap_size = " + std::to_string(MAPPED_BYTES)).c_str());
}

void Connection::set_cache(int kib) {
  if (kib == cache_kib) return;
  exec(db, ("PRAGMA cache_size = -" + std::to_string(kib)).c_str());
  cache_kib = kib;
}

Engine::Engine(std::filesystem::path file, std::chrono::milliseconds busy_timeout)
    : file_(std::move(file)), busy_timeout_(busy_timeout) {
  if (file_.has_parent_path()) std::filesystem::create_directories(file_.parent_path());
}

std::unique_ptr<Connection> Engine::acquire() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      return c;
    }
  }
  return std::make_unique<Connection>(file_, busy_timeout_);
}

void Engine::release(std::unique_ptr<Connection> connection) noexcept {
  if (!connection) return;
  std::lock_guard lock(mu_);
  if (idle_.size() < MAX_IDLE_CONNECTIONS) idle_.push_back(std::move(connection));
}

std::filesystem::path database_path_from_url(std::string_view url) {
  constexpr std::string_view prefix = "sqlite:///";
  if (url.substr(0, prefix.size()) != prefix || url.size() == prefix.size())
    throw core::ValueError("database_url must be \"sqlite:///\" followed by the path of the database file");
  return std::filesystem::path(std::string(url.substr(prefix.size())));
}

std::shared_ptr<Engine> get_engine() {
  std::lock_guard lock(engine_mutex());
  auto& slot = engine_slot();
  if (!slot) slot = std::make_shared<Engine>(database_path_from_url(get_settings().database_url));
  return slot;
}

void set_engine_for_testing(std::shared_ptr<Engine> engine) {
  std::lock_guard lock(engine_mutex());
  engine_slot() = std::move(engine);
}

// ---- Session ----

sqlite3_stmt* Session::prepare(const std::string& sql) {
  auto& cache = conn_.statements;
  auto it = cache.find(sql);
  if (it == cache.end()) {
    if (cache.size() >= MAX_CACHED_STATEMENTS) {
      conn_.fixed_statements.clear();
      cache.clear();
    }
    it = cache.emplace(sql, std::make_unique<Statement>(conn_.db.getHandle(), sql)).first;
  }
  return ready(*it->second);
}

sqlite3_stmt* Session::prepare_fixed(const std::string& sql) {
  auto& fixed = conn_.fixed_statements;
  if (auto it = fixed.find(&sql); it != fixed.end()) return ready(*it->second);
  sqlite3_stmt* st = prepare(sql);
  fixed.emplace(&sql, conn_.statements.find(sql)->second.get());
  return st;
}

sqlite3_stmt* Session::ready(Statement& st) {
  if (read_only_ && st.writes())
    throw ReadOnlyUnitError("a read-only unit of work cannot run a statement that writes");
  // A statement left reset and unbound after its last run (an insert or update) is used as it is.
  if (!st.clean) {
    sqlite3_reset(st.get());
    sqlite3_clear_bindings(st.get());
  }
  st.clean = false;
  last_prepared_ = &st;
  return st.get();
}

bool Session::step(sqlite3_stmt* st) {
  int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  sqlite3* db = sqlite3_db_handle(st);
  int code = sqlite3_extended_errcode(db);
  std::string message = sqlite3_errmsg(db);
  sqlite3_reset(st);
  throw_code(code, message);
}

std::int64_t Session::run(sqlite3_stmt* st) {
  Reset guard{st};
  while (step(st)) {
  }
  return sqlite3_changes64(sqlite3_db_handle(st));
}

std::string Session::with_tail(const std::string& head, const Sql& tail) {
  if (tail.text().empty()) return head;
  std::string sql = head;
  sql += ' ';
  sql += tail.text();
  return sql;
}

std::string Session::in_sql(const std::string& head, std::string_view column, std::size_t n,
                            std::string_view joiner, bool quote_column) {
  std::string sql = head;
  sql += joiner;
  sql += quote_column ? models::detail::quote(column) : std::string(column);
  sql += " IN (";
  for (std::size_t i = 0; i < n; ++i) sql += i ? ", ?" : "?";
  sql += ')';
  return sql;
}

void Session::check_column(bool ok, std::string_view table, std::string_view column) {
  if (!ok) throw core::ValueError("table " + std::string(table) + " has no column " + std::string(column));
}

void Session::for_each_chunk(const std::vector<std::string>& values,
                             const std::function<void(std::size_t, std::size_t)>& f) {
  for (std::size_t begin = 0; begin < values.size(); begin += IN_CHUNK)
    f(begin, std::min(values.size(), begin + IN_CHUNK));
}

void Session::commit() {
  exec(conn_.db, "COMMIT");
  exec(conn_.db, read_only_ ? "BEGIN" : "BEGIN IMMEDIATE");
}

// ---- IdSet ----

IdSet::IdSet(Session& session) : s_(session) {
  if (s_.read_only()) throw ReadOnlyUnitError("a set of ids needs a unit of work that may write");
  // Made once per connection and kept: creating it again and again would make every statement
  // the connection holds prepare itself anew.
  s_.execute("CREATE TEMP TABLE IF NOT EXISTS id_set (id TEXT PRIMARY KEY NOT NULL) WITHOUT ROWID");
  s_.execute("DELETE FROM temp.id_set");
}

IdSet::~IdSet() {
  try {
    s_.execute("DELETE FROM temp.id_set");
  } catch (...) {
    // The unit is failing anyway; its rollback empties the set.
  }
}

void IdSet::add(std::string_view id) {
  static const std::string sql = "INSERT OR IGNORE INTO temp.id_set (id) VALUES (?)";
  auto* st = s_.prepare_fixed(sql);
  models::bind_value(st, 1, id);
  s_.run(st);
}

std::int64_t IdSet::size() { return s_.scalar<std::int64_t>("SELECT count(*) FROM temp.id_set").value_or(0); }

// ---- Unit ----

namespace detail {

Unit::Unit(bool write) : write_(write) {
  if (write && t_open_units > 0) {
    throw NestedUnitError(
        t_open_write_units > 0
            ? "a unit of work that may write is already open on this thread"
            : "a unit of work is already open on this thread; a writer inside it would wait on it");
  }
  engine_ = get_engine();
  conn_ = engine_->acquire();
  exec(conn_->db, write ? "BEGIN IMMEDIATE" : "BEGIN");
  open_ = true;
  // Only the holder of the write lock has the large cache: writers wait for the lock above.
  if (write) conn_->set_cache(WRITE_CACHE_KIB);
  ++t_open_units;
  if (write_) ++t_open_write_units;
  session_.emplace(*conn_, !write);
}

void Unit::commit() {
  exec(conn_->db, "COMMIT");
  open_ = false;
}

Unit::~Unit() {
  --t_open_units;
  if (write_) --t_open_write_units;
  session_.reset();
  if (open_) {
    try {
      conn_->db.exec("ROLLBACK");
    } catch (...) {
    }
  }
  // A connection still inside a transaction is not handed to the next unit.
  if (!sqlite3_get_autocommit(conn_->db.getHandle())) return;
  try {
    conn_->set_cache(READ_CACHE_KIB);  // the pages beyond it are freed here
  } catch (...) {
    return;  // not kept with a cache it may not have
  }
  engine_->release(std::move(conn_));
}

}  // namespace detail
}  // namespace vokmar::db
