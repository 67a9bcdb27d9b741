#pragma once
// Everything the stage director is configured by, as one value. The island
// shell and the stage host build a new one whenever the user's settings, the
// worn pack, the display or the host's mode change; the director ignores
// settings equal to the ones it has.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/settings/board_style.h"
#include "common/settings/settings_values.h"
#include "common/text/l10n.h"
#include "motion/stage/body_shape.h"
#include "motion/vocabulary/pack_info.h"
#include "motion/vocabulary/stage_enums.h"
#include "motion/vocabulary/text_measure.h"

namespace oskel::motion {

struct StageSettings {
  PackInfo Pack = PackInfo::Default();
  bool TryOn = false;   // the pack is worn on trial
  bool Names = false;   // speech bubbles may name agents
  bool Moments = true;  // finish moments may play
  bool ReduceMotion = false;
  MotionLevel Motion = MotionLevel::Accents;
  oskel::motion::Arrangement Arrangement = Arrangement::BothSides;
  double ScreenWidth = 1706.67;
  double WindowWidth = 880;
  double WindowHeight = 150;
  // Present: the stage draws the screen-edge strip there instead of the pill.
  std::optional<common::ScreenEdge> Edge;
  std::optional<common::EdgeShape> EdgeStrip;  // none draws no strip behind edge heads
  bool OneHead = false;
  std::optional<common::BoardStyle> Board;  // none: the classic tabbed panel
  // The least size of the board's names, in panel units; 0 keeps the
  // widgets' own sizes. A preview that draws the panel zoomed out sets it so
  // that the names stay readable on its screen.
  double BoardLeastText = 0;
  std::shared_ptr<const IEdgeShapes> Shapes;
  bool Visible = true;
  bool Quiet = false;  // no finish moment starts while set
  common::Language Language = common::Language::English;
  RigState WorkingState = RigState::Idle;  // a working team or agent with no reported activity
  bool DrawsTotals = true;                 // counters roll; when false they jump
  bool PerAgent = false;                   // one head per agent instead of one per team
  std::shared_ptr<const ITextMeasure> Measure = ApproximateMeasure::shared();

  bool Animates() const { return Visible && !ReduceMotion; }

  // Boards compare by their JSON text, shapes by the provider object, the
  // measurer by its own `sameAs`.
  bool operator==(const StageSettings& o) const;
  std::string toString() const;
};

// Member names as the text forms print them: "Left", "Pill", "English".
std::string_view edgeName(common::ScreenEdge edge);
std::string_view shapeName(common::EdgeShape shape);
std::string_view languageName(common::Language language);

}  // namespace oskel::motion

template <>
struct std::hash<oskel::motion::StageSettings> {
  std::size_t operator()(const oskel::motion::StageSettings& s) const noexcept;
};
