#pragma once
// The thirteen widgets of the board. Each lays itself out in its own
// coordinates from its context and the board's facts, keeps no state, and
// answers none when it has nothing to show (or, for the widgets that can
// shrink, when not even their smallest form fits the height limit).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "motion/board/board_layout.h"

namespace oskel::motion {

// One agent at a time, in turn, with its team's other members below at L.
class SpotlightWidget final : public BoardWidget {
 public:
  struct TextLine {
    std::string Text;
    double Size = 0;
    double Opacity = 0;
    int Weight = 400;
    double Height = 0;  // its line box
    bool Tabular = false;
    bool operator==(const TextLine&) const = default;
    std::string toString() const;
  };
  std::optional<WidgetLayout> Layout(const BoardContext& context, double limit) const override;
  // Places the other members of the teams in runs of faces (or only measures
  // when `place` is empty) and returns the height they take.
  static double Rest(const BoardFacts& facts, const BoardMember& spotlight, double width,
                     const std::function<void(const BoardMember&, Vec)>& place);
};

// One line, one agent at a time.
class TickerWidget final : public BoardWidget {
 public:
  std::optional<WidgetLayout> Layout(const BoardContext& context, double limit) const override;
};

// Tokens written in the last 24 hours as the big rolling number.
class NumberWidget final : public BoardWidget {
 public:
  std::optional<WidgetLayout> Layout(const BoardContext& context, double limit) const override;
};

// Output in each hour of the day.
class RhythmWidget final : public BoardWidget {
 public:
  std::optional<WidgetLayout> Layout(const BoardContext& context, double limit) const override;
};

class HeadcountWidget final : public BoardWidget {
 public:
  struct Tally {
    std::int32_t AtWork = 0;
    std::int32_t Waiting = 0;
    std::optional<std::string> Ended;
  };
  static Tally Counts(const BoardFacts& facts);
  std::optional<WidgetLayout> Layout(const BoardContext& context, double limit) const override;
};

// The situation in one sentence.
class SentenceWidget final : public BoardWidget {
 public:
  std::optional<WidgetLayout> Layout(const BoardContext& context, double limit) const override;
};

// How much each model wrote.
class ModelShareWidget final : public BoardWidget {
 public:
  std::optional<WidgetLayout> Layout(const BoardContext& context, double limit) const override;
};

// Each team standing together, its name below.
class StageWidget final : public BoardWidget {
 public:
  struct Metrics {
    double Face, Column, RowHeight, Gap;
    bool TeamNames, RichNames;
    double NameBand;
  };
  struct Group {
    const BoardTeam* Team = nullptr;
    std::vector<std::vector<const BoardMember*>> Rows;
    double Width = 0;
    double Height = 0;
    std::size_t MemberCount() const;
  };
  static Metrics Of(common::WidgetSize size);
  std::optional<WidgetLayout> Layout(const BoardContext& context, double limit) const override;
};

// A tile for each agent.
class DesksWidget final : public BoardWidget {
 public:
  std::optional<WidgetLayout> Layout(const BoardContext& context, double limit) const override;
};

// A card (M) or chip (S) for each project.
class TeamCardsWidget final : public BoardWidget {
 public:
  std::optional<WidgetLayout> Layout(const BoardContext& context, double limit) const override;
  static std::optional<WidgetLayout> Lay(const BoardContext& context, std::size_t shownTeams,
                                         std::size_t leftOut);
  // A row of a team's faces and, when some are left, "+n"; returns where the row ends.
  static double Faces(WidgetLayout& layout, const BoardFacts& facts, const BoardTeam& team,
                      double x, double centreY, double room, double face, std::size_t most,
                      double gap);
};

// Grouped by team, a row for each agent.
class ListWidget final : public BoardWidget {
 public:
  std::optional<WidgetLayout> Layout(const BoardContext& context, double limit) const override;
};

// Each agent says what it is doing.
class ChatWidget final : public BoardWidget {
 public:
  std::optional<WidgetLayout> Layout(const BoardContext& context, double limit) const override;
};

// The last hour: who started when.
class TimelineWidget final : public BoardWidget {
 public:
  std::optional<WidgetLayout> Layout(const BoardContext& context, double limit) const override;
};

// Shared by the widgets: a helper's face is 0.6 of the face size, rounded.
double helperFace(const BoardMember& member, double face);
// The line that counts what did not fit.
void moreLine(WidgetLayout& layout, const BoardFacts& facts, std::int64_t count, double x, double y,
              double width, PanelAlign align = PanelAlign::Left);

}  // namespace oskel::motion
