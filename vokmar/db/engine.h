#pragma once
// The database engine of the process and its units of work.
//
//   db::session_scope([&](db::Session& s) { s.insert(record); ... });   // may write
//   auto rows = db::read_scope([&](db::Session& s) { return s.select<T>("WHERE a = ?", a); });
//
// A unit of work is one transaction on one pooled connection. It commits when the block returns
// and rolls back (rethrowing the same exception) when the block or the commit throws. A write
// unit begins with BEGIN IMMEDIATE, so a second writer waits for the busy timeout instead of
// failing at its first write; a read unit begins a deferred transaction and refuses writes.
// Statement texts are fixed by the code (string literals, or Sql::assembled from fixed fragments);
// every value is a bound parameter.

#include <algorithm>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include "vokmar/core/errors.h"
#include "vokmar/models/table.h"

namespace vokmar::db {

// Any failure reported by the database; code() is SQLite's extended result code (0: none).
class DatabaseError : public core::Error {
 public:
  explicit DatabaseError(const std::string& what, int code = 0) : core::Error(what), code_(code) {}
  const char* type_name() const noexcept override { return "DatabaseError"; }
  int code() const noexcept { return code_; }

 private:
  int code_;
};
// A constraint refused the change (NOT NULL, UNIQUE, primary key).
VOKMAR_DECLARE_ERROR(IntegrityError, DatabaseError);
// The database could not do the work (locked beyond the busy timeout, disk full, I/O, bad SQL).
VOKMAR_DECLARE_ERROR(OperationalError, DatabaseError);
// A write unit opened on a thread that already holds an open unit: it would wait on itself.
VOKMAR_DECLARE_ERROR(NestedUnitError, DatabaseError);
// A statement that writes, run in a read unit.
VOKMAR_DECLARE_ERROR(ReadOnlyUnitError, DatabaseError);
// one() found no row, or update() found no row to change.
VOKMAR_DECLARE_ERROR(NoResultError, DatabaseError);
// one() found more than one row.
VOKMAR_DECLARE_ERROR(MultipleResultsError, DatabaseError);

// Text of a statement passed to a Session call: a string literal, or text the code assembled
// from fixed fragments (never from outside input). An assembled text must outlive the call.
class Sql {
 public:
  consteval Sql(const char* literal) : text_(literal) {}
  static Sql assembled(const std::string& text) {
    Sql s;
    s.text_ = text;
    return s;
  }
  std::string_view text() const { return text_; }

 private:
  constexpr Sql() = default;
  std::string_view text_;
};

// A prepared statement, owned by its connection's cache.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return stmt_; }
  bool writes() const { return !sqlite3_stmt_readonly(stmt_); }
  // Rows the last full read of this statement gave: the next read reserves room for as many.
  std::size_t rows_hint = 0;
  // Reset with no values bound since it last ran: ready for its next run as it is.
  bool clean = false;

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// One connection to the database file with its prepared statements.
struct Connection {
  Connection(const std::filesystem::path& file, std::chrono::milliseconds busy_timeout);
  // Sets the page cache to `kib` KiB; pages beyond it are freed.
  void set_cache(int kib);
  SQLite::Database db;
  int cache_kib = 0;
  std::unordered_map<std::string, std::unique_ptr<Statement>> statements;
  // The statements of the texts that live as long as the process (the per-table insert, update,
  // select ... texts), found by the text's address instead of hashing the whole text.
  std::unordered_map<const std::string*, Statement*> fixed_statements;
};

class Engine {
 public:
  // The directory of `file` is created (with its parents) at once; the file at the first connection.
  explicit Engine(std::filesystem::path file,
                  std::chrono::milliseconds busy_timeout = std::chrono::seconds(30));
  const std::filesystem::path& file() const { return file_; }
  std::chrono::milliseconds busy_timeout() const { return busy_timeout_; }

  // A pooled connection, or a new one; each serves one unit of work at a time.
  std::unique_ptr<Connection> acquire();
  void release(std::unique_ptr<Connection> connection) noexcept;

