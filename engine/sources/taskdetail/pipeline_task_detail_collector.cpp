/*
 * Builds the details of pipeline rows from a run's routing file and attempt records, both found
 * through the binding of the row's process. For a bound target, collect first settles the routing,
 * then gathers the attempts that fall in the binding's window alone, and merges the two: the
 * latest attempt wins, the routing fills the gaps. Tokens are reported only when no attempt was
 * missed, so readers hand back a completeness flag along with their data. File work is charged to
 * the shared budget first, and a refusal ends in less detail, not in an error. Two caches keep
 * parsed files, and rejected ones, between passes.
 */
#include "engine/sources/taskdetail/pipeline_task_detail_collector.h"

#include <algorithm>

#include "base/utf8.h"
#include "engine/core/access/file_system_facade.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/access/small_file.h"
#include "engine/core/access/win_posix.h"
#include "engine/core/tokens/token_value_parsing.h"
#include "engine/sources/pipeline/evals_run_contract.h"

namespace oskel::engine {

namespace {

constexpr std::size_t kMaxJsonDepth = 64;

// A value of another type counts as missing, so a number under "model" falls back like an absent
// key.
std::optional<std::string> text(const base::Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The pointer leads into the given object and lasts only as long as it does. A missing key gives
// null, while an explicit JSON null gives a pointer to a null value; callers that care must test
// for both.
const base::Json* member(const base::Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The byte limit is set one above the input's own size and so does not bound anything here;
// callers must limit the size before they read. Depth is bounded here, and a valid document that
// is not an object is refused too.
std::optional<base::Json> decodeObject(const std::string& bytes) {
  auto parsed = base::parseJson(
      bytes, base::JsonLimits{.maxBytes = bytes.size() + 1, .maxDepth = kMaxJsonDepth});
  if (!parsed.ok() || !parsed.value().is_object()) return std::nullopt;
  return std::move(parsed).value();
}

// A failed stat also answers false. A listing of files can therefore hold pipes, links or vanished
// names, and it is left to the later read to reject them.
bool isDirectoryItem(const std::string& path) {
  WinStat st;
  return WinPosix::stat(path, false, st) == 0 &&
         (st.st_mode & WinPosix::kSIfmt) == WinPosix::kSIfdir;
}

// Inside the window of a binding: from its process start to its end, or to
// its last sighting plus the grace when it has not ended.
bool within(base::Instant t, const PipelineAssociation::Binding& b) {
  return b.liveAt(t);
}

}  // namespace

PipelineTaskDetailCollector::PipelineTaskDetailCollector(Association association, Siblings siblings,
                                                         Tombstones tombstones)
    : association_(std::move(association)),
      siblings_(std::move(siblings)),
      tombstones_(std::move(tombstones)) {
  // collect calls these three without a check, so none may stay empty after construction.
  if (!association_) association_ = PipelineAssociation::lookup;
  if (!siblings_) siblings_ = PipelineAssociation::entries;
  if (!tombstones_) tombstones_ = PipelineAssociation::isTombstoned;
}

TaskDetailCollecting::Results PipelineTaskDetailCollector::collect(
    const std::vector<TaskDetailTarget>& targets, const TaskDetailContext& context,
    ExecutionBudget& budget) {
  auto span = ScanWork::begin("details.pipeline");
  Results out;
  rotation_.walk(targets.size(), budget, [&](std::size_t i) {
    const TaskDetailTarget& target = targets[i];
    // Returning here leaves the target without an entry in the results, which differs from an
    // entry whose fields are empty.
    if (!budget.chargeFile()) return;
    const auto binding = association_(target.binding.process.key());
    if (!binding) return;
    AgentTaskDetails details;
    details.collectedAt = context.now;
    // For a tombstoned folder neither the routing nor the attempts are read. The target still gets
    // an entry, holding little more than its collection time.
    const bool tombstoned = tombstones_(binding->outputDir);
    std::optional<Routing> route;
    if (!tombstoned) route = routing(binding->configPath, binding->processStart, budget);
    if (route)
      details.title = route->name ? route->name : std::optional<std::string>(binding->runLabel);

    std::vector<PipelineAssociation::Binding> others = siblings_(binding->outputDir);
    // The lookup by folder returns this binding as well. Left in, it would cover the same window
    // as itself, and boundRecords would drop all of the run's attempts as ambiguous.
    std::erase_if(others, [&](const auto& b) { return b.key == binding->key; });
    std::vector<BoundRecord> records;
    bool complete = false;
    if (!tombstoned)
      std::tie(records, complete) = boundRecords(binding->outputDir, *binding, others, budget);

    const BoundRecord* best = nullptr;
    // The comparison is strict, so of two attempts with the same start the one with the lower path
    // stays. The pointer refers into records, which must not change from here on.
    for (const auto& r : records)
      if (!best || r.startedAt > best->startedAt) best = &r;
    // The choice is made field by field: an attempt with provider "openai" and no model, beside a
    // routing model "gpt-r", gives "openai/gpt-r".
    const auto pick =
        [&](const std::optional<std::string> BoundRecord::*field,
            const std::optional<std::string> Routing::*fallback) -> std::optional<std::string> {
      if (best && best->*field) return best->*field;
      return route ? *route.*fallback : std::nullopt;
    };
    details.modelID = providerModelLabel(pick(&BoundRecord::provider, &Routing::provider),
                                         pick(&BoundRecord::model, &Routing::model));
    if (best) details.sessionID = best->runID;
    // A partial sum would pass for a low total, so one missed or incomplete attempt withholds the
    // tokens altogether. The test for empty is needed because all_of is true of no records, which
    // would report zero use.
    if (complete && !records.empty() &&
        std::all_of(records.begin(), records.end(),
                    [](const BoundRecord& r) { return r.usageComplete; })) {
      if (auto sums = checkedSum(records))
        details.tokens =
            RecordedTokens(sums->input, sums->output, std::nullopt, std::nullopt, sums->total);
    }
    for (const auto& r : records)
      if (r.mtime && (!details.sourceUpdatedAt || *r.mtime > *details.sourceUpdatedAt))
        details.sourceUpdatedAt = r.mtime;
    out[target.binding] = std::move(details);
  });
  return out;
}

std::optional<PipelineTaskDetailCollector::Routing> PipelineTaskDetailCollector::routing(
    const std::string& at, base::Instant procStart, ExecutionBudget& budget) {
  if (!budget.chargeFile()) return std::nullopt;
  // The outer optional says whether the cache knows the file, the inner one whether its content
  // was accepted. A remembered rejection thus returns here as absent without another read.
  if (auto hit = configCache_.value(at)) return *hit;
  if (!budget.chargeFile()) return std::nullopt;
  const auto signature = FileTimeAndSize::of(at);
  if (!signature || signature->size < 0) return std::nullopt;
  // A file dated exactly at the process start is still accepted. Rejections are stored, whereas
  // budget refusals return without storing, so that a later pass can try again.
  if (signature->size > kMaxRoutingBytes || !signature->mtime || *signature->mtime > procStart) {
    configCache_.store(std::nullopt, at);
    return std::nullopt;
  }
  if (!budget.chargeBytes(signature->size)) return std::nullopt;
  const auto bytes = BoundedFileCache::readString(at, kMaxRoutingBytes);
  if (!bytes) {
    configCache_.store(std::nullopt, at);
    return std::nullopt;
  }
  if (!budget.chargeParse()) return std::nullopt;
  std::optional<Routing> result;
  if (auto object = decodeObject(*bytes))
    result = Routing{text(*object, "provider"), text(*object, "model"), text(*object, "name")};
  configCache_.store(result, at);
  return result;
}

std::optional<PipelineTaskDetailCollector::Listing> PipelineTaskDetailCollector::listEntries(
    const std::string& path, bool wantDirs, std::size_t cap, ExecutionBudget& budget) {
  if (!budget.chargeFile()) return std::nullopt;
  Listing listing;
  const auto names = FileSystemFacade::standard().contentsOfDirectory(path, false);
  // An unreadable folder gives an empty listing; absence is reserved for a refused budget.
  if (!names) return listing;
  for (const auto& name : *names) {
    // The cap is tested before the next name is examined. With 40 folders found, any further entry
    // marks the listing as truncated, even one of the wrong kind.
    if (!budget.chargeEntries(1) || listing.names.size() >= cap) {
      listing.truncated = true;
      return listing;
    }
    // Links are described, not followed: a link to a folder is no run folder.
    if (isDirectoryItem(joinPath(path, name)) == wantDirs) listing.names.push_back(name);
  }
  return listing;
}

// Works in two stages: collect and sort the paths of attempt files, then read them and keep those
// that belong to this binding. Whatever might hide an attempt clears the completeness flag, and a
// refused budget returns the records gathered so far.
std::pair<std::vector<PipelineTaskDetailCollector::BoundRecord>, bool>
PipelineTaskDetailCollector::boundRecords(const std::string& outputDir,
                                          const PipelineAssociation::Binding& binding,
                                          const std::vector<PipelineAssociation::Binding>& siblings,
                                          ExecutionBudget& budget) {
  std::vector<BoundRecord> records;
  const std::string runs = outputDir + "/runs";
  const auto folders = listEntries(runs, true, kMaxRunFolders, budget);
  if (!folders) return {records, false};
  bool complete = !folders->truncated;

  std::vector<std::string> paths;
  for (const auto& folder : folders->names) {
    // Checked between folders only, so the list can overshoot: 23 paths plus a folder of 24 make
    // 47, which the cut after sorting brings back to 24.
    if (paths.size() >= kMaxAttempts) {
      complete = false;
      break;
    }
    const std::string dir = runs + "/" + folder;
    const auto files = listEntries(dir, false, kMaxAttempts, budget);
    if (!files) {
      complete = false;
      continue;
    }
    if (files->truncated) complete = false;
    for (const auto& name : files->names) {
      if (!name.starts_with("attempt-") || !name.ends_with(".json")) continue;
      if (paths.size() >= kMaxAttempts) complete = false;
      paths.push_back(dir + "/" + name);
    }
  }
  // Sorting compares text, folder name first, so "attempt-10" comes before "attempt-2". The cut
  // then keeps the paths at the end of this order.
  std::sort(paths.begin(), paths.end());
  if (paths.size() > kMaxAttempts) {
    paths.erase(paths.begin(), paths.end() - static_cast<std::ptrdiff_t>(kMaxAttempts));
    complete = false;
  }

  // Counts bytes read from disk during this call; cached attempts add nothing. After two files of
  // 98,304 bytes the total is 196,608, and a third would make 294,912, over the 262,144 allowed,
  // so reading stops there.
  std::int64_t total = 0;
  for (const auto& path : paths) {
    if (!budget.chargeFile()) return {records, false};
    std::optional<base::Json> outcome;
    if (auto hit = recordCache_.value(path)) {
      outcome = *hit;
    } else {
      if (!budget.chargeFile()) return {records, false};
      const auto signature = FileTimeAndSize::of(path);
      bool readable = signature && signature->size >= 0 && signature->size <= kMaxAttemptBytes;
      if (readable) {
        if (total + signature->size > kMaxBytesPerRun) return {records, false};
        if (!budget.chargeBytes(signature->size)) return {records, false};
        // One byte past the limit is read to tell a file that grew since.
        const auto bytes = SmallFile::head(path, kMaxAttemptBytes + 1);
        readable = bytes && !bytes->empty() &&
                   static_cast<std::int64_t>(bytes->size()) <= kMaxAttemptBytes;
        if (bytes) total += static_cast<std::int64_t>(bytes->size());
        if (readable) {
          if (!budget.chargeParse()) return {records, false};
          outcome = decodeObject(*bytes);
        }
      }
      // Unreadable and undecodable files are stored as well, as an absent outcome, which spares
      // reading them again while they stay unchanged.
      recordCache_.store(outcome, path);
    }
    // It is unknown whether this attempt belonged to the run, so the sum can no longer be called
    // complete. The skips below concern attempts that could be read and leave the flag alone.
    if (!outcome) {
      complete = false;
      continue;
    }
    const auto start = EvalsRunContract::isoDate(member(*outcome, "started_at"));
    if (!start) continue;
    if (!within(*start, binding)) continue;
    // A start time that another binding of the same folder also covers cannot be assigned to one
    // process, so the attempt is left out.
    if (std::any_of(siblings.begin(), siblings.end(),
                    [&](const auto& s) { return within(*start, s); }))
      continue;
    const base::Json* result = member(*outcome, "result");
    if (result == nullptr || !result->is_object()) continue;
    const base::Json* usage = member(*result, "usage");
    BoundRecord record;
    record.startedAt = *start;
    if (usage != nullptr) {
      record.input = strictCount(member(*usage, "input_tokens"));
      record.output = strictCount(member(*usage, "output_tokens"));
    }
    const base::Json* requests = usage != nullptr ? member(*usage, "requests") : nullptr;
    // A missing or null request count is acceptable, but a present one that is no count casts
    // doubt on the whole usage block.
    const bool requestsKnown = usage == nullptr || requests == nullptr || requests->is_null() ||
                               strictCount(requests).has_value();
    record.usageComplete = record.input && record.output && requestsKnown;
    if (!budget.chargeFile()) return {records, false};
    // The cache hands back only the parsed content, so the write time is fetched anew for cached
    // attempts too.
    if (const auto again = FileTimeAndSize::of(path)) record.mtime = again->mtime;
    record.provider = text(*result, "provider");
    record.model = text(*result, "model");
    record.runID = text(*result, "run_id");
    records.push_back(std::move(record));
  }
  return {records, complete};
}

std::optional<std::int64_t> PipelineTaskDetailCollector::strictCount(const base::Json* value) {
  // Booleans are turned away before the general parser sees them, so true cannot become a count of
  // 1.
  if (value == nullptr || value->is_boolean()) return std::nullopt;
  return TokenValueParse::int64(*value);
}

// Missing counts add zero, so callers must check usageComplete first, as collect does. Any
// overflow gives no sums at all.
std::optional<PipelineTaskDetailCollector::Sums> PipelineTaskDetailCollector::checkedSum(
    const std::vector<BoundRecord>& records) {
  Sums sums;
  for (const auto& r : records) {
    if (__builtin_add_overflow(sums.input, r.input.value_or(0), &sums.input)) return std::nullopt;
    if (__builtin_add_overflow(sums.output, r.output.value_or(0), &sums.output))
      return std::nullopt;
  }
  if (__builtin_add_overflow(sums.input, sums.output, &sums.total)) return std::nullopt;
  return sums;
}

std::optional<std::string> PipelineTaskDetailCollector::providerModelLabel(
    const std::optional<std::string>& provider, const std::optional<std::string>& model) {
  // Blank text becomes absent, which keeps a stray slash out of the label when one side is empty.
  const auto clean = [](const std::optional<std::string>& v) -> std::optional<std::string> {
    if (!v) return std::nullopt;
    std::string t(base::trimWhitespaceAndNewlines(*v));
    return t.empty() ? std::nullopt : std::optional(std::move(t));
  };
  const auto p = clean(provider);
  const auto m = clean(model);
  if (p && m) return *p + "/" + *m;
  return p ? p : m;
}

}  // namespace oskel::engine
