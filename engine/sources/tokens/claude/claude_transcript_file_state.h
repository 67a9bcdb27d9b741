#pragma once
// Everything the Claude token source knows about one transcript: how far it
// was read, the latest event of every keyed reply (by claim hash), the summed
// usage of replies without a key (per session, day and model), the workspace
// paths the file names, and how complete the reading was. Stored per file in
// "claude-token-logs-v1.json" between runs.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/model/json_coding.h"
#include "engine/core/tokens/claude_token_views.h"
#include "engine/core/tokens/settled_claims.h"
#include "engine/core/tokens/token_calendar.h"
#include "engine/core/tokens/token_field_totals.h"
#include "engine/core/tokens/token_log_file_signature.h"
#include "engine/core/tokens/token_stored_json.h"
#include "engine/core/tokens/token_usage_jsonl.h"
#include "engine/sources/tokens/claude/claude_transcript_parser.h"

namespace oskel::engine {

struct ClaudeUnkeyedBucket {
  TokenFieldTotals totals;
  Instant lastEventAt = kDistantPast;

  void add(const ClaudeCompactEvent& event);
  bool operator==(const ClaudeUnkeyedBucket&) const = default;
};
Json toJson(const ClaudeUnkeyedBucket& v);
void fromJson(const Json& j, ClaudeUnkeyedBucket& out);
Json toJson(const ClaudeUnkeyedBucketKey& v);
void fromJson(const Json& j, ClaudeUnkeyedBucketKey& out);

// One change a read made: a keyed event (with its claim) or an unkeyed one.
struct ClaudeContribEdit {
  std::optional<TokenClaimHash> key;
  ClaudeCompactEvent event;
  bool operator==(const ClaudeContribEdit&) const = default;
};

struct ClaudeTranscriptFileState {
  static constexpr std::size_t kMaxKeyedClaims = 131'072;
  static constexpr std::size_t kMaxUnkeyedBuckets = 131'072;
  static constexpr std::size_t kMaxWorkspaces = 65'535;
  static constexpr std::size_t kMaxContribEdits = 65'536;

  std::optional<std::vector<std::string>> workspaceTable;
  std::optional<std::uint16_t> currentWorkspaceTag;
  std::optional<TokenLogFileSignature> signature;
  std::int64_t committedOffset = 0;
  std::optional<TokenUsageJsonl::ResumeState> resumeState;
  SettledMap<ClaudeCompactEvent> keyedClaims;
  // The claims as the cache stored them, kept undecoded by a load that
  // asked for it (`KeepClaimsStored`): `keyedClaims` stays empty until
  // `decodeStoredClaims` checks and decodes them. Written back as they are.
  struct StoredClaims {
    std::vector<std::string> strings;
    std::vector<std::int64_t> keys;
    std::string packed;
    std::size_t count = 0;
  };
  std::shared_ptr<const StoredClaims> storedClaims;
  std::unordered_map<ClaudeUnkeyedBucketKey, ClaudeUnkeyedBucket> unkeyedBuckets;
  std::int64_t droppedUsageLines = 0;
  bool permanentlyIncomplete = false;
  bool caughtUp = false;
  std::optional<std::string> timeZoneIdentifier;
  // Not stored:
  std::optional<std::vector<ClaudeContribEdit>> contribLog;
  bool hourlyEnabled = false;
  std::unordered_map<ClaudeUnkeyedBucketKey, std::map<Instant, std::int64_t>> unkeyedHours;

  // Feeds one line as the reader delivered it.
  void accept(const TokenUsageJsonl::Line& line, const TokenCalendar& calendar,
              const std::string& fallbackSessionID,
              const std::optional<std::set<std::string>>& hourlyDays);
  // A "cwd" value: an absolute path gets its tag, anything else tag 0.
  void setWorkspace(const std::optional<std::string>& path);
  static ClaudeUnkeyedBucketKey unkeyedBucketKey(const ClaudeCompactEvent& event);
  void shareIdentifiers();
  // The claims held, decoded or not.
  std::size_t claimCount() const {
    return storedClaims ? storedClaims->count : keyedClaims.count();
  }
  // Decodes stored claims with every check a load makes of them. False when
  // they do not check out: the state then holds no claims and is of no use.
  [[nodiscard]] bool decodeStoredClaims();
  // While one lives, loads on this thread keep the packed claims of a state
  // that gives their count stored rather than decoded.
  struct KeepClaimsStored {
    KeepClaimsStored();
    ~KeepClaimsStored();
    KeepClaimsStored(const KeepClaimsStored&) = delete;
    KeepClaimsStored& operator=(const KeepClaimsStored&) = delete;
  };

  // Whether a stored state could have been left by reading the file of
  // `stored`: offsets inside the file, counts not negative, tags inside the
  // table, tables inside their limits.
  bool consistentWith(const TokenLogFileSignature& stored) const;

  // The stored form written and read without a JSON tree: the same bytes
  // as `toJson` gives, and the same acceptance as `fromJson`.
  void appendStored(TokenJsonAppender& out) const;
  static bool readStored(simdjson::dom::element value, ClaudeTranscriptFileState& out);

 private:
  void recordEdit(ClaudeContribEdit edit);
  // False only when the line certainly leaves the workspace as it is: its
  // outer object's first "cwd" is the current workspace, or it has none.
  // `firstName` is where the bytes "cwd" first stand in the line.
  bool workspaceMayChange(std::string_view bytes, std::size_t firstName) const;
};

Json toJson(const ClaudeTranscriptFileState& v);
void fromJson(const Json& j, ClaudeTranscriptFileState& out);

}  // namespace oskel::engine
