#pragma once
// How the engine names processes: identities (pid + start time), records of
// one scan, the scan context handed to every source, generations and observed
// ancestries, and hosted work.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/model/agent_kind.h"
#include "engine/core/model/agent_run_mode.h"
#include "engine/core/model/json_coding.h"

namespace oskel::engine {

struct ProcessIdentity {
  std::int32_t pid = 0;
  Instant startTime;

  // "<pid>:<start as whole microseconds since 1970>". Every part of the
  // engine keys processes with this one computation, so keys agree to the
  // digit. A start time whose microsecond number does not fit (possible only
  // for an identity read from JSON) keys as "<pid>:invalid".
  std::string key() const;

  // The longest key: an 11-character pid, the colon and a 20-character
  // microsecond number.
  static constexpr std::size_t kMaxKeyLength = 32;
  // Writes the key into `out` without allocating; returns its length.
  std::size_t writeKey(std::array<char, kMaxKeyLength>& out) const;

  bool operator==(const ProcessIdentity&) const = default;
  auto operator<=>(const ProcessIdentity&) const = default;
};

Json toJson(const ProcessIdentity& v);
void fromJson(const Json& j, ProcessIdentity& out);

// An identity's key written on the stack, for code that only looks a process
// up or compares keys: the key's text as `key()` gives it, without the heap
// string (a key is longer than a short string's inline room). It views its
// own buffer, so it must outlive the views taken of it.
class ProcessKeyText {
 public:
  explicit ProcessKeyText(const ProcessIdentity& identity)
      : length_(static_cast<std::uint8_t>(identity.writeKey(text_))) {}
  ProcessKeyText(const ProcessKeyText&) = delete;
  ProcessKeyText& operator=(const ProcessKeyText&) = delete;

  std::string_view view() const { return {text_.data(), length_}; }
  operator std::string_view() const { return view(); }

 private:
  std::array<char, ProcessIdentity::kMaxKeyLength> text_;
  std::uint8_t length_;
};

class ProcessRecord {
 public:
  // Detection's memo for a record, filled while the scanner completes it.
  struct Classification {
    std::optional<AgentKind> kind;
    std::optional<AgentBrandMatch> brand;
    bool brandEvaluated = false;
    bool operator==(const Classification&) const = default;
  };

  ProcessRecord();
  ProcessRecord(ProcessIdentity identity, std::int32_t parentPID, std::string name,
                std::string executable, std::vector<std::string> arguments,
                std::optional<std::string> cwd, double cpuTime);

  const ProcessIdentity& identity() const { return identity_; }
  // The identity's key, written once whenever the identity is set, so that
  // the many lookups by key in one scan do not format it again.
  std::string_view key() const { return {keyText_.data(), keyLength_}; }
  const std::string& name() const { return name_; }
  const std::string& executable() const { return executable_; }
  const std::vector<std::string>& arguments() const {
    return arguments_ ? *arguments_ : noArguments();
  }

  // Changing what detection reads discards its memo.
  void setIdentity(ProcessIdentity v) {
    identity_ = v;
    keyLength_ = static_cast<std::uint8_t>(identity_.writeKey(keyText_));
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
    arguments_ = shared(std::move(v));
    cachedClassification.reset();
  }
  // The argument list of `other`, shared: a list is never changed once set,
  // so records copied from one another (a scan's record from the one its
  // cache kept) hold one list instead of a copy each.
  void setArgumentsOf(const ProcessRecord& other) {
    arguments_ = other.arguments_;
    cachedClassification.reset();
  }

  std::int32_t parentPID = 0;  // 0 when there is none or it is stale
  std::optional<std::string> cwd;
  double cpuTime = 0;  // seconds
  std::optional<Classification> cachedClassification;

 private:
  ProcessIdentity identity_;
  std::array<char, ProcessIdentity::kMaxKeyLength> keyText_{};
  std::uint8_t keyLength_ = 0;
  static const std::vector<std::string>& noArguments();
  static std::shared_ptr<const std::vector<std::string>> shared(std::vector<std::string> v);

  std::string name_;
  std::string executable_;
  // None for an empty list.
  std::shared_ptr<const std::vector<std::string>> arguments_;
};

// The argument vector and the memo are not written; reading yields an empty
// argument list and no memo.
Json toJson(const ProcessRecord& v);
void fromJson(const Json& j, ProcessRecord& out);

struct ScanContext {
  // Which record a lookup finds when the scan holds two with one pid or key.
  enum class Repeats { firstStands, lastStands };

  Instant now;
  std::vector<ProcessRecord> processes;
  std::string homeDirectory;

  // Maps passed in are taken as they are; an absent map is built from
  // `processes`, the first record for a pid or key winning.
  ScanContext(
      Instant now, std::vector<ProcessRecord> processes, std::string homeDirectory,
      std::optional<std::unordered_map<std::int32_t, ProcessRecord>> processesByPID = std::nullopt,
      std::optional<std::unordered_map<std::string, ProcessRecord>> processesByKey = std::nullopt);
  // Both lookups over `processes`, `repeats` choosing the record that stands
  // for a repeated pid or key. No record is copied.
  ScanContext(Instant now, std::vector<ProcessRecord> processes, std::string homeDirectory,
              Repeats repeats);

  // Lookups for readers of the scan; null when the scan has no such process.
  // They index `processes` as it was handed in: a record added or replaced
  // later is not found by them.
  const ProcessRecord* processForPID(std::int32_t pid) const;
  const ProcessRecord* processForKey(std::string_view key) const;

 private:
  // Open-addressed positions into `processes`, with linear probing. A slot
  // holds the position plus one (0 is free) and a few bits of the hash, so a
  // probe rarely touches a record that does not match.
  class PositionIndex {
   public:
    void reserve(std::size_t count);
    template <class Matches>
    void insert(std::uint64_t hash, std::uint32_t position, bool replace, const Matches& matches);
    template <class Matches>
    std::optional<std::uint32_t> find(std::uint64_t hash, const Matches& matches) const;

   private:
    struct Slot {
      std::uint32_t positionPlusOne = 0;
      std::uint32_t tag = 0;
    };
    std::vector<Slot> slots_;
  };

  void index(Repeats repeats, bool byPID, bool byKey);

  PositionIndex pidIndex_;
  PositionIndex keyIndex_;
  std::optional<std::unordered_map<std::int32_t, ProcessRecord>> givenByPID_;
  std::optional<std::unordered_map<std::string, ProcessRecord>> givenByKey_;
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
    return h ^ (std::hash<double>{}(v.startTime.sinceReference) + 0x9e3779b97f4a7c15ULL + (h << 6) +
                (h >> 2));
  }
};
