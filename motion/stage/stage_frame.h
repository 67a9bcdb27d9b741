#pragma once
// Everything to draw at one instant: the stage director samples its scene at
// a time and returns one frame; the stage host (and the settings program's
// previews) draw it. A plain immutable tree: boxes are finished, animations
// evaluated, counters stepped. Lists compare by identity.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/link/island_frame.h"
#include "common/settings/settings_values.h"
#include "motion/counters/rolling_figure.h"
#include "motion/panel/panel_scene.h"
#include "motion/stage/pointer_target.h"
#include "motion/vocabulary/geometry.h"
#include "motion/vocabulary/shared_list.h"
#include "motion/vocabulary/stage_enums.h"

namespace oskel::motion {

enum class CharacterRole { Standing = 0, Leaving, ToOverflow };
// Why a team's badge changed in one update: a bit set.
enum class BadgeCause { None = 0, Joined = 1, Ended = 2 };
enum class CoinKind { Runner = 0, Leaver };
enum class BubbleStyle { Speech = 0, Edge };

std::string_view toString(CharacterRole value);
std::string_view toString(BadgeCause value);  // "Joined, Ended" for both bits
std::string_view toString(CoinKind value);
std::string_view toString(BubbleStyle value);

struct BadgeView {
  struct Box Box;
  double Scale = 1;
  double Opacity = 1;
  RollView Figure;
  bool operator==(const BadgeView& o) const;
  std::string toString() const;
};

struct CharacterView {
  std::string TeamId;
  std::optional<std::int32_t> Ordinal;
  std::optional<std::int32_t> Drawing;
  RigState State = RigState::Idle;
  double StateSince = 0;
  MotionLevel Motion = MotionLevel::Accents;
  struct Box Box;
  Xform Transform;
  double Opacity = 1;
  double Z = 0;
  bool Hovered = false;
  CharacterRole Role = CharacterRole::Standing;
  std::optional<BadgeView> Badge;
  std::optional<struct Box> Home;
  // Identity of the drawn figure from frame to frame; the team id unless set.
  std::optional<std::string> KeyOverride;
  std::optional<std::string> Caller;
  std::optional<std::uint64_t> Seed;

  const std::string& Key() const { return KeyOverride ? *KeyOverride : TeamId; }
  bool operator==(const CharacterView& o) const;
  std::string toString() const;
};

struct CoinView {
  std::string TeamId;
  std::int32_t Drawing = 0;
  CoinKind Kind = CoinKind::Runner;
  RigState State = RigState::Idle;
  struct Box Box;
  Xform Transform;
  double Opacity = 1;
  double Perspective = 60;
  double Z = 0;
  std::string Key;
  bool operator==(const CoinView& o) const;
  std::string toString() const;
};

struct OverflowView {
  std::int32_t Count = 0;
  struct Box Box;
  double Opacity = 1;
  RollView Figure;
  std::optional<struct Box> Chip;
  bool InStrip = false;
  bool operator==(const OverflowView& o) const;
  std::string toString() const;
};

struct BubbleView {
  std::string TeamId;
  SharedList<std::string> Lines = emptyList<std::string>();
  struct Box Box;
  Vec Tail;
  double Opacity = 1;
  double Z = 0;
  BubbleStyle Style = BubbleStyle::Speech;
  bool operator==(const BubbleView& o) const;
  std::string toString() const;
};

struct MomentCharacterView {
  std::string TeamId;
  std::int32_t Drawing = 0;
  RigState State = RigState::Idle;
  double Pose = 0;  // seconds into the animation, for drawers that freeze it
  struct Box Box;
  Xform Transform;
  double Opacity = 1;
  double Z = 0;
  std::string Key;
  std::optional<std::uint64_t> Seed;
  bool operator==(const MomentCharacterView& o) const;
  std::string toString() const;
};

struct MomentView {
  std::uint64_t Serial = 0;
  double BeganAt = 0;
  double EndsAt = 0;
  SharedList<MomentCharacterView> Characters = emptyList<MomentCharacterView>();
  std::optional<BubbleView> Bubble;
  Box Clip;
  bool operator==(const MomentView& o) const;
  std::string toString() const;
};

struct HitBox {
  PointerTarget Target;
  struct Box Box;
  bool operator==(const HitBox&) const = default;
  std::string toString() const;
};

struct CountsView {
  double Working = 0;
  double Teams = 0;
  double FinishedToday = 0;
  common::Counts Target;
  bool operator==(const CountsView& o) const;
  std::string toString() const;
};

struct EdgeStripView {
  struct Box Box;
  bool Pill = false;
  common::ScreenEdge Edge = common::ScreenEdge::Left;
  double Radius = 0;
  bool operator==(const EdgeStripView& o) const;
  std::string toString() const;
};

struct PanelCharacterView {
  std::string Key;
  std::string TeamId;
  std::int32_t Drawing = 0;
  RigState State = RigState::Idle;
  struct Box Box;
  double Opacity = 1;
  bool Animates = false;
  bool Helper = false;
  std::optional<std::uint64_t> Seed;
  std::optional<std::string> Agent;  // absent when it equals TeamId
  bool operator==(const PanelCharacterView& o) const;
  std::string toString() const;
};

struct PanelView {
  Box Shape;
  double Radius = 0;
  PanelCorners Corners = PanelCorners::All;
  Box Frame;
  Vec ContentOffset;
  double ContentOpacity = 1;
  double ClosedOpacity = 0;
  PanelScene Scene;
  SharedList<PanelCharacterView> Characters = emptyList<PanelCharacterView>();
  bool Attended = false;
  bool operator==(const PanelView& o) const;
  std::string toString() const;
};

struct StageFrame {
  static constexpr double kAnimatingInterval = 1.0 / 30.0;
  static constexpr double kShortestWait = 0.001;

  double Time = 0;
  Box Pill;
  bool Empty = true;
  SharedList<CharacterView> Characters = emptyList<CharacterView>();
  SharedList<CoinView> Coins = emptyList<CoinView>();
  std::optional<OverflowView> Overflow;
  std::optional<BubbleView> Bubble;
  std::optional<MomentView> Moment;
  SharedList<HitBox> Hits = emptyList<HitBox>();
  CountsView Counts;
  bool Animating = false;
  std::optional<double> NextChange;
  bool LookAtPointer = false;
  std::optional<EdgeStripView> Strip;
  std::optional<PanelView> Panel;

  // Seconds until the host samples again after drawing this frame at `now`:
  // 1/30 s while something moves, else until the next scheduled change but
  // at least 1 ms; absent when only input can change the picture.
  std::optional<double> SampleAfter(double now) const;

  bool operator==(const StageFrame& o) const;
  std::string toString() const;
};

}  // namespace oskel::motion
