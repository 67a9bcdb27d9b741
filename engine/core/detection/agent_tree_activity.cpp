#include "engine/core/detection/agent_tree_activity.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace oskel::engine {
namespace AgentActivity {

Key::Key(std::string_view text) {
  length_ = static_cast<std::uint8_t>(std::min(text.size(), text_.size()));
  std::copy_n(text.data(), length_, text_.data());
}

const Member* Tree::find(std::string_view key) const {
  const auto it =
      std::lower_bound(members.begin(), members.end(), key,
                       [](const Member& m, std::string_view k) { return m.process.view() < k; });
  return it != members.end() && it->process.view() == key ? &*it : nullptr;
}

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
    tree.members.push_back(Member{Key(root->key()), root->cpuTime, true});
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
      tree.members.push_back(Member{Key(process.key()), process.cpuTime, inside});
      if (inside) tree.total += process.cpuTime;
      pushChildren(pid, inside);
    }
    // Each pid is visited once and a key names one pid, so no key repeats.
    std::sort(tree.members.begin(), tree.members.end(),
              [](const Member& a, const Member& b) { return a.process < b.process; });
    result.insert_or_assign(std::string(root->key()), std::move(tree));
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
    const Instant previousAt = known ? node.mapped().at : now;
    const double elapsed = now - previousAt;
    const bool measured = elapsed < 0 || elapsed >= kMinimumInterval;

    // The tree's members and the baseline, both in key order, walked side
    // by side. A process new to the tree counts with its whole CPU time
    // (its baseline is 0, inside when it counts now); one already known but
    // outside is not measured this time. A tree seen for the first time is
    // its own baseline.
    std::vector<Baseline> merged;
    double delta = 0;
    if (known) {
      const std::vector<Baseline>& old = node.mapped().baseline;
      if (!measured) merged.reserve(std::max(old.size(), tree.members.size()));
      auto b = old.begin();
      for (const AgentActivity::Member& m : tree.members) {
        while (b != old.end() && b->process < m.process) {
          if (!measured) merged.push_back(Baseline{b->process, b->cpu, false});
          ++b;
        }
        const bool inBaseline = b != old.end() && b->process == m.process;
        const double then = inBaseline ? b->cpu : 0;
        const bool inside = inBaseline ? b->inside : m.counted;
        if (m.counted && inside) delta += std::max(0.0, m.cpu - then);
        if (!measured) merged.push_back(Baseline{m.process, then, m.counted && inside});
        if (inBaseline) ++b;
      }
      if (!measured)
        for (; b != old.end(); ++b) merged.push_back(Baseline{b->process, b->cpu, false});
    }

    const bool isEligible = eligible.contains(key);
    Entry entry;
    if (known) {
      entry.lastActive = node.mapped().lastActive;
      entry.since = node.mapped().since;
    }
    if (measured) {
      // Measured: the processes counted now that were inside before. The
      // members become the next baseline, in the old one's room.
      if (known) entry.baseline = std::move(node.mapped().baseline);
      entry.baseline.clear();
      entry.baseline.reserve(tree.members.size());
      for (const AgentActivity::Member& m : tree.members)
        entry.baseline.push_back(Baseline{m.process, m.cpu, m.counted});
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
      entry.baseline = known ? std::move(merged) : std::vector<Baseline>{};
      if (!known) {
        for (const AgentActivity::Member& m : tree.members)
          entry.baseline.push_back(Baseline{m.process, m.cpu, m.counted});
      }
      entry.at = previousAt;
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
