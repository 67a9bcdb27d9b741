#pragma once
// The agent source for Qwen Code running as an ACP server ("--acp"). Each
// session the server holds has a lease file naming the server; the source
// proves the lease's owner is that live server, finds the session's one
// transcript by probing the project folders, reads the transcript
// incrementally and reports the current turn it can vouch for: its task,
// start, end and end reason, tokens, model and project folder.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "engine/core/sources_api/agent_source.h"
#include "engine/sources/qwen/qwen_transcript.h"
#include "engine/sources/runtime/runtime_directory_cache.h"
#include "engine/sources/runtime/turn_facts.h"

namespace oskel::engine {

class QwenRuntimeSource final : public AgentSource {
 public:
  using Clock = std::function<base::Instant()>;
  static constexpr const char* rowPrefix = "qwen:acp:";
  static constexpr std::size_t kMaxSessions = 400;
  static constexpr std::int64_t kLeaseBytes = 4096;

  struct Owner {
    ProcessIdentity process;
    base::Instant acquiredAt;
    bool operator==(const Owner&) const = default;
  };
  struct Sweep {
    std::vector<std::string> projects;
    std::size_t index = 0;
    std::vector<std::string> matches;
  };
  enum class PhaseKind { initial, ambiguous, established };
  struct SessionState {
    Owner owner;
    PhaseKind phase = PhaseKind::initial;
    std::string established;  // the transcript, in phase established
    std::optional<Sweep> sweep;
    std::optional<std::vector<std::string>> completedProjects;
    std::optional<base::Instant> completedAt;
    std::optional<std::string> cursorPath;
    QwenTranscriptCursor cursor;
    std::optional<AgentObservation> claim;
  };

  QwenRuntimeSource();
  QwenRuntimeSource(TurnFacts& facts, std::string localHost, Clock clock);

  AgentKind kind() const override { return AgentKind::qwen; }
  std::string_view typeName() const override { return "QwenRuntimeSource"; }
  SourceSnapshot scan(const ScanContext& context) override;

  // "darwin:" and the UTC start as "Mon Jan  5 09:03:07 2026".
  static std::string startIdentity(base::Instant time);
  // A regular file of at most `cap` bytes read whole, never through a link.
  static std::optional<std::string> read(const std::string& path, std::int64_t cap);

  const std::map<std::string, SessionState>& sessions() const { return sessions_; }

 private:
  struct Scan;
  void readJournals(Scan& scan, const std::vector<std::string>& keys, bool rotating,
                    base::Instant deadline);
  void serve(Scan& scan, bool initial, std::optional<std::string>& next);

  TurnFacts& facts_;
  std::string host_;
  Clock clock_;
  RuntimeDirectoryCache directories_;
  std::optional<std::string> nextLease_, nextBoundLease_, nextInitial_, nextRefresh_, nextJournal_;
  std::map<std::string, SessionState> sessions_;

 public:
  std::int64_t lastScanJournalOpens = 0;
  std::int64_t lastScanJournalChunks = 0;
  std::int64_t lastScanProbes = 0;
};

}  // namespace oskel::engine
