/*
 * Turns one-line team descriptions into engine frames, and those frames into the update steps of a
 * script. Frame parses a whole line before it touches any state, then applies the tokens to the
 * specs in Teams, so each line means a change from the previous one and calls must come in time
 * order. The finished frames wait in Frames, while pointer steps wait in Steps. Build replays the
 * frames through a fresh tracker and appends the other steps after them. The first bad line is
 * kept in error_, which stops later frames and makes Build throw.
 */
#include "motion/scripts/frame_script.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "common/link/frame_parser.h"
#include "common/link/island_tracker.h"

namespace oskel::motion {

namespace {

// One parsed word of a line. The optional fields keep "not written" apart from zero: "a:1" leaves
// the helpers as they were, while "a:1^0" ends them all.
struct Token {
  std::string Letter;
  enum class Kind { Working, Finished, Left } Kind = Kind::Working;
  int Count = 0;
  std::optional<int> Index;
  std::optional<int> Helpers;
  std::optional<std::vector<std::optional<common::MemberActivity>>> Activities;
};

// An invariant, non-negative decimal integer: digits only.
std::optional<int> number(std::string_view text) {
  // from_chars stops at the first character it can't use, so the check on end is what rejects
  // "2x". A value too large for int comes back as an error, and "-1" parses but fails the sign
  // check.
  if (text.empty()) return std::nullopt;
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

std::string inQuotes(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// Reads one token; returns an error text when it is malformed.
std::optional<std::string> parse(std::string_view token, Token& out) {
  std::string_view head = token;
  // The activities are cut off first, so the searches for the count, index and helper marks see
  // only the part before the '@'.
  if (auto at = token.find('@'); at != std::string_view::npos) {
    head = token.substr(0, at);
    std::vector<std::optional<common::MemberActivity>> activities;
    std::string_view rest = token.substr(at + 1);
    while (true) {
      auto comma = rest.find(',');
      std::string_view word = rest.substr(0, comma);
      if (word == "-") {
        activities.push_back(std::nullopt);
      } else {
        activities.push_back(common::FrameParser::ActivityOf(word));
      }
      // The last word is handled before the loop ends, so "@reading,-" gives two entries and a
      // bare "@" gives one empty word.
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
    out.Activities = std::move(activities);
  }
  // The first mark decides the kind of token. A mark at position 0, as in ":1", means there is no
  // letter, and is reported the same way as a missing mark.
  auto mark = head.find_first_of(":!~");
  if (mark == std::string_view::npos || mark == 0) {
    return "token " + inQuotes(token) +
           " has no count (\"letter:count\", \"letter!\" or \"letter~\")";
  }
  out.Letter = std::string(head.substr(0, mark));
  std::string_view tail = head.substr(mark + 1);
  if (head[mark] == '!' || head[mark] == '~') {
    if (!tail.empty())
      return "token " + inQuotes(token) + " has text after its " + std::string(1, head[mark]);
    out.Kind = head[mark] == '!' ? Token::Kind::Finished : Token::Kind::Left;
    return std::nullopt;
  }
  // Helpers are cut from the end before the index, which fixes the written order as count, index,
  // helpers. "a:3/0^2" gives helpers 2, index 0 and count 3, but "a:3^2/0" fails because "2/0" is
  // no number.
  auto caret = tail.find('^');
  if (caret != std::string_view::npos) {
    auto helpers = number(tail.substr(caret + 1));
    if (!helpers) return "token " + inQuotes(token) + " has a bad helper count";
    out.Helpers = helpers;
    tail = tail.substr(0, caret);
  }
  auto slash = tail.find('/');
  if (slash != std::string_view::npos) {
    auto index = number(tail.substr(slash + 1));
    if (!index) return "token " + inQuotes(token) + " has a bad index";
    out.Index = index;
    tail = tail.substr(0, slash);
  }
  if (tail.empty()) return "token " + inQuotes(token) + " has no count";
  auto count = number(tail);
  if (!count) return "token " + inQuotes(token) + " has a bad count";
  out.Count = *count;
  return std::nullopt;
}

}  // namespace

// Rounds to the nearest millisecond, because a product such as t * 1000 may land just below the
// whole number and a plain cast would lose one. 0.7 gives kEpochMs + 700.
std::int64_t FrameScript::TimeOf(double t) {
  return static_cast<std::int64_t>(std::llround(t * 1000)) + kEpochMs;
}

FrameScript& FrameScript::Add(TeamSpec spec) {
  // The key is copied out first because the spec that holds it is moved in the next statement.
  // Adding a letter again replaces its whole spec, including members and id counters.
  std::string letter = spec.Letter;
  Teams.insert_or_assign(letter, std::move(spec));
  return *this;
}

// Builds the team as one frame shows it, from the spec's lasting fields and a member list chosen
// by the caller. That list may hold members that have just ended and are no longer in the spec.
common::Team FrameScript::Make(const TeamSpec& spec, common::TeamState state,
                               std::vector<common::Member> members) const {
  common::Team team;
  team.Id = "t-" + spec.Letter;
  team.Name = spec.Name;
  team.Alias = spec.Alias;
  team.Ordinal = spec.Ordinal;
  team.Seed = spec.Seed;
  team.State = state;
  team.Agents = 0;
  // Only working members of a working team count as agents. A team of two whose third member ends
  // in this frame lists three members but has 2 agents, and a finished or leaving team has 0.
  if (state == common::TeamState::Working) {
    for (const auto& m : members) team.Agents += m.State == common::MemberState::Working ? 1 : 0;
  }
  team.ArrivedAt = spec.ArrivedAt;
  team.Members = common::makeMemberList(std::move(members));
  return team;
}

FrameScript& FrameScript::Frame(double t, std::string_view line) {
  if (error_) return *this;
  const std::int64_t at = TimeOf(t);
  // Read every token first, so a bad line changes nothing.
  std::vector<Token> tokens;
  std::size_t start = 0;
  // The bound includes line.size() so that the last word is read and an empty line still ends the
  // loop. Repeated spaces give empty words, which are skipped, and an empty line makes a frame
  // without teams.
  while (start <= line.size()) {
    auto end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    std::string_view word = line.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    Token token;
    if (auto problem = parse(word, token)) {
      // Returning here leaves Teams, Seq and Frames as they were, since nothing has been applied
      // yet.
      error_ = "line " + inQuotes(line) + " at " + formatNumber(t) + " s: " + *problem;
      return *this;
    }
    if (!Teams.count(token.Letter)) {
      error_ = "line " + inQuotes(line) + " at " + formatNumber(t) + " s: no team has the letter " +
               inQuotes(token.Letter);
      return *this;
    }
    tokens.push_back(std::move(token));
  }

  std::set<std::string> mentioned;
  std::vector<std::pair<common::Team, std::string>> teams;
  for (auto& token : tokens) {
    TeamSpec& spec = Teams.at(token.Letter);
    mentioned.insert(token.Letter);
    // A team that was absent arrives anew: it takes this frame's time and moves to the end of
    // Order, even if it was there before. Its counters go on, so a team that had m-a0 and finished
    // comes back with m-a1.
    if (!spec.Present) {
      spec.Present = true;
      spec.ArrivedAt = at;
      std::erase(Order, token.Letter);
      Order.push_back(token.Letter);
    }
    if (token.Kind != Token::Kind::Working) {
      bool done = token.Kind == Token::Kind::Finished;
      std::vector<common::Member> ended;
      // The members are copied so that the frame can show them in their end state once, while the
      // spec is emptied below.
      for (auto member : spec.Members) {
        member.State = done ? common::MemberState::Finished : common::MemberState::Leaving;
        member.Activity.reset();
        member.Helpers.clear();
        ended.push_back(std::move(member));
      }
      // Only a finish raises the day's total. Members of a team that leaves with '~', or that is
      // just missing from the line, are not counted.
      if (done) FinishedToday += static_cast<std::int32_t>(ended.size());
      spec.Members.clear();
      spec.Helpers.clear();
      // Marks the team as gone already, so the next line may omit it without effect, or name it
      // again as a new arrival. ArrivedAt stays, which keeps the ending team in its old place in
      // this frame.
      spec.Present = false;
      teams.emplace_back(
          Make(spec, done ? common::TeamState::Finished : common::TeamState::Leaving, ended),
          token.Letter);
      continue;
    }
    // Existing members keep their ids and new ones go at the end. Going from "b:2" to "b:3" keeps
    // m-b0 and m-b1 and adds m-b2.
    while (static_cast<int>(spec.Members.size()) < token.Count) {
      common::Member member;
      member.Id = "m-" + spec.Letter + std::to_string(spec.MemberCounter++);
      member.Client = "claude";
      member.State = common::MemberState::Working;
      member.Since = at - 900000;
      member.Title = "Synthetic task";
      spec.Members.push_back(std::move(member));
    }
    // Helpers belong to the first member, so its id is noted before any member ends and compared
    // afterwards.
    std::optional<std::string> firstId;
    if (!spec.Members.empty()) firstId = spec.Members.front().Id;
    std::vector<common::Member> ended;
    while (static_cast<int>(spec.Members.size()) > token.Count) {
      // The last member ends unless the token gives an index that is still in range. The index is
      // applied again after each removal, so "a:3" followed by "a:1/0" ends m-a0, then m-a1, and
      // keeps m-a2.
      std::size_t index = spec.Members.size() - 1;
      if (token.Index && static_cast<std::size_t>(*token.Index) < spec.Members.size()) {
        index = static_cast<std::size_t>(*token.Index);
      }
      common::Member member = spec.Members[index];
      spec.Members.erase(spec.Members.begin() + static_cast<std::ptrdiff_t>(index));
      member.State = common::MemberState::Finished;
      member.Activity.reset();
      member.Helpers.clear();
      ended.push_back(std::move(member));
      ++FinishedToday;
    }
    if (token.Activities) {
      // Runs after the removals, so the words match the members that remain. Members beyond the
      // list, or all of them when the token has no '@', keep their activity; "-" clears it.
      for (std::size_t i = 0; i < token.Activities->size() && i < spec.Members.size(); ++i) {
        spec.Members[i].Activity = (*token.Activities)[i];
      }
    }
    // A copy for this frame alone. Ended members and finished helpers are added to it and not to
    // the spec, so they appear in just one frame.
    std::vector<common::Member> members = spec.Members;
    // Once a token has given a helper count, HasHelpers stays set and later tokens without '^'
    // carry the helpers on.
    if (token.Helpers || spec.HasHelpers) {
      spec.HasHelpers = true;
      // When the first member has ended, its helpers go with it; the next member in line does not
      // inherit them.
      if (spec.Members.empty() || spec.Members.front().Id != firstId) spec.Helpers.clear();
      int wanted = token.Helpers
                       ? *token.Helpers
                       : (spec.Members.empty() ? 0 : static_cast<int>(spec.Helpers.size()));
      while (static_cast<int>(spec.Helpers.size()) < wanted) {
        spec.Helpers.push_back(
            common::Helper{"h-" + spec.Letter + std::to_string(spec.HelperCounter++),
                           common::MemberState::Working, at});
      }
      std::vector<common::Helper> gone;
      while (static_cast<int>(spec.Helpers.size()) > wanted) {
        common::Helper helper = spec.Helpers.back();
        spec.Helpers.pop_back();
        helper.State = common::MemberState::Finished;
        // Helpers are taken from the back, so inserting at the front restores their order. With
        // three helpers and one wanted, h-c2 and then h-c1 are taken, and gone reads h-c1, h-c2.
        gone.insert(gone.begin(), std::move(helper));
      }
      if (!members.empty()) {
        members.front().Helpers = spec.Helpers;
        members.front().Helpers.insert(members.front().Helpers.end(), gone.begin(), gone.end());
      }
    }
    members.insert(members.end(), ended.begin(), ended.end());
    teams.emplace_back(Make(spec, common::TeamState::Working, std::move(members)), token.Letter);
  }
  // Teams that the line does not mention vanish without an ending entry in the frame.
  for (const auto& letter : Order) {
    if (mentioned.count(letter)) continue;
    TeamSpec& spec = Teams.at(letter);
    if (!spec.Present) continue;
    spec.Present = false;
    spec.Members.clear();
    spec.Helpers.clear();
  }
  auto position = [&](const std::string& letter) {
    return std::find(Order.begin(), Order.end(), letter) - Order.begin();
  };
  // Teams are listed by arrival and not by their place in the line. Teams that arrived in the same
  // frame have equal times, so their place in Order decides.
  std::stable_sort(teams.begin(), teams.end(), [&](const auto& a, const auto& b) {
    if (a.first.ArrivedAt != b.first.ArrivedAt) return a.first.ArrivedAt < b.first.ArrivedAt;
    return position(a.second) < position(b.second);
  });
  common::Frame frame;
  std::vector<common::Team> list;
  for (auto& [team, letter] : teams) {
    if (team.State == common::TeamState::Working) {
      frame.Counts.Working += team.Agents;
      ++frame.Counts.Teams;
    }
    list.push_back(std::move(team));
  }
  frame.Counts.FinishedToday = FinishedToday;
  // Seq is raised before use, so the first frame of a run has number 1.
  frame.Seq = ++Seq;
  frame.At = at;
  frame.Teams = common::makeTeamList(std::move(list));
  Frames.push_back(Entry{std::move(frame), t, Run, false});
  return *this;
}

// Starts a new run with an empty frame numbered 1. The members stay in their specs, so teams named
// afterwards keep their member ids but get a new arrival time; FinishedToday also goes on.
FrameScript& FrameScript::Restart(double t) {
  if (error_) return *this;
  ++Run;
  Seq = 0;
  for (auto& [letter, spec] : Teams) {
    spec.Present = false;
    spec.Helpers.clear();
  }
  common::Frame frame;
  frame.Seq = ++Seq;
  frame.At = TimeOf(t);
  frame.Counts = {0, 0, FinishedToday};
  Frames.push_back(Entry{std::move(frame), t, Run, false});
  return *this;
}

// Adds an entry without a frame, which Build passes on as a clear. Unlike a restart it drops the
// members and leaves Run and Seq alone.
FrameScript& FrameScript::Clear(double t) {
  if (error_) return *this;
  for (auto& [letter, spec] : Teams) {
    spec.Present = false;
    spec.Members.clear();
    spec.Helpers.clear();
  }
  Frames.push_back(Entry{std::nullopt, t, Run, true});
  return *this;
}

// Kept apart from the frames, so pointer calls may be written between Frame calls in any order.
// They are collected even after a bad line, since Build throws before it reads them.
FrameScript& FrameScript::Point(double t, std::string_view target) {
  Steps.push_back(PointStep{t, Target(target)});
  return *this;
}

FrameScript& FrameScript::Click(double t, std::string_view target) {
  Steps.push_back(ClickStep{t, Target(target)});
  return *this;
}

PointerTarget FrameScript::Target(std::string_view text) {
  if (text.empty()) return PointerTarget::None();
  if (text == "+n") return PointerTarget::Overflow();
  if (text == "middle") return PointerTarget::Middle();
  if (text == "panel") return PointerTarget::Panel();
  if (text == "tab:list" || text == "tab:stage" || text == "tab:hours") {
    PointerTarget target{PointerTargetKind::PanelTab};
    target.Tab = text == "tab:list"    ? PanelTab::List
                 : text == "tab:stage" ? PanelTab::Stage
                                       : PanelTab::Hours;
    return target;
  }
  // Must use the same "t-" prefix as Make, or the pointer would name no team. The letter is not
  // checked against Teams here.
  std::string id = "t-" + std::string(text);
  return PointerTarget{PointerTargetKind::Character, id, id};
}

Script FrameScript::Build(std::string name, StageSettings settings, double duration) const {
  if (error_) throw ScriptError(*error_);
  Script script(std::move(name), kSource, std::move(settings));
  script.Duration = duration;
  // A new tracker for each call, together with const, lets the same script be built more than
  // once.
  common::IslandTracker tracker;
  for (const auto& entry : Frames) {
    // Clear must be tested first, because such an entry has no frame to dereference.
    auto update = entry.Clear ? tracker.Clear() : tracker.Apply(*entry.Frame, entry.Run);
    // The tracker may give no update, as for a frame that repeats the one before; then no step is
    // added.
    if (update) script.Steps.push_back(UpdateStep{entry.Time, std::move(*update)});
  }
  script.Steps.insert(script.Steps.end(), Steps.begin(), Steps.end());
  script.ProbeTimes.insert(script.ProbeTimes.end(), ProbeTimes.begin(), ProbeTimes.end());
  return script;
}

}  // namespace oskel::motion
