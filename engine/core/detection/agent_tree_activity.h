#pragma once
// CPU activity of agent process trees: one CPU figure per tree below given
// root processes, and, across successive scans, which trees are active now
// and since when. Processes are named by their process key.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/model/agent_kind.h"
#include "engine/core/model/json_coding.h"
#include "engine/core/model/process.h"

namespace oskel::engine {

namespace AgentActivity {

// A process key held in place: a pass holds one for every process of every
// tree, and again in every tree's baseline, so none of them goes to the heap.
class Key {
 public:
  Key() = default;
  // Keys are at most ProcessIdentity::kMaxKeyLength long; a longer text is cut there.
  explicit Key(std::string_view text);
  std::string_view view() const { return {text_.data(), length_}; }
  friend bool operator==(const Key& a, const Key& b) { return a.view() == b.view(); }
  friend auto operator<=>(const Key& a, const Key& b) { return a.view() <=> b.view(); }

 private:
  std::array<char, ProcessIdentity::kMaxKeyLength> text_{};
  std::uint8_t length_ = 0;
};

struct Member {
  Key process;
  double cpu = 0;        // seconds
  bool counted = false;  // not cut off by a boundary
  bool operator==(const Member&) const = default;
};

struct Tree {
  std::vector<Member> members;  // the root and every process below it, in key order
  double total = 0;             // seconds, over the counted members
  // The member of that key, or null.
  const Member* find(std::string_view key) const;
  bool operator==(const Tree&) const = default;
};

// The children of every parent process id of one scan, as positions in the
// scan's list, in list order. Built once per scan, it serves every tree walk
// of that scan.
class ProcessChildren {
 public:
  explicit ProcessChildren(const std::vector<ProcessRecord>& processes);
  std::span<const std::uint32_t> of(std::int32_t parentPID) const;

 private:
  std::vector<std::int32_t> parents_;     // ascending
  std::vector<std::uint32_t> positions_;  // the record of each entry of `parents_`
};

// By root process key. Everything below a boundary process is recorded but
// not counted; the root always counts, even when it is a boundary itself.
std::map<std::string, Tree> trees(const std::vector<ProcessRecord>& roots,
                                  const std::vector<ProcessRecord>& processes,
                                  const std::set<std::int32_t>& boundaries);
// The same over an index of `processes` built beforehand, with the roots
// named by pointer so that none is copied.
std::map<std::string, Tree> trees(const std::vector<const ProcessRecord*>& roots,
                                  const std::vector<ProcessRecord>& processes,
                                  const ProcessChildren& children,
                                  const std::set<std::int32_t>& boundaries);

std::map<std::string, double> treeCPU(const std::vector<ProcessRecord>& roots,
                                      const std::vector<ProcessRecord>& processes,
                                      const std::set<std::int32_t>& boundaries);

}  // namespace AgentActivity

class ActivityTracker {
 public:
  static constexpr double kMinimumInterval = 0.5;  // seconds between two measurements of a tree
  static constexpr double kActiveRate = 0.05;      // CPU seconds per second: 5 % of one processor
  static constexpr double kActiveHold =
      60;  // seconds a tree stays active after its last active measurement

  // For every eligible active tree, the start of its current streak. Trees
  // missing from `samples` are forgotten. The samples become the next
  // baselines, so they are taken rather than copied.
  std::map<std::string, Instant> update(std::map<std::string, AgentActivity::Tree> samples,
                                        const std::set<std::string>& eligible, Instant now);

 private:
  // A process of a tree's baseline, in key order.
  struct Baseline {
    AgentActivity::Key process;
    double cpu = 0;       // at the last measurement
    bool inside = false;  // measured at the next measurement
  };
  struct Entry {
    std::vector<Baseline> baseline;
    Instant at;
    std::optional<Instant> lastActive;
    std::optional<Instant> since;
  };
  std::map<std::string, Entry> entries;
};

// One tree's CPU total as the engine's probe mode collects it.
struct ActivityProbeSample {
  AgentKind kind = AgentKind::unknown;
  ProcessIdentity process;
  double treeCPU = 0;  // seconds; 0 when the tree is missing
  bool operator==(const ActivityProbeSample&) const = default;
};

}  // namespace oskel::engine
