/*
 * A thin layer over SQLite in which `Connection` owns the database handle, `Statement` owns a
 * prepared statement and keeps the database handle for error text, `Transaction` rolls back unless
 * a commit succeeds, and `Backup` wraps SQLite's online backup. Every failure is a `Failure`
 * holding a code and a message, with code 0 marking checks made by this layer rather than by
 * SQLite. Statements come from `Connection::prepare` and are driven with bind, step or run, and
 * reset.
 */
#include "workspace/sqlite.hpp"

#include <sqlite3.h>

#include <limits>

namespace halvane_lib::workspace::sql {

namespace {

// With a connection, the message is that connection's latest error text; without one, it is the
// generic text for the code.
Failure failure_of(sqlite3* db, int code) {
  Failure failure{code, {}};
  if (db) failure.detail = sqlite3_errmsg(db);
  else failure.detail = sqlite3_errstr(code);
  return failure;
}

// Code 0 is never an SQLite result code, so callers can tell these failures apart from SQLite's.
Failure layer_failure(std::string detail) { return Failure{0, std::move(detail)}; }

}  // namespace

Result<Connection> Connection::open(std::string_view path, int flags) {
  // Refused because `sqlite3_open_v2` reads a C string that would stop at the NUL.
  if (path.find('\0') != std::string_view::npos) return std::unexpected(layer_failure("path holds a NUL byte"));
  // Zero selects read-write, create if missing and URI filenames, with the per-connection mutex
  // off, so one connection must not be used by two threads at once.
  if (flags == 0) flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  sqlite3* handle = nullptr;
  std::string text(path);
  // SQLite can hand back a handle even when opening fails, so its error text is read before that
  // handle is closed.
  int code = sqlite3_open_v2(text.c_str(), &handle, flags, nullptr);
  if (code != SQLITE_OK) {
    Failure failure = failure_of(handle, code);
    sqlite3_close_v2(handle);
    return std::unexpected(failure);
  }
  // Extended codes are turned off, so `Failure::code` holds primary result codes only.
  sqlite3_extended_result_codes(handle, 0);
  return Connection(handle);
}

// The current handle is closed before the other one is taken, and a self-move changes nothing.
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  // The member is cleared before the handle is closed, so closing twice or destroying after
  // `close` does nothing.
  if (handle_) sqlite3_close_v2(std::exchange(handle_, nullptr));
}

Status Connection::busy_timeout(int milliseconds) {
  int code = sqlite3_busy_timeout(handle_, milliseconds);
  if (code != SQLITE_OK) return std::unexpected(failure_of(handle_, code));
  return {};
}

// Runs every statement in the text; SQLite's message is copied into the `Failure` before it is
// freed.
Status Connection::execute(std::string_view sql) {
  if (!handle_) return std::unexpected(layer_failure("connection closed"));
  std::string text(sql);
  char* message = nullptr;
  int code = sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &message);
  if (code != SQLITE_OK) {
    Failure failure{code, message ? message : sqlite3_errstr(code)};
    sqlite3_free(message);
    return std::unexpected(failure);
  }
  return {};
}

// SQLite takes the length as an int, hence the limit. Only the first statement in `sql` is
// compiled, and the rest is ignored.
Result<Statement> Connection::prepare(std::string_view sql) {
  if (!handle_) return std::unexpected(layer_failure("connection closed"));
  if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(layer_failure("statement too long"));
  }
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_finalize(statement);
    return std::unexpected(failure_of(handle_, code));
  }
  // Text holding only blanks or comments compiles to no statement, and that is reported here.
  if (!statement) return std::unexpected(layer_failure("empty statement"));
  return Statement(handle_, statement);
}

// False while a transaction is open, and also for a closed connection.
bool Connection::autocommit() const { return handle_ && sqlite3_get_autocommit(handle_) != 0; }

// Counts rows touched by the latest INSERT, UPDATE or DELETE; `relink` reads it to see whether its
// conditional update matched.
std::int64_t Connection::changes() const { return handle_ ? sqlite3_changes64(handle_) : 0; }

Statement::~Statement() {
  if (handle_) sqlite3_finalize(handle_);
}

Failure Statement::failure(int code) const { return failure_of(db_, code); }

Status Statement::bind(int index, std::string_view text) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(layer_failure("text too long"));
  }
  // `SQLITE_TRANSIENT` makes SQLite copy the bytes, so `text` may go out of scope after the bind.
  int code = sqlite3_bind_text(handle_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  if (code != SQLITE_OK) return std::unexpected(failure(code));
  return {};
}

Status Statement::bind(int index, std::int64_t value) {
  int code = sqlite3_bind_int64(handle_, index, value);
  if (code != SQLITE_OK) return std::unexpected(failure(code));
  return {};
}

Status Statement::bind_null(int index) {
  int code = sqlite3_bind_null(handle_, index);
  if (code != SQLITE_OK) return std::unexpected(failure(code));
  return {};
}

Status Statement::reset() {
  int code = sqlite3_reset(handle_);
  if (code != SQLITE_OK) return std::unexpected(failure(code));
  return {};
}

