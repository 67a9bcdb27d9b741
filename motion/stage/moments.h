#pragma once
// Finish moments: finished runs gathered for 0.65 s into one group, the
// group's island scene (up to three characters fanned below the pill with one
// speech bubble), and the words of every bubble the island shows. Pure: every
// call carries the stage time in seconds.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/link/island_frame.h"
#include "common/text/l10n.h"
#include "motion/cast/agent_stand.h"
#include "motion/stage/stage_frame.h"
#include "motion/stage/stage_settings.h"
#include "motion/vocabulary/geometry.h"

namespace oskel::motion {

// One finished run of a team.
struct FinishMoment {
  std::string TeamId;
  std::string RunId;
  std::string Name;
  std::optional<std::string> Alias;
  std::optional<std::int32_t> Ordinal;
  std::optional<double> DurationSeconds;
  std::optional<Vec> Origin;  // where its character stood, stage coordinates

  bool operator==(const FinishMoment&) const = default;
};

// Finishes shown as one moment.
class MomentGroup {
 public:
  static constexpr std::size_t kMaxItems = 256;
  static constexpr int kMaxSpeakers = 3;

  std::vector<FinishMoment> Items;
  std::int64_t Serial = 0;
  double OpenedAt = 0;
  double Length = 2.0;
  bool Began = false;
  double BeganAt = 0;

  std::optional<double> EndsAt() const;
  // The first three items with distinct run ids, and with distinct team ids.
  std::vector<FinishMoment> Runs() const;
  std::vector<FinishMoment> Characters() const;
};

using TeamIdSet = std::unordered_set<std::string>;

// The queue: one group collecting and one playing.
class Moments {
 public:
  static constexpr double kWindow = 0.65;  // the grouping window

  explicit Moments(double length = 2.0) : Length(length) {}

  std::shared_ptr<MomentGroup> Active;
  std::shared_ptr<MomentGroup> Pending;
  double Length;
  bool Primed = false;

  bool Busy() const { return Active || Pending; }
  std::optional<double> NextDeadline() const;

  void Receive(const std::vector<FinishMoment>& finishes, const TeamIdSet& workingAgain, double t,
               bool allowed, bool hold);
  void Advance(double t, bool allowed, bool hold);
  void HoldActive();
  void Append(const FinishMoment& finish, double time);
  void PruneReturning(const TeamIdSet& ids);
  void Drop() {
    Active.reset();
    Pending.reset();
  }

 private:
  std::int64_t serial_ = 0;
};

// The texts of the island's bubbles.
struct BubbleWords {
  static std::string Label(const std::string& name, const std::optional<std::string>& alias,
                           bool names);
  static std::string Duration(double seconds, common::Language language);
  static std::string FinishWords(const FinishMoment& finish, bool names, common::Language language);
  static std::string MomentWords(const std::vector<FinishMoment>& items, bool names,
                                 common::Language language);
  static std::optional<std::string> ActivityLine(std::optional<common::MemberActivity> activity,
                                                 common::Language language);
  static const common::Member* Representative(const common::Team& team);
  static std::optional<std::int64_t> MinutesSince(const common::Team& team, int count);
  static std::optional<std::int64_t> NextMinute(const common::Team& team, int count,
                                                std::int64_t now);
  static std::vector<std::string> HoverLines(const common::Team& team, int count, bool names,
                                             std::int64_t now, common::Language language,
                                             std::optional<common::MemberActivity> activity);
  // One agent's bubble: its label, "Helper" for a helper and the time it has
  // worked, then what it does.
  static std::vector<std::string> AgentLines(const AgentFigure& figure, bool names,
                                             std::int64_t now, common::Language language);
  static std::optional<std::int64_t> AgentNextMinute(const AgentFigure& figure, std::int64_t now);
  // An edge bubble's (title, subtitle): what it does and for how long or
  // how many, under its label.
  static std::pair<std::string, std::string> EdgeWords(
      const common::Team& team, int count, bool names, std::int64_t now, common::Language language,
      std::optional<common::MemberActivity> activity);
  static std::pair<std::string, std::string> EdgeAgentWords(const AgentFigure& figure, bool names,
                                                            std::int64_t now,
                                                            common::Language language);
  // Elapsed whole minutes as "12m" or "1h 2m".
  static std::string Elapsed(std::int64_t minutes, common::Language language);
};

// One island-wing moment's picture, laid out once per group.
class MomentScene {
 public:
  struct Part {
    FinishMoment Finish;
    int Drawing = 0;
    Box Frame;  // the character's final box
    double Tilt = 0;
    Vec Origin;
    bool FromPlace = false;
    int Index = 0;
    std::string Key;
    bool operator==(const Part&) const = default;
  };

  using FaceLookup = std::function<std::optional<int>(const std::string& runId)>;

  MomentScene(const MomentGroup& group, const StageSettings& settings, const Box& pillBox,
              FaceLookup faces = nullptr, std::optional<double> characterSize = std::nullopt);

  std::vector<Part> Parts;
  std::string Words;
  double Scale = 1;
  std::int64_t Serial = 0;
  double BeganAt = 0;
  bool ReduceMotion = false;
  Box BubbleBox;
  Box Clip;

  std::vector<FinishMoment> Speakers() const;
  MomentView At(double t) const;

  // Piecewise-linear keys over progress p in [0, 1].
  static double Keys(double p, const std::vector<double>& values, const std::vector<double>& times);
  static Xform Keys(double p, const std::vector<Xform>& values, const std::vector<double>& times);
};

}  // namespace oskel::motion
