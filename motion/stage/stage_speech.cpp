// Finish moments on the island wing and the hover bubble.

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/text/text_accessors.h"
#include "motion/stage/pill.h"
#include "motion/stage/stage.h"

namespace oskel::motion {

// Turns stage time in seconds into the engine's clock in milliseconds, counted from the last
// state: with `stateTime_` 2 and `stateAt_` 1000000, t = 3.5 gives 1001500. The sum in doubles is
// only for the range check; the result is added in integers so that `stateAt_` keeps every digit.
std::int64_t Stage::EngineNow(double t) const {
  double ms = std::round((t - stateTime_) * 1000);
  double sum = static_cast<double>(stateAt_) + ms;
  // Written as a negated `<` so that NaN is caught too and ends at the maximum. The bound lies a
  // little under the largest 64-bit value, because converting a double beyond the range is
  // undefined.
  if (!(sum < 9.2e18)) return std::numeric_limits<std::int64_t>::max();
  if (sum < -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return stateAt_ + static_cast<std::int64_t>(ms);
}

// Brings the playing scene in line with the active moment and can be called repeatedly. A scene is
// built once per serial; it is taken down when the moment ends, when moments are no longer
// allowed, or when Quiet is switched on while it plays.
void Stage::RenderMoment(double t) {
  if (moments_.Active && MomentsAllowed() && !settings_.Quiet) {
    // Without this return each call would restart the scene and journal its beginning again.
    if (momentPlaying_ && momentPlaying_->Serial == moments_.Active->Serial) return;
    if (settings_.PerAgent) {
      double body = CastMetrics::Closed(1, 22).Body;
      // The drawing is enlarged when the body fills only part of it. A fill of 1 or more, or NaN,
      // keeps the plain body size.
      double size = settings_.Pack.BodyFill < 1 ? std::round(body / settings_.Pack.BodyFill) : body;
      // Reads the worn pack when it is called, not when the scene is built.
      auto faces = [this](const std::string& runId) {
        return agents_->Cast().Faces().Face(runId, settings_.Pack);
      };
      momentPlaying_ =
          std::make_unique<MomentScene>(*moments_.Active, settings_, pillBox_, faces, size);
    } else {
      momentPlaying_ = std::make_unique<MomentScene>(*moments_.Active, settings_, pillBox_);
    }
    std::string speakers;
    for (const auto& finish : momentPlaying_->Speakers()) {
      if (!speakers.empty()) speakers += ", ";
      speakers += finish.Name.empty() ? finish.TeamId : finish.Name;
      speakers +=
          finish.Origin ? " from its place (x " + Fmt(finish.Origin->X) + ")" : " from the middle";
    }
    Say(t, "moment",
        "begins (2 s): " + speakers + " comes down out of the island at 30 pt and says \"" +
            momentPlaying_->Words + "\"");
  } else if (momentPlaying_) {
    Say(t, "moment", "the scene is taken down");
    momentPlaying_.reset();
  }
}

// Builds the bubble for whatever the pointer is on, in three stages: choose the lines and an
// anchor, size the box from the measured text, then fit it into the window. Other targets add no
// lines and so give no bubble; edge mode is handed to `EdgeBubble`.
std::optional<BubbleView> Stage::HoverBubble(double t) const {
  if (settings_.Edge) return EdgeBubble(t);
  std::vector<std::string> lines;
  std::string team;
  double anchor = 0;
  double y = 0;
  std::optional<Box> hoveredBox;
  if (pointer_.Kind == PointerTargetKind::Character && AgentForm()) {
    auto hovered = HoveredAgent();
    if (!hovered) return std::nullopt;
    lines =
        BubbleWords::AgentLines(*hovered->first, settings_.Names, EngineNow(t), settings_.Language);
    team = hovered->first->TeamId();
    hoveredBox = hovered->second;
    anchor = hovered->second.X + hovered->second.Width + 16;
    y = 25;
  } else if (pointer_.Kind == PointerTargetKind::Character) {
    const Seat* seat = nullptr;
    for (const auto& s : seats_) {
      if (s.Member.Team.Id == pointer_.Id) {
        seat = &s;
        break;
      }
    }
    if (!seat) return std::nullopt;
    auto place = places_.find(seat->Member.Team.Id);
    if (place == places_.end()) return std::nullopt;
    // The seat's copy is only the fallback; a cast entry with the same team id takes its place.
    const CastMember* member = &seat->Member;
    for (const auto& m : cast_) {
      if (m.Team.Id == seat->Member.Team.Id) member = &m;
    }
    std::optional<common::MemberActivity> activity;
    // A member already on its way out gets no activity in its lines.
    if (!member->LeavesAt) {
      if (const auto* representative = RepresentativeOf(member->Team))
        activity = representative->Activity;
    }
    lines = BubbleWords::HoverLines(member->Team, member->Agents, settings_.Names, EngineNow(t),
                                    settings_.Language, activity);
    team = member->Team.Id;
    anchor = place->second.X + place->second.Width + 16;
    y = 25;
  } else if (pointer_.Kind == PointerTargetKind::Overflow) {
    common::IslandText text(settings_.Language);
    lines.push_back(AgentForm() ? text.MoreAgents(overflowCount_)
                                : text.MoreProjects(overflowCount_));
    anchor = Pill::MiddleBox().X - 190;
    y = 27;
  }
  if (lines.empty()) return std::nullopt;
  const auto& measure = *settings_.Measure;
  double widest = 0;
  std::vector<double> widths;
  for (const auto& line : lines) {
    widths.push_back(measure.width(line, 13, 500));
    widest = std::max(widest, widths.back());
  }
  // Room for the widest line plus 28, at most 360. Wider lines wrap, and the height is estimated
  // from that: a line of 400 gives w = 360 and 400 / 334 -> 2 rows, so 2 * 16 + 12 = 44. The small
  // subtraction stops rounding noise from adding a row to a line that just fits.
  double w = std::min(360.0, std::ceil(widest) + 28);
  double height = 0;
  for (double width : widths) height += 16 * std::max(1.0, std::ceil(width / (w - 26) - 1e-9));
  height += 3 * (static_cast<double>(lines.size()) - 1) + 12;
  double half = settings_.WindowWidth / 2;
  // Coordinates run from the window's centre. The box keeps 8 from either side, and in a window
  // too narrow for both margins the right one wins.
  double x = std::min(half - w - 8, std::max(8 - half, anchor));
  Vec tail{x - 9, y + 15};
  // An agent's bubble that would cover its own head goes to the head's left.
  if (hoveredBox && x < hoveredBox->X + hoveredBox->Width && hoveredBox->X - 16 - w >= 8 - half) {
    // Example: window 880, bubble 128 wide, head at 400 and 20 wide. The right margin pulls x to
    // 304, over the head, so the bubble moves to 400 - 16 - 128 = 256 and its tail to 393, on the
    // side facing the head.
    x = hoveredBox->X - 16 - w;
    tail = {x + w + 9, y + 15};
  }
  BubbleView bubble;
  bubble.TeamId = team;
  bubble.Lines = shareList(std::move(lines));
  bubble.Box = {x, y, w, height};
  bubble.Tail = tail;
  bubble.Opacity = 1;
  bubble.Z = 20;
  bubble.Style = BubbleStyle::Speech;
  return bubble;
}

// Gives the stage time at which the hovered bubble's minute text next changes, or none if nothing
// in it will. The member is looked up as in `HoverBubble`, so that the deadline belongs to the
// text on show.
std::optional<double> Stage::BubbleDeadline(double t) const {
  if (pointer_.Kind != PointerTargetKind::Character) return std::nullopt;
  if (settings_.PerAgent) {
    auto hovered = HoveredAgent();
    if (!hovered) return std::nullopt;
    auto next = BubbleWords::AgentNextMinute(*hovered->first, EngineNow(t));
    if (!next) return std::nullopt;
    // The reverse of `EngineNow`: with `stateTime_` 2 and `stateAt_` 1000000, a minute due at
    // 1030000 falls at 2 + 30 = 32.
    return stateTime_ + (static_cast<double>(*next) - static_cast<double>(stateAt_)) / 1000.0;
  }
  const CastMember* member = nullptr;
  for (const auto& s : seats_) {
    if (s.Member.Team.Id == pointer_.Id && places_.count(s.Member.Team.Id)) {
      member = &s.Member;
      break;
    }
  }
  if (!member) return std::nullopt;
  for (const auto& m : cast_) {
    if (m.Team.Id == member->Team.Id) member = &m;
  }
  auto next = BubbleWords::NextMinute(member->Team, member->Agents, EngineNow(t));
  if (!next) return std::nullopt;
  return stateTime_ + (static_cast<double>(*next) - static_cast<double>(stateAt_)) / 1000.0;
}

}  // namespace oskel::motion
