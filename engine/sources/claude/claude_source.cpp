/*
 * Builds a snapshot in one locked pass: list the registrations, index the processes by pid, keep
 * the registrations that link to a process, enrich those from their transcripts, then total the
 * day. The transcript reader, the daily total and the path cache keep state between scans, and the
 * lock guards them. One budget of bytes, files and time is passed through the session transcripts
 * first and the daily total last. Trouble with an input does not end the scan; it becomes a note
 * in the snapshot's reason, at times only when Claude seems to be in use.
 */
#include "engine/sources/claude/claude_source.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>

#include "engine/core/frames/kept_run_session.h"
#include "engine/core/sources_api/source_notes.h"
#include "engine/sources/claude/claude_paths.h"
#include "engine/sources/claude/claude_subagent_probe.h"

namespace oskel::engine {
namespace {

// Only the last component counts: "/opt/claude/bin/node" does not match, "/usr/bin/Claude-x" does.
// A path ending in a slash has an empty last component and never matches. Letters are lowered by
// hand for A to Z, so the locale plays no part.
bool namesClaude(std::string_view path) {
  auto slash = path.rfind('/');
  std::string last(slash == std::string_view::npos ? path : path.substr(slash + 1));
  std::transform(last.begin(), last.end(), last.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return last.find("claude") != std::string::npos;
}

// The transcript's path without its extension, then "subagents".
std::string subagentsFolderOf(const std::string& transcript) {
  // Only a dot inside the last component marks an extension: "/p/abc-1.jsonl" gives
  // "/p/abc-1/subagents". A dot in a folder's name, or one that starts the file's name, is left
  // alone.
  std::string stem = transcript;
  auto slash = stem.rfind('/');
  auto dot = stem.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) stem.resize(dot);
  return joinPath(stem, "subagents");
}

}  // namespace

// The scan uses this answer only to decide whether health notes are worth showing; a session is
// linked without it.
bool ClaudeSource::looksLikeClaude(const ProcessRecord& process) {
  return namesClaude(process.name()) || namesClaude(process.executable()) ||
         (!process.arguments().empty() && namesClaude(process.arguments().front()));
}

bool ClaudeSource::isSafeSessionId(const std::string& sessionId) {
  return KeptRunSession::clean(sessionId).has_value() && sessionId != "." && sessionId != "..";
}

// The file facade and the pid domain are kept as references, so the caller's objects must outlive
// this source.
ClaudeSource::ClaudeSource(const FileSystemFacade& fileManager, const PidDomain& pidDomain)
    : sessionTranscripts_(FileSystemFacade::standard()),
      dailyUsage_(FileSystemFacade::standard()),
      fileManager_(fileManager),
      pidDomain_(pidDomain) {}

// Gives nothing for a missing or empty name, or for one whose source is "derived". The scan turns
// to it only when the transcript has no title.
std::optional<std::string> ClaudeSource::titleFromRegistration(
    const ClaudeSessionFile& registration) {
  if (!registration.name || registration.name->empty() || registration.nameSource == "derived")
    return std::nullopt;
  return registration.name;
}

// Tries the remembered path, then the path the working folder implies, then a bounded search of
// the projects folder. The id becomes part of a file name, so the caller checks it with
// isSafeSessionId first, and it must hold the lock because the cache changes here.
std::optional<std::string> ClaudeSource::resolveTranscript(const std::string& sessionId,
                                                           const std::optional<std::string>& cwd,
                                                           const std::string& home) {
  const std::string projects = joinPath(joinPath(home, ".claude"), "projects");
  // A remembered path is trusted only while its file exists; otherwise it is forgotten and the
  // lookup starts over.
  if (auto cached = transcriptPathCache_.find(sessionId); cached != transcriptPathCache_.end()) {
    if (fileManager_.fileExists(cached->second)) return cached->second;
    transcriptPathCache_.erase(cached);
  }
  std::optional<std::string> found;
  if (cwd && !cwd->empty()) {
    std::string candidate = joinPath(
        joinPath(projects, ClaudePaths::escapedProjectDirectoryName(*cwd)), sessionId + ".jsonl");
    if (fileManager_.fileExists(candidate)) found = std::move(candidate);
  }
  if (!found) found = ClaudePaths::findTranscript(sessionId, projects, fileManager_, 4096);
  // Only a hit is stored, so a session whose transcript does not exist yet is looked up again at
  // the next scan.
  if (found) transcriptPathCache_[sessionId] = *found;
  return found;
}

SourceSnapshot ClaudeSource::scan(const ScanContext& context) {
  std::lock_guard guard(lock_);
  ClaudeScanBudget budget;
  budget.bytesLeft = scanByteBudget;
  budget.filesLeft = scanFileBudget;
  // The clock starts before the registrations are listed, so a slow listing shortens the time left
  // for transcripts.
  budget.deadline = base::now() + enrichmentDeadline;

  const std::string claudeHome = joinPath(context.homeDirectory, ".claude");
  const ClaudeRegistrySnapshot registrations =
      registry_.loadAllDetailed(joinPath(claudeHome, "sessions"), fileManager_);
  std::unordered_map<std::int32_t, const ProcessRecord*> byPID;
  bool anyClaude = false;
  for (const ProcessRecord& process : context.processes) {
    // The first process with a pid wins. The map points into the context's list, which stays in
    // place for the whole scan.
    byPID.try_emplace(process.identity().pid, &process);
    anyClaude = anyClaude || looksLikeClaude(process);
  }

  SourceSnapshot snapshot;
  snapshot.kind = AgentKind::claude;
  std::vector<std::string> health;
  if (!registrations.readable) {
    if (anyClaude)
      health.push_back("claude: ~/.claude/sessions unreadable; per-session detail degraded");
  } else {
    std::int64_t unreadable = 0;
    std::size_t helpers = 0;
    std::set<std::string> livePaths;
    for (const ClaudeSessionFile& r : registrations.records) {
      auto found = byPID.find(r.pid);
      // A pid alone proves little, since the system reuses pids; a registration left by an ended
      // session is dropped here when the start times disagree.
      if (found == byPID.end() || !ClaudeSessionMatcher::linked(r, *found->second, pidDomain_))
        continue;
      const ProcessRecord& p = *found->second;
      AgentObservation observation;
      observation.id =
          "claude:sess:" + (r.sessionId ? *r.sessionId : "pid-" + std::string(p.key()));
      const IncrementalTranscript::State* state = nullptr;
      std::optional<std::string> transcript;
      // An id that fails the test still yields an observation, but no path is built from it, so it
      // gets no transcript title or tokens.
      if (r.sessionId && isSafeSessionId(*r.sessionId)) {
        transcript = resolveTranscript(*r.sessionId, r.cwd, context.homeDirectory);
        if (transcript) {
          // Noted before the read, so a transcript that fails to read this time still counts as
          // live for the pruning below.
          livePaths.insert(*transcript);
          state = sessionTranscripts_.update(*transcript, &budget);
          if (!state) ++unreadable;
        }
      }
      std::optional<base::Instant> last;
      // The latest of the times that are present wins; with none of them, the last activity stays
      // empty.
      for (const auto& candidate : {state ? state->lastTimestamp() : std::nullopt,
                                    r.statusUpdatedAt, r.updatedAt, r.fileModifiedAt}) {
        if (candidate && (!last || *candidate > *last)) last = candidate;
      }
      observation.kind = AgentKind::claude;
      observation.process = p.identity();
      observation.projectPath = r.cwd ? r.cwd : p.cwd;
      observation.title = state && state->title ? state->title : titleFromRegistration(r);
      observation.startedAt = p.identity().startTime;
      observation.lastActivityAt = last;
      observation.waitingForInput = r.status == "waiting";
      // Without an exact state the usage stays empty, which reads as unknown and not as zero.
      if (state && state->exact())
        observation.usage = TokenUsage{std::nullopt, state->totalOutputTokens, std::nullopt};
      snapshot.observations.push_back(std::move(observation));
      if (transcript) {
        helpers += ClaudeSubagentProbe::pendingMetas(subagentsFolderOf(*transcript), fileManager_,
                                                     64, 1024)
                       .metaFileCount;
      }
    }
    if (unreadable >= 1)
      health.push_back("claude: " + std::to_string(unreadable) +
                       " session transcript(s) unreadable");
    if (helpers >= 1) {
      health.push_back(
          "claude: " + std::to_string(helpers) +
          " subagent record(s) under live sessions; no affirmative liveness evidence \u2014 rows "
          "suppressed");
    }
    // Reached only after a readable listing, so a failed one does not pass for a scan without live
    // sessions.
    sessionTranscripts_.prune(livePaths);
  }

  const ClaudeDailyUsage::Result daily =
      dailyUsage_.refreshDetailed(context.homeDirectory, context.now, calendar, &budget);
  snapshot.dailyTokens = daily.tokens;
  if (daily.reason && (anyClaude || !snapshot.observations.empty()))
    health.push_back(*daily.reason);
  snapshot.unavailableReason = joinedSourceNotes(health);
  return snapshot;
}

}  // namespace oskel::engine