 private:
  std::filesystem::path file_;
  std::chrono::milliseconds busy_timeout_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

// "sqlite:///<path>" -> <path>; core::ValueError for any other form.
std::filesystem::path database_path_from_url(std::string_view url);

// The engine of the process, created on first use from the setting `database_url`; later
// changes of the setting take effect at the next start.
std::shared_ptr<Engine> get_engine();
// Tests: installs `engine` as the process engine (nullptr: the next get_engine() builds one again).
void set_engine_for_testing(std::shared_ptr<Engine> engine);

class Session {
 public:
  Session(Connection& connection, bool read_only) : conn_(connection), read_only_(read_only) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool read_only() const { return read_only_; }

  template <typename T>
  void insert(const T& record) {
    auto* st = prepare_fixed(models::insert_sql<T>());
    Unbind unbind{*last_prepared_};
    models::bind_columns(st, record);
    run(st);
  }

  // Writes every column of the row with the record's key; NoResultError when there is none.
  template <typename T>
  void update(const T& record) {
    auto* st = prepare_fixed(models::update_sql<T>());
    Unbind unbind{*last_prepared_};
    models::bind_update(st, record);
    if (run(st) == 0)
      throw NoResultError("no row of " + std::string(T::table_name) + " to update with that key");
  }

  // Deletes the row with the record's key; returns the number of rows deleted (0 or 1).
  template <typename T>
  std::int64_t remove(const T& record) {
    using Key = boost::mp11::mp_front<models::Members<T>>;
    auto* st = prepare_fixed(models::delete_sql<T>());
    models::bind_value(st, 1, record.*Key::pointer);
    return run(st);
  }

  template <typename T>
  std::optional<T> get(std::string_view key) {
    auto* st = prepare_fixed(models::get_sql<T>());
    models::bind_value(st, 1, key);
    Reset guard{st};
    if (!step(st)) return std::nullopt;
    return models::read_row<T>(st);
  }

  // Records of T; `tail` follows "SELECT <columns> FROM <table>" (WHERE, ORDER BY, LIMIT ...).
  template <typename T, typename... P>
  std::vector<T> select(const Sql& tail = Sql(""), const P&... params) {
    auto* st = prepare_select<T>(tail);
    bind_all(st, params...);
    Reset guard{st};
    Statement& statement = *last_prepared_;
    std::vector<T> out;
    out.reserve(statement.rows_hint);
    while (step(st)) {
      T* record;
      {
        models::detail::StoredRowDefaults skip;
        record = &out.emplace_back();
      }
      models::read_row_into(st, *record);
    }
    statement.rows_hint = std::min<std::size_t>(out.size(), MAX_ROWS_HINT);
    return out;
  }

  template <typename T, typename... P>
  std::optional<T> first(const Sql& tail = Sql(""), const P&... params) {
    auto* st = prepare_select<T>(tail);
    bind_all(st, params...);
    Reset guard{st};
    if (!step(st)) return std::nullopt;
    return models::read_row<T>(st);
  }

  // Exactly one record: NoResultError for none, MultipleResultsError for more.
  template <typename T, typename... P>
  T one(const Sql& tail = Sql(""), const P&... params) {
    auto rows = select<T>(tail, params...);
    if (rows.empty()) throw NoResultError("no row of " + std::string(T::table_name) + " found");
    if (rows.size() > 1)
      throw MultipleResultsError("more than one row of " + std::string(T::table_name) + " found");
    return std::move(rows.front());
  }

  template <typename T, typename... P>
  std::int64_t count(const Sql& tail = Sql(""), const P&... params) {
    auto* st = prepare(with_tail("SELECT count(*) FROM " + models::detail::quote(T::table_name), tail));
    bind_all(st, params...);
    Reset guard{st};
    step(st);
    return sqlite3_column_int64(st, 0);
  }

  // Records of T whose `column` (one of T's columns) is one of `values`; chunked below SQLite's
  // parameter limit. No order is imposed.
  template <typename T>
  std::vector<T> select_in(std::string_view column, const std::vector<std::string>& values) {
    check_column(models::has_column<T>(column), T::table_name, column);
    std::vector<T> out;
    for_each_chunk(values, [&](std::size_t begin, std::size_t end) {
      auto* st = prepare(in_sql(models::select_sql<T>(), column, end - begin));
      for (std::size_t i = begin; i < end; ++i)
        models::bind_value(st, static_cast<int>(i - begin + 1), values[i]);
      Reset guard{st};
      while (step(st)) out.push_back(models::read_row<T>(st));
    });
    return out;
  }

