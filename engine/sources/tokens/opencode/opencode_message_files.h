#pragma once
// OpenCode's per-message JSON files ("storage/message/<session>/<id>.json")
// and the per-root state they and the database fill. The walk keeps a
// signature per file so that an unchanged file is never read twice; a file
// is marked as read only once it was read, so a file skipped for the byte
// budget or a failed read is tried again, and one too large to read keeps
// the root incomplete for as long as it stays.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/access/file_system_facade.h"
#include "engine/core/access/runtime_file_stamp.h"
#include "engine/core/access/staged_wal_copies.h"
#include "engine/core/model/json_coding.h"
#include "engine/core/tokens/root_extraction.h"

namespace oskel::engine {

struct OpenCodeFileSignature {
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtimeNS = 0;
  bool operator==(const OpenCodeFileSignature&) const = default;
};

struct OpenCodeRootState {
  using ContentStamp = std::array<std::optional<RuntimeFileStamp>, 3>;
  std::optional<ContentStamp> contentStamp;
  std::optional<DatabaseFileSignature> dbSignature;
  std::map<std::string, UsageEvent> dbEvents;
  std::vector<RootExtraction::AggregateSession> aggregateSessions;
  std::int64_t malformedRows = 0;
  bool truncated = false;
  std::map<std::string, OpenCodeFileSignature> fileIndex;
  std::map<std::string, UsageEvent> fileEvents;
  std::set<std::string> fileBad;
  // Indexed files too large to read: the root stays incomplete while any is left.
  std::set<std::string> fileUnread;
  bool filesTruncated = false;
  bool dbRead = false;
  // The last good read stands in for a database caught incoherent mid-write:
  // its newer rows are known to be missing until a trusted read.
  bool dbUnverified = false;
  std::optional<std::string> dbFailure;
  std::optional<Instant> dbRetryAt;
  RootExtraction extraction;
  std::uint64_t projectionStamp = 0;
};

struct OpenCodeMessageFiles {
  OpenCodeMessageFiles() = delete;

  static constexpr std::int64_t kMaxFiles = 20'000;
  static constexpr std::int64_t kMaxBytes = 67'108'864;
  static constexpr std::int64_t kMaxFileBytes = 1'048'576;
  static constexpr int kMaxDepth = 32;

  struct Tokens {
    std::optional<std::int64_t> input, output, reasoning, cacheRead, cacheWrite, total;
    std::int64_t malformed = 0;
  };
  // A missing member is absent, null is 0, a rejected value is absent and
  // malformed. A missing total is the sum of the other five when all are
  // present and the sum fits in 64 bits (otherwise it is malformed).
  static Tokens parseTokensDict(const Json& object);

  static std::optional<UsageEvent> parseMessageFile(std::string_view data, const std::string& stem,
                                                    const std::optional<std::string>& sessionHint,
                                                    bool hourly);

  // Walks `messageFolder` (all of it, or only the `selected` paths) into the
  // state's file side.
  static void scan(const std::string& messageFolder, OpenCodeRootState& state,
                   const std::optional<std::set<std::string>>& selected, const FileSystemFacade& fm,
                   bool hourly);
};

}  // namespace oskel::engine
