#pragma once
// Reading one Claude Code transcript line into the task detail cursor of a
// task binding: title, model, context size, prompt, open tool calls,
// activity strip, task start and last event time, and the helper parent
// records. Every value a line sets carries the record's own time, so a line
// read later but written earlier (a backward read) never overwrites newer
// findings.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "engine/core/model/json_coding.h"
#include "engine/core/model/task_details.h"
#include "engine/sources/tail/log_tail.h"
#include "engine/sources/taskdetail/activity_strip.h"
#include "engine/sources/taskdetail/claude_helper_parent_records.h"
#include "engine/sources/taskdetail/transcript_follower.h"

namespace oskel::engine {

// The reading position (kept by the follower) and what the lines said.
struct ClaudeTaskDetailCursor : FollowedFile {
  std::optional<ClaudeHelperParentRecords> helpers;  // while helper discovery runs
  std::optional<base::Instant> helperUserBoundary;   // newest user turn boundary of the session
  OpenToolCalls openCalls;
  std::optional<base::Instant> boundTaskStart;  // newest real prompt
  std::optional<std::int64_t> contextTokens;
  std::optional<std::string> modelID;
  std::optional<std::string> title;
  std::optional<std::string> prompt;
  std::optional<base::Instant> promptAt;
  std::optional<base::Instant> contextAt;
  std::optional<base::Instant> titleAt;
  std::optional<base::Instant> lastEventAt;
  bool operator==(const ClaudeTaskDetailCursor&) const = default;
};

struct ClaudeTranscriptLines {
  // Interprets one line; returns its record time when it has one. With
  // `stateUpdates` off (backward reads) open calls are neither opened nor
  // closed. `now` is the refresh time.
  static std::optional<base::Instant> handleLine(std::string_view line,
                                                 ClaudeTaskDetailCursor& cursor,
                                                 const std::optional<std::string>& sessionID,
                                                 std::optional<base::Instant> taskFloor,
                                                 bool stateUpdates, base::Instant now);

  // The one-line description of a tool call, from its name and input.
  static std::optional<std::string> detail(const std::optional<std::string>& name,
                                           const Json* input);
  // input + cache creation + cache read tokens; absent when 0 or less.
  static std::optional<std::int64_t> contextTokens(const Json& usage);
  // The record time of a decoded line, absent when it has none that parses.
  static std::optional<base::Instant> recordTime(const Json& record);
};

}  // namespace oskel::engine
