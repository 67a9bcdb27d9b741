#include "engine/core/detection/agent_tree_activity.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace oskel::engine {
namespace AgentActivity {

std::map<std::string, Tree> trees(const std::vector<ProcessRecord>& roots, const std::vector<ProcessRecord>& processes,
                                  const std::set<std::int32_t>& boundaries) {
  std::map<std::string, Tree> result;
  if (roots.empty()) return result;

  std::unordered_map<std::int32_t, std::vector<std::size_t>> children;
  for (std::size_t i = 0; i < processes.size(); ++i) children[processes[i].parentPID].push_back(i);

  struct Pending {
    std::size_t position;
    bool inside;
  };
  for (const ProcessRecord& root : roots) {
    Tree tree;
    const std::string rootKey = root.identity().key();
    tree.cpu[rootKey] = root.cpuTime;
    tree.counted.insert(rootKey);
    tree.total = root.cpuTime;
    std::unordered_set<std::int32_t> visited{root.identity().pid};

    std::vector<Pending> stack;
    auto pushChildren = [&](std::int32_t pid, bool inside) {
      const auto found = children.find(pid);
      if (found == children.end()) return;
      for (std::size_t position : found->second) stack.push_back({position, inside});
    };
    pushChildren(root.identity().pid, true);
    while (!stack.empty()) {
      const Pending top = stack.back();
      stack.pop_back();
      const ProcessRecord& process = processes[top.position];
      const std::int32_t pid = process.identity().pid;
      if (!visited.insert(pid).second) continue;
      const bool inside = top.inside && !boundaries.contains(pid);
      const std::string key = process.identity().key();
      tree.cpu[key] = process.cpuTime;
      if (inside) {
        tree.counted.insert(key);
        tree.total += process.cpuTime;
      }
      pushChildren(pid, inside);
    }
    result[rootKey] = std::move(tree);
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

std::map<std::string, Instant> ActivityTracker::update(const std::map<std::string, AgentActivity::Tree>& samples,
                                                       const std::set<std::string>& eligible, Instant now) {
  std::map<std::string, Entry> next;
  std::map<std::string, Instant> result;
  for (const auto& [key, tree] : samples) {
    const auto found = entries.find(key);
    const Entry previous = found != entries.end() ? found->second : Entry{tree.cpu, tree.counted, now, {}, {}};

    // A process new to the tree counts with its whole CPU time; one already
    // known but outside is not measured this time.
    std::map<std::string, double> baseline = previous.cpu;
    std::set<std::string> inside = previous.inside;
    for (const auto& [process, seconds] : tree.cpu) {
      if (baseline.contains(process)) continue;
      baseline[process] = 0;
      if (tree.counted.contains(process)) inside.insert(process);
    }
    std::set<std::string> measured;
    std::set_intersection(tree.counted.begin(), tree.counted.end(), inside.begin(), inside.end(),
                          std::inserter(measured, measured.end()));

    const double elapsed = now - previous.at;
    const bool isEligible = eligible.contains(key);
    Entry entry;
    entry.lastActive = previous.lastActive;
    entry.since = previous.since;
    if (elapsed < 0 || elapsed >= kMinimumInterval) {
      double delta = 0;
      for (const std::string& process : measured) {
        const auto current = tree.cpu.find(process);
        const auto base = baseline.find(process);
        const double latest = current == tree.cpu.end() ? 0 : current->second;
        const double then = base == baseline.end() ? 0 : base->second;
        delta += std::max(0.0, latest - then);
      }
      entry.cpu = tree.cpu;
      entry.inside = tree.counted;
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
      entry.cpu = std::move(baseline);
      entry.inside = std::move(measured);
      entry.at = previous.at;
      if (!isEligible) {
        entry.lastActive.reset();
        entry.since.reset();
      }
    }

    if (isEligible && entry.lastActive && (now - *entry.lastActive > kActiveHold || *entry.lastActive > now)) {
      entry.lastActive.reset();
      entry.since.reset();
    }
    if (isEligible && entry.since) result[key] = *entry.since;
    next[key] = std::move(entry);
  }
  entries = std::move(next);
  return result;
}

}  // namespace oskel::engine
