// The one-time import of the files that held finished runs before the
// history database: archive day files, "coverage.json" beside them and the
// monitor's completed-task list. Files are read without the store's lock;
// the lock is taken per batch.

#include <algorithm>

#include "base/file_io.h"
#include "engine/core/access/private_folder.h"
#include "engine/core/history/engine_history_store.h"
#include "engine/core/history/history_platform.h"

namespace oskel::engine {
namespace {

// One bound of 256 MiB serves both the file read and the parser's limits, so the two cannot drift
// apart.
constexpr std::size_t kMaxLegacyFileBytes = 256 * 1024 * 1024;
constexpr base::JsonLimits kLegacyLimits{kMaxLegacyFileBytes, 32};

// Being a std::exception, it ends in the catch of importLegacy, which turns it into the stored
// failure text.
struct ImportFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A link or a folder counts as present too, because kindOf does not follow links.
bool present(const std::string& path) {
  auto kind = history_platform::kindOf(path);
  return kind && *kind != history_platform::PathKind::missing;
}

// Read and parse failures both throw, so one bad file ends the import instead of being passed
// over.
Json readLegacyJson(const std::string& path) {
  auto bytes = base::readFileLimited(path, kMaxLegacyFileBytes);
  if (!bytes.ok()) throw ImportFailure("cannot read " + path + ": " + bytes.error().message);
  auto parsed = base::parseJson(*bytes, kLegacyLimits);
  if (!parsed) throw base::JsonDecodeError(parsed.error().message);
  return std::move(*parsed);
}

// The whole file is converted before any of it is written: if convert throws on one entry, none of
// that file's runs reach the store.
template <class Convert>
std::vector<HistoryCompletion> convertArray(const Json& root, Convert convert) {
  if (!root.is_array()) base::throwWrongType("an array of finished runs", root);
  std::vector<HistoryCompletion> list;
  list.reserve(root.size());
  for (const auto& entry : root) list.push_back(convert(entry));
  return list;
}

// Spans of "coverage.json": a versioned object (version 2 holds cadence and
// continuous spans) or a bare array. Nothing for a version this reader does
// not know, which is skipped rather than failing every import for ever.
std::optional<std::vector<TimeInterval>> coverageSpans(const Json& root) {
  std::vector<TimeInterval> spans;
  if (root.is_array()) {
    base::fromJson(root, spans);
    return spans;
  }
  JsonObjectReader r(root, "archive coverage");
  std::int64_t version = r.required<std::int64_t>("version");
  auto cadence = r.required<std::vector<TimeInterval>>("cadenceSpans");
  auto continuous = r.required<std::vector<TimeInterval>>("continuousSpans");
  if (version != 2) return std::nullopt;
  spans = std::move(cadence);
  // Both kinds of span end in one list, cadence spans first; overlaps are not merged here.
  spans.insert(spans.end(), continuous.begin(), continuous.end());
  return spans;
}

}  // namespace

// Goes through the day files, then the coverage, then the finished list, and sets imported_ only
// after all of them. A cancelled or failed import leaves imported_ false, so a later call starts
// again from the first file and offers the batches already written once more.
void EngineHistoryStore::importLegacy(ProjectRegistry& registry, const Cancelled& cancelled) {
  {
    std::lock_guard guard(lock_);
    // The flags are tested and importing_ is set under one hold of the lock, so two callers cannot
    // both begin.
    if (!enabled_ || imported_ || importing_) return;
    importing_ = true;
  }
  auto stop = [&] {
    std::lock_guard guard(lock_);
    importing_ = false;
  };
  auto isCancelled = [&] { return cancelled && cancelled(); };
  auto writeBatches = [&](const std::vector<HistoryCompletion>& list) {
    // Cancellation is checked before each batch, so a batch once begun is finished. The last batch
    // may be shorter: one entry more than kCompletionBatch makes two calls, the second with a
    // single run.
    for (std::size_t at = 0; at < list.size(); at += kCompletionBatch) {
      if (isCancelled()) return false;
      auto end = std::min(list.size(), at + kCompletionBatch);
      importCompletions({list.begin() + static_cast<std::ptrdiff_t>(at),
                         list.begin() + static_cast<std::ptrdiff_t>(end)},
                        registry, "import");
    }
    return true;
  };
  try {
    {
      std::lock_guard guard(lock_);
      // Opening the database first makes an unavailable one fail the import before any old file is
      // read.
      connection();
    }
    if (archiveDirectory_ && present(*archiveDirectory_)) {
      auto names = PrivateFolder::list(*archiveDirectory_);
      if (!names) throw ImportFailure("cannot list " + *archiveDirectory_);
      std::vector<std::string> days;
      for (const auto& name : *names) {
        if (isArchiveDayFile(name)) days.push_back(name);
      }
      // Sorting by name makes the order of import independent of the order in which the folder is
      // listed.
      std::stable_sort(days.begin(), days.end());
      for (const auto& day : days) {
        if (isCancelled()) return stop();
        auto list = convertArray(readLegacyJson(*archiveDirectory_ + "/" + day),
                                 [](const Json& e) { return HistoryCompletion::fromArchive(e); });
        if (!writeBatches(list)) return stop();
      }
      std::string coveragePath = *archiveDirectory_ + "/coverage.json";
      if (present(coveragePath)) {
        // An unknown coverage version adds no spans, but the import goes on and can still
        // complete.
        if (auto spans = coverageSpans(readLegacyJson(coveragePath)))
          importCoverage(*spans, "legacy-observation");
      }
    }
    if (finishedFile_ && present(*finishedFile_)) {
      auto list = convertArray(readLegacyJson(*finishedFile_),
                               [](const Json& e) { return HistoryCompletion::fromFinished(e); });
      if (!writeBatches(list)) return stop();
    }
    std::lock_guard guard(lock_);
    // From here on, later calls return at the first check. The old failure text is cleared before
    // savedState runs.
    imported_ = true;
    importFailure_.reset();
    savedState();
  } catch (const std::exception& e) {
    std::lock_guard guard(lock_);
    importFailure_ = "Legacy history import incomplete: " + failureReason(e);
    state_ = Persistence::notPersisted(*importFailure_);
  }
  // The guards in both branches above ended with their blocks, so stop can take the lock itself.
  stop();
}

}  // namespace oskel::engine
