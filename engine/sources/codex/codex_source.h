#pragma once
// The older Codex source, for library hosts: works from the user's default
// Codex home alone. It finds the Codex processes, the thread locks they
// hold, the thread rows of Codex's state database and today's token total,
// and reports one observation per owned thread. The engine program uses the
// Codex runtime source instead; what it takes from here is the Codex
// process test.

#include <set>
#include <string>

#include "engine/core/model/process.h"
#include "engine/core/sources_api/agent_source.h"
#include "engine/core/tokens/token_calendar.h"
#include "engine/sources/codex/codex_daily_usage.h"
#include "engine/sources/codex/codex_lock_holder_cache.h"
#include "engine/sources/codex/codex_lock_inspector.h"
#include "engine/sources/codex/codex_state_store.h"

namespace oskel::engine {

class CodexSource final : public AgentSource {
 public:
  explicit CodexSource(CodexLockHolderCache& holders = CodexLockHolderCache::shared());

  AgentKind kind() const override { return AgentKind::codex; }
  std::string_view typeName() const override { return "CodexSource"; }
  SourceSnapshot scan(const ScanContext& context) override;

  // Whether a process is a Codex process (an "engine"): its name, its
  // executable's file name or its first argument's file name, lower-cased,
  // is "codex" or begins with "codex-", "codex_" or "codex.". Nothing else
  // of the process is looked at.
  static bool isCodexEngine(const ProcessRecord& process);

  // The local calendar that defines "today".
  TokenCalendar calendar = TokenCalendar::current();

 private:
  std::vector<AgentObservation> buildObservations(
      const std::map<std::string, ProcessIdentity>& owners,
      const std::map<std::string, HeldThreadLock>& held, const CodexStateStore& store) const;
  std::set<std::string> rolloutFilesCreatedOnDay(const std::string& root, base::Instant now) const;
  static std::string describe(const CodexStateStore::Failure& failure);

  CodexLockHolderCache& holders_;
  CodexDailyUsage dailyUsage_;
};

}  // namespace oskel::engine
