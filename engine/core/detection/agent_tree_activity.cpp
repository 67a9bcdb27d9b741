#include "engine/core/detection/agent_tree_activity.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace oskel::engine {
namespace AgentActivity {

ProcessChildren::ProcessChildren(const std::vector<ProcessRecord>& processes) {
  positions_.resize(processes.size());
  for (std::uint32_t i = 0; i < positions_.size(); ++i) positions_[i] = i;
  // Stable, so the children of one parent stay in list order.
  std::stable_sort(positions_.begin(), positions_.end(), [&](std::uint32_t a, std::uint32_t b) {
    return processes[a].parentPID < processes[b].parentPID;
  });
  parents_.reserve(positions_.size());
  for (std::uint32_t position : positions_) parents_.push_back(processes[position].parentPID);
}

std::span<const std::uint32_t> ProcessChildren::of(std::int32_t parentPID) const {
  const auto [first, last] = std::equal_range(parents_.begin(), parents_.end(), parentPID);
  return std::span<const std::uint32_t>(positions_)
      .subspan(static_cast<std::size_t>(first - parents_.begin()),
               static_cast<std::size_t>(last - first));
}

std::map<std::string, Tree> trees(const std::vector<ProcessRecord>& roots,
                                  const std::vector<ProcessRecord>& processes,
                                  const std::set<std::int32_t>& boundaries) {
  if (roots.empty()) return {};
  std::vector<const ProcessRecord*> rootRecords;
  rootRecords.reserve(roots.size());
  for (const ProcessRecord& root : roots) rootRecords.push_back(&root);
  return trees(rootRecords, processes, ProcessChildren(processes), boundaries);
}

std::map<std::string, Tree> trees(const std::vector<const ProcessRecord*>& roots,
                                  const std::vector<ProcessRecord>& processes,
                                  const ProcessChildren& children,
                                  const std::set<std::int32_t>& boundaries) {
  std::map<std::string, Tree> result;
  struct Pending {
    std::uint32_t position;
    bool inside;
  };
  std::vector<Pending> stack;
  std::unordered_set<std::int32_t> visited;
  for (const ProcessRecord* root : roots) {
    Tree tree;
    std::string rootKey(root->key());
    tree.cpu.emplace(rootKey, root->cpuTime);
    tree.counted.insert(rootKey);
    tree.total = root->cpuTime;
    visited.clear();
    visited.insert(root->identity().pid);

    stack.clear();
    auto pushChildren = [&](std::int32_t pid, bool inside) {
      for (std::uint32_t position : children.of(pid)) stack.push_back({position, inside});
    };
    pushChildren(root->identity().pid, true);
    while (!stack.empty()) {
      const Pending top = stack.back();
      stack.pop_back();
      const ProcessRecord& process = processes[top.position];
      const std::int32_t pid = process.identity().pid;
      if (!visited.insert(pid).second) continue;
      const bool inside = top.inside && !boundaries.contains(pid);
      std::string key(process.key());
      tree.cpu.insert_or_assign(key, process.cpuTime);
      if (inside) {
        tree.counted.insert(std::move(key));
        tree.total += process.cpuTime;
      }
      pushChildren(pid, inside);
    }
    result.insert_or_assign(std::move(rootKey), std::move(tree));
  }
  return result;
}

std::map<std::string, double> treeCPU(const std::vector<ProcessRecord>& roots,
                                      const std::vector<ProcessRecord>& processes,
                                      const std::set<std::int32_t>& boundaries) {
  std::map<std::string, double> totals;
  for (const auto& [key, tree] : trees(roots, processes, boundaries)) totals[key] = tree.total;
  return totals;
}

}  // namespace AgentActivity

namespace {

// Whether a key of a sorted set is in another: both walked in order, so a
// tree's processes cost one pass over the two sets and no copies.
template <class Visit>
void forEachInBoth(const std::set<std::string>& a, const std::set<std::string>& b, Visit visit) {
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      visit(*i);
      ++i;
      ++j;
    }
  }
}

}  // namespace

std::map<std::string, Instant> ActivityTracker::update(
    std::map<std::string, AgentActivity::Tree> samples, const std::set<std::string>& eligible,
    Instant now) {
  std::map<std::string, Entry> next;
  std::map<std::string, Instant> result;
  // Samples come in key order: each entry goes at the end of both maps.
  for (auto& [key, tree] : samples) {
    // The old entries are replaced by the new ones below, so each is taken
    // out whole (its node too) rather than copied.
    auto node = entries.extract(key);
    const bool known = !node.empty();
    Entry previous = known ? std::move(node.mapped()) : Entry{tree.cpu, tree.counted, now, {}, {}};

    // A process new to the tree counts with its whole CPU time; one already
    // known but outside is not measured this time.
    std::map<std::string, double> baseline = std::move(previous.cpu);
    std::set<std::string> inside = std::move(previous.inside);
    for (const auto& [process, seconds] : tree.cpu) {
      if (baseline.contains(process)) continue;
      baseline[process] = 0;
      if (tree.counted.contains(process)) inside.insert(process);
    }

    const double elapsed = now - previous.at;
    const bool isEligible = eligible.contains(key);
    Entry entry;
    entry.lastActive = previous.lastActive;
    entry.since = previous.since;
    if (elapsed < 0 || elapsed >= kMinimumInterval) {
      // Measured: the processes counted now that were inside before.
      double delta = 0;
      forEachInBoth(tree.counted, inside, [&](const std::string& process) {
        const auto current = tree.cpu.find(process);
        const auto base = baseline.find(process);
        const double latest = current == tree.cpu.end() ? 0 : current->second;
        const double then = base == baseline.end() ? 0 : base->second;
        delta += std::max(0.0, latest - then);
      });
      entry.cpu = std::move(tree.cpu);
      entry.inside = std::move(tree.counted);
      entry.at = now;
      if (!isEligible) {
        entry.lastActive.reset();
        entry.since.reset();
      } else if (elapsed > 0 && delta / elapsed >= kActiveRate) {
        entry.lastActive = now;
        if (!entry.since) entry.since = now;
      }
    } else {
      // Too soon to measure: keep the baseline so the growth counts next time.
      std::set<std::string> measured;
      forEachInBoth(tree.counted, inside,
                    [&](const std::string& process) { measured.insert(measured.end(), process); });
      entry.cpu = std::move(baseline);
      entry.inside = std::move(measured);
      entry.at = previous.at;
      if (!isEligible) {
        entry.lastActive.reset();
        entry.since.reset();
      }
    }

    if (isEligible && entry.lastActive &&
        (now - *entry.lastActive > kActiveHold || *entry.lastActive > now)) {
      entry.lastActive.reset();
      entry.since.reset();
    }
    if (isEligible && entry.since) result.emplace_hint(result.end(), key, *entry.since);
    if (known) {
      node.mapped() = std::move(entry);
      next.insert(next.end(), std::move(node));
    } else {
      next.emplace_hint(next.end(), key, std::move(entry));
    }
  }
  entries = std::move(next);
  return result;
}

}  // namespace oskel::engine
