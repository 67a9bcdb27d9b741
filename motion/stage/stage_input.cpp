// The host's input calls: the pointer, clicks, hires and new settings, with
// the wording of a settings change.

#include <algorithm>
#include <cmath>

#include "motion/stage/stage.h"

namespace oskel::motion {

namespace {

std::string truthText(bool value) {
  return value ? "True" : "False";
}

std::string lowerEdgeName(common::ScreenEdge edge) {
  std::string name(edgeName(edge));
  // Maps just the ASCII capitals, so the result does not depend on the locale.
  for (auto& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return name;
}

}  // namespace

// Takes what the host found under the pointer, checks it against the current hit boxes, and lets a
// real change of target drop moments and open or close the panel before one render.
void Stage::Point(const PointerTarget& target, double now) {
  Advance(now);
  const double t = now_;
  PointerTarget effective = PointerTarget::None();
  if (target.Kind == PointerTargetKind::None) {
    effective = target;
  } else {
    // The host may have picked its target from an older frame. A target without a hit box at this
    // moment counts as off the island.
    auto hits = CurrentHits();
    if (std::any_of(hits.begin(), hits.end(),
                    [&](const HitBox& h) { return h.Target == target; })) {
      effective = target;
    }
  }
  // A pointer that stays on one target ends here, so repeated calls neither log nor render.
  if (effective == pointer_) return;
  PointerTargetKind oldKind = pointer_.Kind;
  pointer_ = effective;
  const auto kind = effective.Kind;
  if (kind != PointerTargetKind::None) {
    // Busy has to be asked before Drop, or there would be nothing left to report.
    if (moments_.Busy()) Say(t, "moment", "the pointer is on the island: moments are dropped");
    moments_.Drop();
  }
  // Moves between targets of one kind are logged for characters and the overflow, but not inside
  // the panel: going from one tab to another stays silent.
  if (kind != oldKind || kind == PointerTargetKind::None || kind == PointerTargetKind::Character ||
      kind == PointerTargetKind::Overflow) {
    std::string text = kind == PointerTargetKind::None ? "off the island"
                       : kind == PointerTargetKind::Character
                           ? "on " + NameOf(effective.Id.value_or(""))
                       : kind == PointerTargetKind::Overflow ? "on +n"
                                                             : "on " + effective.toString();
    Say(t, "pointer", text);
  }
  // Without an edge, resting on the middle opens the panel. At an edge it takes a click, see
  // Click. Targets inside the panel match neither branch, so the panel stays as it is.
  if (kind == PointerTargetKind::Middle && !settings_.Edge) {
    Open(t);
  } else if ((kind == PointerTargetKind::None || kind == PointerTargetKind::Character ||
              kind == PointerTargetKind::Overflow) &&
             PanelAttended()) {
    Close(t);
  }
  Render(t, nullptr, false, false);
}

// Acts on a tab, and at an edge on a character or the overflow while the panel is not attended.
// Other clicks are just written to the log.
void Stage::Click(const PointerTarget& target, double now) {
  Advance(now);
  const double t = now_;
  switch (target.Kind) {
    case PointerTargetKind::PanelTeam:
    case PointerTargetKind::PanelCharacter:
      Say(t, "pointer", "click on " + target.toString());
      return;
    case PointerTargetKind::PanelTab:
      SelectTab(target.Tab, t);
      return;
    case PointerTargetKind::Character:
    case PointerTargetKind::Overflow:
      // With the panel already attended, the click falls through to the log line at the end.
      if (settings_.Edge && !PanelAttended()) {
        Open(t);
        Render(t, nullptr, false, false);
        return;
      }
      break;
    default:
      break;
  }
  std::string what = target.Kind == PointerTargetKind::Character ? NameOf(target.Id.value_or(""))
                                                                 : target.toString();
  Say(t, "pointer", "click on " + what + ": nothing happens");
}

void Stage::Hire(const std::string& packId, double now) {
  Advance(now);
  const double t = now_;
  // Hiring changes nothing by itself. The id waits here for Configure, which uses it up when the
  // pack changes.
  pendingHire_ = packId;
  Say(t, "island", "hire: waiting for the pack to change to " + packId);
  // The id is compared again after three seconds, so this timer leaves a later hire of another
  // pack alone.
  After(t + 3, "hire expires", [this, packId](double) {
    if (pendingHire_ == packId) pendingHire_.reset();
  });
}

// Applies new settings by comparing them with the old ones, one group at a time. settings_ is
// replaced first because the helpers called from here, such as ResetForm and PanelAfterConfigure,
// read the new values from it.
void Stage::Configure(const StageSettings& settings, double now) {
  Advance(now);
  const double t = now_;
  StageSettings old = settings_;
  if (settings == old) return;
  settings_ = settings;
  bool dressChanged = !(settings.Pack == old.Pack) || settings.Names != old.Names ||
                      settings.Moments != old.Moments || settings.Arrangement != old.Arrangement ||
                      settings.TryOn != old.TryOn || settings.Motion != old.Motion;
  moments_.Length = settings.Edge ? 3.7 : 2.0;
  if (settings.PerAgent && !old.PerAgent) {
    // The last engine state is handed over first, then the agents are brought up to the present on
    // the engine's clock: with stateAt_ 1000000 ms and 1.25 s gone by since stateTime_, they
    // advance to 1001.25 s.
    if (lastState_) {
      agents_->Receive(*lastState_);
      double ms = static_cast<double>(stateAt_) + std::nearbyint((t - stateTime_) * 1000);
      agents_->Advance(ms / 1000);
    }
    NoteAgents(t);
  } else if (!settings.PerAgent && old.PerAgent) {
    agents_->Pause();
    NoteAgents(t);
  }

  // Window size and strip count towards the form just at an edge; without one, a resized window
  // does not place the cast again.
  bool formChanged = settings.PerAgent != old.PerAgent || settings.Edge != old.Edge ||
                     (settings.Edge && (settings.WindowWidth != old.WindowWidth ||
                                        settings.WindowHeight != old.WindowHeight ||
                                        settings.EdgeStrip != old.EdgeStrip));
  if (formChanged) {
    moments_.Drop();
    // Stays empty when the edge or window changed; ResetForm then words the line by where the team
    // now stands.
    std::optional<std::string> reason;
    if (settings.PerAgent != old.PerAgent) {
      reason = settings.PerAgent ? "one character per agent" : "one character per team";
    }
    ResetForm(t, reason);
    Render(t, nullptr, true, true);
  }
  if (settings.Moments != old.Moments) moments_.Drop();
  if (settings.Visible != old.Visible) {
    moments_.Drop();
    // Clearing removes running animations and leaves the model values, so on return nothing
    // resumes halfway through a movement.
    if (!settings.Visible) {
      pointer_ = PointerTarget::None();
      for (auto& [key, actor] : actors_) actor->ClearAnimations();
      overflow_.Position.Clear();
      overflow_.Opacity.Clear();
      pillLeft_.Clear();
      pillRight_.Clear();
      Say(t, "island", "hidden: nothing moves, moments are dropped");
    } else {
      Say(t, "island",
          "shown again: finishes missed while hidden stay dropped; the next one speaks");
    }
  }
  // Counters that are no longer drawn are brought to the last known counts.
  if (!settings.DrawsTotals && old.DrawsTotals) {
    counters_[0].Apply(lastCounts_.Working, t, true);
    counters_[1].Apply(lastCounts_.Teams, t, true);
    counters_[2].Apply(lastCounts_.FinishedToday, t, true);
  }
  if (settings.Quiet && !old.Quiet) {
    if (moments_.Active) Say(t, "moment", "quiet: the playing moment goes back to wait");
    moments_.HoldActive();
  }
  // A change to any of these settings uses up the pending hire, even one that leaves the pack
  // alone. The old pack takes its leave when the new pack is the hired one and both the old and
  // the new settings animate.
  if (dressChanged) {
    auto pending = std::move(pendingHire_);
    pendingHire_.reset();
    if (settings.Pack.Id != old.Pack.Id && pending == settings.Pack.Id && settings.Animates() &&
        old.Animates()) {
      HireLeave(old.Pack, t);
    }
  }
  Say(t, "island", "settings: " + Changes(old, settings));
  // Runs before the render, so the panel's closing or relayout is already in the frame drawn for
  // these settings.
  PanelAfterConfigure(old, t);
  Render(t, nullptr, false, false);
}

// Forgets the whole cast with its seats, places and animations, so that the next render starts
// from nothing. settings_ must already hold the new edge, since the log line reads it.
void Stage::ResetForm(double t, const std::optional<std::string>& reason) {
  actors_.clear();
  seats_.clear();
  agentSeats_.clear();
  helperCounts_.clear();
  helpUntil_.clear();
  departing_.clear();
  runners_.clear();
  landings_.clear();
  leavers_.clear();
  overflow_.Shown = 0;
  // Clear takes away the animations but keeps the model value, so the zero has to be set as well.
  overflow_.Opacity.Clear();
  overflow_.Opacity.Model(Num(0));
  overflow_.Position.Clear();
  momentPlaying_.reset();
  edgeMoment_.reset();
  edgeOrder_.clear();
  edgeRests_.clear();
  edgeFigures_.clear();
  stripCells_.Clear();
  stripCells_.Model(Num(0));
  edgeFanned_ = false;
  places_.clear();
  castIds_.clear();
  placedIds_.clear();
  // With the target forgotten, the next Point on the same target counts as a change again.
  pointer_ = PointerTarget::None();
  pillLeft_.Clear();
  pillRight_.Clear();
  std::string text;
  if (reason) {
    text = "the cast is placed again: " + *reason;
  } else if (settings_.Edge) {
    text = "the team moves to the " + lowerEdgeName(*settings_.Edge) + " edge";
  } else {
    text = "the team moves to the pill at the top";
  }
  Say(t, "island", text);
}

// Words the differences from a to b for the log, giving new values in a fixed order, such as
// "names True, quiet False".
std::string Stage::Changes(const StageSettings& a, const StageSettings& b) {
  std::vector<std::string> parts;
  if (!(a.Pack == b.Pack)) parts.push_back("pack " + a.Pack.Id + " -> " + b.Pack.Id);
  if (a.TryOn != b.TryOn) parts.push_back("try-on " + truthText(b.TryOn));
  if (a.Names != b.Names) parts.push_back("names " + truthText(b.Names));
  if (a.Moments != b.Moments) parts.push_back("moments " + truthText(b.Moments));
  if (a.ReduceMotion != b.ReduceMotion)
    parts.push_back("reduce motion " + truthText(b.ReduceMotion));
  if (a.Motion != b.Motion) parts.push_back("motion " + std::string(toString(b.Motion)));
  if (a.Arrangement != b.Arrangement)
    parts.push_back("arrangement " + std::string(toString(b.Arrangement)));
  if (a.ScreenWidth != b.ScreenWidth) parts.push_back("screen " + Fmt(b.ScreenWidth));
  if (a.WindowWidth != b.WindowWidth) parts.push_back("window " + Fmt(b.WindowWidth));
  if (a.Visible != b.Visible) parts.push_back("visible " + truthText(b.Visible));
  if (a.Quiet != b.Quiet) parts.push_back("quiet " + truthText(b.Quiet));
  if (a.Language != b.Language)
    parts.push_back("language " + std::string(languageName(b.Language)));
  if (a.WorkingState != b.WorkingState)
    parts.push_back("working state " + std::string(toString(b.WorkingState)));
  if (a.PerAgent != b.PerAgent) parts.push_back("per agent " + truthText(b.PerAgent));
  if (a.Board != b.Board)
    parts.push_back("board " + (b.Board ? b.Board->Text() : std::string("none (classic)")));
  if (parts.empty()) return "no change";
  std::string out = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) out += ", " + parts[i];
  return out;
}

}  // namespace oskel::motion
