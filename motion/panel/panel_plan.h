#pragma once
// The classic opened panel: for one panel input and one tab, a scene of three
// bands: the head with the day's figures, the tab's content (List, Stage or
// 24 hours) and the footer with the tab strip and a status line. Pure: every
// `Make` fills a fresh builder; nothing survives between calls.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/settings/settings_values.h"
#include "common/text/l10n.h"
#include "common/text/text_accessors.h"
#include "motion/panel/panel_input.h"
#include "motion/panel/panel_scene.h"
#include "motion/vocabulary/text_measure.h"

namespace oskel::motion {

class PanelPlan {
 public:
  static constexpr double kWidth = 524;
  static constexpr double kFooterHeight = 50;
  static constexpr double kSmallestHeight = 126;
  static constexpr double kLargestHeight = 480;
  static constexpr double kSmallestContent = 44;
  // Lists and stages stop adding rows here: the footer's top at the largest height.
  static constexpr double kContentLimit = kLargestHeight - kFooterHeight;

  static PanelScene Make(const PanelInput& input, PanelTab tab, common::Language language,
                         const ITextMeasure& measure);
  // The height the opened panel needs beside a screen edge (none: at the top).
  static double RoomNeeded(std::optional<common::ScreenEdge> edge);
  static double WidthNeeded(std::optional<common::ScreenEdge> edge, double width);
  // Width of a value drawn as the big rolling number at scale 1.
  static double FigureWidth(std::int64_t value);
  static Box TabFrame(int tab, double y);

  class Builder;
};

// One `Make`'s working state; the tabs add their primitives through it.
class PanelPlan::Builder {
 public:
  // A team with agents at work. Points into the input, which outlives the builder.
  struct Project {
    const PanelProject* P = nullptr;
    std::vector<const PanelAgent*> Agents;  // by Id
    const PanelAgent* Recent = nullptr;     // active last
    std::optional<std::int64_t> Start;      // the earliest start
    std::int32_t Helpers = 0;
    bool Silent = false;  // every agent has gone silent
    std::int32_t Minutes = 0;
  };
  // One agent, grouped by project.
  struct Session {
    const PanelProject* P = nullptr;
    std::string Key;
    const PanelAgent* Agent = nullptr;
    std::vector<const PanelHelper*> Helpers;  // the helpers to show under it
    bool TeamFirst = false;
    bool Silent() const {
      return Agent != nullptr && !Agent->Waiting && Agent->SilentSince.has_value();
    }
  };

  Builder(const PanelInput& input, common::Language language, const ITextMeasure& measure);

  const PanelInput& input() const { return input_; }
  const common::PanelText& texts() const { return texts_; }
  common::Language language() const { return language_; }
  // A text-table entry in the builder's language.
  std::string T(std::string_view key) const;
  // At the weight `font` is drawn in, so that a box of this width holds the text.
  double Measure(std::string_view text, double size, PanelFont font) const {
    return measure_.width(text, size, WeightOf(font));
  }

  void Text(std::string_view text, double x, double y, double width, double size, double opacity,
            PanelAlign align, PanelFont font, int lines = 1,
            std::optional<PanelColour> colour = std::nullopt);
  void Block(double x, double y, double width, double height, PanelColour colour, double opacity,
             double radius);
  void Hatch(const Box& frame) { hatches_.push_back({frame}); }
  void Badge(Vec centre, double size, std::int64_t count);
  void Hit(PanelHitKind kind, const Box& frame, std::optional<std::string> projectId,
           PanelTab tab = PanelTab::List);
  void Glow(Vec centre) { glow_ = centre; }
  static std::string Join(std::initializer_list<std::string_view> texts);
  const std::string& Name(const PanelProject& project) const { return project.Shown(input_.Names); }

  double Head();
  void Footer(PanelTab tab, double y);
  std::string Status() const;
  std::string AsOf(std::int64_t unixMillis) const;
  // The input's zone (or the local one), looked up once per builder.
  const base::TimeZone& Zone() const;

  // Projects and sessions.
  const std::vector<Project>& Cast();
  const std::vector<Session>& Members();
  bool Asleep() const;
  bool ShowsEmpty();
  std::string EmptyLine() const;
  RigState StateOf(const Project& project) const;
  RigState StateOf(const Session& session) const;
  std::string Doing(const Project& project) const;
  std::string Doing(const Session& session) const;
  std::string Elapsed(const Session& session) const;
  static double AgentHeight(const PanelAgent& agent);
  static double BlockHeight(const Project& project);
  static double BlockHeight(const Session& session);
  void Character(const Project& project, Vec centre, double size, bool animates,
                 std::optional<RigState> state = std::nullopt);
  void Character(const Session& session, Vec centre, double size, bool animates);
  void Helper(const Project& project, int number, Vec centre, double size);
  void Helper(const Session& session, const PanelHelper& helper, Vec centre, double size);

  // The tabs; each takes the content's top and returns its height.
  double List(double top);
  double AgentList(double top);
  double Stage(double top);
  double AgentStage(double top);
  double Hours(double top);

  PanelScene Finish(PanelTab tab, double height, double head);

 private:
  void Row(const Project& project, double y, bool animates);
  void AgentRow(const Session& session, double y, bool animates);
  std::string StageLine(const Project& project) const;
  std::string StageLine(const Session& session) const;
  void StageLabel(const PanelProject& project, Vec centre, bool small, double width,
                  double lineOffset, std::string_view line1, std::string_view line2);
  void Dot(Vec centre, const std::optional<std::string>& client);

  // The hours tab.
  double Chart(double top, const std::vector<PanelHour>& hours,
               const std::vector<std::optional<PanelAmount>>& points, bool rolling);
  double Axis(double base, const std::vector<PanelHour>& hours, const std::vector<double>& widths,
              std::optional<std::size_t> current, bool rolling,
              const std::vector<std::optional<PanelAmount>>& points);
  double Models(double top, const std::vector<const PanelModelShare*>& models, bool rolling);
  double Ended(double top);
  std::string HourLabel(std::int64_t unixMillis) const;
  std::string DateLabel(const base::LocalDateTime& local) const;

  const PanelInput& input_;
  common::Language language_;
  common::PanelText texts_;
  const ITextMeasure& measure_;
  std::vector<PanelBlock> blocks_;
  std::vector<PanelHatch> hatches_;
  std::vector<PanelLabel> labels_;
  std::vector<PanelBadge> badges_;
  std::vector<PanelPlace> places_;
  std::vector<PanelHit> hits_;
  std::optional<PanelFigure> figure_;
  std::optional<Vec> glow_;
  std::optional<std::vector<Project>> cast_;
  std::optional<std::vector<Session>> members_;
  mutable std::optional<base::TimeZone> zone_;
};

}  // namespace oskel::motion
