#pragma once
// A thin RAII layer over the SQLite C API. Every failure is a value (never an exception), so that a
// database error can never unwind through the workspace lock and poison it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_backup;

namespace halvane_lib::workspace::sql {

// What the database layer reports; callers turn it into the one storage message (db_error).
struct Failure {
  int code = 0;  // the SQLite result code, or 0 for a failure of this layer (wrong column type, no row)
  std::string detail;
};

template <class T>
using Result = std::expected<T, Failure>;
using Status = std::expected<void, Failure>;

class Statement;

class Connection {
 public:
  Connection() = default;
  // SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX unless `flags` given.
  static Result<Connection> open(std::string_view path, int flags = 0);
  Connection(Connection&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  explicit operator bool() const { return handle_ != nullptr; }
  sqlite3* handle() const { return handle_; }

  Status busy_timeout(int milliseconds);
  // Runs a batch of statements that return no rows the caller needs.
  Status execute(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  bool autocommit() const;
  std::int64_t changes() const;
  void close();

 private:
  explicit Connection(sqlite3* handle) : handle_(handle) {}
  sqlite3* handle_ = nullptr;
};

enum class Step { row, done };

class Statement {
 public:
  Statement(Statement&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)), handle_(std::exchange(other.handle_, nullptr)) {}
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  Status bind(int index, std::string_view text);
  Status bind(int index, std::int64_t value);
  Status bind_null(int index);
  // Clears the previous run (and its bindings stay) so the statement can run again.
  Status reset();

  Result<Step> step();
  // Steps once and requires a row.
  Status next_row();
  // Steps to the end, ignoring rows.
  Status run();

  // Typed readers of the current row: a column of another storage class is a failure.
  Result<std::string> text(int column) const;
  Result<std::optional<std::string>> optional_text(int column) const;
  Result<std::int64_t> integer(int column) const;
  // SQL integers are taken as their float value; NULL is none; text or a blob is a failure.
  Result<std::optional<double>> optional_real(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* handle) : db_(db), handle_(handle) {}
  Failure failure(int code) const;
  sqlite3* db_;
  sqlite3_stmt* handle_;
};

// A transaction begun with "BEGIN DEFERRED". Unless `commit` succeeded it is rolled back when dropped,
// also after a COMMIT that failed but left the transaction open.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& connection);
  Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Status commit();

 private:
  explicit Transaction(Connection* connection) : connection_(connection) {}
  Connection* connection_;
};

// SQLite's online backup of the schema "main" into another connection's "main".
class Backup {
 public:
  static Result<Backup> start(Connection& destination, Connection& source);
  Backup(Backup&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Backup& operator=(Backup&&) = delete;
  ~Backup();
  // The SQLite result code of one step (SQLITE_OK, SQLITE_DONE, SQLITE_BUSY, SQLITE_LOCKED or a failure).
  int step(int pages);
  void finish();

 private:
  explicit Backup(sqlite3_backup* handle) : handle_(handle) {}
  sqlite3_backup* handle_;
};

}  // namespace halvane_lib::workspace::sql
