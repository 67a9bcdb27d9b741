#pragma once
// Keeps the parse state of every log file of one token source between runs,
// so a source resumes each transcript or rollout where it stopped. A stored
// state is handed out only for a file whose current signature proves that
// the state still describes a prefix of it. At flush the states are written
// back as one compact JSON file:
//
//   {"version":2,"entries":{
//   "<path>":{"signature":{...},"state":{...}},
//   ...}}
//
// one entry per line, in ascending path order; unchanged entries are copied from the
// bytes of the file written last, and nothing is written when nothing
// changed. The file is replaced atomically with owner-only permissions; when
// that fails the old file stays as it was and the next flush tries again.
//
// `State` provides JSON coding (`toJson`/`fromJson`), an
// `std::optional<TokenLogFileSignature> signature` member and
// `shareIdentifiers()`. A state that also codes itself directly
// (`void appendStored(TokenJsonAppender&) const`, giving the bytes the JSON
// writer gives for `toJson`, and `static bool readStored(simdjson value,
// State&)`) is written and read without a JSON tree; the full decoder of a
// file the fast path refuses still reads through `fromJson`. A state that
// also reads itself from the bytes (`static bool readStoredScan(
// TokenStoredScan&, State&)`) skips the document where the bytes are in
// the writer's plain form. A state that also provides
// `bool consistentWith(const TokenLogFileSignature&) const` is checked with
// it when loaded, and dropped (its file read afresh) when it fails.
// Not synchronised: the owning source serialises every call.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file_io.h"
#include "base/per_thread.h"
#include "base/stale_temporaries.h"
#include "base/utf8.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/access/win_posix.h"
#include "engine/core/model/json_coding.h"
#include "engine/core/tokens/token_log_archive_scanner.h"
#include "engine/core/tokens/token_log_file_signature.h"
#include "engine/core/tokens/token_stored_json.h"
#include "engine/core/tokens/token_stored_scan.h"

namespace oskel::engine {

struct TokenLogCacheFormat {
  TokenLogCacheFormat() = delete;

  static constexpr std::int64_t kVersion = 2;
  static constexpr std::int64_t kMaxFileBytes = 67'108'864;
  static constexpr std::int64_t kMaxEntryBytes = 4'194'304;
  static constexpr std::string_view kHead = TokenLogArchiveScanner::kHead;
  static constexpr std::string_view kTail = TokenLogArchiveScanner::kTail;
  // Cache files hold what the user's agents did: only the owner reads them.
  static constexpr unsigned kFileMode = 0600;
  static constexpr unsigned kFolderMode = 0700;

  struct WrittenFile {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::int64_t size = 0;
    bool operator==(const WrittenFile&) const = default;
  };
  static std::optional<WrittenFile> identity(const std::string& path);

  // The string as a JSON string, quotation marks included.
  static std::string jsonKey(std::string_view text);
  // A 64-bit hash of the bytes as hexadecimal text: it tells a changed or
  // damaged file from the one written, fast enough for every load. Not
  // fixed across standard libraries: a build with another finds no match,
  // which only costs what having no companion file costs.
  static std::string digest(std::string_view bytes);
};

// A state that codes its stored form directly, without a JSON tree.
template <class State>
concept TokenDirectlyStoredState = requires(const State& s, State& out, TokenJsonAppender& appender,
                                            simdjson::dom::element value) {
  s.appendStored(appender);
  { State::readStored(value, out) } -> std::convertible_to<bool>;
};

// A state that also reads its stored form straight from the bytes, where
// they are in the writer's plain form (false otherwise: the document
// reader then decides).
template <class State>
concept TokenScannedStoredState = TokenDirectlyStoredState<State> &&
    requires(TokenStoredScan& scan, State& out) {
  { State::readStoredScan(scan, out) } -> std::convertible_to<bool>;
};

template <class State>
class TokenLogStateCache {
 public:
  struct Entry {
    TokenLogFileSignature signature;
    State state;
  };

  struct Decoded {
    std::map<std::string, Entry> entries;
  };

  explicit TokenLogStateCache(std::optional<std::string> fileURL) : fileURL_(std::move(fileURL)) {}

  std::set<std::string> loadedEntryPaths() {
    loadIfNeeded();
    std::set<std::string> out;
    for (const auto& [path, entry] : entries_) out.insert(path);
    return out;
  }

  // The stored signature when the file's metadata is exactly the stored one.
  std::optional<TokenLogFileSignature> unchangedSignature(const std::string& path,
                                                          const TokenFileMeta& meta) {
    loadIfNeeded();
    auto it = entries_.find(path);
    if (it == entries_.end() || it->second.signature.meta() != meta) return std::nullopt;
    return it->second.signature;
  }

