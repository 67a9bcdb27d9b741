#pragma once
// What the island shows, as the settings program's Today page reads it: the
// teams with their agents, today's finished teams, the engine's state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oskel::common {

enum class LiveEngine { Starting, Running, Unavailable };
enum class LiveTeamState { Working, Finished, Leaving };
enum class LiveMemberState { Working, Finished, Leaving };
enum class LiveActivity { Thinking, Reading, Editing, Command, Search, Fetch };

std::string_view toString(LiveEngine value);
std::string_view toString(LiveTeamState value);
std::string_view toString(LiveMemberState value);
std::string_view toString(LiveActivity value);

struct LiveMember {
  std::string Id;
  std::string Client;  // the agent kind
  LiveMemberState State = LiveMemberState::Working;
  std::optional<std::int64_t> Since;  // ms since 1970
  bool Approximate = false;
  std::optional<std::string> Title;
  std::optional<LiveActivity> Activity;
  bool operator==(const LiveMember&) const = default;
};

struct LiveTeam {
  std::string Id;
  std::string Name;
  std::optional<std::string> Alias;
  std::optional<std::int32_t> Ordinal;
  // The engine's word for a team that stands for no real project folder.
  std::optional<std::string> Generic;
  LiveTeamState State = LiveTeamState::Working;
  std::int32_t Agents = 0;
  std::vector<LiveMember> Members;
  bool operator==(const LiveTeam&) const = default;
};

struct LiveFinish {
  std::string Id;
  std::string Name;
  std::optional<std::string> Alias;
  std::optional<std::int32_t> Ordinal;
  std::int64_t At = 0;  // ms since 1970
  bool operator==(const LiveFinish&) const = default;
};

struct LiveSnapshot {
  std::int32_t Pid = 0;
  // The island's start, in 100 ns ticks since 0001-01-01 UTC; with the pid it
  // tells one island process from another.
  std::int64_t Started = 0;
  std::int64_t At = 0;  // ms since 1970
  LiveEngine Engine = LiveEngine::Starting;
  bool Demo = false;
  std::vector<LiveTeam> Teams;
  std::vector<LiveFinish> Finished;
  bool Closed = false;
  bool operator==(const LiveSnapshot&) const = default;

  // Compact JSON, every non-ASCII and mark-up-sensitive character escaped.
  // `teamLimit` writes only the first that many teams (the finished list is
  // always whole); without titles no member carries one.
  std::string ToJson(bool includeTitles, std::optional<std::size_t> teamLimit = std::nullopt) const;
  // The same text into `out` (replacing what it held, keeping its storage),
  // given up as soon as it grows past `maxBytes`: false then, `out` unusable.
  bool EncodeInto(std::string& out, bool includeTitles, std::optional<std::size_t> teamLimit,
                  std::size_t maxBytes) const;
};

}  // namespace oskel::common
