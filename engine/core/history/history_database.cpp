/*
 * Runs the history's SQL on a single SQLite connection and turns SQLite's result codes into
 * exceptions. The constructor vets the paths and opens the connection; after that each statement
 * passes through query, which counts and optionally times it, and then run, which prepares, binds,
 * steps and copies the rows out. Error text is read from the connection straight after the failing
 * call, before another call can replace it. A statement is finalised before run returns or throws,
 * so none is left open when the destructor closes the connection.
 */
#include "engine/core/history/history_database.h"

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <system_error>

#include "base/file_io.h"
#include "base/utf8.h"
#include "engine/core/history/history_platform.h"

namespace oskel::engine {
namespace {

// When a lock outlasts this wait, SQLite gives up with a busy code, which reaches the caller as a
// HistoryDatabaseError.
constexpr int kBusyTimeoutMs = 250;
// 2^31 is one more than the largest int. run refuses text of this size or more, so the longest
// accepted text, 2147483647 bytes, still fits the int length that SQLite takes.
constexpr std::size_t kMaxTextBytes = std::size_t{1} << 31;

// What SQLite says happened, in words: the connection's own message where
// it has one for this code (it names the table, the lock, the full disk), or
// the code's text, and the system's error behind a failed open or I/O.
std::string sqliteDetail(sqlite3* handle, int code) {
  std::string text;
  // The low byte of an extended code is its primary code: 266 (a failed read) & 0xff is 10,
  // SQLITE_IOERR. If the primary codes differ, the connection's message belongs to some other call
  // and is not used.
  if (handle != nullptr && (sqlite3_errcode(handle) & 0xff) == (code & 0xff))
    text = sqlite3_errmsg(handle);
  if (text.empty()) text = sqlite3_errstr(code);
  // SQLite keeps the system error of the latest failed open or I/O, so for other codes it could be
  // an unrelated leftover; hence the check of the code below.
  const int system = handle != nullptr ? sqlite3_system_errno(handle) : 0;
  if (system != 0 && ((code & 0xff) == SQLITE_CANTOPEN || (code & 0xff) == SQLITE_IOERR ||
                      (code & 0xff) == SQLITE_FULL))
    // SQLite hands on the system's own code (errno here, GetLastError() on
    // Windows): its portable condition says it in the same words on both.
    text += " (" + std::system_category().default_error_condition(system).message() + ")";
  return text;
}

// Finalises a prepared statement on every way out.
struct StatementGuard {
  sqlite3_stmt* statement = nullptr;
  // Finalising null does nothing, so the guard also covers a prepare that failed or found no
  // statement.
  ~StatementGuard() { sqlite3_finalize(statement); }
};

}  // namespace

HistorySQLValue HistorySQLValue::instant(const std::optional<base::Instant>& date) {
  if (!date) return null();
  double micros = date->unixSeconds() * 1000000.0;
  // The range is checked before the cast, because converting a double that does not fit is
  // undefined. The bound is 2^63, which a double holds exactly, unlike the largest int64.
  if (!std::isfinite(micros) || std::fabs(micros) >= 9223372036854775808.0) return null();
  return integer(static_cast<std::int64_t>(std::round(micros)));
}

// No conversion between types: a value held as the real 3.0 gives nothing here.
std::optional<std::int64_t> HistorySQLValue::asInteger() const {
  if (auto* v = std::get_if<std::int64_t>(&value_)) return *v;
  return std::nullopt;
}

std::optional<double> HistorySQLValue::asReal() const {
  if (auto* v = std::get_if<double>(&value_)) return *v;
  return std::nullopt;
}

// The base class is built first, so the message uses operation before it is moved into the member.
// A busy step reads "History SQLite step failed (5): database is locked".
HistoryDatabaseError::HistoryDatabaseError(std::int32_t code, std::string operation,
                                           std::string detail)
    : std::runtime_error("History SQLite " + operation + " failed (" + std::to_string(code) + ")" +
                         (detail.empty() ? "" : ": " + detail)),
      code_(code),
      operation_(std::move(operation)) {}

HistoryDatabase::HistoryDatabase(std::string file, bool readOnly) : file_(std::move(file)) {
  int flags = SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX |
              (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // SQLite would open a FIFO or a device as readily as a file, and an open or a
  // read of a FIFO with no writer blocks forever; only files (or nothing yet) pass.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    // A path that does not exist passes, and so does a link. For the main file the NOFOLLOW flag
    // then makes the open fail; links in place of the companion files are what secureFiles looks
    // for.
    auto kind = history_platform::kindOf(file_ + suffix);
    if (kind == history_platform::PathKind::folder || kind == history_platform::PathKind::other)
      throw HistoryDatabaseError(
          SQLITE_CANTOPEN, "not a regular file",
          file_ + suffix + " is " +
              std::string(base::describeFileKind(base::fileKindAt(file_ + suffix))));
  }
  sqlite3* handle = nullptr;
  int result = sqlite3_open_v2(file_.c_str(), &handle, flags, nullptr);
  if (result != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed. The
    // text is taken first, and the close is explicit because the destructor does not run when a
    // constructor throws.
    std::string detail = sqliteDetail(handle, result);
    sqlite3_close(handle);
    throw HistoryDatabaseError(result, "open", std::move(detail));
  }
  handle_ = handle;
  sqlite3_busy_timeout(handle_, kBusyTimeoutMs);
}

HistoryDatabase::~HistoryDatabase() {
  sqlite3_close(handle_);
}

std::vector<HistoryRow> HistoryDatabase::query(const std::string& sql,
                                               const std::vector<HistorySQLValue>& parameters) {
  if (!queryMeasurement_) {
    ++statementCount_;
    return run(sql, parameters);
  }
  auto hook = queryMeasurement_;
  auto start = std::chrono::steady_clock::now();
  // Counted before the run, so a failing statement counts as well, just as on the path without a
  // hook.
  ++statementCount_;
  auto report = [&](std::int64_t rows) {
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (queryMeasurement_) queryMeasurement_(sql, parameters, ms, rows);
  };
  try {
    auto rows = run(sql, parameters);
    report(static_cast<std::int64_t>(rows.size()));
    return rows;
  } catch (...) {
    report(0);
    throw;
  }
}

std::vector<HistoryRow> HistoryDatabase::run(const std::string& sql,
                                             const std::vector<HistorySQLValue>& parameters) {
  StatementGuard guard;
  int result = sqlite3_prepare_v2(handle_, sql.c_str(), -1, &guard.statement, nullptr);
  if (result != SQLITE_OK)
    throw HistoryDatabaseError(result, "prepare", sqliteDetail(handle_, result));
  if (guard.statement == nullptr) return {};  // only whitespace or a comment
  // SQLite numbers parameters from 1. Too many values fail with a bind error; placeholders left
  // without a value read as NULL.
  int index = 1;
  for (const auto& p : parameters) {
    if (auto i = p.asInteger()) {
      result = sqlite3_bind_int64(guard.statement, index, *i);
    } else if (auto r = p.asReal()) {
      result = sqlite3_bind_double(guard.statement, index, *r);
    } else if (const auto* t = p.asText()) {
      if (t->size() >= kMaxTextBytes) throw HistoryDatabaseError(SQLITE_TOOBIG, "text size");
      // The length is passed explicitly, so text with a NUL inside is bound whole, and
      // SQLITE_TRANSIENT makes SQLite take its own copy.
      result = sqlite3_bind_text(guard.statement, index, t->data(), static_cast<int>(t->size()),
                                 SQLITE_TRANSIENT);
    } else {
      result = sqlite3_bind_null(guard.statement, index);
    }
    if (result != SQLITE_OK)
      throw HistoryDatabaseError(result, "bind", sqliteDetail(handle_, result));
    ++index;
  }
  std::vector<HistoryRow> rows;
  while ((result = sqlite3_step(guard.statement)) == SQLITE_ROW) {
    int columns = sqlite3_column_count(guard.statement);
    HistoryRow row;
    row.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      switch (sqlite3_column_type(guard.statement, c)) {
        case SQLITE_INTEGER:
          row.push_back(HistorySQLValue::integer(sqlite3_column_int64(guard.statement, c)));
          break;
        case SQLITE_FLOAT:
          row.push_back(HistorySQLValue::real(sqlite3_column_double(guard.statement, c)));
          break;
        case SQLITE_TEXT: {
          // The text is fetched before its size, so that the byte count is that of the UTF-8 form.
          // The pointer lasts only until the next step, hence the copy into the row.
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(guard.statement, c));
          int bytes = sqlite3_column_bytes(guard.statement, c);
          std::string_view view =
              text ? std::string_view(text, static_cast<std::size_t>(bytes)) : std::string_view();
          // Bytes that are not valid UTF-8 are repaired here, so callers get valid text whatever
          // the file holds.
          row.push_back(HistorySQLValue::text(base::isValidUtf8(view) ? std::string(view)
                                                                      : base::sanitizeUtf8(view)));
          break;
        }
        // Blobs land here along with NULL, so a blob column reads as null.
        default:
          row.push_back(HistorySQLValue::null());
      }
    }
    rows.push_back(std::move(row));
  }
  // The loop ends on whatever is not a row. Only SQLITE_DONE is success; otherwise the rows
  // gathered so far are dropped with the exception.
  if (result != SQLITE_DONE)
    throw HistoryDatabaseError(result, "step", sqliteDetail(handle_, result));
  return rows;
}

// Called while another error is on its way to the caller, so a failure of the rollback must not
// take that error's place.
void HistoryDatabase::rollbackQuietly() {
  try {
    execute("ROLLBACK");
  } catch (const HistoryDatabaseError&) {
    // The transaction may already be gone (SQLite rolls back on some errors).
  }
}

void HistoryDatabase::secureFiles() const {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    auto kind = history_platform::kindOf(file_ + suffix);
    // Companion files that do not exist yet pass; only a link is refused.
    if (kind == history_platform::PathKind::link)
      throw HistoryDatabaseError(SQLITE_PERM, "sidecar symlink");
  }
}

std::string HistoryDatabase::linkedVersion() {
  return sqlite3_libversion();
}
// Asks the library loaded at run time, which may differ from the header compiled against. The
// number is major * 1000000 + minor * 1000 + patch, so versions can be compared as integers.
int HistoryDatabase::linkedVersionNumber() {
  return sqlite3_libversion_number();
}

}  // namespace oskel::engine
