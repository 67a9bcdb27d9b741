#pragma once
// Token usage from OpenCode's SQLite database in one data root: per-message
// usage from the message tables, read in windows of 500 rowids with
// SQLite's JSON functions, and per-session sums from the session tables.
// Table names come only from a fixed list and are quoted; rowid bounds are
// decimals of parsed 64-bit integers.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/access/file_system_facade.h"
#include "engine/core/access/session_database_reading.h"
#include "engine/core/access/staged_wal_copies.h"
#include "engine/core/tokens/root_extraction.h"

namespace oskel::engine {

struct OpenCodeDatabaseExtraction {
  OpenCodeDatabaseExtraction() = delete;

  static constexpr std::int64_t kWindow = 500;
  static constexpr std::size_t kMaxRows = 1'000'000;

  struct Window {
    std::int64_t lower = 0;
    std::optional<std::int64_t> upper;
    bool operator==(const Window&) const = default;
  };

  // "opencode.db" when something by that name exists, else the first
  // channel database ("opencode-<channel>.db") by name.
  static std::optional<std::string> pickDatabase(const std::string& root,
                                                 const FileSystemFacade& fm);
  static bool isChannelDBName(std::string_view name);

  // The windows over [min rowid, max rowid]; fails when the range query does.
  static DatabaseResult<std::vector<Window>> rowidWindows(SessionDatabaseReading& store,
                                                          std::string_view table);

  // Everything after the store is open: tables, messages, sessions.
  static RootScanOutcome extract(SessionDatabaseReading& store, const std::string& canonical,
                                 bool hourly);
  // The tables listing, for the caller's stale-handle retry.
  static constexpr const char* kTablesQuery = "SELECT name FROM sqlite_master WHERE type='table'";
};

}  // namespace oskel::engine
