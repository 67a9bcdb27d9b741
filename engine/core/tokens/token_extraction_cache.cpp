#include "engine/core/tokens/token_extraction_cache.h"

#include "base/file_io.h"
#include "base/json.h"
#include "base/json_writer.h"
#include "base/stale_temporaries.h"
#include "engine/core/access/scan_work.h"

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

TokenExtractionCache::TokenExtractionCache(std::optional<std::string> fileURL)
    : fileURL_(std::move(fileURL)) {
  if (!fileURL_) return;
  const auto bytes = base::readFileLimited(*fileURL_, kMaxFileBytes);
  if (!bytes) return;
  // An event is an object of many small members, which keeps some fifteen
  // times its text: the written events at the file's limit keep about 100 MiB.
  // A file that would keep more than any the engine writes is unreadable, and
  // its roots are read again.
  auto file =
      base::decodeJson<File>(*bytes, base::JsonLimits{kMaxFileBytes, 64, 16 * kMaxFileBytes});
  if (!file || file->version != kVersion) return;
  for (auto& [root, entry] : file->entries) {
    if (plausible(entry.extraction)) entries.emplace(root, std::move(entry));
  }
}

const TokenExtractionCache::Entry* TokenExtractionCache::entryForRoot(
    const std::string& root) const {
  const auto it = entries.find(root);
  return it == entries.end() ? nullptr : &it->second;
}

bool TokenExtractionCache::persist(const std::set<std::string>& keepingRoots) {
  if (!fileURL_) return true;
  std::erase_if(entries, [&](const auto& p) { return !keepingRoots.contains(p.first); });
  // The file is read back only whole and within kMaxFileBytes: roots are
  // written in order while they fit. One that does not (a smaller one after
  // it may), one with more events than a file may hold, or one that cannot
  // be encoded stays in memory only and is read again after a restart,
  // where a file past the limit would have cost every root.
  const std::string tail = "}}";
  std::string bytes = R"({"version":)" + std::to_string(kVersion) + R"(,"entries":{)";
  bool first = true;
  for (const auto& [root, entry] : entries) {
    if (entry.extraction.events.size() > kMaxWrittenEvents) continue;
    const auto value = base::writeJson(toJson(entry));
    if (!value) continue;
    std::string piece = first ? "" : ",";
    base::appendJsonString(piece, root, base::JsonWriteOptions{});
    piece += ':';
    piece += *value;
    if (bytes.size() + piece.size() + tail.size() > kMaxFileBytes) continue;
    bytes += piece;
    first = false;
  }
  bytes += tail;
  const auto slash = fileURL_->rfind('/');
  if (slash != std::string::npos && slash > 0) {
    (void)base::createDirectories(fileURL_->substr(0, slash), kFolderMode);
  }
  // Written aside and renamed, or not at all: a plain rewrite could leave a
  // torn file where a whole one stood.
  if (!base::replaceOwnFile(*fileURL_, bytes, kFileMode)) return false;
  ScanWork::add(ScanWork::Counter::cacheWrites, 1);
  ScanWork::add(ScanWork::Counter::cacheBytesWritten, static_cast<std::int64_t>(bytes.size()));
  return true;
}

}  // namespace oskel::engine
