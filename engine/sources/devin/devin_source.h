#pragma once
// The agent source for Devin's command-line agent: finds the Devin state
// roots, checks every root's session-lock folder, and says what it could not
// read. No lock file yet proves a live session on its own, so the source
// reports no observations and names that in its reason while Devin runs.
// `fetchRows` is the reader of Devin's `sessions` table.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/expected.h"
#include "base/time.h"
#include "engine/core/access/file_system_facade.h"
#include "engine/core/access/open_file_inventory.h"
#include "engine/core/access/session_database_reading.h"
#include "engine/core/sources_api/agent_source.h"
#include "engine/sources/devin/devin_pipeline_session_scan.h"

namespace oskel::engine {

struct DevinSessionRow {
  std::optional<std::string> workingDirectory;
  std::optional<std::string> title;
  std::optional<base::Instant> lastActivityAt;
  bool operator==(const DevinSessionRow&) const = default;
};

class DevinSource final : public AgentSource {
 public:
  struct Options {
    std::function<std::string(const std::string& home)>
        dataDirectory;  // default ".local/share/devin"
    std::function<bool(const ProcessRecord&)> isDevinProcess;
    MakeSessionStore makeStore;
    const FileSystemFacade* fm = nullptr;
  };
  DevinSource();
  explicit DevinSource(Options options);

  AgentKind kind() const override { return AgentKind::devin; }
  std::string_view typeName() const override { return "DevinSource"; }
  SourceSnapshot scan(const ScanContext& context) override;

  // The rows of the given sessions. Fails when the table has no "id"
  // column ("sessions table missing id column") or a query fails.
  static base::Expected<std::map<std::string, DevinSessionRow>> fetchRows(
      SessionDatabaseReading& store, const std::set<std::string>& slugs);

 private:
  Options options_;
};

}  // namespace oskel::engine
