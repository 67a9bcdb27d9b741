#pragma once
// How the engine names processes: identities (pid + start time), records of
// one scan, the scan context handed to every source, generations and observed
// ancestries, and hosted work.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/detection/agent_run_mode.h"
#include "engine/core/json_coding.h"
#include "engine/core/model/agent_kind.h"

namespace oskel::engine {

struct ProcessIdentity {
  std::int32_t pid = 0;
  Instant startTime;

  // "<pid>:<start as whole microseconds since 1970>". Every part of the
  // engine keys processes with this one computation, so keys agree to the
  // digit. A start time whose microsecond number does not fit (possible only
  // for an identity read from JSON) keys as "<pid>:invalid".
  std::string key() const;

  bool operator==(const ProcessIdentity&) const = default;
  auto operator<=>(const ProcessIdentity&) const = default;
};

Json toJson(const ProcessIdentity& v);
void fromJson(const Json& j, ProcessIdentity& out);

class ProcessRecord {
 public:
  // Detection's memo for a record, filled while the scanner completes it.
  struct Classification {
    std::optional<AgentKind> kind;
    std::optional<AgentBrandMatch> brand;
    bool brandEvaluated = false;
    bool operator==(const Classification&) const = default;
  };

  ProcessRecord() = default;
  ProcessRecord(ProcessIdentity identity, std::int32_t parentPID, std::string name,
                std::string executable, std::vector<std::string> arguments,
                std::optional<std::string> cwd, double cpuTime);

  const ProcessIdentity& identity() const { return identity_; }
  const std::string& name() const { return name_; }
  const std::string& executable() const { return executable_; }
  const std::vector<std::string>& arguments() const { return arguments_; }

  // Changing what detection reads discards its memo.
  void setIdentity(ProcessIdentity v) {
    identity_ = v;
    cachedClassification.reset();
  }
  void setName(std::string v) {
    name_ = std::move(v);
    cachedClassification.reset();
  }
  void setExecutable(std::string v) {
    executable_ = std::move(v);
    cachedClassification.reset();
  }
  void setArguments(std::vector<std::string> v) {
    arguments_ = std::move(v);
    cachedClassification.reset();
  }

  std::int32_t parentPID = 0;  // 0 when there is none or it is stale
  std::optional<std::string> cwd;
  double cpuTime = 0;  // seconds
  std::optional<Classification> cachedClassification;

 private:
  ProcessIdentity identity_;
  std::string name_;
  std::string executable_;
  std::vector<std::string> arguments_;
};

// The argument vector and the memo are not written; reading yields an empty
// argument list and no memo.
Json toJson(const ProcessRecord& v);
void fromJson(const Json& j, ProcessRecord& out);

struct ScanContext {
  Instant now;
  std::vector<ProcessRecord> processes;
  std::string homeDirectory;
  std::unordered_map<std::int32_t, ProcessRecord> processesByPID;
  std::unordered_map<std::string, ProcessRecord> processesByKey;

  // Maps passed in are taken as they are; an absent map is built from
  // `processes`, the first record for a pid or key winning.
  ScanContext(Instant now, std::vector<ProcessRecord> processes, std::string homeDirectory,
              std::optional<std::unordered_map<std::int32_t, ProcessRecord>> processesByPID = std::nullopt,
              std::optional<std::unordered_map<std::string, ProcessRecord>> processesByKey = std::nullopt);

  // Lookups for readers of the scan; null when the scan has no such process.
  // Prefer these to the maps, whose representation may change.
  const ProcessRecord* processForPID(std::int32_t pid) const {
    auto it = processesByPID.find(pid);
    return it == processesByPID.end() ? nullptr : &it->second;
  }
  const ProcessRecord* processForKey(const std::string& key) const {
    auto it = processesByKey.find(key);
    return it == processesByKey.end() ? nullptr : &it->second;
  }
};

struct ProcessGeneration {
  std::int32_t pid = 0;
  Instant startedAt;
  bool operator==(const ProcessGeneration&) const = default;
};

Json toJson(const ProcessGeneration& v);
void fromJson(const Json& j, ProcessGeneration& out);

struct ObservedProcessAncestry {
  std::vector<ProcessGeneration> generations;
  Instant observedAt;
  bool operator==(const ObservedProcessAncestry&) const = default;
};

Json toJson(const ObservedProcessAncestry& v);
void fromJson(const Json& j, ObservedProcessAncestry& out);

// Work of some agent kinds that a source observed inside a host process it
// already reports.
struct HostedWork {
  ProcessIdentity host;
  std::set<AgentKind> kinds;
  bool operator==(const HostedWork&) const = default;
};

}  // namespace oskel::engine

template <>
struct std::hash<oskel::engine::ProcessIdentity> {
  std::size_t operator()(const oskel::engine::ProcessIdentity& v) const noexcept {
    std::size_t h = std::hash<std::int32_t>{}(v.pid);
    return h ^ (std::hash<double>{}(v.startTime.sinceReference) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};
