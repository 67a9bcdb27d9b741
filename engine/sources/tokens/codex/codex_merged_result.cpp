// The merged result kept beside the Codex cache file. A start on which no
// rollout changed publishes the sessions and days it holds; the claim table
// is built only when a file changes or a reader that needs it asks.
//
// The body, under the shared header (token_merged_result.h):
//   {"files":[[path, root, session, identity, claimSession, flags, deltas]...],
//    "sessions":[[root, session, totals, models, [path...]]...],
//    "dayTotals":[[day, totals]...], "dayModels":[[day, models]...]}
// Each file's record must be the one its restored state and this start's
// probe give, delta count and all; the session flags, times and models in
// force are worked out from those records again. Anything that does not
// check out leaves the merge to run as without the file.

#include <utility>

#include "engine/core/tokens/token_merged_result.h"
#include "engine/sources/tokens/codex/codex_token_record_source.h"

namespace oskel::engine {

namespace {

constexpr int kExact = 1;
constexpr int kDataLoss = 2;

using Merged = TokenMergedResult;
using Refused = Merged::Refused;
using Element = Merged::Element;
using Aggregates = CodexSessionAggregates;

std::int64_t flagsOf(const Aggregates::MergeMeta& meta) {
  return (meta.exact ? kExact : 0) | (meta.hadDataLoss ? kDataLoss : 0);
}

TokenSessionKey sessionOf(Element root, Element session) {
  return TokenSessionKey{AgentKind::codex, std::string(Merged::textOf(root)),
                         std::string(Merged::textOf(session))};
}

}  // namespace

void CodexTokenRecordSource::persistMergedResult() {
  if (!mergedFile_ || aggregates.deferred()) return;
  const std::optional<std::string> digest = persisted_.fileDigest();
  if (!digest || mergedWrittenFor_ == digest || !aggregates.mergeCurrent(files, fileEpochs)) return;

  // A text that cannot be written (not UTF-8) leaves no file: a start then
  // merges in full.
  const bool coded = Merged::write(
      *mergedFile_, kMergedVersion, timeZoneID_, *digest, [&](TokenJsonAppender& out) {
        out.key("files");
        out.beginArray();
        for (const auto& [path, meta] : aggregates.mergeMeta()) {
          out.beginArray();
          out.value(std::string_view(path));
          out.value(std::string_view(meta.canonicalRoot));
          out.value(std::string_view(meta.sessionID));
          out.value(std::string_view(meta.fileIdentity));
          Merged::appendOptionalText(out, meta.claimSessionID);
          out.value(flagsOf(meta));
          out.value(meta.mergedDeltas);
          out.endArray();
        }
        out.endArray();
        out.key("sessions");
        out.beginArray();
        for (const auto& [key, accum] : aggregates.sessions()) {
          out.beginArray();
          out.value(key.storageRoot.view());
          out.value(key.sessionID.view());
          Merged::appendTotals(out, accum.totals);
          Merged::appendModelBuckets(out, accum.modelBuckets);
          out.beginArray();
          if (const auto paths = aggregates.contributors().find(key);
              paths != aggregates.contributors().end())
            for (const std::string& path : paths->second) out.value(std::string_view(path));
          out.endArray();
          out.endArray();
        }
        out.endArray();
        Merged::appendDays(out, aggregates.dayTotals(), aggregates.dayModels());
      });
  if (!coded) return;
  // A write that fails is tried again with the next states written, not on
  // every scan.
  mergedWrittenFor_ = *digest;
}

bool CodexTokenRecordSource::adoptMergedResult(const std::vector<CodexMergeProbe>& merge) {
  if (!mergedFile_ || hasScanned || aggregates.deferred() || !aggregates.mergeMeta().empty() ||
      !restoreFailed.empty() || !clockBackfills.empty() || diagnosticEvictedFiles != 0 ||
      files.empty() || merge.size() != files.size())
    return false;
  const std::optional<std::string> digest = persisted_.fileDigest();
  if (!digest) return false;
  std::map<std::string, const CodexMergeProbe*> probes;
  for (const CodexMergeProbe& probe : merge) {
    if (!probe.settled || !files.contains(probe.path)) return false;
    probes.emplace(probe.path, &probe);
  }
  if (probes.size() != files.size()) return false;
  std::optional<std::string> bodyBytes;
  if (mergedBody_ && mergedBodyDigest_ == *digest)
    bodyBytes = std::exchange(mergedBody_, std::nullopt);
  else
    bodyBytes = Merged::read(*mergedFile_, kMergedVersion, timeZoneID_, *digest);
  if (!bodyBytes) return false;

  Aggregates::Adopted adopted;
  try {
    simdjson::dom::parser parser;
    const auto members =
        Merged::members<4>(parser, *bodyBytes, {"files", "sessions", "dayTotals", "dayModels"});
    if (!members) return false;
    const auto& [fileList, sessionList, dayTotalList, dayModelList] = *members;

    for (const Element entry : Merged::arrayOf(fileList)) {
      const auto v = Merged::itemsOf<7>(entry);
      const std::string path(Merged::textOf(v[0]));
      const auto probe = probes.find(path);
      if (probe == probes.end()) return false;
      // The record as this start's state and probe make it: the stored one
      // must be that record.
      Aggregates::MergeMeta meta = Aggregates::recordOf(*probe->second, files.at(path));
      if (Merged::textOf(v[1]) != meta.canonicalRoot || Merged::textOf(v[2]) != meta.sessionID ||
          Merged::textOf(v[3]) != meta.fileIdentity ||
          Merged::optionalTextOf(v[4]) != meta.claimSessionID ||
          Merged::countOf(v[5]) != flagsOf(meta) || Merged::countOf(v[6]) != meta.mergedDeltas)
        return false;
      if (!adopted.mergeMeta.emplace(path, std::move(meta)).second) return false;
    }
    if (adopted.mergeMeta.size() != files.size()) return false;

    std::set<std::string> contributing;
    for (const Element entry : Merged::arrayOf(sessionList)) {
      const auto v = Merged::itemsOf<5>(entry);
      const TokenSessionKey key = sessionOf(v[0], v[1]);
      std::set<std::string> paths;
      for (const Element item : Merged::arrayOf(v[4])) {
        std::string path(Merged::textOf(item));
        const auto meta = adopted.mergeMeta.find(path);
        // A file counts into the session its record names, and into no other.
        if (meta == adopted.mergeMeta.end() || meta->second.sessionKey != key ||
            !contributing.insert(path).second || !paths.insert(std::move(path)).second)
          return false;
      }
      if (paths.empty() || !adopted.contributors.emplace(key, std::move(paths)).second)
        return false;
      adopted.sessionTotals.emplace(key, Merged::totalsOf(v[2]));
      adopted.sessionModels.emplace(key, Merged::modelBucketsOf(v[3]));
    }
    if (contributing.size() != adopted.mergeMeta.size()) return false;
    adopted.dayTotals = Merged::dayTotalsOf(dayTotalList);
    adopted.dayModels = Merged::dayModelsOf(dayModelList);
  } catch (const Refused&) {
    return false;
  }

  aggregates.adopt(std::move(adopted), fileEpochs);
  mergedWrittenFor_ = *digest;
  ++diagnosticDeferredMerges;
  return true;
}

void CodexTokenRecordSource::materializeDeferredMerge() {
  if (!aggregates.deferred()) return;
  // What the file gave is dropped whole and merged again from the states,
  // exactly as a start without the file merges.
  aggregates.clear();
  publicationContext_.reset();
  std::vector<CodexMergeProbe> all;
  all.reserve(files.size());
  for (const auto& [path, state] : files)
    if (const auto probe = indexedProbes.find(path); probe != indexedProbes.end())
      all.push_back(CodexMergeProbe{path, probe->second.canonicalRoot, probe->second.sessionHint,
                                    fileIsSettled(state, probe->second)});
  aggregates.mergeAggregates(all, files, fileEpochs, hourlyEnabled);
}

}  // namespace oskel::engine
