// The merged result kept beside the cache file. A start on which no
// transcript changed publishes the sessions and days it holds and builds
// the claim tables and clock indexes only when a file changes or a reader
// that needs them asks.
//
// The file is one header line, then the body:
//   {"version":1,"zone":"<zone>","states":"<cache file digest>","body":"<body digest>"}
//   {"files":[[path, root, session, project, flags]...],
//    "sessions":[[root, session, totals, models, last, latest, flags, project,
//                 storageRoot]...],
//    "contributors":[[root, session, [[path, events]...]]...],
//    "dayTotals":[[day, totals]...], "dayModels":[[day, models]...]}
// with models as [[provider, model, totals]...], totals as 19 numbers
// (absent amounts null), times as seconds since the reference date,
// `latest` as [at, provider, model] or null. Anything
// that does not check out leaves the merge to run as without the file.

#include "engine/core/tokens/token_log_state_cache.h"
#include "engine/core/tokens/token_merged_result.h"
#include "engine/sources/tokens/claude/claude_token_record_source.h"

namespace oskel::engine {

namespace {

constexpr std::int64_t kMergedVersion = 1;
constexpr int kExact = 1;
constexpr int kDataLoss = 2;
constexpr int kComplete = 1;
constexpr int kSawDataLoss = 2;

using Merged = TokenMergedResult;
using Refused = Merged::Refused;
using Element = Merged::Element;

TokenSessionKey sessionOf(Element root, Element session) {
  return TokenSessionKey{AgentKind::claude, std::string(Merged::textOf(root)),
                         std::string(Merged::textOf(session))};
}

}  // namespace

bool ClaudeTokenRecordSource::mergeCurrent() const {
  if (files.size() != mergeMeta.size()) return false;
  for (const auto& [path, state] : files) {
    if (!mergeMeta.contains(path)) return false;
    if (mergeDeferred_) continue;
    const auto merged = mergeEpochs.find(path);
    if (merged == mergeEpochs.end() || merged->second != fileEpoch(path)) return false;
  }
  return !mergeDeferred_ || fileStampCounter == deferredStamp_;
}

void ClaudeTokenRecordSource::persistMergedResult() {
  if (!mergedFile_) return;
  const std::optional<std::string> digest = persisted_.fileDigest();
  if (!digest || mergedWrittenFor_ == digest || !mergeCurrent()) return;

  // A text that cannot be written (not UTF-8) leaves no file: a start then
  // merges in full.
  const bool coded = Merged::write(
      *mergedFile_, kMergedVersion, timeZoneID_, *digest, [&](TokenJsonAppender& out) {
        out.key("files");
        out.beginArray();
        for (const auto& [path, meta] : mergeMeta) {
          out.beginArray();
          out.value(std::string_view(path));
          out.value(std::string_view(meta.canonicalRoot));
          out.value(std::string_view(meta.fallbackSessionID));
          out.value(std::string_view(meta.projectDirName));
          out.value(static_cast<std::int64_t>((meta.exact ? kExact : 0) |
                                              (meta.hadDataLoss ? kDataLoss : 0)));
          out.endArray();
        }
        out.endArray();
        out.key("sessions");
        out.beginArray();
        for (const auto& [key, accum] : mergeSessions) {
          out.beginArray();
          out.value(std::string_view(key.storageRoot));
          out.value(std::string_view(key.sessionID));
          Merged::appendTotals(out, accum.totals);
          Merged::appendModelBuckets(out, accum.modelBuckets);
          if (accum.lastEventAt)
            out.value(accum.lastEventAt->sinceReference);
          else
            out.raw("null");
          if (const auto& latest = accum.latestModelEvent) {
            out.beginArray();
            out.value(latest->at.sinceReference);
            Merged::appendOptionalText(out, latest->model.providerID);
            Merged::appendOptionalText(out, latest->model.modelID);
            out.endArray();
          } else {
            out.raw("null");
          }
          out.value(static_cast<std::int64_t>((accum.complete ? kComplete : 0) |
                                              (accum.sawDataLoss ? kSawDataLoss : 0)));
          Merged::appendOptionalText(out, accum.projectDirName);
          out.value(std::string_view(accum.storageRoot));
          out.endArray();
        }
        out.endArray();
        out.key("contributors");
        out.beginArray();
        for (const auto& [key, paths] : mergeContributors) {
          if (paths.empty()) continue;
          out.beginArray();
          out.value(std::string_view(key.storageRoot));
          out.value(std::string_view(key.sessionID));
          out.beginArray();
          for (const auto& [path, events] : paths) {
            out.beginArray();
            out.value(std::string_view(path));
            out.value(events);
            out.endArray();
          }
          out.endArray();
          out.endArray();
        }
        out.endArray();
        Merged::appendDays(out, mergeDayTotals, mergeDayModels);
      });
  if (!coded) return;
  // A write that fails is tried again with the next states written, not on
  // every scan.
  mergedWrittenFor_ = *digest;
}

bool ClaudeTokenRecordSource::mergedResultNamesCache() {
  mergedBody_.reset();
  if (!mergedFile_) return false;
  const std::optional<std::string> digest = persisted_.fileDigest();
  if (!digest) return false;
  mergedBody_ = Merged::read(*mergedFile_, kMergedVersion, timeZoneID_, *digest);
  return mergedBody_.has_value();
}

void ClaudeTokenRecordSource::decodeClaims(const std::string& path,
                                           ClaudeTranscriptFileState& state) {
  if (!state.storedClaims || state.decodeStoredClaims()) return;
  // Only a cache file changed behind the digests that vouched for it gets
  // here: the state goes, and its file is read again from the start.
  state = ClaudeTranscriptFileState{};
  restoreFailed.insert(path);
  pendingIndexedPaths.insert(path);
  bumpFileEpoch(path);
}

bool ClaudeTokenRecordSource::adoptMergedResult(const std::vector<Probe>& order,
                                                const std::set<std::string>& pending) {
  if (!mergedFile_ || hasScanned || mergeDeferred_ || !pending.empty() || !restoreFailed.empty() ||
      diagnosticEvictedFiles != 0 || files.empty() || !mergeMeta.empty())
    return false;
  const std::optional<std::string> digest = persisted_.fileDigest();
  if (!digest) return false;
  std::map<std::string, const Probe*> probes;
  for (const Probe& probe : order) {
    const auto state = files.find(probe.path);
    if (state == files.end()) continue;
    if (!probe.meta || !fileIsSettled(state->second, *probe.meta)) return false;
    probes.emplace(probe.path, &probe);
  }
  if (probes.size() != files.size()) return false;

  const std::optional<std::string> bodyBytes = std::move(mergedBody_);
  mergedBody_.reset();
  if (!bodyBytes) return false;
  const std::string_view bodyText = *bodyBytes;

  std::map<std::string, MergeMeta> metas;
  std::unordered_map<TokenSessionKey, SessionAccum> sessions;
  std::unordered_map<TokenSessionKey, std::map<std::string, std::int64_t>> contributors;
  std::map<std::string, TokenFieldTotals> dayTotals;
  std::map<std::string, std::map<TokenModelKey, TokenFieldTotals>> dayModels;
  try {
    simdjson::dom::parser parser;
    const auto members = Merged::members<5>(
        parser, bodyText, {"files", "sessions", "contributors", "dayTotals", "dayModels"});
    if (!members) return false;
    const auto& [fileList, sessionList, contributorList, dayTotalList, dayModelList] = *members;

    for (const Element entry : Merged::arrayOf(fileList)) {
      const auto v = Merged::itemsOf<5>(entry);
      const std::string path(Merged::textOf(v[0]));
      const auto probe = probes.find(path);
      if (probe == probes.end()) return false;
      MergeMeta meta;
      meta.canonicalRoot = Merged::textOf(v[1]);
      meta.fallbackSessionID = Merged::textOf(v[2]);
      meta.projectDirName = Merged::textOf(v[3]);
      const std::int64_t flags = Merged::countOf(v[4]);
      if (flags > (kExact | kDataLoss)) return false;
      meta.exact = (flags & kExact) != 0;
      meta.hadDataLoss = (flags & kDataLoss) != 0;
      // The roots and session folders are as this start found them.
      const Probe& found = *probe->second;
      if (meta.canonicalRoot != found.canonicalRoot ||
          meta.fallbackSessionID != found.sessionHint ||
          meta.projectDirName != found.projectDirName)
        return false;
      if (!metas.emplace(path, std::move(meta)).second) return false;
    }
    if (metas.size() != files.size()) return false;

    for (const Element entry : Merged::arrayOf(sessionList)) {
      const auto v = Merged::itemsOf<9>(entry);
      SessionAccum accum;
      accum.totals = Merged::totalsOf(v[2]);
      accum.modelBuckets = Merged::modelBucketsOf(v[3]);
      if (!v[4].is_null()) accum.lastEventAt = Merged::instantOf(v[4]);
      if (!v[5].is_null()) {
        const auto latest = Merged::itemsOf<3>(v[5]);
        accum.latestModelEvent = SessionAccum::ModelEvent{Merged::instantOf(latest[0]),
                                                          Merged::modelOf(latest[1], latest[2])};
      }
      const std::int64_t flags = Merged::countOf(v[6]);
      if (flags > (kComplete | kSawDataLoss)) return false;
      accum.complete = (flags & kComplete) != 0;
      accum.sawDataLoss = (flags & kSawDataLoss) != 0;
      accum.projectDirName = Merged::optionalTextOf(v[7]);
      accum.storageRoot = Merged::textOf(v[8]);
      if (!sessions.emplace(sessionOf(v[0], v[1]), std::move(accum)).second) return false;
    }
    for (const Element entry : Merged::arrayOf(contributorList)) {
      const auto v = Merged::itemsOf<3>(entry);
      std::map<std::string, std::int64_t> paths;
      for (const Element pair : Merged::arrayOf(v[2])) {
        const auto item = Merged::itemsOf<2>(pair);
        std::string path(Merged::textOf(item[0]));
        const std::int64_t events = Merged::countOf(item[1]);
        if (events < 1 || !metas.contains(path) || !paths.emplace(std::move(path), events).second)
          return false;
      }
      if (paths.empty() || !contributors.emplace(sessionOf(v[0], v[1]), std::move(paths)).second)
        return false;
    }
    dayTotals = Merged::dayTotalsOf(dayTotalList);
    dayModels = Merged::dayModelsOf(dayModelList);
  } catch (const Refused&) {
    return false;
  } catch (const Json::exception&) {
    return false;
  }

  for (const auto& [path, meta] : metas) {
    if (!meta.exact) inexactMergePaths.insert(path);
    if (meta.hadDataLoss) dataLossMergePaths.insert(path);
    shellIndex[TokenSessionKey{AgentKind::claude, meta.canonicalRoot, meta.fallbackSessionID}]
        .insert(path);
  }
  for (const auto& [session, paths] : contributors)
    for (const auto& [path, events] : paths) contributedSessions[path].insert(session);
  mergeMeta = std::move(metas);
  mergeSessions = std::move(sessions);
  mergeContributors = std::move(contributors);
  mergeDayTotals = std::move(dayTotals);
  mergeDayModels = std::move(dayModels);
  analyticsDirty = true;
  mergeDeferred_ = true;
  deferredStamp_ = fileStampCounter;
  mergedWrittenFor_ = *digest;
  ++diagnosticDeferredMerges;
  return true;
}

void ClaudeTokenRecordSource::materializeDeferredMerge() {
  if (!mergeDeferred_) return;
  mergeDeferred_ = false;
  // What the file gave is dropped whole and merged again from the states,
  // exactly as a start without the file merges.
  mergeMeta.clear();
  mergeSessions.clear();
  mergeContributors.clear();
  contributedSessions.clear();
  mergeDayTotals.clear();
  mergeDayModels.clear();
  shellIndex.clear();
  inexactMergePaths.clear();
  dataLossMergePaths.clear();
  mergeEpochs.clear();
  // The next publication rebuilds every session.
  publicationContext_.reset();
  std::vector<Probe> all;
  all.reserve(files.size());
  for (const auto& [path, state] : files)
    if (const auto probe = indexedProbes.find(path); probe != indexedProbes.end())
      all.push_back(probe->second);
  mergeAggregates(all);
}

}  // namespace oskel::engine
