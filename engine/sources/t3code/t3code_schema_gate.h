#pragma once
// Whether a T3Code state database has a layout this system knows: its
// applied migrations, projection schema version, two recovery indexes and
// the columns of six tables. Only an `enabled` verdict lets runs be read.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "engine/core/access/session_database_reading.h"

namespace oskel::engine {

struct T3CodeSchemaGate {
  struct Disabled {
    std::string reason;  // "migrations", "projectionSchema", "vocabulary" or "columns"
    bool operator==(const Disabled&) const = default;
  };
  struct Enabled {
    bool operator==(const Enabled&) const = default;
  };
  struct Unreadable {
    bool operator==(const Unreadable&) const = default;
  };
  using Verdict = std::variant<Disabled, Enabled, Unreadable>;

  // The most statements one verdict runs: six tables plus three.
  static constexpr int statements = 9;

  // The migrations a known database has applied, in order.
  static std::span<const char* const> migrationManifest();

  static Verdict verdict(SessionDatabaseReading& database,
                         const std::optional<std::string>& serverVersion);
  // Lower case and single spaces outside quoted literals, none around
  // "(", ")", "," and "=".
  static std::string normalizedSQL(std::string_view sql);
};

}  // namespace oskel::engine