  // Runs a statement; returns the number of rows it changed.
  template <typename... P>
  std::int64_t execute(const Sql& sql, const P&... params) {
    auto* st = prepare(std::string(sql.text()));
    bind_all(st, params...);
    return run(st);
  }

  // The first column of every row of a query, read as V (std::string, std::int64_t, double,
  // bool, DateTime or std::optional of one of them).
  template <typename V, typename... P>
  std::vector<V> column(const Sql& sql, const P&... params) {
    auto* st = prepare(std::string(sql.text()));
    bind_all(st, params...);
    Reset guard{st};
    std::vector<V> out;
    while (step(st)) {
      V v{};
      if (!models::read_value(st, 0, v)) throw models::ColumnValueError("unreadable value in query result");
      out.push_back(std::move(v));
    }
    return out;
  }

  // Every row of a query as a tuple of its first columns, read as V... (see column()).
  template <typename... V, typename... P>
  std::vector<std::tuple<V...>> rows(const Sql& sql, const P&... params) {
    auto* st = prepare(std::string(sql.text()));
    bind_all(st, params...);
    Reset guard{st};
    std::vector<std::tuple<V...>> out;
    while (step(st)) {
      std::tuple<V...> row{};
      std::apply(
          [&](auto&... v) {
            int i = 0;
            if (!(models::read_value(st, i++, v) && ...))
              throw models::ColumnValueError("unreadable value in query result");
          },
          row);
      out.push_back(std::move(row));
    }
    return out;
  }

  // Calls `f(stmt)` for every row of a query without copying the row: `f` reads the columns with
  // sqlite3_column_*; a text it reads stays valid until `f` returns. For large reads that keep
  // little of each row.
  template <typename F, typename... P>
  void for_each_row(const Sql& sql, F&& f, const P&... params) {
    auto* st = prepare(std::string(sql.text()));
    bind_all(st, params...);
    Reset guard{st};
    while (step(st)) f(st);
  }

  // for_each_row over `head` followed by " WHERE <column> IN (?, ...)" with `values`, chunked below
  // SQLite's parameter limit. `column` is fixed by the code; no order is imposed.
  template <typename F>
  void for_each_row_in(const Sql& head, std::string_view column, const std::vector<std::string>& values, F&& f) {
    for_each_chunk(values, [&](std::size_t begin, std::size_t end) {
      auto* st = prepare(in_sql(std::string(head.text()), column, end - begin));
      for (std::size_t i = begin; i < end; ++i) models::bind_value(st, static_cast<int>(i - begin + 1), values[i]);
      Reset guard{st};
      while (step(st)) f(st);
    });
  }

  // for_each_row_in with an expression fixed by the code (such as lower(email)) in place of the
  // column, written as it stands, so that an index on that same expression serves the statement.
  template <typename F>
  void for_each_row_in_expression(const Sql& head, const Sql& expression, const std::vector<std::string>& values,
                                  F&& f) {
    for_each_chunk(values, [&](std::size_t begin, std::size_t end) {
      auto* st = prepare(in_sql(std::string(head.text()), expression.text(), end - begin, " WHERE ", false));
      for (std::size_t i = begin; i < end; ++i) models::bind_value(st, static_cast<int>(i - begin + 1), values[i]);
      Reset guard{st};
      while (step(st)) f(st);
    });
  }

  // for_each_row_in over a `head` that ends in a WHERE clause of its own with `params` bound first:
  // " AND <column> IN (?, ...)" follows it, with `values` chunked as above.
  template <typename F, typename... P>
  void for_each_row_in_where(const Sql& head, std::string_view column, const std::vector<std::string>& values, F&& f,
                             const P&... params) {
    for_each_chunk(values, [&](std::size_t begin, std::size_t end) {
      auto* st = prepare(in_sql(std::string(head.text()), column, end - begin, " AND "));
      bind_all(st, params...);
      constexpr int first = static_cast<int>(sizeof...(P)) + 1;
      for (std::size_t i = begin; i < end; ++i)
        models::bind_value(st, static_cast<int>(i - begin) + first, values[i]);
      Reset guard{st};
      while (step(st)) f(st);
    });
  }

  // The first column of the first row, none when there is no row.
  template <typename V, typename... P>
  std::optional<V> scalar(const Sql& sql, const P&... params) {
    auto* st = prepare(std::string(sql.text()));
    bind_all(st, params...);
    Reset guard{st};
    if (!step(st)) return std::nullopt;
    V v{};
    if (!models::read_value(st, 0, v)) throw models::ColumnValueError("unreadable value in query result");
    return v;
  }