  // The stored state when the file only grew since it was stored; the entry
  // leaves the cache either way.
  std::optional<State> takeState(const std::string& path, const TokenLogFileSignature& current) {
    loadIfNeeded();
    auto it = entries_.find(path);
    if (it == entries_.end()) return std::nullopt;
    Entry entry = std::move(it->second);
    entries_.erase(it);
    if (!current.sameIdentityAndPrefix(entry.signature, entry.signature.size)) return std::nullopt;
    return std::move(entry.state);
  }

  // Writes the states of `keepingPaths` when needed. False only when the
  // file could not be replaced (it is then left as it was).
  bool persist(const std::map<std::string, State>& states,
               const std::set<std::string>& keepingPaths,
               const std::function<std::uint64_t(const std::string&)>& stamp);

  // The `digest` of the cache file as loaded or written last,
  // once `keepDigest` asked for it: what ties a companion file derived from
  // these states to exactly these bytes.
  void keepDigest() { keepDigest_ = true; }
  const std::optional<std::string>& fileDigest() {
    loadIfNeeded();
    return fileDigest_;
  }

  // `trusted`, when given, holds `bytes` and is known to be what this
  // program wrote last (a companion file names its digest).
  static std::optional<Decoded> decodeArchive(std::string_view bytes,
                                              const TokenStoredBytes& trusted = {});
  static std::optional<Decoded> decodeEntries(std::string_view bytes,
                                              const TokenStoredBytes& trusted = {});

  // Asked, with the digest of the bytes loaded, whether they are known to be
  // the ones this program wrote; a state may then keep parts of itself
  // stored until read.
  void setTrust(std::function<bool(const std::string& digest)> trusts) {
    trusts_ = std::move(trusts);
  }

  // Where a failed write is told: once, until a write succeeds again, so that
  // a full disk does not fill the log. Standard error unless set.
  void setFailureLog(std::function<void(const std::string&)> log) { failureLog_ = std::move(log); }

  std::int64_t persistWrites() const { return persistWrites_; }
  std::uint64_t persistNanos() const { return persistNanos_; }
  std::int64_t persistEncodedBytes() const { return persistEncodedBytes_; }
  std::int64_t persistEncodedStates() const { return persistEncodedStates_; }

 private:
  struct Blob {
    std::uint64_t stamp = 0;
    std::string key;
    std::optional<std::string> data;
    std::optional<TokenByteRange> range;
    bool skip = false;
  };

  static std::optional<Entry> decodeEntry(const Json& j);
  static std::optional<Entry> decodeEntry(simdjson::dom::element value);
  static std::optional<Entry> decodeEntryBytes(std::string_view bytes,
                                               const TokenStoredBytes& trusted);
  // An entry in the writer's plain form, without a document for its state;
  // none when the bytes are in any other form.
  static std::optional<Entry> scanEntryBytes(std::string_view bytes,
                                             const TokenStoredBytes& trusted);
  static std::optional<std::string> encodeEntry(const TokenLogFileSignature& signature,
                                                const State& state);
  static bool acceptable(Entry& entry);
  void loadIfNeeded();
  std::optional<std::string> previousBytes() const;

