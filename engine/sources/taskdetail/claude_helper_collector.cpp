/*
 * Summarises the helpers a parent session started, by matching small metadata files and child
 * transcripts in a "subagents" folder with the calls in the parent's records. State is held per
 * task binding: folder names, half-checked candidates, accepted children and recorded helpers.
 * Each summary lists the folder again only when needed and resumes after the last name tried, so
 * the work can spread over several budgets. Recorded helpers stay when their files go, while their
 * completion is looked up anew each time.
 */
#include "engine/sources/taskdetail/claude_helper_collector.h"

#include <algorithm>
#include <unordered_set>

#include "engine/core/access/file_system_facade.h"
#include "engine/core/access/win_posix.h"
#include "engine/core/limits/limit_json.h"
#include "engine/core/registry/project_identity.h"
#include "engine/core/tokens/token_usage_timestamp.h"
#include "engine/sources/tail/log_tail.h"
#include "engine/sources/taskdetail/helper_identity.h"

namespace oskel::engine {

namespace {

constexpr std::string_view kMetaPrefix = "agent-";
constexpr std::string_view kMetaSuffix = ".meta.json";

std::optional<base::Instant> parseTimestamp(std::string_view text) {
  if (auto t = TokenUsageTimestamp::parseNativeRFC3339(text)) return t;
  return TokenUsageTimestamp::parseHistoricalISO(text);
}

const LimitJSONSchema& metadataSchema() {
  static const LimitJSONSchema s = LimitJSONSchema::object(
      {{"toolUseId", LimitJSONSchema::scalar()}, {"spawnDepth", LimitJSONSchema::scalar()}});
  return s;
}

const LimitJSONSchema& childSchema() {
  using S = LimitJSONSchema;
  static const S s = S::object({{"type", S::scalar()},
                                {"sessionId", S::scalar()},
                                {"agentId", S::scalar()},
                                {"isSidechain", S::scalar()},
                                {"timestamp", S::scalar()}});
  return s;
}

std::optional<std::string_view> stringOf(const LimitJSONValue* v) {
  return v ? v->string() : std::nullopt;
}

// The transcript's folder with links resolved, as the source id names it.
std::string resolvedFolder(const std::string& transcript) {
  std::string folder = transcript;
  const std::size_t slash = folder.rfind('/');
  // "a.jsonl" gives ".", "/a.jsonl" gives "/" and "/x/a.jsonl" gives "/x".
  folder = slash == std::string::npos ? std::string(".")
                                      : (slash == 0 ? std::string("/") : folder.substr(0, slash));
  // The folder is part of the source key, so resolving it gives one key whether the transcript is
  // reached through a link or directly.
  if (auto resolved = WinPosix::finalPath(folder)) return *resolved;
  return folder;
}

}  // namespace

// "claude:sess:abc" gives "abc"; "claude:sess:pid-12" gives nothing, since such a row carries no
// session id.
std::optional<std::string> ClaudeHelperCollector::sessionID(const std::string& rowID) {
  constexpr std::string_view prefix = "claude:sess:";
  if (!rowID.starts_with(prefix)) return std::nullopt;
  std::string id = rowID.substr(prefix.size());
  if (id.empty() || id.starts_with("pid-")) return std::nullopt;
  return id;
}

// A binding already held is admitted even when the table is full. A new one is refused at the
// limit until retain frees a place.
bool ClaudeHelperCollector::admit(const AgentTaskBinding& binding) {
  if (indexes_.count(binding)) return true;
  if (indexes_.size() >= kMaxBindings) return false;
  indexes_.emplace(binding, Index{});
  return true;
}

// Dropping a binding also loses its recorded helpers and its place in the folder, so the caller
// must pass each binding it still follows.
void ClaudeHelperCollector::retain(const std::vector<AgentTaskBinding>& bindings) {
  std::unordered_set<AgentTaskBinding> keep(bindings.begin(), bindings.end());
  std::erase_if(indexes_, [&](const auto& entry) { return !keep.count(entry.first); });
}

ClaudeHelperCollector::Listing ClaudeHelperCollector::names(const std::string& directory,
                                                            ExecutionBudget& budget) const {
  Listing out;
  if (!budget.chargeEntries(1)) return out;
  // Set before the folder is looked at, so a missing folder counts as a complete listing without
  // names.
  out.complete = true;
  if (!regularStamp(directory, true)) return out;  // missing, a link, or no folder
  auto listed = FileSystemFacade::standard().contentsOfDirectory(directory, true);
  if (!listed) return out;
  std::size_t taken = 0;
  for (;;) {
    // The step that finds the end is charged as well: a folder of 3 entries costs 4 here and 5
    // with the charge above.
    if (!budget.chargeEntries(1)) {
      out.complete = false;
      break;
    }
    if (taken == listed->size()) break;  // none left: complete
    if (taken == kMaxListedEntries) {
      out.complete = false;
      break;
    }
    const std::string& name = (*listed)[taken++];
    // The name must be longer than prefix and suffix together, so the id between them is never
    // empty: "agent-7.meta.json" has "7" checked.
    if (name.size() > kMetaPrefix.size() + kMetaSuffix.size() && name.starts_with(kMetaPrefix) &&
        name.ends_with(kMetaSuffix) &&
        ClaudeHelperParentRecords::validID(std::string_view(name).substr(
            kMetaPrefix.size(), name.size() - kMetaPrefix.size() - kMetaSuffix.size())))
      out.names.push_back(name);
    if (taken == kMaxListedEntries) {
      out.complete = false;  // the 256th entry ends the listing, last or not
      break;
    }
  }
  // Sorting makes two listings of the same folder comparable and gives the resume index the same
  // meaning in both.
  std::sort(out.names.begin(), out.names.end());
  return out;
}

std::optional<ClaudeHelperCollector::CachedChild> ClaudeHelperCollector::candidate(
    const std::string& directory, const std::string& name, const std::string& agentID,
    const std::string& sessionID, base::Instant invocationStart,
    const ClaudeHelperParentRecords& parent, PendingChild& pending, base::Instant now,
    ExecutionBudget& budget) const {
  if (!budget.chargeFile()) return std::nullopt;
  const std::string metaPath = joinPath(directory, name);
  const auto metaStamp = regularStamp(metaPath, false);
  if (!metaStamp) return std::nullopt;
  // An unchanged stamp means the earlier verdict stands, good or bad, and the file is not read
  // again.
  if (pending.metadataStamp != metaStamp) {
    if (static_cast<std::int64_t>(metaStamp->size) > kMaxMetadataBytes) {
      // The stamp of an oversized file is remembered without a tool use id, so it is passed over
      // until it changes.
      pending = PendingChild{metaStamp, std::nullopt, std::nullopt, std::nullopt};
      return std::nullopt;
    }
    auto bytes = readSmallFile(metaPath, kMaxMetadataBytes, true, budget);
    // Returning before the stamp is stored lets a later call retry a read that failed or ran out
    // of budget.
    if (!bytes) return std::nullopt;
    // Stored before decoding, so malformed metadata is not decoded again. It also forgets what was
    // learnt from the child transcript.
    pending = PendingChild{metaStamp, std::nullopt, std::nullopt, std::nullopt};
    LimitJSON json{*bytes};
    auto decoded = json.decode(metadataSchema());
    if (decoded.ok() && decoded->has_value()) {
      const auto toolUse = stringOf((**decoded)["toolUseId"]);
      const LimitJSONValue* depth = (**decoded)["spawnDepth"];
      // A missing depth counts as direct; a depth of 2 leaves the tool use id unset, and the
      // helper is not accepted.
      const bool direct = !depth || depth->integer() == 1;
      if (toolUse && ClaudeHelperParentRecords::validID(*toolUse) && direct)
        pending.toolUseID = std::string(*toolUse);
    }
  }
  // The parent's records may gain the call later. The id stays in the pending state, so that later
  // pass need not read the metadata again.
  if (!pending.toolUseID || !parent.calls.count(*pending.toolUseID)) return std::nullopt;

  if (!budget.chargeFile()) return std::nullopt;
  const std::string childPath = joinPath(directory, std::string(kMetaPrefix) + agentID + ".jsonl");
  const auto childStamp = regularStamp(childPath, false);
  if (!childStamp) return std::nullopt;
  if (pending.childStamp != childStamp) {
    auto head = readSmallFile(childPath, kChildHeadBytes, false, budget);
    // The read has charged one parse already; this second one pays for decoding the first line.
    // The stamp is not stored yet, so a refusal here leads to a retry.
    if (!head || !budget.chargeParse()) return std::nullopt;
    pending.childStamp = childStamp;
    pending.startedAt.reset();
    const std::size_t newline = head->find('\n');
    // Without a newline the first line is unfinished or longer than the head, and the child waits
    // until its stamp changes.
    if (newline != std::string::npos) {
      LimitJSON json{std::string_view(*head).substr(0, newline)};
      auto decoded = json.decode(childSchema());
      if (decoded.ok() && decoded->has_value()) {
        const LimitJSONValue& first = **decoded;
        const LimitJSONValue* sidechain = first["isSidechain"];
        const auto stamp = stringOf(first["timestamp"]);
        // The first line must name this session and this agent and be marked as a sidechain by a
        // real boolean; a text "true" does not count.
        if (stringOf(first["type"]) == "user" && stringOf(first["sessionId"]) == sessionID &&
            stringOf(first["agentId"]) == agentID && sidechain &&
            sidechain->kind == LimitJSONValue::Kind::boolean && sidechain->boolean && stamp) {
          // A start before the invocation is refused, which keeps out helpers left in the folder
          // by earlier work of the same session.
          if (auto at = parseTimestamp(*stamp); at && *at >= invocationStart)
            pending.startedAt = at;
        }
      }
    }
  }
  // A start later than now is held in the pending state and accepted once the clock reaches it,
  // without another read.
  if (pending.startedAt && *pending.startedAt <= now)
    return CachedChild{*pending.toolUseID, *pending.startedAt, now};
  return std::nullopt;
}

std::optional<HelperSummary> ClaudeHelperCollector::summary(
    const std::string& transcript, const std::string& sessionID, const AgentTaskBinding& binding,
    const ClaudeHelperParentRecords& parent, base::Instant now, ExecutionBudget& budget) {
  if (!binding.startedAt || !ClaudeHelperParentRecords::validID(sessionID)) return std::nullopt;
  // The first identity available decides alone: the run, then the row id, then the task id. A
  // mismatch does not fall through to the next.
  if (binding.run) {
    if (binding.run->sessionID != sessionID) return std::nullopt;
  } else if (auto fromRow = ClaudeHelperCollector::sessionID(binding.rowID)) {
    if (*fromRow != sessionID) return std::nullopt;
  } else if (binding.taskID != sessionID) {
    return std::nullopt;
  }
  if (!admit(binding)) return std::nullopt;
  if (parent.calls.empty()) return HelperSummary{{}, 0, std::nullopt, false};

  std::string folder = transcript;
  // Six is the length of ".jsonl": "/x/s1.jsonl" leads to the folder "/x/s1/subagents".
  if (folder.ends_with(".jsonl")) folder.resize(folder.size() - 6);
  const std::string directory = joinPath(folder, "subagents");
  if (!budget.chargeFile()) return std::nullopt;

  Index& index = indexes_[binding];
  const auto stamp = regularStamp(directory, true);
  std::optional<Listing> listing;
  // A folder that vanished after a complete listing clears the names, and a new stamp lists it
  // again. Otherwise the names already held stand.
  if (!stamp) {
    if (index.directoryStamp) listing = Listing{{}, true};
  } else if (index.directoryStamp != stamp) {
    listing = names(directory, budget);
  }
  if (listing) {
    // The resume position has meaning only for the same names, so a different list starts from the
    // beginning.
    if (listing->names != index.names) index.nextNameIndex = 0;
    index.names = listing->names;
    // An incomplete listing leaves no stamp, which makes the next call list the folder again.
    index.directoryStamp = listing->complete ? stamp : std::nullopt;
    const std::unordered_set<std::string> listed(index.names.begin(), index.names.end());
    // Only children and candidates follow the listing; recorded helpers are left alone.
    std::erase_if(index.children, [&](const auto& e) { return !listed.count(e.first); });
    std::erase_if(index.pending, [&](const auto& e) { return !listed.count(e.first); });
  }

  const std::string sourceKey =
      helperSourceKey("claude-helpers-v1", {resolvedFolder(transcript), sessionID});

  const auto count = static_cast<std::int64_t>(index.names.size());
  if (index.nextNameIndex >= count || index.nextNameIndex < 0) index.nextNameIndex = 0;
  const std::int64_t begin = index.nextNameIndex;
  for (std::int64_t k = 0; k < count; ++k) {
    // Wraps around: with 5 names and a start at 3 the order is 3, 4, 0, 1, 2.
    const std::string& name = index.names[static_cast<std::size_t>((begin + k) % count)];
    auto accepted = index.children.find(name);
    if (index.recorded.size() >= kMaxRecorded && accepted == index.children.end()) break;
    // Checked before the position moves, so a name not reached for lack of budget is the first one
    // next time.
    if (!(base::now() < budget.deadline) || budget.bytesLeft < 1 || budget.filesLeft < 1 ||
        budget.entriesLeft < 1 || budget.parsesLeft < 1)
      break;
    // Moved on before the name is tried, so one that keeps failing cannot hold up those behind it.
    index.nextNameIndex = (begin + k + 1) % count;
    const std::string agentID =
        name.substr(kMetaPrefix.size(), name.size() - kMetaPrefix.size() - kMetaSuffix.size());
    CachedChild child;
    if (accepted != index.children.end()) {
      child = accepted->second;
    } else {
      PendingChild pending = index.pending.count(name) ? index.pending[name] : PendingChild{};
      auto found = candidate(directory, name, agentID, sessionID, *binding.startedAt, parent,
                             pending, now, budget);
      // Saved even when the candidate was refused, because its stamps and decoded values spare the
      // next call a read.
      index.pending[name] = pending;
      if (!found) continue;
      child = *found;
      index.children[name] = child;
      index.pending.erase(name);
    }
    // Accepted children are tested again, since the parent's records passed now may differ from
    // those they were accepted with.
    if (!parent.calls.count(child.toolUseID)) continue;
    // The same child gives the same id on each pass, so the check below keeps it from being
    // recorded twice.
    const std::string helperID =
        ProjectIdentity::key("claude-helper-v1", {sourceKey, sessionID, agentID, child.toolUseID});
    if (!index.recorded.count(helperID) && index.recorded.size() < kMaxRecorded)
      index.recorded.emplace(
          helperID, RecordedChild{agentID, child.toolUseID, child.startedAt, child.observedAt});
  }

  const RunID parentRun = helperParentRunID(binding, AgentKind::claude);
  HelperSummary out;
  for (const auto& [id, r] : index.recorded) {  // a std::map: ascending ids
    HelperRecord record;
    record.id = HelperID(id);
    record.parentRunID = parentRun;
    record.client = ClientKind::claude;
    record.startedAt = r.startedAt;
    auto done = parent.completions.find(r.toolUseID);
    // A completion counts only if it names the same agent and does not end before the start;
    // otherwise the helper stays merely recorded.
    if (done != parent.completions.end() && done->second.agentID == r.agentID &&
        done->second.endedAt >= r.startedAt) {
      record.state = HelperState::finished;
      record.endedAt = done->second.endedAt;
    } else {
      record.state = HelperState::recorded;
    }
    record.evidence = Evidence{EvidenceKind::sourceMetadata, sourceKey, r.toolUseID, r.observedAt};
    out.records.push_back(std::move(record));
  }
  out.startedCount = static_cast<std::int64_t>(out.records.size());
  // Stays false even after a complete listing: the count covers just the helpers recorded so far,
  // at most kMaxRecorded.
  out.discoveryComplete = false;
  return out;
}

}  // namespace oskel::engine
