#pragma once
// The opened panel as a flat list of drawing primitives in panel points
// (origin top left, y downward): labels, blocks, rounded areas, hatches,
// badges, dots, one rolling figure, character places and pointer targets.
// The classic panel plan and the widget board both make one; any drawer can
// paint it. Primitives painted together sit in a `PanelGroup`, which the
// drawer caches by key and repaints only when its signature changes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "motion/vocabulary/geometry.h"
#include "motion/vocabulary/shared_list.h"
#include "motion/vocabulary/stage_enums.h"

namespace oskel::motion {

enum class PanelFont { Regular = 0, Semibold, Number, Medium };
enum class PanelAlign { Left = 0, Centre, Right };
enum class PanelCorners { All = 0, Left, Right, Top };
enum class PanelHitKind { Tab = 0, Team, Character };

std::string_view toString(PanelFont value);
// The weight a label in this font is set at: what it is measured at as well.
int WeightOf(PanelFont font);
std::string_view toString(PanelAlign value);
std::string_view toString(PanelCorners value);
std::string_view toString(PanelHitKind value);

// An opaque colour; every primitive carries its own opacity.
struct PanelColour {
  std::uint8_t R = 255;
  std::uint8_t G = 255;
  std::uint8_t B = 255;

  static constexpr PanelColour White() { return {255, 255, 255}; }
  // The current hour in the hours tab and on the board.
  static constexpr PanelColour Accent() { return {231, 254, 85}; }

  bool operator==(const PanelColour&) const = default;
  std::string toString() const;
};

struct PanelLabel {
  std::string Text;
  Box Frame;
  double Size = 0;
  double Opacity = 0;  // the drawer clamps to 0..1
  PanelFont Font = PanelFont::Regular;
  PanelAlign Align = PanelAlign::Left;
  std::int32_t Lines = 1;  // 1 keeps the text on one line; more lets it wrap
  std::optional<PanelColour> Colour;
  bool Tabular = false;

  PanelColour Ink() const { return Colour.value_or(PanelColour::White()); }
  bool operator==(const PanelLabel& o) const;
  std::string toString() const;
};

struct PanelBlock {
  Box Frame;
  PanelColour Colour;
  double Opacity = 0;
  double Radius = 0;

  bool operator==(const PanelBlock& o) const;
  std::string toString() const;
};

struct PanelRounded {
  Box Frame;
  PanelColour Colour;
  double Opacity = 0;
  double TopLeft = 0;
  double TopRight = 0;
  double BottomRight = 0;
  double BottomLeft = 0;

  bool operator==(const PanelRounded& o) const;
  std::string toString() const;
};

// Three animated "at work" dots.
struct PanelDots {
  Box Frame;
  bool operator==(const PanelDots&) const = default;
  std::string toString() const;
};

// An area without data, drawn striped.
struct PanelHatch {
  Box Frame;
  bool operator==(const PanelHatch&) const = default;
  std::string toString() const;
};

struct PanelBadge {
  Box Frame;
  std::int32_t Count = 0;
  bool operator==(const PanelBadge&) const = default;
  std::string toString() const;
};

// The big number; a change rolls its digits like a drum counter.
struct PanelFigure {
  std::int64_t Value = 0;
  Box Frame;
  double Scale = 1;

  bool operator==(const PanelFigure& o) const;
  std::string toString() const;
};

// Where a character stands in the panel.
struct PanelPlace {
  std::string Key;
  std::string ProjectId;
  std::optional<std::int32_t> Ordinal;
  RigState State = RigState::Idle;
  Vec Centre;
  double Size = 0;
  bool Animates = false;
  bool Helper = false;
  bool Lead = false;
  std::optional<std::int32_t> Drawing;
  std::optional<std::string> Agent;
  std::optional<std::uint64_t> Seed;
  bool Primary = true;

  bool operator==(const PanelPlace& o) const;
  std::string toString() const;
};

// A numbered desk of the board.
struct BoardSlot {
  std::int32_t Index = 0;
  Box Frame;
  bool operator==(const BoardSlot&) const = default;
  std::string toString() const;
};

struct PanelGroup {
  std::string Key;
  SharedList<PanelBlock> Blocks = emptyList<PanelBlock>();
  SharedList<PanelRounded> Rounded = emptyList<PanelRounded>();
  SharedList<PanelLabel> Labels = emptyList<PanelLabel>();
  SharedList<PanelDots> Dots = emptyList<PanelDots>();
  SharedList<PanelFigure> Figures = emptyList<PanelFigure>();

  // The text forms of every primitive, blocks first, then rounded areas,
  // labels, dots and figures, one per line. Frames print with two decimals,
  // so a move below that precision does not call for a repaint.
  std::string Signature() const;
  bool operator==(const PanelGroup&) const = default;
  std::string toString() const;
};

struct PanelHit {
  PanelHitKind Kind = PanelHitKind::Tab;
  Box Frame;
  std::optional<std::string> ProjectId;
  PanelTab Tab = PanelTab::List;
  bool operator==(const PanelHit&) const = default;
  std::string toString() const;
};

struct PanelScene {
  PanelTab Tab = PanelTab::List;
  double Width = 0;
  double Height = 0;
  double HeadHeight = 0;
  double FooterY = 0;
  SharedList<PanelBlock> Blocks = emptyList<PanelBlock>();
  SharedList<PanelHatch> Hatches = emptyList<PanelHatch>();
  SharedList<PanelLabel> Labels = emptyList<PanelLabel>();
  SharedList<PanelBadge> Badges = emptyList<PanelBadge>();
  SharedList<PanelPlace> Places = emptyList<PanelPlace>();
  std::optional<Vec> Glow;
  std::optional<PanelFigure> Figure;
  SharedList<PanelHit> Hits = emptyList<PanelHit>();
  SharedList<PanelGroup> Groups = emptyList<PanelGroup>();
  bool Turn = false;  // made at a scheduled turn of the board
  SharedList<double> Periods = emptyList<double>();
  SharedList<BoardSlot> Slots = emptyList<BoardSlot>();

  // One line per loose label, then per group, then per place: what the stage
  // director compares to tell whether a fresh scene differs from the shown one.
  std::string Describe() const;
  bool operator==(const PanelScene& o) const;
  std::string toString() const;
};

}  // namespace oskel::motion
