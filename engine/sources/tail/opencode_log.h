#pragma once
// The model of OpenCode's plain-text log ("log/opencode.log"): the few kinds
// of line that say what an OpenCode process is doing, folded per run (one
// OpenCode process instance, the "run=" field) into turns per session and
// pending questions; the binding of processes to runs by start time; and one
// run's state as an execution per session. Pure: every time is passed in.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/time.h"
#include "engine/core/model/agent_execution.h"

namespace oskel::engine::OpenCodeLog {

using base::Instant;

namespace Event {
struct Loop {
  std::string session;
  std::int64_t step = 0;
  bool operator==(const Loop&) const = default;
};
struct Exit {
  std::string session;
  bool operator==(const Exit&) const = default;
};
struct Cancel {
  std::string session;
  bool operator==(const Cancel&) const = default;
};
struct SessionActivity {
  std::string session;
  bool operator==(const SessionActivity&) const = default;
};
struct Ask {
  std::string id;
  bool operator==(const Ask&) const = default;
};
struct Reply {
  std::string requestID;
  bool operator==(const Reply&) const = default;
};
struct Instance {
  std::string directory;
  bool operator==(const Instance&) const = default;
};
struct RunActivity {
  bool operator==(const RunActivity&) const = default;
};
struct Other {
  bool operator==(const Other&) const = default;
};
}  // namespace Event

using AnyEvent =
    std::variant<Event::Loop, Event::Exit, Event::Cancel, Event::SessionActivity, Event::Ask,
                 Event::Reply, Event::Instance, Event::RunActivity, Event::Other>;

struct Line {
  Instant at;
  std::string run;  // 1 to 16 bytes
  AnyEvent event;
  bool operator==(const Line&) const = default;
};

struct Turn {
  std::optional<Instant> startedAt;  // seen to begin (step 0)
  bool open = false;
  Instant lastEventAt;
  std::optional<Instant> endedAt;
  bool cancelled = false;
  bool operator==(const Turn&) const = default;
};

struct Run {
  static constexpr std::size_t kMaxTurns = 16;
  static constexpr std::size_t kMaxAsks = 32;

  Instant firstAt;
  Instant lastActivityAt;
  std::optional<std::string> directory;
  std::map<std::string, Turn> turns;    // by session, at most 16
  std::map<std::string, Instant> asks;  // question id → asked at, at most 32

  void apply(const Line& line);
  std::vector<std::string> openSessions() const;
  bool operator==(const Run&) const = default;
};

struct Start {
  Instant start;
  std::optional<std::string> cwd;
  bool operator==(const Start&) const = default;
};

struct RunStart {
  Instant firstAt;
  std::optional<std::string> directory;
  bool operator==(const RunStart&) const = default;
};

// The "YYYY-MM-DDTHH:MM:SS.mmmZ" date 24 bytes at `offset`; days past a
// month's end roll over, second 60 is accepted.
std::optional<Instant> parseStamp(std::string_view bytes, std::size_t offset);
// One line without its line feed; absent when it is not a line of the log's
// shape.
std::optional<Line> parse(std::string_view line);

// Candidate key → run id, only where one process start and one run match
// each other alone (run's first line 0.2 s to 15 s after the start, folders
// agreeing).
std::map<std::string, std::string> bind(
    const std::vector<std::pair<std::string, Start>>& candidates,
    const std::vector<Start>& allStarts, const std::map<std::string, RunStart>& runs);

// (session, execution) for every open turn and every turn ended within the
// last 600 s; an open turn quiet for over 1800 s is listed without one.
std::vector<std::pair<std::string, std::optional<AgentExecution>>> verdicts(const Run& run,
                                                                            Instant now);

}  // namespace oskel::engine::OpenCodeLog
