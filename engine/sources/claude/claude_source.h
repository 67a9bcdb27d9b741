#pragma once
// The older Claude Code source, for library hosts: ties each session
// registration to a live process of the scan, follows the session's
// transcript for its last activity, title and output tokens, counts the
// helper-agent metadata under each live session, and totals the day's output
// tokens. The engine program follows Claude Code with the runtime source
// instead; what it takes from here is the cheap Claude Code process test.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "engine/core/access/file_system_facade.h"
#include "engine/core/access/pid_domain.h"
#include "engine/core/model/process.h"
#include "engine/core/sources_api/agent_source.h"
#include "engine/core/tokens/token_calendar.h"
#include "engine/sources/claude/claude_daily_usage.h"
#include "engine/sources/claude/claude_session_registry.h"
#include "engine/sources/claude/incremental_transcript.h"

namespace oskel::engine {

class ClaudeSource final : public AgentSource {
 public:
  explicit ClaudeSource(const FileSystemFacade& fileManager = FileSystemFacade::standard(),
                        const PidDomain& pidDomain = PidDomain::platform());

  AgentKind kind() const override { return AgentKind::claude; }
  std::string_view typeName() const override { return "ClaudeSource"; }
  SourceSnapshot scan(const ScanContext& context) override;

  // The lower-cased last path component of the process's name, executable or
  // first argument contains "claude".
  static bool looksLikeClaude(const ProcessRecord& process);
  // A session id that may name a file: the safe identifier set (letters,
  // digits, "-", "_", ".", at most 256), never "." or "..". A registration is
  // outside input, and its id becomes a transcript's file name.
  static bool isSafeSessionId(const std::string& sessionId);

  std::uint64_t scanByteBudget = 8'388'608;
  std::int64_t scanFileBudget = 256;
  double enrichmentDeadline = 0.8;
  // The calendar that defines "today" for the daily total.
  TokenCalendar calendar = TokenCalendar::current();

 private:
  std::optional<std::string> resolveTranscript(const std::string& sessionId,
                                               const std::optional<std::string>& cwd,
                                               const std::string& home);
  static std::optional<std::string> titleFromRegistration(const ClaudeSessionFile& registration);

  std::mutex lock_;
  ClaudeSessionRegistry registry_;
  IncrementalTranscript sessionTranscripts_;
  ClaudeDailyUsage dailyUsage_;
  const FileSystemFacade& fileManager_;
  const PidDomain& pidDomain_;
  std::map<std::string, std::string> transcriptPathCache_;
};

}  // namespace oskel::engine
