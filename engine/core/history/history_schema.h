#pragma once
// The layout of the history file (schema version 3 in SQLite's user_version)
// and the migration that brings a new or older file to it. Every table is
// STRICT; instants are microseconds since 1970 in columns ending "_us".

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/core/history/history_database.h"

namespace oskel::engine {

struct HistorySchema {
  static constexpr int kCurrentVersion = 3;

  // The nine statements that make a version-1 file, in order.
  static const std::vector<std::string>& statements();
  // The seven metadata rows of a version-1 file.
  static const std::map<std::string, std::string>& metadata();

  // Brings the file to version 3. Versions 0 to 2 move in one immediate
  // transaction, all or nothing; `beforeCommit` runs after the version is set
  // and its failure rolls everything back. A version-3 file only gains the
  // objects it may lack. A newer file fails with "unsupported schema N".
  static void migrate(HistoryDatabase& database, const std::function<void()>& beforeCommit = {});

  // The file's user_version; 0 for no row or a value that is not an integer.
  static std::int64_t version(HistoryDatabase& database);
};

}  // namespace oskel::engine
