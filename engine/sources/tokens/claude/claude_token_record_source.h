#pragma once
// The Claude Code token source: finds the projects folders where Claude Code
// writes its transcripts, reads one transcript into its parse state within
// the byte share a scan grants it, and tells when a transcript has nothing
// left to read. The scan pass, the merge of file states into sessions and the
// cache persistence build on these operations.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/expected.h"
#include "engine/core/access/file_system_facade.h"
#include "engine/core/tokens/token_calendar.h"
#include "engine/core/tokens/token_log_file_signature.h"
#include "engine/core/tokens/token_usage_jsonl.h"
#include "engine/sources/tokens/claude/claude_transcript_file_state.h"

namespace oskel::engine {

class ClaudeTokenRecordSource {
 public:
  // Lines longer than this reach the state cut short; as many leading bytes
  // are kept.
  static constexpr std::int64_t kMaxLineBytes = 524'288;
  // Entries of one desktop-app session folder that may name a projects root.
  static constexpr std::size_t kMaxSessionFolderEntries = 256;

  // What reading one transcript came to.
  struct ScanOutcome {
    enum class Kind { scanned, unreadable };
    Kind kind = Kind::unreadable;
    bool caughtUp = false;
    std::int64_t bytesRead = 0;
    std::int64_t linesSeen = 0;

    static ScanOutcome unreadable() { return {}; }
    bool operator==(const ScanOutcome&) const = default;
  };

  // The reading of a JSON-lines file; the transcript reader unless a test
  // hands in another.
  using LineReader = std::function<base::Expected<TokenUsageJsonl::ScanProgress, TokenUsageJsonl::ReadError>(
      const std::string& path, const TokenUsageJsonl::Options& options,
      const std::function<void(const TokenUsageJsonl::Line&)>& onLine)>;

  // Where transcripts may live, in order: the override as given when there is
  // one; else "projects" in a non-blank CLAUDE_CONFIG_DIR, the home folder's
  // ".config/claude/projects" and ".claude/projects", then ".claude/projects"
  // in each of the first 256 entries of the desktop app's two session
  // folders. Nothing is checked for existence and nothing de-duplicated here.
  static std::vector<std::string> projectsRoots(const std::optional<std::vector<std::string>>& override,
                                                const std::map<std::string, std::string>& environment,
                                                const std::string& homeDirectory, const FileSystemFacade& fm);

  // Reads `path` on from where `state` stopped (or from the start when not
  // `incremental`), at most `maxBytesToRead` bytes. The lines of a read are
  // folded into a copy of the state that replaces it only together with the
  // read's progress: a read that fails leaves `state` exactly as it was, so
  // the next read cannot count its lines twice. No signature: unreadable.
  static ScanOutcome scanFile(const std::string& path, ClaudeTranscriptFileState& state,
                              const std::optional<TokenLogFileSignature>& signature, bool incremental,
                              std::int64_t maxBytesToRead, const TokenCalendar& calendar,
                              const std::string& fallbackSessionID, bool hourlyEnabled,
                              const std::optional<std::set<std::string>>& hourlyDays,
                              const LineReader& reader = TokenUsageJsonl::scanBounded);

  // Whether nothing of the file remains to be read: the file still has the
  // device, inode, size and modification time read last, and every byte of
  // it was read (only an unfinished last line may wait for more).
  static bool fileIsSettled(const ClaudeTranscriptFileState& state, const TokenFileMeta& meta);
};

}  // namespace oskel::engine
