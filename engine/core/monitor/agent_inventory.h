#pragma once
// Which known agent products are installed on the machine, running or not:
// for each brand of the catalogue, on which surfaces it is installed (a
// command-line tool, a desktop application, an editor extension) and whether
// its data folder exists. The store keeps the latest scan and refreshes it in
// the background at most every six hours.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/detection/agent_brand_catalog.h"
#include "engine/core/model/agent_kind.h"
#include "engine/core/model/json_coding.h"

namespace oskel::engine {

enum class InstalledSurface { cli, app, extension };
std::string_view toString(InstalledSurface v);
std::optional<InstalledSurface> parseInstalledSurface(std::string_view text);
Json toJson(InstalledSurface v);
void fromJson(const Json& j, InstalledSurface& out);

struct AgentInventoryEntry {
  std::string id;
  std::optional<AgentKind> kind;
  AgentSupportLevel support = AgentSupportLevel::notYet;
  std::vector<InstalledSurface> surfaces;  // each at most once, in cli, app, extension order
  bool dataPresent = false;
  bool operator==(const AgentInventoryEntry&) const = default;
};
Json toJson(const AgentInventoryEntry& v);
void fromJson(const Json& j, AgentInventoryEntry& out);

struct AgentInventorySnapshot {
  Instant capturedAt;
  std::vector<AgentInventoryEntry> entries;  // one per catalogue brand, in catalogue order
  bool operator==(const AgentInventorySnapshot&) const = default;
};
Json toJson(const AgentInventorySnapshot& v);
void fromJson(const Json& j, AgentInventorySnapshot& out);

struct AgentInventory {
  // The three file-system tests the scan makes; a path that cannot be
  // examined counts as not found, a folder that cannot be listed as empty.
  struct FileTests {
    std::function<bool(const std::string&)> exists;
    std::function<bool(const std::string&)> isDirectory;
    std::function<std::vector<std::string>(const std::string&)> names;
    static FileTests live();
  };

  // How the search path is written: folders split at ":" and rooted at "/",
  // or, on Windows, split at ";" with drive and share folders as well.
  enum class SearchPathStyle { posix, windows };
#ifdef _WIN32
  static constexpr SearchPathStyle buildSearchPathStyle = SearchPathStyle::windows;
#else
  static constexpr SearchPathStyle buildSearchPathStyle = SearchPathStyle::posix;
#endif

  static const std::vector<std::string>& homeBinDirs();
  static const std::vector<std::string>& systemBinDirs();
  static const std::vector<std::string>& homeNodeRoots();
  static const std::vector<std::string>& systemNodeRoots();
  static const std::vector<std::string>& homeExtensionDirs();

  static AgentInventorySnapshot scan(
      const std::string& home, const std::optional<std::string>& environmentPath, bool systemRoots,
      Instant now, const FileTests& files = FileTests::live(),
      const std::vector<AgentBrand>& brands = AgentBrandCatalog::all(),
      SearchPathStyle pathStyle = buildSearchPathStyle);
};

class AgentInventoryStore : public std::enable_shared_from_this<AgentInventoryStore> {
 public:
  static constexpr double refreshInterval = 21600;  // six hours

  using Scan = std::function<AgentInventorySnapshot()>;
  static std::shared_ptr<AgentInventoryStore> create(Scan scan);

  std::optional<AgentInventorySnapshot> snapshot() const;
  // Starts a background refresh when none is in flight and the last scan is
  // missing or at least six hours old; returns at once.
  void refreshIfDue(Instant now);
  // Scans on the calling thread and stores the result.
  AgentInventorySnapshot refreshNow();

  bool inFlight() const;

 private:
  explicit AgentInventoryStore(Scan scan) : scan_(std::move(scan)) {}

  mutable std::mutex lock_;
  std::optional<AgentInventorySnapshot> latest_;
  bool inFlight_ = false;
  Scan scan_;
};

}  // namespace oskel::engine
