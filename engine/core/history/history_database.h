#pragma once
// The history's one door to SQLite: one object owns one connection to one
// history file. It runs one statement at a time with typed, always-bound
// parameters and hands back every row as typed values; it wraps a body in an
// immediate-write transaction; and it checks that the file's companion files
// are not links. Every failure is a thrown `HistoryDatabaseError`; the
// connection stays usable after any failed statement.
//
// The object has no lock: its owner never uses one connection from two
// threads at once (the history store works under its own lock, readers open
// short-lived connections of their own).

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/time.h"

struct sqlite3;

namespace oskel::engine {

// A value that crosses the door in either direction.
class HistorySQLValue {
 public:
  struct Null {
    bool operator==(const Null&) const = default;
  };

  HistorySQLValue() : value_(Null{}) {}
  static HistorySQLValue integer(std::int64_t v) { return HistorySQLValue(v); }
  static HistorySQLValue text(std::string v) { return HistorySQLValue(std::move(v)); }
  static HistorySQLValue real(double v) { return HistorySQLValue(v); }
  static HistorySQLValue null() { return HistorySQLValue(); }
  // Microseconds since 1970, rounded half away from zero; null for an absent
  // date or one whose count is not finite or does not fit in 63 bits.
  static HistorySQLValue instant(const std::optional<base::Instant>& date);

  bool isInteger() const { return std::holds_alternative<std::int64_t>(value_); }
  bool isText() const { return std::holds_alternative<std::string>(value_); }
  bool isReal() const { return std::holds_alternative<double>(value_); }
  bool isNull() const { return std::holds_alternative<Null>(value_); }
  std::optional<std::int64_t> asInteger() const;
  const std::string* asText() const { return std::get_if<std::string>(&value_); }
  std::optional<double> asReal() const;

  // Case and payload; a NaN real equals nothing, itself included.
  bool operator==(const HistorySQLValue& other) const { return value_ == other.value_; }

 private:
  explicit HistorySQLValue(std::int64_t v) : value_(v) {}
  explicit HistorySQLValue(std::string v) : value_(std::move(v)) {}
  explicit HistorySQLValue(double v) : value_(v) {}
  std::variant<std::int64_t, std::string, double, Null> value_;
};

using HistoryRow = std::vector<HistorySQLValue>;

class HistoryDatabaseError : public std::runtime_error {
 public:
  // `detail` says what happened in words ("database or disk is full"); the
  // checks of our own name their failure in `operation` and need none.
  HistoryDatabaseError(std::int32_t code, std::string operation, std::string detail = {});
  std::int32_t code() const { return code_; }
  const std::string& operation() const { return operation_; }
  // "History SQLite <operation> failed (<code>)", then ": <detail>" when
  // there is one.
  std::string description() const { return what(); }

 private:
  std::int32_t code_;
  std::string operation_;
};

class HistoryDatabase {
 public:
  // Observes every statement: SQL, parameters, elapsed milliseconds, rows
  // returned (0 when it failed). Parameters are handed over for counting and
  // shapes only; whoever sets a hook must never log their values.
  using QueryMeasurement =
      std::function<void(const std::string& sql, const std::vector<HistorySQLValue>& parameters,
                         double elapsedMilliseconds, std::int64_t rowCount)>;

  // Opens the file without following a last-component link; read-write
  // creates a missing file. Waits at most 250 ms on a locked database.
  HistoryDatabase(std::string file, bool readOnly);
  ~HistoryDatabase();
  HistoryDatabase(const HistoryDatabase&) = delete;
  HistoryDatabase& operator=(const HistoryDatabase&) = delete;

  // Runs exactly one statement (the first of the text).
  std::vector<HistoryRow> query(const std::string& sql,
                                const std::vector<HistorySQLValue>& parameters = {});
  void execute(const std::string& sql, const std::vector<HistorySQLValue>& parameters = {}) {
    (void)query(sql, parameters);
  }

  // BEGIN IMMEDIATE, the body, COMMIT; a throwing body or commit rolls back
  // and the error goes on.
  template <typename Body>
  auto transaction(Body&& body) -> decltype(body()) {
    execute("BEGIN IMMEDIATE");
    try {
      if constexpr (std::is_void_v<decltype(body())>) {
        body();
        execute("COMMIT");
      } else {
        auto value = body();
        execute("COMMIT");
        return value;
      }
    } catch (...) {
      rollbackQuietly();
      throw;
    }
  }

  // The file, "-wal" and "-shm": any of them that exists must not be a link.
  void secureFiles() const;

  const std::string& file() const { return file_; }
  std::int64_t statementCount() const { return statementCount_; }
  void setQueryMeasurement(QueryMeasurement hook) { queryMeasurement_ = std::move(hook); }

  static std::string linkedVersion();
  static int linkedVersionNumber();

 private:
  void rollbackQuietly();
  std::vector<HistoryRow> run(const std::string& sql,
                              const std::vector<HistorySQLValue>& parameters);

  sqlite3* handle_ = nullptr;
  std::string file_;
  std::int64_t statementCount_ = 0;
  QueryMeasurement queryMeasurement_;
};

}  // namespace oskel::engine