  std::optional<TokenLogCacheFormat::WrittenFile> writtenFile_;
  std::optional<std::string> fileURL_;
  std::map<std::string, Entry> entries_;
  std::map<std::string, Blob> blobs_;
  std::optional<std::map<std::string, std::uint64_t>> lastWritten_;
  std::int64_t persistWrites_ = 0;
  std::uint64_t persistNanos_ = 0;
  std::int64_t persistEncodedBytes_ = 0;
  std::int64_t persistEncodedStates_ = 0;
  bool loaded_ = false;
  bool keepDigest_ = false;
  std::optional<std::string> fileDigest_;
  std::function<void(const std::string&)> failureLog_;
  bool failureLogged_ = false;
  std::function<bool(const std::string&)> trusts_;
};

template <class State>
std::optional<typename TokenLogStateCache<State>::Entry> TokenLogStateCache<State>::decodeEntry(
    const Json& j) {
  try {
    JsonObjectReader r(j, "a cache entry");
    Entry entry{r.template required<TokenLogFileSignature>("signature"), State{}};
    r.required("state", entry.state);
    if (!acceptable(entry)) return std::nullopt;
    return entry;
  } catch (const base::JsonDecodeError&) {
    return std::nullopt;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

template <class State>
std::optional<typename TokenLogStateCache<State>::Entry> TokenLogStateCache<State>::decodeEntry(
    simdjson::dom::element value) {
  simdjson::dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  // A repeated member counts with its last value, as the JSON reader has it.
  std::optional<simdjson::dom::element> signature, state;
  for (const auto field : object) {
    if (field.key == "signature") signature = field.value;
    if (field.key == "state") state = field.value;
  }
  if (!signature || !state) return std::nullopt;
  Entry entry;
  if (!TokenStoredJson::read(*signature, entry.signature) ||
      !State::readStored(*state, entry.state))
    return std::nullopt;
  if (!acceptable(entry)) return std::nullopt;
  return entry;
}

template <class State>
std::optional<typename TokenLogStateCache<State>::Entry> TokenLogStateCache<State>::scanEntryBytes(
    std::string_view bytes, const TokenStoredBytes& trusted) {
  if constexpr (TokenScannedStoredState<State>) {
    TokenStoredScan scan(bytes, trusted);
    Entry entry;
    bool signature = false, state = false;
    const bool read = scan.members([&](std::string_view key) {
      if (key == "state") {
        if (state) return false;
        state = true;
        return State::readStoredScan(scan, entry.state);
      }
      std::string_view value;
      if (key != "signature" || signature || !scan.skipValue(value)) return false;
      signature = true;
      auto& parser = base::PerThread<struct SignatureParser, simdjson::dom::parser>();
      simdjson::dom::element root;
      return parser.parse(value.data(), value.size(), true).get(root) == simdjson::SUCCESS &&
             TokenStoredJson::read(root, entry.signature);
    });
    if (!read || !signature || !state || !scan.atEnd()) return std::nullopt;
    return entry;
  } else {
    (void)bytes;
    (void)trusted;
    return std::nullopt;
  }
}

template <class State>
std::optional<typename TokenLogStateCache<State>::Entry>
TokenLogStateCache<State>::decodeEntryBytes(std::string_view bytes,
                                            const TokenStoredBytes& trusted) {
  if (auto scanned = scanEntryBytes(bytes, trusted)) {
    if (!acceptable(*scanned)) return std::nullopt;
    return scanned;
  }
  if constexpr (TokenDirectlyStoredState<State>) {
    // One parser serves every entry of a load; its buffers grow to the
    // largest entry and stay.
    auto& parser = base::PerThread<struct EntryParser, simdjson::dom::parser>();
    simdjson::dom::element root;
    if (parser.parse(bytes.data(), bytes.size(), true).get(root) != simdjson::SUCCESS)
      return std::nullopt;
    return decodeEntry(root);
  } else {
    const Json value = Json::parse(bytes, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return decodeEntry(value);
  }
}

template <class State>
std::optional<std::string> TokenLogStateCache<State>::encodeEntry(
    const TokenLogFileSignature& signature, const State& state) {
  if constexpr (TokenDirectlyStoredState<State>) {
    std::string out;
    TokenJsonAppender appender(out);
    try {
      appender.beginObject();
      appender.key("signature");
      TokenStoredJson::append(appender, signature);
      appender.key("state");
      state.appendStored(appender);
      appender.endObject();
    } catch (const base::JsonEncodeError&) {
      return std::nullopt;
    }
    if (!appender.ok()) return std::nullopt;
    return out;
  } else {
    auto encoded = base::writeJson(
        JsonObjectWriter().field("signature", signature).field("state", state).take());
    if (!encoded) return std::nullopt;
    return std::move(*encoded);
  }
}

template <class State>
bool TokenLogStateCache<State>::acceptable(Entry& entry) {
  if (entry.signature.size < 0) return false;
  if constexpr (requires(const State& s, const TokenLogFileSignature& sig) {
                  { s.consistentWith(sig) } -> std::convertible_to<bool>;
                }) {
    return entry.state.consistentWith(entry.signature);
  }
  return true;
}

template <class State>
std::optional<typename TokenLogStateCache<State>::Decoded> TokenLogStateCache<State>::decodeEntries(
    std::string_view bytes, const TokenStoredBytes& trusted) {
  if (static_cast<std::int64_t>(bytes.size()) > TokenLogCacheFormat::kMaxFileBytes)
    return std::nullopt;
  const auto decode = [&](const std::map<std::string, TokenByteRange>& ranges,
                          bool whole) -> std::optional<Decoded> {
    Decoded out;
    for (const auto& [path, range] : ranges) {
      auto entry = decodeEntryBytes(bytes.substr(static_cast<std::size_t>(range.start),
                                                 static_cast<std::size_t>(range.end - range.start)),
                                    trusted);
      if (entry)
        out.entries.emplace(path, std::move(*entry));
      else if (whole)
        return std::nullopt;  // perhaps split wrongly: the walk over every byte decides
    }
    return out;
  };
  // The layout this cache writes splits at its line breaks; anything else,
  // and any entry that does not decode there, takes the full walk.
  if (auto ranges = TokenLogArchiveScanner::lines(bytes))
    if (auto decoded = decode(*ranges, true)) return decoded;
  auto ranges = TokenLogArchiveScanner::envelope(bytes);
  if (!ranges) return std::nullopt;
  return decode(*ranges, false);
}

template <class State>
std::optional<typename TokenLogStateCache<State>::Decoded> TokenLogStateCache<State>::decodeArchive(
    std::string_view bytes, const TokenStoredBytes& trusted) {
  if (static_cast<std::int64_t>(bytes.size()) > TokenLogCacheFormat::kMaxFileBytes)
    return std::nullopt;
  if (auto fast = decodeEntries(bytes, trusted)) return fast;
  // The cache may keep as much as its file may hold; past that it is
  // unreadable and rebuilt.
  constexpr auto kLimit = static_cast<std::size_t>(TokenLogCacheFormat::kMaxFileBytes);
  auto parsed = base::parseJson(bytes, base::JsonLimits{kLimit, 128, kLimit});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& file = *parsed;
  auto version = file.find("version");
  auto entries = file.find("entries");
  if (version == file.end() || entries == file.end() || !entries->is_object()) return std::nullopt;
  if (!version->is_number_integer() ||
      version->template get<std::int64_t>() != TokenLogCacheFormat::kVersion)
    return std::nullopt;
  Decoded out;
  for (auto it = entries->begin(); it != entries->end(); ++it) {
    auto entry = decodeEntry(it.value());
    if (!entry) return std::nullopt;  // the whole file decodes, or nothing does
    out.entries.insert_or_assign(it.key(), std::move(*entry));
  }
  return out;
}

template <class State>
void TokenLogStateCache<State>::loadIfNeeded() {
  if (loaded_) return;
  loaded_ = true;
  const auto start = TokenCacheLoadDiagnostic::begin();
  if (fileURL_) {
    auto bytes = base::readFileLimited(
        *fileURL_, static_cast<std::size_t>(TokenLogCacheFormat::kMaxFileBytes));
    if (bytes && !bytes->empty()) {
      if (keepDigest_) fileDigest_ = TokenLogCacheFormat::digest(*bytes);
      TokenStoredBytes trusted;
      if (trusts_ && fileDigest_ && trusts_(*fileDigest_))
        trusted = std::make_shared<const std::string>(std::move(*bytes));
      if (auto decoded = decodeArchive(trusted ? *trusted : *bytes, trusted)) {
        for (auto& [path, entry] : decoded->entries) entry.state.shareIdentifiers();
        entries_ = std::move(decoded->entries);
      }
    }
  }
  TokenCacheLoadDiagnostic::end(start, fileURL_, static_cast<std::int64_t>(entries_.size()));
}

template <class State>
std::optional<std::string> TokenLogStateCache<State>::previousBytes() const {
  if (!writtenFile_ || !fileURL_) return std::nullopt;
  auto now = TokenLogCacheFormat::identity(*fileURL_);
  if (!now || *now != *writtenFile_) return std::nullopt;
  auto bytes = base::readFileLimited(*fileURL_,
                                     static_cast<std::size_t>(TokenLogCacheFormat::kMaxFileBytes));
  if (!bytes || static_cast<std::int64_t>(bytes->size()) != writtenFile_->size) return std::nullopt;
  return std::move(*bytes);
}

template <class State>
bool TokenLogStateCache<State>::persist(
    const std::map<std::string, State>& states, const std::set<std::string>& keepingPaths,
    const std::function<std::uint64_t(const std::string&)>& stamp) {
  if (!fileURL_) return true;
  loadIfNeeded();
  const auto started = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now() - started)
                                          .count());
  };
  std::erase_if(blobs_, [&](const auto& b) { return !keepingPaths.contains(b.first); });
  std::erase_if(entries_, [&](const auto& e) { return !keepingPaths.contains(e.first); });
  const std::optional<std::string> previous = previousBytes();

  std::int64_t budget = TokenLogCacheFormat::kMaxFileBytes -
                        static_cast<std::int64_t>(TokenLogCacheFormat::kHead.size()) -
                        static_cast<std::int64_t>(TokenLogCacheFormat::kTail.size());
  struct Piece {
    std::string path;
    std::string_view key;
    std::string_view value;
  };
  std::vector<Piece> pieces;
  std::map<std::string, std::uint64_t> newStamps;

  std::vector<const std::string*> paths;
  paths.reserve(states.size());
  for (const auto& [path, state] : states) paths.push_back(&path);
  std::stable_sort(paths.begin(), paths.end(), [](const std::string* a, const std::string* b) {
    return base::compareNfcCodePoints(*a, *b) < 0;
  });

  for (const std::string* path : paths) {
    const State& state = states.at(*path);
    if (!keepingPaths.contains(*path) || !state.signature) continue;
    const std::uint64_t s = stamp ? stamp(*path) : 0;
    auto blobIt = blobs_.find(*path);
    std::string_view value;
    bool haveValue = false;
    if (blobIt != blobs_.end() && blobIt->second.stamp == s) {
      Blob& blob = blobIt->second;
      if (blob.skip) continue;
      if (blob.data) {
        value = *blob.data;
        haveValue = true;
      } else if (blob.range && previous &&
                 static_cast<std::int64_t>(previous->size()) >= blob.range->end) {
        value = std::string_view(*previous).substr(
            static_cast<std::size_t>(blob.range->start),
            static_cast<std::size_t>(blob.range->end - blob.range->start));
        haveValue = true;
      }
    }
    if (!haveValue) {
      Blob fresh;
      fresh.stamp = s;
      fresh.key = blobIt != blobs_.end() ? blobIt->second.key : TokenLogCacheFormat::jsonKey(*path);
      auto encoded = encodeEntry(*state.signature, state);
      if (encoded &&
          static_cast<std::int64_t>(encoded->size()) <= TokenLogCacheFormat::kMaxEntryBytes) {
        ++persistEncodedStates_;
        fresh.data = std::move(*encoded);
      } else {
        fresh.skip = true;
      }
      blobIt = blobs_.insert_or_assign(*path, std::move(fresh)).first;
      if (blobIt->second.skip) continue;
      value = *blobIt->second.data;
    }
    const std::int64_t cost = static_cast<std::int64_t>(blobIt->second.key.size()) +
                              static_cast<std::int64_t>(value.size()) + 3;
    if (budget < cost) continue;  // smaller entries after it may still fit
    pieces.push_back(Piece{*path, blobIt->second.key, value});
    newStamps[*path] = s;
    budget -= cost;
  }

  if (lastWritten_ && *lastWritten_ == newStamps && previous) {
    persistNanos_ += elapsed();
    return true;
  }

  std::string buffer;
  buffer.reserve(static_cast<std::size_t>(TokenLogCacheFormat::kMaxFileBytes - budget));
  buffer.append(TokenLogCacheFormat::kHead);
  std::vector<TokenByteRange> ranges;
  ranges.reserve(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) buffer.push_back(',');
    buffer.push_back('\n');  // one entry per line: a load splits there
    buffer.append(pieces[i].key);
    buffer.push_back(':');
    const auto start = static_cast<std::int64_t>(buffer.size());
    buffer.append(pieces[i].value);
    ranges.push_back(TokenByteRange{start, static_cast<std::int64_t>(buffer.size())});
  }
  buffer.append(TokenLogCacheFormat::kTail);

