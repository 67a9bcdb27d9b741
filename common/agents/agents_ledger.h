#pragma once
// `agents.json` in the state folder: for every agent kind (client) the island
// has met, how many of its members work now and when it was last seen, and
// whether the engine is unavailable. The settings program lists agents from it.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "common/state/file_access.h"

namespace oskel::common {

struct AgentSeen {
  std::string Client;
  std::int32_t Working = 0;
  std::int64_t LastSeen = 0;  // milliseconds since 1970
  bool operator==(const AgentSeen&) const = default;
  friend void PrintTo(const AgentSeen& agent, std::ostream* out) {
    *out << agent.Client << ":" << agent.Working << "@" << agent.LastSeen;
  }
};

struct AgentsSnapshot {
  std::vector<AgentSeen> Agents;
  bool EngineUnavailable = false;
  bool operator==(const AgentsSnapshot&) const = default;

  static constexpr const char* kFileName = "agents.json";

  // A missing, oversized, held or unreadable file gives the empty snapshot.
  static AgentsSnapshot Load(const std::string& folder, FileAccess& files = FileAccess::System());
  // The same, with why a file that is there gave the empty snapshot in
  // `problem` (empty when it read well or is missing).
  static AgentsSnapshot Load(const std::string& folder, FileAccess& files, std::string& problem);
  // Lenient: anything malformed gives the empty snapshot; elements without
  // a non-empty "client" are skipped. `problem`, when given, says why the
  // whole text was refused.
  static AgentsSnapshot Parse(std::string_view text, std::string* problem = nullptr);
  std::string ToJson() const;
  [[nodiscard]] base::Status Save(const std::string& folder,
                                  FileAccess& files = FileAccess::System()) const;
};

// The island's record of agents met, fed from every frame and engine state
// on the engine link's threads. A file that cannot be written never reaches
// those threads: the failure is logged and counted, and the next change
// writes again.
class AgentsLedger {
 public:
  using Log = std::function<void(const std::string&)>;

  struct WriteCounts {
    std::int64_t Written = 0;
    std::int64_t Failed = 0;
    std::string LastProblem;
  };

  // Without a snapshot the ledger loads `agents.json` from the folder. Counts
  // left by an island that ended abruptly are written back as 0 at once.
  // A ledger that may not write (its folder cannot be written) keeps
  // everything in memory and never tries the file.
  AgentsLedger(std::string folder, std::optional<AgentsSnapshot> snapshot = std::nullopt,
               Log log = nullptr, FileAccess& files = FileAccess::System(), bool mayWrite = true);

  // Working clients first, then by the known-brand order, then by client.
  AgentsSnapshot Snapshot() const;

  // One (client, working) pair per member of a frame taken at `at`.
  bool Observe(const std::vector<std::pair<std::string, bool>>& pairs, std::int64_t at, bool write);
  // As `Observe` of an empty frame at the current time.
  bool Rest(bool write);
  bool SetEngine(bool unavailable, bool write);
  void Write();

  WriteCounts Counts() const;

 private:
  AgentsSnapshot SnapshotLocked() const;
  void WriteLocked();

  std::string folder_;
  Log log_;
  FileAccess& files_;
  bool mayWrite_;
  mutable std::mutex lock_;
  std::map<std::string, AgentSeen> agents_;
  bool engineUnavailable_ = false;
  WriteCounts counts_;
};

}  // namespace oskel::common
