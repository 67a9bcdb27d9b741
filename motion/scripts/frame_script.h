#pragma once
// Synthetic engine frames from one-line descriptions ("a:1 b:2 n:1"), turned
// through the engine link's tracker into the updates a real engine run would
// give. A line lists one token per team present:
//   a:3        team a works with three members
//   a:3/0      ... and when members must end, the one at index 0 ends first
//   a:1^2      ... and its first member has two working helpers
//   a!         team a finished: all its members end as Finished
//   a~         team a left quietly (its process exited)
//   a:2@reading,-   activities of its members in order ("-" for none)

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/link/island_frame.h"
#include "motion/scripts/script.h"
#include "motion/stage/stage.h"

namespace oskel::motion {

class FrameScript {
 public:
  // Script time 0 is 2026-11-16 09:00:00 UTC.
  static constexpr std::int64_t kEpochMs = 1794819600000;
  static constexpr const char* kSource =
      "synthetic frames (Oskel.Motion FrameScript), through IslandTracker";

  struct TeamSpec {
    TeamSpec(std::string letter, std::string name, std::optional<std::string> alias,
             std::optional<std::int32_t> ordinal, std::optional<std::uint64_t> seed)
        : Letter(std::move(letter)),
          Name(std::move(name)),
          Alias(std::move(alias)),
          Ordinal(ordinal),
          Seed(seed) {}

    std::string Letter;
    std::string Name;
    std::optional<std::string> Alias;
    std::optional<std::int32_t> Ordinal;
    std::optional<std::uint64_t> Seed;
    std::vector<common::Member> Members;
    std::vector<common::Helper> Helpers;
    std::int64_t ArrivedAt = 0;
    std::int32_t MemberCounter = 0;
    std::int32_t HelperCounter = 0;
    bool HasHelpers = false;
    bool Present = false;
  };

  struct Entry {
    std::optional<common::Frame> Frame;  // none for a clear
    double Time = 0;
    std::int32_t Run = 1;
    bool Clear = false;
  };

  OrdinalKeyed<TeamSpec> Teams;
  std::vector<std::string> Order;
  std::vector<Entry> Frames;
  std::vector<Step> Steps;
  std::vector<double> ProbeTimes;
  std::int64_t Seq = 0;
  std::int32_t Run = 1;
  std::int32_t FinishedToday = 0;

  // Declares a team before a line uses it.
  FrameScript& Add(TeamSpec spec);
  // One frame for a line at script time t. A bad line is remembered and makes
  // `Build` fail; later calls are ignored.
  FrameScript& Frame(double t, std::string_view line);
  FrameScript& Restart(double t);
  FrameScript& Clear(double t);
  FrameScript& Point(double t, std::string_view target);
  FrameScript& Click(double t, std::string_view target);

  // "" nothing, "+n", "middle", "panel", "tab:list|stage|hours", else a team letter.
  static PointerTarget Target(std::string_view text);
  static std::int64_t TimeOf(double t);

  // Throws ScriptError naming the first bad line.
  Script Build(std::string name, StageSettings settings, double duration) const;

 private:
  common::Team Make(const TeamSpec& spec, common::TeamState state,
                    std::vector<common::Member> members) const;
  std::optional<std::string> error_;
};

}  // namespace oskel::motion