  const auto slash = fileURL_->rfind('/');
  if (slash != std::string::npos && slash > 0) {
    (void)base::createDirectories(fileURL_->substr(0, slash), TokenLogCacheFormat::kFolderMode);
  }
  // Written aside and renamed, or not at all: writing in place could leave a
  // torn file behind, and the old file still serves the next load.
  if (base::Status written =
          base::replaceOwnFile(*fileURL_, buffer, TokenLogCacheFormat::kFileMode);
      !written) {
    if (!failureLogged_) {
      failureLogged_ = true;
      const std::string line = "token cache not written: " + written.error().message;
      if (failureLog_) {
        failureLog_(line);
      } else {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
      }
    }
    persistNanos_ += elapsed();
    return false;
  }
  failureLogged_ = false;
  writtenFile_ = TokenLogCacheFormat::identity(*fileURL_);
  if (keepDigest_) fileDigest_ = TokenLogCacheFormat::digest(buffer);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    Blob& blob = blobs_.at(pieces[i].path);
    blob.data.reset();
    blob.range = writtenFile_ ? std::optional<TokenByteRange>(ranges[i]) : std::nullopt;
  }
  ++persistWrites_;
  ScanWork::add(ScanWork::Counter::cacheWrites, 1);
  persistEncodedBytes_ += static_cast<std::int64_t>(buffer.size());
  ScanWork::add(ScanWork::Counter::cacheBytesWritten, static_cast<std::int64_t>(buffer.size()));
  lastWritten_ = std::move(newStamps);
  persistNanos_ += elapsed();
  return true;
}

}  // namespace oskel::engine