// The failure is captured before the reset so its message is not replaced, and the reset leaves
// the statement ready to run again.
Result<Step> Statement::step() {
  int code = sqlite3_step(handle_);
  if (code == SQLITE_ROW) return Step::row;
  if (code == SQLITE_DONE) return Step::done;
  Failure f = failure(code);
  sqlite3_reset(handle_);
  return std::unexpected(f);
}

// For queries that must give one row: finishing with no row is reported as the failure "no row".
Status Statement::next_row() {
  auto stepped = step();
  if (!stepped) return std::unexpected(stepped.error());
  if (*stepped != Step::row) return std::unexpected(layer_failure("no row"));
  return {};
}

// Steps until done and discards any rows produced, for statements that only write.
Status Statement::run() {
  for (;;) {
    auto stepped = step();
    if (!stepped) return std::unexpected(stepped.error());
    if (*stepped == Step::done) return {};
  }
}

// Strict about type: an integer, real or NULL column fails rather than being converted to text.
Result<std::string> Statement::text(int column) const {
  if (column < 0 || column >= sqlite3_column_count(handle_)) return std::unexpected(layer_failure("no such column"));
  if (sqlite3_column_type(handle_, column) != SQLITE_TEXT) {
    return std::unexpected(layer_failure("column is not text"));
  }
  const unsigned char* data = sqlite3_column_text(handle_, column);
  int size = sqlite3_column_bytes(handle_, column);
  // A null pointer for a column already known to be text means SQLite could not produce the value,
  // and the connection's error code describes why.
  if (!data) return std::unexpected(failure(sqlite3_errcode(db_)));
  return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
}

// Only a NULL column maps to an empty optional; every other value goes through `text` and its
// checks.
Result<std::optional<std::string>> Statement::optional_text(int column) const {
  if (column >= 0 && column < sqlite3_column_count(handle_) && sqlite3_column_type(handle_, column) == SQLITE_NULL) {
    return std::optional<std::string>{};
  }
  auto value = text(column);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::string>(std::move(*value));
}

// Strict about type, so text holding digits or a NULL fails.
Result<std::int64_t> Statement::integer(int column) const {
  if (column < 0 || column >= sqlite3_column_count(handle_)) return std::unexpected(layer_failure("no such column"));
  if (sqlite3_column_type(handle_, column) != SQLITE_INTEGER) {
    return std::unexpected(layer_failure("column is not an integer"));
  }
  return static_cast<std::int64_t>(sqlite3_column_int64(handle_, column));
}

// Integer columns are accepted and widened, so a stored 3 reads as 3.0.
Result<std::optional<double>> Statement::optional_real(int column) const {
  if (column < 0 || column >= sqlite3_column_count(handle_)) return std::unexpected(layer_failure("no such column"));
  switch (sqlite3_column_type(handle_, column)) {
    case SQLITE_NULL: return std::optional<double>{};
    case SQLITE_INTEGER: return std::optional<double>(static_cast<double>(sqlite3_column_int64(handle_, column)));
    case SQLITE_FLOAT: return std::optional<double>(sqlite3_column_double(handle_, column));
    default: return std::unexpected(layer_failure("column is not a number"));
  }
}

Result<Transaction> Transaction::begin(Connection& connection) {
  // Deferred, so locks are taken only when the first read or write needs them.
  if (auto begun = connection.execute("BEGIN DEFERRED"); !begun) return std::unexpected(begun.error());
  return Transaction(&connection);
}

Transaction::~Transaction() {
  // Leaving without a successful COMMIT, or after a COMMIT that failed and kept the transaction open.
  if (connection_ && !connection_->autocommit()) (void)connection_->execute("ROLLBACK");
}

// After any attempt the object lets go of the connection, so the destructor does nothing more and
// a second commit fails. A COMMIT that fails but leaves the transaction open is rolled back here.
Status Transaction::commit() {
  if (!connection_) return std::unexpected(layer_failure("transaction already ended"));
  auto committed = connection_->execute("COMMIT");
  if (!committed) {
    if (!connection_->autocommit()) (void)connection_->execute("ROLLBACK");
    connection_ = nullptr;
    return committed;
  }
  connection_ = nullptr;
  return {};
}

// Copies the source's main database into the destination's; when setup fails, the error is
// recorded on the destination connection.
Result<Backup> Backup::start(Connection& destination, Connection& source) {
  sqlite3_backup* handle = sqlite3_backup_init(destination.handle(), "main", source.handle(), "main");
  if (!handle) return std::unexpected(failure_of(destination.handle(), sqlite3_errcode(destination.handle())));
  return Backup(handle);
}

Backup::~Backup() { finish(); }

// Returns SQLite's code unchanged for the caller to act on, or `SQLITE_MISUSE` once the backup has
// finished. A negative page count copies everything that remains.
int Backup::step(int pages) { return handle_ ? sqlite3_backup_step(handle_, pages) : SQLITE_MISUSE; }

// Clears the handle before finishing, so the destructor's call after an explicit `finish` does
// nothing.
void Backup::finish() {
  if (handle_) sqlite3_backup_finish(std::exchange(handle_, nullptr));
}

}  // namespace halvane_lib::workspace::sql