  // Makes the work so far durable; the unit goes on in a new transaction of the same kind.
  void commit();

  // The connection itself, for the schema work of start-up.
  SQLite::Database& connection() { return conn_.db; }

 private:
  struct Reset {
    sqlite3_stmt* st;
    ~Reset() { sqlite3_reset(st); }
  };
  // Drops borrowed texts once the statement has run (or failed).
  struct Unbind {
    Statement& statement;
    ~Unbind() {
      sqlite3_reset(statement.get());
      sqlite3_clear_bindings(statement.get());
      statement.clean = true;
    }
  };

  sqlite3_stmt* prepare(const std::string& sql);
  // `sql` must live as long as the process (a function-local static text).
  sqlite3_stmt* prepare_fixed(const std::string& sql);
  template <typename T>
  sqlite3_stmt* prepare_select(const Sql& tail) {
    if (tail.text().empty()) return prepare_fixed(models::select_sql<T>());
    return prepare(with_tail(models::select_sql<T>(), tail));
  }
  sqlite3_stmt* ready(Statement& st);
  bool step(sqlite3_stmt* st);
  std::int64_t run(sqlite3_stmt* st);
  static std::string with_tail(const std::string& head, const Sql& tail);
  static std::string in_sql(const std::string& head, std::string_view column, std::size_t n,
                            std::string_view joiner = " WHERE ", bool quote_column = true);
  static void check_column(bool ok, std::string_view table, std::string_view column);
  static void for_each_chunk(const std::vector<std::string>& values,
                             const std::function<void(std::size_t, std::size_t)>& f);

  template <typename... P>
  static void bind_all([[maybe_unused]] sqlite3_stmt* st, const P&... params) {
    int i = 1;
    (models::bind_value(st, i++, params), ...);
  }

  // Beyond this, a result grows as it is read.
  static constexpr std::size_t MAX_ROWS_HINT = 1 << 20;

  friend class IdSet;

  Connection& conn_;
  bool read_only_;
  Statement* last_prepared_ = nullptr;
};

// A set of ids inside a unit of work that may write, held by the connection's temporary table
// `temp.id_set` (one text column `id`, each id once), so that one statement can work on all the
// rows it names: "DELETE FROM research WHERE prospect_id IN (SELECT id FROM temp.id_set)".
// The set is empty when made and emptied again when destroyed (inside the same transaction);
// one set at a time per unit of work.
class IdSet {
 public:
  explicit IdSet(Session& session);
  ~IdSet();
  IdSet(const IdSet&) = delete;
  IdSet& operator=(const IdSet&) = delete;

  void add(std::string_view id);
  std::int64_t size();

 private:
  Session& s_;
};

namespace detail {

// One open unit of work: takes a connection, begins, commits on request, otherwise rolls back
// when destroyed, and gives the connection back.
class Unit {
 public:
  explicit Unit(bool write);
  ~Unit();
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;
  Session& session() { return *session_; }
  void commit();

 private:
  std::shared_ptr<Engine> engine_;
  std::unique_ptr<Connection> conn_;
  std::optional<Session> session_;
  bool write_;
  bool open_ = false;
};

template <typename F>
auto run_unit(bool write, F&& f) -> std::invoke_result_t<F, Session&> {
  using R = std::invoke_result_t<F, Session&>;
  static_assert(!std::is_reference_v<R>, "a unit of work returns values, not references");
  Unit unit(write);
  if constexpr (std::is_void_v<R>) {
    std::invoke(std::forward<F>(f), unit.session());
    unit.commit();
  } else {
    R result = std::invoke(std::forward<F>(f), unit.session());
    unit.commit();
    return result;
  }
}

}  // namespace detail

// A unit of work that may write (BEGIN IMMEDIATE): commits on normal return, rolls back and
// rethrows the same exception otherwise. NestedUnitError at once when this thread already holds
// an open unit of work.
template <typename F>
auto session_scope(F&& f) {
  return detail::run_unit(true, std::forward<F>(f));
}

// A read-only unit of work (deferred transaction): a statement that writes is refused with
// ReadOnlyUnitError.
template <typename F>
auto read_scope(F&& f) {
  return detail::run_unit(false, std::forward<F>(f));
}

}  // namespace vokmar::db
