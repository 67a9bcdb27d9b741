#pragma once
// The island's picture of one display frame of the engine: teams (one per
// project folder), their members (one per agent run), each member's helpers,
// and the frame's totals. Values only: built once, copied with changed
// fields, compared and printed.
//
// List fields of `Team` and `Frame` are shared immutable lists. Their equality
// is the identity of the list (cheap, and what tells "same frame object" apart
// from "same content"); `Frame::SameTeam` compares content.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oskel::common {

enum class TeamState { Working, Finished, Leaving };
enum class MemberState { Working, Finished, Leaving };
enum class MemberActivity { Thinking, Reading, Editing, Command, Search, Fetch };

// Member names, as the text forms print them.
std::string_view toString(TeamState value);
std::string_view toString(MemberState value);
std::string_view toString(MemberActivity value);

struct Helper {
  std::string Id;
  MemberState State = MemberState::Working;
  std::optional<std::int64_t> Since;
  bool operator==(const Helper&) const = default;
};

struct Member {
  std::string Id;
  std::string Client;
  MemberState State = MemberState::Working;
  std::optional<std::int64_t> Since;
  bool Approximate = false;
  std::optional<std::string> Title;
  std::optional<MemberActivity> Activity;  // none unless working
  std::vector<Helper> Helpers;             // empty unless working
  bool operator==(const Member&) const = default;
};

using MemberList = std::shared_ptr<const std::vector<Member>>;

struct Team {
  std::string Id;
  std::string Name;
  std::optional<std::string> Alias;
  std::optional<std::int32_t> Ordinal;
  std::optional<std::string> Generic;
  TeamState State = TeamState::Working;
  std::int32_t Agents = 0;
  std::int64_t ArrivedAt = 0;
  MemberList Members = NoMembers();
  std::optional<std::uint64_t> Seed;

  // Equal when every scalar field is equal and `Members` is the same list.
  bool operator==(const Team&) const = default;

  const std::vector<Member>& MemberItems() const;
  static const MemberList& NoMembers();
};

using TeamList = std::shared_ptr<const std::vector<Team>>;

struct Counts {
  std::int32_t Working = 0;
  std::int32_t Teams = 0;
  std::int32_t FinishedToday = 0;
  bool operator==(const Counts&) const = default;
};

struct Frame {
  std::int64_t Seq = 0;
  std::int64_t At = 0;  // engine clock, ms since 1970
  TeamList Teams = NoTeams();
  ::oskel::common::Counts Counts;

  bool operator==(const Frame&) const = default;

  const std::vector<Team>& TeamItems() const;
  static const TeamList& NoTeams();
  static const Frame& Empty();

  // Whether two teams show the same thing: every field equal, members
  // compared one by one (activity, title, since and helpers included).
  static bool SameTeam(const Team& a, const Team& b);
};

MemberList makeMemberList(std::vector<Member> members);
TeamList makeTeamList(std::vector<Team> teams);

// Text forms for diagnostics: "Name { Field = value, ... }", invariant numbers,
// absent values as nothing, lists as "[n]".
std::string toString(const Helper& value);
std::string toString(const Member& value);
std::string toString(const Team& value);
std::string toString(const Counts& value);
std::string toString(const Frame& value);

// Hashes consistent with the equalities above.
std::size_t hashOf(const Helper& value);
std::size_t hashOf(const Member& value);
std::size_t hashOf(const Team& value);
std::size_t hashOf(const Counts& value);
std::size_t hashOf(const Frame& value);

}  // namespace oskel::common
