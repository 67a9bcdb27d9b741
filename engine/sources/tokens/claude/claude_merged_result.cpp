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

#include <array>
#include <cmath>

#include "base/file_io.h"
#include "base/json.h"
#include "base/stale_temporaries.h"
#include "engine/core/tokens/token_log_state_cache.h"
#include "engine/core/tokens/token_stored_json.h"
#include "engine/sources/tokens/claude/claude_token_record_source.h"

namespace oskel::engine {

namespace {

constexpr std::int64_t kMergedVersion = 1;
constexpr int kExact = 1;
constexpr int kDataLoss = 2;
constexpr int kComplete = 1;
constexpr int kSawDataLoss = 2;

void appendAmount(TokenJsonAppender& out, const TokenFieldTotals::Amount& a) {
  if (a)
    out.value(*a);
  else
    out.raw("null");
}

void appendTotals(TokenJsonAppender& out, const TokenFieldTotals& t) {
  out.beginArray();
  for (const auto* a : {&t.input, &t.output, &t.cacheRead, &t.cacheWrite, &t.cacheWriteKnownSplit,
                        &t.cacheWrite1h, &t.cacheWriteSplitEventCount, &t.total})
    appendAmount(out, *a);
  out.value(t.eventCount);
  for (const std::int64_t n : t.presentPerField) out.value(n);
  for (const std::int64_t n : t.absentPerField) out.value(n);
  out.endArray();
}

template <class Text>
void appendOptionalText(TokenJsonAppender& out, const std::optional<Text>& text) {
  if (text)
    out.value(std::string_view(*text));
  else
    out.raw("null");
}

void appendModelBuckets(TokenJsonAppender& out,
                        const std::map<TokenModelKey, TokenFieldTotals>& buckets) {
  out.beginArray();
  for (const auto& [model, totals] : buckets) {
    out.beginArray();
    appendOptionalText(out, model.providerID);
    appendOptionalText(out, model.modelID);
    appendTotals(out, totals);
    out.endArray();
  }
  out.endArray();
}

// The decoding side refuses anything a merge could not have produced.
struct Refused {};
using Element = simdjson::dom::element;
using Stored = TokenStoredJson;

simdjson::dom::array arrayOf(Element j) {
  simdjson::dom::array out;
  if (j.get_array().get(out) != simdjson::SUCCESS) throw Refused{};
  return out;
}

// The elements of an array of exactly `N`.
template <std::size_t N>
std::array<Element, N> itemsOf(Element j) {
  std::array<Element, N> out;
  std::size_t n = 0;
  for (const Element item : arrayOf(j)) {
    if (n == N) throw Refused{};
    out[n++] = item;
  }
  if (n != N) throw Refused{};
  return out;
}

std::string_view textOf(Element j) {
  std::string_view out;
  if (!Stored::readString(j, out)) throw Refused{};
  return out;
}

std::optional<std::string> optionalTextOf(Element j) {
  if (j.is_null()) return std::nullopt;
  return std::string(textOf(j));
}

std::int64_t countOf(Element j) {
  std::int64_t n = 0;
  if (!Stored::readInt64(j, n) || n < 0) throw Refused{};
  return n;
}

TokenFieldTotals::Amount amountOf(Element j) {
  if (j.is_null()) return std::nullopt;
  return countOf(j);
}

Instant instantOf(Element j) {
  double seconds = 0;
  if (!Stored::readDouble(j, seconds) || !std::isfinite(seconds)) throw Refused{};
  return Instant::fromReferenceSeconds(seconds);
}

TokenFieldTotals totalsOf(Element j) {
  const auto v = itemsOf<19>(j);
  TokenFieldTotals t;
  t.input = amountOf(v[0]);
  t.output = amountOf(v[1]);
  t.cacheRead = amountOf(v[2]);
  t.cacheWrite = amountOf(v[3]);
  t.cacheWriteKnownSplit = amountOf(v[4]);
  t.cacheWrite1h = amountOf(v[5]);
  t.cacheWriteSplitEventCount = amountOf(v[6]);
  t.total = amountOf(v[7]);
  t.eventCount = countOf(v[8]);
  for (std::size_t i = 0; i < 5; ++i) {
    t.presentPerField[i] = countOf(v[9 + i]);
    t.absentPerField[i] = countOf(v[14 + i]);
  }
  return t;
}

TokenModelKey modelOf(Element provider, Element model) {
  return TokenModelKey{optionalTextOf(provider), optionalTextOf(model)};
}

std::map<TokenModelKey, TokenFieldTotals> modelBucketsOf(Element j) {
  std::map<TokenModelKey, TokenFieldTotals> out;
  for (const Element entry : arrayOf(j)) {
    const auto v = itemsOf<3>(entry);
    if (!out.emplace(modelOf(v[0], v[1]), totalsOf(v[2])).second) throw Refused{};
  }
  return out;
}

TokenSessionKey sessionOf(Element root, Element session) {
  return TokenSessionKey{AgentKind::claude, std::string(textOf(root)),
                         std::string(textOf(session))};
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

  std::string body;
  TokenJsonAppender out(body);
  // A text that cannot be written (not UTF-8) leaves no file: a start then
  // merges in full.
  try {
    out.beginObject();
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
      appendTotals(out, accum.totals);
      appendModelBuckets(out, accum.modelBuckets);
      if (accum.lastEventAt)
        out.value(accum.lastEventAt->sinceReference);
      else
        out.raw("null");
      if (const auto& latest = accum.latestModelEvent) {
        out.beginArray();
        out.value(latest->at.sinceReference);
        appendOptionalText(out, latest->model.providerID);
        appendOptionalText(out, latest->model.modelID);
        out.endArray();
      } else {
        out.raw("null");
      }
      out.value(static_cast<std::int64_t>((accum.complete ? kComplete : 0) |
                                          (accum.sawDataLoss ? kSawDataLoss : 0)));
      appendOptionalText(out, accum.projectDirName);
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
    out.key("dayTotals");
    out.beginArray();
    for (const auto& [day, totals] : mergeDayTotals) {
      out.beginArray();
      out.value(std::string_view(day));
      appendTotals(out, totals);
      out.endArray();
    }
    out.endArray();
    out.key("dayModels");
    out.beginArray();
    for (const auto& [day, models] : mergeDayModels) {
      out.beginArray();
      out.value(std::string_view(day));
      appendModelBuckets(out, models);
      out.endArray();
    }
    out.endArray();
    out.endObject();
  } catch (const base::JsonEncodeError&) {
    return;
  }
  if (!out.ok()) return;
  const auto header = base::writeJson(Json{{"version", kMergedVersion},
                                           {"zone", timeZoneID_},
                                           {"states", *digest},
                                           {"body", TokenLogCacheFormat::digest(body)}});
  if (!header) return;
  // Written aside and renamed: a torn file would only be refused, but the
  // old one, whose digest names other states, costs nothing to keep. A
  // write that fails is tried again with the next states written, not on
  // every scan: without the file a start only merges in full.
  (void)base::replaceOwnFile(*mergedFile_, *header + "\n" + body, TokenLogCacheFormat::kFileMode);
  mergedWrittenFor_ = *digest;
}

bool ClaudeTokenRecordSource::mergedResultNamesCache() {
  mergedBody_.reset();
  if (!mergedFile_) return false;
  const std::optional<std::string> digest = persisted_.fileDigest();
  if (!digest) return false;
  auto bytes = base::readFileLimited(*mergedFile_,
                                     static_cast<std::size_t>(TokenLogCacheFormat::kMaxFileBytes));
  if (!bytes) return false;
  const std::string_view text = *bytes;
  const auto lineEnd = text.find('\n');
  if (lineEnd == std::string_view::npos) return false;
  const std::string_view bodyText = text.substr(lineEnd + 1);
  try {
    const auto header = base::parseJson(text.substr(0, lineEnd), base::JsonLimits{4096, 4});
    if (!header || !header->is_object()) return false;
    const auto field = [&](const char* name) -> const Json& {
      const auto it = header->find(name);
      if (it == header->end()) throw Refused{};
      return *it;
    };
    const auto headerText = [&](const char* name) {
      if (!field(name).is_string()) throw Refused{};
      return field(name).get<std::string>();
    };
    if (!field("version").is_number_integer() ||
        field("version").get<std::int64_t>() != kMergedVersion ||
        headerText("zone") != timeZoneID_ || headerText("states") != *digest ||
        headerText("body") != TokenLogCacheFormat::digest(bodyText))
      return false;
  } catch (const Refused&) {
    return false;
  } catch (const Json::exception&) {
    return false;
  }
  mergedBody_ = std::string(bodyText);
  return true;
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
    Element body;
    if (parser.parse(bodyText.data(), bodyText.size(), true).get(body) != simdjson::SUCCESS)
      return false;
    std::optional<Element> fileList, sessionList, contributorList, dayTotalList, dayModelList;
    if (!Stored::forEachMember(body, [&](std::string_view key, Element value) {
          if (key == "files") fileList = value;
          if (key == "sessions") sessionList = value;
          if (key == "contributors") contributorList = value;
          if (key == "dayTotals") dayTotalList = value;
          if (key == "dayModels") dayModelList = value;
          return true;
        }))
      return false;
    if (!fileList || !sessionList || !contributorList || !dayTotalList || !dayModelList)
      return false;

    for (const Element entry : arrayOf(*fileList)) {
      const auto v = itemsOf<5>(entry);
      const std::string path(textOf(v[0]));
      const auto probe = probes.find(path);
      if (probe == probes.end()) return false;
      MergeMeta meta;
      meta.canonicalRoot = textOf(v[1]);
      meta.fallbackSessionID = textOf(v[2]);
      meta.projectDirName = textOf(v[3]);
      const std::int64_t flags = countOf(v[4]);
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

    for (const Element entry : arrayOf(*sessionList)) {
      const auto v = itemsOf<9>(entry);
      SessionAccum accum;
      accum.totals = totalsOf(v[2]);
      accum.modelBuckets = modelBucketsOf(v[3]);
      if (!v[4].is_null()) accum.lastEventAt = instantOf(v[4]);
      if (!v[5].is_null()) {
        const auto latest = itemsOf<3>(v[5]);
        accum.latestModelEvent =
            SessionAccum::ModelEvent{instantOf(latest[0]), modelOf(latest[1], latest[2])};
      }
      const std::int64_t flags = countOf(v[6]);
      if (flags > (kComplete | kSawDataLoss)) return false;
      accum.complete = (flags & kComplete) != 0;
      accum.sawDataLoss = (flags & kSawDataLoss) != 0;
      accum.projectDirName = optionalTextOf(v[7]);
      accum.storageRoot = textOf(v[8]);
      if (!sessions.emplace(sessionOf(v[0], v[1]), std::move(accum)).second) return false;
    }
    for (const Element entry : arrayOf(*contributorList)) {
      const auto v = itemsOf<3>(entry);
      std::map<std::string, std::int64_t> paths;
      for (const Element pair : arrayOf(v[2])) {
        const auto item = itemsOf<2>(pair);
        std::string path(textOf(item[0]));
        const std::int64_t events = countOf(item[1]);
        if (events < 1 || !metas.contains(path) || !paths.emplace(std::move(path), events).second)
          return false;
      }
      if (paths.empty() || !contributors.emplace(sessionOf(v[0], v[1]), std::move(paths)).second)
        return false;
    }
    for (const Element entry : arrayOf(*dayTotalList)) {
      const auto v = itemsOf<2>(entry);
      if (!dayTotals.emplace(std::string(textOf(v[0])), totalsOf(v[1])).second) return false;
    }
    for (const Element entry : arrayOf(*dayModelList)) {
      const auto v = itemsOf<2>(entry);
      if (!dayModels.emplace(std::string(textOf(v[0])), modelBucketsOf(v[1])).second) return false;
    }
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
