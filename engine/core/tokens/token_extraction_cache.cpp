#include "engine/core/tokens/token_extraction_cache.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/file_io.h"
#include "base/json.h"
#include "base/json_writer.h"
#include "base/stale_temporaries.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/tokens/token_stored_json.h"

namespace oskel::engine {
namespace {

bool nonNegative(const std::optional<std::int64_t>& count) {
  return !count || *count >= 0;
}

bool plausible(const RecordedTokens& t) {
  return nonNegative(t.input) && nonNegative(t.output) && nonNegative(t.cacheRead) &&
         nonNegative(t.cacheWrite) && nonNegative(t.cacheWriteKnownSplit) &&
         nonNegative(t.cacheWrite1h) && nonNegative(t.total);
}

// What no producer writes: negative figures, or more events than a written
// file may hold.
bool plausible(const RootExtraction& x) {
  if (x.malformedRows < 0 || x.events.size() > TokenExtractionCache::kMaxWrittenEvents)
    return false;
  for (const auto& e : x.events) {
    if (!nonNegative(e.input) || !nonNegative(e.output) || !nonNegative(e.reasoning) ||
        !nonNegative(e.cacheRead) || !nonNegative(e.cacheWrite) || !nonNegative(e.total)) {
      return false;
    }
  }
  for (const auto& s : x.aggregateSessions) {
    if (!plausible(s.totals) || !nonNegative(s.reasoning)) return false;
  }
  return true;
}

}  // namespace

Json toJson(const TokenExtractionCache::Entry& v) {
  return JsonObjectWriter()
      .field("signature", v.signature)
      .field("extraction", v.extraction)
      .take();
}

void fromJson(const Json& j, TokenExtractionCache::Entry& out) {
  JsonObjectReader r(j, "a token extraction cache entry");
  r.required("signature", out.signature);
  r.required("extraction", out.extraction);
}

Json toJson(const TokenExtractionCache::File& v) {
  return JsonObjectWriter().field("version", v.version).field("entries", v.entries).take();
}

void fromJson(const Json& j, TokenExtractionCache::File& out) {
  JsonObjectReader r(j, "a token extraction cache");
  r.required("version", out.version);
  r.required("entries", out.entries);
}

namespace {

using Stored = TokenStoredJson;
using Value = simdjson::dom::element;

// ---- the direct coding: the bytes the JSON writer gives for each tree ----

void appendCount(TokenJsonAppender& out, std::string_view name,
                 const std::optional<std::int64_t>& v) {
  if (!v) return;
  out.key(name);
  out.value(*v);
}

void appendTime(TokenJsonAppender& out, std::string_view name, const std::optional<Instant>& v) {
  if (!v) return;
  out.key(name);
  out.value(v->sinceReference);
}

void appendText(TokenJsonAppender& out, std::string_view name, const std::optional<SharedText>& v) {
  if (!v) return;
  out.key(name);
  out.value(v->view());
}

void append(TokenJsonAppender& out, const UsageEvent& e) {
  out.beginObject();
  out.key("sessionID");
  out.value(std::string_view(e.sessionID));
  out.key("dedupKey");
  out.value(std::string_view(e.dedupKey));
  appendCount(out, "input", e.input);
  appendCount(out, "output", e.output);
  appendCount(out, "reasoning", e.reasoning);
  appendCount(out, "cacheRead", e.cacheRead);
  appendCount(out, "cacheWrite", e.cacheWrite);
  appendCount(out, "total", e.total);
  appendTime(out, "eventAt", e.eventAt);
  out.key("model");
  out.beginObject();
  appendText(out, "providerID", e.model.providerID);
  appendText(out, "modelID", e.model.modelID);
  out.endObject();
  if (e.hourlyBasis) {
    out.key("hourlyBasis");
    out.value(toString(*e.hourlyBasis));
  }
  out.endObject();
}

void append(TokenJsonAppender& out, const RecordedTokens& t) {
  out.beginObject();
  appendCount(out, "input", t.input);
  appendCount(out, "output", t.output);
  appendCount(out, "cacheRead", t.cacheRead);
  appendCount(out, "cacheWrite", t.cacheWrite);
  appendCount(out, "cacheWriteKnownSplit", t.cacheWriteKnownSplit);
  appendCount(out, "cacheWrite1h", t.cacheWrite1h);
  appendCount(out, "total", t.total);
  out.endObject();
}

void append(TokenJsonAppender& out, const RootExtraction::AggregateSession& a) {
  out.beginObject();
  out.key("sessionID");
  out.value(std::string_view(a.sessionID));
  out.key("totals");
  append(out, a.totals);
  appendCount(out, "reasoning", a.reasoning);
  appendTime(out, "lastEventAt", a.lastEventAt);
  appendTime(out, "touchedDuringWindow", a.touchedDuringWindow);
  out.endObject();
}

void append(TokenJsonAppender& out, const DatabaseFileSignature& g) {
  out.beginObject();
  out.key("dbInode");
  out.value(g.dbInode);
  out.key("dbSize");
  out.value(g.dbSize);
  out.key("dbMtimeNS");
  out.value(g.dbMtimeNS);
  out.key("walInode");
  out.value(g.walInode);
  out.key("walSize");
  out.value(g.walSize);
  out.key("walMtimeNS");
  out.value(g.walMtimeNS);
  out.key("headerFingerprint");
  out.value(g.headerFingerprint);
  out.key("walMode");
  out.value(g.walMode);
  out.endObject();
}

void append(TokenJsonAppender& out, const TokenExtractionCache::Entry& entry) {
  const RootExtraction& x = entry.extraction;
  out.beginObject();
  out.key("signature");
  append(out, entry.signature);
  out.key("extraction");
  out.beginObject();
  out.key("events");
  out.beginArray();
  for (const UsageEvent& e : x.events) append(out, e);
  out.endArray();
  out.key("aggregateSessions");
  out.beginArray();
  for (const auto& a : x.aggregateSessions) append(out, a);
  out.endArray();
  out.key("malformedRows");
  out.value(x.malformedRows);
  out.key("truncated");
  out.value(x.truncated);
  out.key("aggregateActiveDuringToday");
  out.value(x.aggregateActiveDuringToday);
  out.key("unverified");
  out.value(x.unverified);
  out.endObject();
  out.endObject();
}

// At least the bytes `"root":entry` takes in the file, counted without
// writing it: the fixed names, the texts as they are and a digit a count.
std::size_t leastBytes(const std::string& root, const TokenExtractionCache::Entry& entry) {
  const auto counts = [](std::initializer_list<const std::optional<std::int64_t>*> list) {
    std::size_t n = 0;
    for (const auto* v : list) n += v->has_value() ? 1 : 0;
    return n;
  };
  // `{"signature":{...},"extraction":{"events":[],...}}` with one digit a number.
  std::size_t n = root.size() + 3 + 270;
  for (const UsageEvent& e : entry.extraction.events) {
    // `{"sessionID":"","dedupKey":"","model":{}},` and a member of some ten
    // bytes for each figure there is.
    n += 41 + e.sessionID.size() + e.dedupKey.size() +
         9 * counts({&e.input, &e.output, &e.reasoning, &e.cacheRead, &e.cacheWrite, &e.total}) +
         (e.eventAt ? 11 : 0) + (e.model.providerID ? 15 + e.model.providerID->size() : 0) +
         (e.model.modelID ? 12 + e.model.modelID->size() : 0) + (e.hourlyBasis ? 17 : 0);
  }
  for (const auto& a : entry.extraction.aggregateSessions) n += 28 + a.sessionID.size();
  return n;
}

// ---- the direct reading of the file as this program writes it ----
//
// Each record is read as its tree decoding reads it, but only in the form
// the writer gives it: every name known and given once, every value of its
// own kind. Anything else answers false, and the tree decoding then
// decides (it takes unknown names, repeated ones, and says what is wrong).

// Calls `member(index of name, value)` for the members of an object whose
// names all stand in `names`, each once; false on any other.
template <std::size_t N, class F>
bool members(Value v, const std::array<std::string_view, N>& names, F&& member) {
  static_assert(N <= 32);
  std::uint32_t seen = 0;
  return Stored::forEachMember(v, [&](std::string_view key, Value value) {
    for (std::size_t i = 0; i < N; ++i) {
      if (key != names[i]) continue;
      if (seen & (1u << i)) return false;
      seen |= 1u << i;
      return member(i, value);
    }
    return false;
  });
}

bool readCount(Value v, std::optional<std::int64_t>& out) {
  if (Stored::isNull(v)) {
    out.reset();
    return true;
  }
  std::int64_t n = 0;
  if (!Stored::readInt64(v, n)) return false;
  out = n;
  return true;
}

bool readTime(Value v, std::optional<Instant>& out) {
  if (Stored::isNull(v)) {
    out.reset();
    return true;
  }
  double d = 0;
  if (!Stored::readDouble(v, d)) return false;
  out = Instant{d};
  return true;
}

bool readText(Value v, std::optional<SharedText>& out) {
  if (Stored::isNull(v)) {
    out.reset();
    return true;
  }
  std::string_view text;
  if (!Stored::readString(v, text)) return false;
  out = SharedText(text);
  return true;
}

bool readText(Value v, std::string& out) {
  std::string_view text;
  if (!Stored::readString(v, text)) return false;
  out.assign(text);
  return true;
}

bool read(Value v, UsageEvent& e) {
  static constexpr std::array<std::string_view, 11> kNames = {
      "sessionID",  "dedupKey", "input",   "output", "reasoning",  "cacheRead",
      "cacheWrite", "total",    "eventAt", "model",  "hourlyBasis"};
  bool session = false, dedup = false, model = false;
  const bool ok = members(v, kNames, [&](std::size_t i, Value value) {
    switch (i) {
      case 0:
        return session = readText(value, e.sessionID);
      case 1:
        return dedup = readText(value, e.dedupKey);
      case 2:
        return readCount(value, e.input);
      case 3:
        return readCount(value, e.output);
      case 4:
        return readCount(value, e.reasoning);
      case 5:
        return readCount(value, e.cacheRead);
      case 6:
        return readCount(value, e.cacheWrite);
      case 7:
        return readCount(value, e.total);
      case 8:
        return readTime(value, e.eventAt);
      case 9:
        static constexpr std::array<std::string_view, 2> kModel = {"providerID", "modelID"};
        return model = members(value, kModel, [&](std::size_t m, Value text) {
                 return readText(text, m == 0 ? e.model.providerID : e.model.modelID);
               });
      default: {
        if (Stored::isNull(value)) return true;
        std::string_view text;
        if (!Stored::readString(value, text)) return false;
        e.hourlyBasis = parseOutputTimestampBasis(text);
        return e.hourlyBasis.has_value();
      }
    }
  });
  return ok && session && dedup && model;
}

bool read(Value v, RecordedTokens& t) {
  static constexpr std::array<std::string_view, 7> kNames = {
      "input",        "output", "cacheRead", "cacheWrite", "cacheWriteKnownSplit",
      "cacheWrite1h", "total"};
  std::optional<std::int64_t>* fields[] = {
      &t.input,        &t.output, &t.cacheRead, &t.cacheWrite, &t.cacheWriteKnownSplit,
      &t.cacheWrite1h, &t.total};
  return members(v, kNames,
                 [&](std::size_t i, Value value) { return readCount(value, *fields[i]); });
}

bool read(Value v, RootExtraction::AggregateSession& a) {
  static constexpr std::array<std::string_view, 5> kNames = {"sessionID", "totals", "reasoning",
                                                             "lastEventAt", "touchedDuringWindow"};
  bool session = false, totals = false;
  const bool ok = members(v, kNames, [&](std::size_t i, Value value) {
    switch (i) {
      case 0:
        return session = readText(value, a.sessionID);
      case 1:
        return totals = read(value, a.totals);
      case 2:
        return readCount(value, a.reasoning);
      case 3:
        return readTime(value, a.lastEventAt);
      default:
        return readTime(value, a.touchedDuringWindow);
    }
  });
  return ok && session && totals;
}

bool read(Value v, DatabaseFileSignature& g) {
  static constexpr std::array<std::string_view, 8> kNames = {
      "dbInode", "dbSize",     "dbMtimeNS",         "walInode",
      "walSize", "walMtimeNS", "headerFingerprint", "walMode"};
  std::uint32_t seen = 0;
  const bool ok = members(v, kNames, [&](std::size_t i, Value value) {
    seen |= 1u << i;
    switch (i) {
      case 0:
        return Stored::readUInt64(value, g.dbInode);
      case 1:
        return Stored::readInt64(value, g.dbSize);
      case 2:
        return Stored::readInt64(value, g.dbMtimeNS);
      case 3:
        return Stored::readUInt64(value, g.walInode);
      case 4:
        return Stored::readInt64(value, g.walSize);
      case 5:
        return Stored::readInt64(value, g.walMtimeNS);
      case 6:
        return Stored::readUInt64(value, g.headerFingerprint);
      default:
        return Stored::readBool(value, g.walMode);
    }
  });
  return ok && seen == 0xFFu;
}

template <class T>
bool readList(Value v, std::vector<T>& out) {
  simdjson::dom::array list;
  if (v.get_array().get(list) != simdjson::SUCCESS) return false;
  out.clear();
  out.reserve(list.size());
  for (const auto element : list)
    if (!read(element, out.emplace_back())) return false;
  return true;
}

bool read(Value v, RootExtraction& x) {
  static constexpr std::array<std::string_view, 6> kNames = {
      "events",    "aggregateSessions",          "malformedRows",
      "truncated", "aggregateActiveDuringToday", "unverified"};
  return members(v, kNames, [&](std::size_t i, Value value) {
    switch (i) {
      case 0:
        return readList(value, x.events);
      case 1:
        return readList(value, x.aggregateSessions);
      case 2:
        return Stored::readInt64(value, x.malformedRows);
      case 3:
        return Stored::readBool(value, x.truncated);
      case 4:
        return Stored::readBool(value, x.aggregateActiveDuringToday);
      default:
        return Stored::readBool(value, x.unverified);
    }
  });
}

bool read(Value v, TokenExtractionCache::Entry& entry) {
  static constexpr std::array<std::string_view, 2> kNames = {"signature", "extraction"};
  std::uint32_t seen = 0;
  const bool ok = members(v, kNames, [&](std::size_t i, Value value) {
    seen |= 1u << i;
    return i == 0 ? read(value, entry.signature) : read(value, entry.extraction);
  });
  return ok && seen == 3;
}

std::optional<TokenExtractionCache::File> readDirect(std::string_view bytes) {
  simdjson::dom::parser parser;
  Value root;
  if (parser.parse(bytes.data(), bytes.size()).get(root) != simdjson::SUCCESS) return std::nullopt;
  TokenExtractionCache::File file;
  static constexpr std::array<std::string_view, 2> kNames = {"version", "entries"};
  std::uint32_t seen = 0;
  const bool ok = members(root, kNames, [&](std::size_t i, Value value) {
    seen |= 1u << i;
    if (i == 0) return Stored::readInt64(value, file.version);
    return Stored::forEachMember(value, [&](std::string_view key, Value entry) {
      auto [at, fresh] = file.entries.try_emplace(std::string(key));
      return fresh && read(entry, at->second);
    });
  });
  if (!ok || seen != 3) return std::nullopt;
  return file;
}

}  // namespace

TokenExtractionCache::TokenExtractionCache(std::optional<std::string> fileURL)
    : fileURL_(std::move(fileURL)) {
  if (!fileURL_) return;
  const auto bytes = base::readFileLimited(*fileURL_, kMaxFileBytes);
  if (!bytes) return;
  // The file as this program writes it is read straight into its records;
  // any other form through its tree. An event is an object of many small
  // members, which keeps some fifteen times its text in a tree: the written
  // events at the file's limit keep about 100 MiB. A file that would keep
  // more than any the engine writes is unreadable, and its roots are read
  // again.
  auto file = readDirect(*bytes);
  if (!file) {
    auto decoded =
        base::decodeJson<File>(*bytes, base::JsonLimits{kMaxFileBytes, 64, 16 * kMaxFileBytes});
    if (decoded) file = std::move(*decoded);
  }
  if (!file || file->version != kVersion) return;
  for (auto& [root, entry] : file->entries) {
    if (!plausible(entry.extraction)) continue;
    inFile_.insert(root);
    entries_.emplace(root, std::move(entry));
  }
  fileBytes_ = bytes->size();
  // An entry dropped as impossible is still in the file.
  fileStale_ = entries_.size() != file->entries.size();
}

const TokenExtractionCache::Entry* TokenExtractionCache::entryForRoot(
    const std::string& root) const {
  const auto it = entries_.find(root);
  return it == entries_.end() ? nullptr : &it->second;
}

void TokenExtractionCache::store(const std::string& root, Entry entry) {
  entries_[root] = std::move(entry);
  if (inFile_.erase(root) > 0) fileStale_ = true;
  leftOut_.erase(root);
}

bool TokenExtractionCache::persist(const std::set<std::string>& keepingRoots) {
  if (!fileURL_) return true;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (keepingRoots.contains(it->first)) {
      ++it;
      continue;
    }
    if (inFile_.erase(it->first) > 0) fileStale_ = true;
    leftOut_.erase(it->first);
    it = entries_.erase(it);
  }
  // The file is read back only whole and within kMaxFileBytes. The roots it
  // holds keep their place; another goes in while it fits. One that does
  // not (a smaller one after it may), one with more events than a file may
  // hold, or one that cannot be encoded stays in memory only and is read
  // again after a restart, where a file past the limit would have cost
  // every root. A root is written only when the room left may take it, so
  // one that cannot fit is not encoded at every start, and a file that
  // would come out as it is is not written again.
  const auto mayFit = [&](const std::string& root, const Entry& entry, std::size_t room) {
    if (entry.extraction.events.size() > kMaxWrittenEvents) return false;
    const auto known = leftOut_.find(root);
    return (known == leftOut_.end() ? leastBytes(root, entry) : known->second) <= room;
  };
  const std::string head = R"({"version":)" + std::to_string(kVersion) + R"(,"entries":{)";
  const std::string tail = "}}";
  if (!fileStale_) {
    const std::size_t room = kMaxFileBytes - std::min(kMaxFileBytes, fileBytes_);
    const bool gains = std::any_of(entries_.begin(), entries_.end(), [&](const auto& p) {
      return !inFile_.contains(p.first) && mayFit(p.first, p.second, room);
    });
    if (!gains) return true;
  }
  std::vector<const std::string*> order;
  order.reserve(entries_.size());
  for (const auto& root : inFile_) order.push_back(&root);
  for (const auto& [root, entry] : entries_)
    if (!inFile_.contains(root)) order.push_back(&root);
  std::string bytes = head;
  std::set<std::string> written;
  std::map<std::string, std::size_t> leftOut;
  for (const std::string* root : order) {
    const Entry& entry = entries_.at(*root);
    const std::size_t room = kMaxFileBytes - std::min(kMaxFileBytes, bytes.size() + tail.size());
    if (!mayFit(*root, entry, room)) {
      if (const auto known = leftOut_.find(*root); known != leftOut_.end()) leftOut.insert(*known);
      continue;
    }
    std::string piece;
    TokenJsonAppender out(piece);
    if (!written.empty()) piece += ',';
    out.key(*root);
    append(out, entry);
    if (!out.ok()) continue;
    if (piece.size() > room) {
      leftOut[*root] = piece.size() - (written.empty() ? 0 : 1);
      continue;
    }
    bytes += piece;
    written.insert(*root);
  }
  bytes += tail;
  const auto slash = fileURL_->rfind('/');
  if (slash != std::string::npos && slash > 0) {
    (void)base::createDirectories(fileURL_->substr(0, slash), kFolderMode);
  }
  // Written aside and renamed, or not at all: a plain rewrite could leave a
  // torn file where a whole one stood.
  if (!base::replaceOwnFile(*fileURL_, bytes, kFileMode)) return false;
  inFile_ = std::move(written);
  leftOut_ = std::move(leftOut);
  fileBytes_ = bytes.size();
  fileStale_ = false;
  ScanWork::add(ScanWork::Counter::cacheWrites, 1);
  ScanWork::add(ScanWork::Counter::cacheBytesWritten, static_cast<std::int64_t>(bytes.size()));
  return true;
}

}  // namespace oskel::engine
