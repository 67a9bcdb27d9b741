#pragma once
// The board of widgets the user picked for the opened panel: up to eight
// widgets stacked in rows one or two cells wide. The layout probes each
// widget, pairs half cells, shares the panel's height among the widgets that
// can shrink, drops rows that do not fit, and turns what the widgets drew in
// their own coordinates into one panel scene.

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/settings/board_style.h"
#include "motion/board/board_facts.h"
#include "motion/panel/panel_scene.h"
#include "motion/vocabulary/pack_info.h"

namespace oskel::motion {

// What a widget is told when asked to lay itself out.
struct BoardContext {
  const BoardFacts* Facts = nullptr;
  common::WidgetSize Size = common::WidgetSize::M;
  common::BoardWidth PanelWidth = common::BoardWidth::Medium;
  double Width = 0;  // the cell width less twice the cell pad
  bool Half = false;
  bool Cards = false;
  std::int32_t Tick = 0;  // whole seconds since the board opened
  // The least size of names, which then also take the room they are drawn
  // in; 0 keeps each widget's own.
  double LeastText = 0;

  // How many whole periods the tick has passed; 0 for a period of 0 or less.
  std::int32_t Turn(double period) const;
  bool operator==(const BoardContext&) const = default;
  std::string toString() const;
};

// A character a widget wants drawn, in the widget's coordinates.
struct BoardPlace {
  // Points into the facts the layout was made from, which outlive it.
  const BoardMember* Member = nullptr;
  Vec Centre;
  double Size = 0;
  bool ClaimsPrimary = false;
  bool operator==(const BoardPlace& o) const;
  std::string toString() const;
};

// An area that answers a click: one agent, or a whole team.
struct BoardTarget {
  Box Frame;
  bool Agent = false;
  std::string TeamId;
  bool operator==(const BoardTarget&) const = default;
  std::string toString() const;
};

// What a widget draws, in its own coordinates (origin at the top left of its
// content area).
class WidgetLayout {
 public:
  std::vector<PanelBlock> Blocks;
  std::vector<PanelRounded> Rounded;
  std::vector<PanelLabel> Labels;
  std::vector<PanelDots> Dots;
  std::vector<PanelFigure> Figures;
  std::vector<BoardPlace> Faces;
  std::vector<BoardTarget> Targets;
  double Height = 0;
  std::int32_t Hidden = 0;  // members it had no room for

  // A one-line label centred in a line box `height` high; nothing for an
  // empty text or no width. Weight 600 and up is semibold, under 500 regular.
  void Text(std::string_view text, double x, double y, double width, double height, double size,
            double opacity, int weight, PanelAlign align = PanelAlign::Left, bool tabular = false,
            std::optional<PanelColour> colour = std::nullopt);
  void Fill(double x, double y, double width, double height, double opacity, double radius,
            std::optional<PanelColour> colour = std::nullopt);
  void Round(double x, double y, double width, double height, double opacity, double topLeft,
             double topRight, double bottomRight, double bottomLeft,
             std::optional<PanelColour> colour = std::nullopt);
  // Only members that wear a drawing are placed.
  void Face(const BoardMember& member, Vec centre, double size, bool claimsPrimary);
  void Target(double x, double y, double width, double height, bool agent, std::string_view teamId);
};

class BoardWidget {
 public:
  static constexpr double kNoLimit = std::numeric_limits<double>::infinity();
  virtual ~BoardWidget() = default;
  // None when the widget has nothing to show, or not even its smallest form
  // fits the height limit.
  virtual std::optional<WidgetLayout> Layout(const BoardContext& context, double limit) const = 0;

  static std::unique_ptr<BoardWidget> Of(common::WidgetKind kind);
  // The non-empty parts joined with " · ".
  static std::string Join(std::initializer_list<std::string_view> parts);
};

class BoardLayout {
 public:
  static constexpr std::size_t kMostItems = 8;

  struct Cell {
    std::int32_t Index = 0;  // the item's position in the style
    common::BoardItem Item;
    std::shared_ptr<const BoardWidget> Widget;
    bool Half = false;
    double Pad = 0;
    std::optional<WidgetLayout> Layout;
  };

  // None when no widget has anything to show: the classic panel takes over.
  static std::optional<PanelScene> Make(const common::BoardStyle& style, const BoardFacts& facts,
                                        const PackInfo& pack, double largestHeight,
                                        std::int32_t tick, double top, double leastText = 0);
  // The height limit the stage director passes for a window height.
  static double LargestHeight(double windowHeight, bool edge);
};

}  // namespace oskel::motion
