#pragma once
// What the island shows, as the settings program's Today page reads it: the
// teams with their agents, today's finished teams, the engine's state. The
// island writes it (`ToJson`); the settings program reads it back (`Parse`).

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
  // The drawing of the worn pack the island gives the agent, once it stands
  // on the island; a reader that finds none falls back to the team's own.
  std::optional<std::int32_t> Face;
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
  // The drawing its first agent wore on the island, when one stood there.
  std::optional<std::int32_t> Face;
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

  // The snapshot in `bytes`, read leniently: none unless the bytes are one
  // well-formed JSON object of UTF-8 text, at most `kParseLimit` bytes and
  // nested at most `kParseDepth` deep, whose "v" is the integer 1. An
  // integer member reads only when written as an integer that fits its
  // width (1.0, 1e0 and "1" are not 1). Other members that are missing or of
  // the wrong kind take their defaults; a team, member or finished entry
  // that lacks a required member is left out. Never throws.
  static constexpr std::size_t kParseLimit = 262144;
  static constexpr int kParseDepth = 64;
  static std::optional<LiveSnapshot> Parse(std::string_view bytes);

  // The words of the states and activities; none for any other word
  // (exact, case-sensitive).
  static std::optional<LiveTeamState> TeamState(std::string_view word);
  static std::optional<LiveMemberState> MemberState(std::string_view word);
  static std::optional<LiveActivity> Activity(std::string_view word);
};

}  // namespace oskel::common
