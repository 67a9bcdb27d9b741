/*
 * Prepares and paces one task-detail refresh. A panel snapshot is flattened into targets, one per
 * binding, and these travel in the context together with the token snapshots. The token lookup
 * then matches published records to a binding and gives no answer when sessions conflict. The
 * rotation spreads one budget over the targets and remembers where to resume, so its object must
 * outlive a single run.
 */
#include "engine/core/sources_api/task_detail_context.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

// Mixes in the same three fields that equality compares; a field added to the target belongs here
// too, or targets differing only in it will collide.
std::size_t std::hash<oskel::engine::TaskDetailTarget>::operator()(
    const oskel::engine::TaskDetailTarget& v) const noexcept {
  std::size_t h = std::hash<oskel::engine::AgentTaskBinding>{}(v.binding);
  // The kind takes part by its text, so the hash does not depend on the
  // enumerator's position.
  h ^= std::hash<std::string_view>{}(oskel::engine::toString(v.kind)) + 0x9e3779b97f4a7c15ULL +
       (h << 6) + (h >> 2);
  h ^= (v.completed ? 1u : 2u) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

namespace oskel::engine {

std::vector<TaskDetailTarget> taskDetailTargets(const PanelSnapshot& snapshot,
                                                bool withoutApproximateRows) {
  std::vector<TaskDetailTarget> targets;
  std::unordered_set<AgentTaskBinding> taken;
  // An upper bound, since skipped rows and repeated bindings add no target.
  const std::size_t rows = snapshot.rows.size() +
                           (snapshot.needsYou ? snapshot.needsYou->size() : 0) +
                           (snapshot.finishedToday ? snapshot.finishedToday->size() : 0);
  targets.reserve(rows);
  taken.reserve(rows);
  auto add = [&](const AgentRow& row, bool completed) {
    AgentTaskBinding binding(row);
    // The set takes a copy first, because the binding is moved into the target right after.
    if (taken.insert(binding).second)
      targets.push_back(TaskDetailTarget{std::move(binding), row.kind, completed});
  };
  // A skipped row is not entered in `taken`, so the same binding can still arrive through the two
  // lists below.
  for (const auto& row : snapshot.rows)
    if (!(withoutApproximateRows && row.approximate.value_or(false))) add(row, false);
  if (snapshot.needsYou) {
    for (const auto& row : *snapshot.needsYou) add(row, false);
  }
  if (snapshot.finishedToday) {
    for (const auto& task : *snapshot.finishedToday) add(task.row, true);
  }
  return targets;
}

TaskDetailContext TaskDetailContext::fromSnapshot(base::Instant now, std::string homeDirectory,
                                                  const PanelSnapshot& snapshot,
                                                  std::vector<TokenRecordSnapshot> tokenSnapshots,
                                                  double tokenSnapshotFreshness) {
  return TaskDetailContext{now, std::move(homeDirectory), taskDetailTargets(snapshot),
                           std::move(tokenSnapshots), tokenSnapshotFreshness};
}

std::optional<RecordedTokens> TaskDetailContext::publishedTokens(const AgentTaskBinding& binding,
                                                                 AgentKind kind) const {
  std::optional<TokenSessionKey> found;
  std::optional<RecordedTokens> tokens;
  for (const auto& snapshot : tokenSnapshots) {
    // A snapshot captured after `now` has a negative age and qualifies.
    if (snapshot.kind != kind || !(now - snapshot.capturedAt <= tokenSnapshotFreshness)) continue;
    for (const auto& record : snapshot.sessions) {
      if (!record.isComplete || record.key.kind != kind || record.liveRowID != binding.rowID ||
          record.process != binding.process)
        continue;
      // The same session seen again keeps the first tokens, even if a later snapshot holds newer
      // ones.
      if (!found) {
        found = record.key;
        tokens = record.tokens;
      } else if (*found != record.key) {
        return std::nullopt;  // two sessions claim the row
      }
    }
  }
  return tokens;
}

void TargetRotation::walk(std::size_t count, ExecutionBudget& budget,
                          const std::function<void(std::size_t index)>& visit,
                          const std::function<base::Instant()>& wallClock) {
  if (count == 0) return;
  const auto n = static_cast<std::int64_t>(count);
  // The target count can change between runs, so an old position may lie outside the new range.
  if (next >= n || next < 0) next = 0;
  const std::int64_t start = next;
  std::int64_t visited = 0;
  for (std::int64_t k = 0; k < n; ++k) {
    const base::Instant t = wallClock();
    if (!(t < budget.deadline) || budget.bytesLeft <= 0 || budget.filesLeft <= 0 ||
        budget.entriesLeft <= 0 || budget.parsesLeft <= 0)
      break;
    const double left = std::max(0.0, budget.deadline - t);
    // With 2 s left and 4 targets to go, the first gets 0.5 s. If it uses only 0.2 s, the next
    // gets 1.8 / 3 = 0.6 s, so unused time passes on.
    budget.stepDeadline = t + left / static_cast<double>(n - k);
    visit(static_cast<std::size_t>((start + k) % n));
    ++visited;
  }
  // A step deadline left behind would refuse later charges on this budget while overall time
  // remains.
  budget.stepDeadline.reset();
  // A full round gives start + n, which wraps back to the same start.
  next = (start + visited) % n;
}

}  // namespace oskel::engine
