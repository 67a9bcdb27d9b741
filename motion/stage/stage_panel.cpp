// The panel's life on the stage: opening out of the pill, closing back into
// it, relayout on engine and settings changes, the minute refresh, tabs and
// swipes, and the panel's own characters.

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string_view>
#include <utility>

#include "motion/board/board_layout.h"
#include "motion/panel/panel_plan.h"
#include "motion/stage/stage.h"
#include "motion/vocabulary/team_faces.h"

namespace oskel::motion {

namespace {

// The last numbers of kOpen and kClose equal the 0.85 s and 0.65 s after which Open and Close end
// their phase; change them together.
const SpringSpec kOpen{190, 22, 0.85};
const SpringSpec kClose{190, 22, 0.65};
const SpringSpec kRise{190, 22, 0.79};
const SpringSpec kCast{190, 22, 0.7};

}  // namespace

// ---------------------------------------------------------------- motion

void Stage::Fade(Channel<Num>& channel, double target, double t, double delay, double duration,
                 bool animating, std::optional<double> start) {
  // Read before the model changes and the old fade goes, so a fade interrupted at 0.4 carries on
  // from 0.4 instead of jumping.
  double from = start ? *start : channel.At(t).V;
  channel.Model(Num(target));
  // An older fade would otherwise keep driving the channel beside the new one.
  channel.Remove("fade");
  if (animating && duration > 0) {
    auto tween =
        std::make_unique<TweenAnim<Num>>("fade", t + delay, duration, Num(from), Num(target));
    // During the delay the channel must show the start value. Without this it would show the
    // model, which is already the target, and then jump back when the tween begins.
    tween->FillBackwards = delay > 0;
    channel.Add(std::move(tween));
  }
}

void Stage::Travel(PanelActor& actor, Vec to, double size, double t, double delay,
                   const SpringSpec& spring, bool animating) {
  // Both starts are sampled before the models move to the target; afterwards a still channel would
  // already report the target.
  Vec from = actor.Position.At(t);
  double fromSize = actor.Size.At(t).V;
  actor.Position.Model(to);
  actor.Size.Model(Num(size));
  // Without animation the models hold the target, and clearing ends any movement still under way.
  if (!animating) {
    actor.Position.Clear();
    actor.Size.Clear();
    return;
  }
  auto move = std::make_unique<SpringAnim<Vec>>("travel", t + delay, from, to, spring);
  move->FillBackwards = delay > 0;
  actor.Position.Add(std::move(move));
  auto grow =
      std::make_unique<SpringAnim<Num>>("travel", t + delay, Num(fromSize), Num(size), spring);
  grow->FillBackwards = delay > 0;
  actor.Size.Add(std::move(grow));
}

// Sends the panel's outline and corner radius to new values. The channels are cleared here, so a
// caller that continues from the present shape has to sample it for the call, as Close and
// Relayout do.
void Stage::Morph(const Box& from, const Box& to, double fromRadius, double toRadius, double t,
                  const SpringSpec& spring, bool animating) {
  panelShape_.Model(to);
  panelRadius_.Model(Num(toRadius));
  panelShape_.Clear();
  panelRadius_.Clear();
  if (!animating) return;
  panelShape_.Add(std::make_unique<SpringAnim<Box>>("morph", t, from, to, spring));
  // The radius runs for the time the spring takes to settle, so both end together; a negative
  // settle time counts as zero.
  panelRadius_.Add(std::make_unique<TweenAnim<Num>>("radius", t, std::max(0.0, spring.Settle),
                                                    Num(fromRadius), Num(toRadius)));
}

// ---------------------------------------------------------------- life

void Stage::OpenPanel(double now) {
  Advance(now);
  Open(now_);
  Render(now_, nullptr, false, false);
}

void Stage::ClosePanel(double now) {
  Advance(now);
  Close(now_);
  Render(now_, nullptr, false, false);
}

// Opens from the pill, or turns round a panel that is still closing. Turning round keeps the tab
// and board clock and starts from the shape and fades of this instant.
void Stage::Open(double t) {
  if (PanelAttended()) return;
  if (!lastState_ || !settings_.Visible) {
    Say(t, "panel",
        !lastState_ ? "does not open: nothing from the engine yet"
                    : "does not open: the island is hidden");
    return;
  }
  const bool animating = settings_.Animates();
  // Has to be read before the phase is overwritten on the next line.
  const bool reopening = panelPhase_ == PanelPhase::Closing;
  panelPhase_ = PanelPhase::Opening;
  // Opening, closing and resetting each raise the generation, and the timers carry the number they
  // were made with. If a panel opened as 1 is closed as 2 after 0.3 s, the "panel opened" timer
  // finds 2 and does nothing.
  const std::int64_t g = ++panelGeneration_;
  if (moments_.Busy()) Say(t, "moment", "the panel opens: moments are dropped");
  moments_.Drop();
  if (!reopening) {
    panelTab_ = PanelTab::List;
    boardClock_ = 0;
  }
  PanelScene scene = MakeScene(t, false);
  Box frame = PanelFrameFor(scene);
  panelScene_ = scene;
  panelDescription_ = scene.Describe();
  panelFrame_ = frame;
  // Sampled before Morph, which clears both channels.
  Box from = reopening ? panelShape_.At(t) : Collapsed(t);
  double radius = reopening ? panelRadius_.At(t).V : ClosedRadius();
  Morph(from, frame, radius, 22, t, kOpen, animating);
  // On a fresh opening the closed look is gone after 0.12 s and the content begins at 0.18 s, so
  // the two do not overlap.
  Fade(closedFade_, 0, t, 0, 0.12, animating);
  if (reopening) {
    Fade(contentFade_, 1, t, 0, 0.25, animating);
  } else {
    Fade(contentFade_, 1, t, 0.18, 0.5, animating, 0.0);
  }
  PlacePanelCast(scene, frame, t, reopening ? 1 : 0);
  After(animating ? t + 0.85 : t, "panel opened", [this, g](double) {
    if (panelGeneration_ == g && panelPhase_ == PanelPhase::Opening) panelPhase_ = PanelPhase::Open;
  });
  ScheduleRefresh(t, g);
  // Puts the start of the board clock in the past by what it already shows. Reopening at t = 100
  // with the clock at 30 gives a start of 70, so a 30 s period turns next at 70 + 60 = 130.
  ScheduleTurn(t - boardClock_, g);
  if (reopening) {
    Say(t, "panel", "opens again on its way closing");
  } else if (!scene.Groups->empty()) {
    Say(t, "panel",
        "opens a board: " + formatDecimals(scene.Width, 0) + " wide, " +
            formatDecimals(scene.Height, 1) + " tall");
  } else {
    Say(t, "panel",
        "opens on " + std::string(toString(panelTab_)) + ": " + formatDecimals(scene.Height, 1) +
            " tall");
  }
}

// Folds the panel back into its closed shape while its characters travel home. The phase stays
// Closing until the timer calls ResetPanel, and Open can still turn it round before then.
void Stage::Close(double t) {
  if (!PanelAttended()) return;
  tabHold_.reset();
  const bool animating = settings_.Animates();
  panelPhase_ = PanelPhase::Closing;
  const std::int64_t g = ++panelGeneration_;
  Morph(panelShape_.At(t), Collapsed(t), panelRadius_.At(t).V, ClosedRadius(), t, kClose,
        animating);
  Fade(contentFade_, 0, t, 0, 0.18, animating);
  Fade(closedFade_, 1, t, 0.2, 0.22, animating);
  const Vec camera = CameraPoint();
  std::set<std::string, common::OrdinalLess> standing;
  for (auto& [key, actor] : panelActors_) {
    actor->Leaving = false;
    actor->LeaveAt = 0;
    // Three ways out: a character with a place on the island travels there and stays visible, one
    // from the island without a place shrinks into the camera point and fades, and the others fade
    // where they are.
    auto place = places_.find(actor->IslandKey);
    if (!actor->Helper && actor->FromIsland && place != places_.end() &&
        actors_.count(actor->IslandKey)) {
      Travel(*actor, place->second.Centre(), place->second.Width, t, 0, kClose, animating);
      Fade(actor->Opacity, 1, t, 0, 0.65, animating);
    } else if (!actor->Helper && actor->FromIsland) {
      Travel(*actor, camera, 10, t, 0, kClose, animating);
      Fade(actor->Opacity, 0, t, 0, 0.65, animating);
    } else {
      Fade(actor->Opacity, 0, t, 0, 0.18, animating);
    }
    if (!actor->Helper && actor->FromIsland) standing.insert(actor->IslandKey);
  }
  // Island characters that the panel did not show get a panel character too, growing out of the
  // camera point, so that they arrive together with the rest.
  for (const auto& [key, character] : actors_) {
    if (standing.count(key)) continue;
    auto place = places_.find(key);
    if (!character->Drawing || character->Role != CharacterRole::Standing || place == places_.end())
      continue;
    // With one character per agent, those called by another agent are left out.
    if (settings_.PerAgent && character->Caller) continue;
    auto actor = std::make_unique<PanelActor>(key, character->Team.Id, false);
    actor->IslandKey = key;
    actor->Ordinal = character->Team.Ordinal ? *character->Team.Ordinal : *character->Drawing;
    if (settings_.PerAgent) actor->Drawing = character->Drawing;
    actor->Seed = character->Seed;
    actor->State = character->State;
    actor->Animates = true;
    // These models are the start of the journey: Travel samples them before it sets the target.
    actor->Position.Model(camera);
    actor->Size.Model(Num(10));
    actor->Opacity.Model(Num(0));
    Travel(*actor, place->second.Centre(), place->second.Width, t, 0, kClose, animating);
    Fade(actor->Opacity, 1, t, 0, 0.65, animating, 0.0);
    panelHeld_.insert(key);
    panelActors_[key] = std::move(actor);
  }
  // Both checks are needed: a panel reopened in the meantime has a new generation and must not be
  // reset.
  After(animating ? t + 0.65 : t, "panel closed", [this, g](double at) {
    if (panelGeneration_ == g && panelPhase_ == PanelPhase::Closing) ResetPanel(at, "closed");
  });
  Say(t, "panel", "closes");
}

// Ends in the closed state at once, without animation, from any other phase. Raising the
// generation silences the opening, closing, refresh and turn timers still waiting.
void Stage::ResetPanel(double t, const std::string& reason) {
  if (panelPhase_ == PanelPhase::Closed) return;
  panelPhase_ = PanelPhase::Closed;
  ++panelGeneration_;
  tabHold_.reset();
  panelScene_.reset();
  panelActors_.clear();
  panelHeld_.clear();
  panelShape_.Clear();
  panelRadius_.Clear();
  contentFade_.Clear();
  // At rest the content is hidden and the closed look is fully shown.
  contentFade_.Model(Num(0));
  closedFade_.Clear();
  closedFade_.Model(Num(1));
  Say(t, "panel", reason);
}

// Builds the scene again and moves the panel and its cast to it if something changed.
void Stage::Relayout(double t, bool turn) {
  if (!PanelAttended()) return;
  PanelScene scene = MakeScene(t, turn);
  std::string description = scene.Describe();
  // An unchanged scene stops here, so a minute refresh with nothing new does not restart
  // animations.
  if (panelScene_ && panelScene_->Tab == scene.Tab && panelScene_->Height == scene.Height &&
      panelDescription_ == description) {
    return;
  }
  Box frame = PanelFrameFor(scene);
  panelScene_ = scene;
  panelDescription_ = std::move(description);
  // Morph clears the shape's animation. Skipping it for an equal frame lets an opening that is
  // still running finish undisturbed.
  if (!(frame == panelFrame_)) {
    Morph(panelShape_.At(t), frame, panelRadius_.At(t).V, 22, t, kClose, settings_.Animates());
    panelFrame_ = frame;
  }
  PlacePanelCast(scene, frame, t, turn ? 3 : 2);
}

// Tries the user's board first and falls back to the plan of the current tab.
PanelScene Stage::MakeScene(double t, bool turn) {
  PanelInput input = PanelInputAt(t);
  if (settings_.Board) {
    const bool edge = settings_.Edge.has_value();
    BoardFacts facts = BoardFacts::Make(input, settings_.Pack, boardSlots_, settings_.Language,
                                        *settings_.Measure);
    if (auto board = BoardLayout::Make(*settings_.Board, facts, settings_.Pack,
                                       BoardLayout::LargestHeight(settings_.WindowHeight, edge),
                                       boardClock_, edge ? 10 : 32, settings_.BoardLeastText)) {
      board->Turn = turn;
      return *board;
    }
    // No board could be laid out, so the plan below shows the list.
    panelTab_ = PanelTab::List;
  }
  PanelScene scene = PanelPlan::Make(input, panelTab_, settings_.Language, *settings_.Measure);
  scene.Turn = turn;
  return scene;
}

// Sets a timer for the next moment at which some widget's period is up. Times count from start,
// the moment the board clock stood at zero.
void Stage::ScheduleTurn(double start, std::int64_t generation) {
  if (!panelScene_ || panelScene_->Periods->empty() || settings_.Motion == MotionLevel::Still ||
      !settings_.Visible) {
    return;
  }
  // Finds the nearest multiple of a period after the clock: at 20 with periods of 8 and 30 the
  // candidates are 24 and 30, so the board turns at 24.
  std::int64_t next = std::numeric_limits<std::int64_t>::max();
  for (double period : *panelScene_->Periods) {
    auto p = static_cast<std::int32_t>(period);
    // Also keeps the division below away from zero, since a period under one second is cut to 0.
    if (p <= 0) continue;  // a widget that never turns
    next = std::min<std::int64_t>(next, (static_cast<std::int64_t>(boardClock_ / p) + 1) * p);
  }
  // If no widget turns, next still holds its largest value and no timer is set. The limit also
  // keeps the clock within 32 bits.
  if (next > std::numeric_limits<std::int32_t>::max()) return;
  After(start + static_cast<double>(next), "board turn",
        [this, start, generation, next](double at) {
          if (panelGeneration_ != generation || !PanelAttended()) return;
          // The clock takes the planned second, not the time the timer ran, so a late timer does
          // not shift later turns.
          boardClock_ = static_cast<std::int32_t>(next);
          Relayout(at, true);
          // Follows the relayout because the new scene may bring other periods.
          ScheduleTurn(start, generation);
        });
}

// Sets itself again after every run and ends once the panel closes or a newer generation takes
// over. Reopening starts a new chain.
void Stage::ScheduleRefresh(double t, std::int64_t generation) {
  After(t + 60, "panel minute", [this, generation](double at) {
    if (panelGeneration_ != generation || !PanelAttended()) return;
    Relayout(at, false);
    ScheduleRefresh(at, generation);
  });
}

// A cleared link closes the panel without animation; other updates lay it out again. A closing
// panel passes through Relayout unchanged.
void Stage::PanelAfterUpdate(const common::IslandUpdate& update, double t) {
  if (panelPhase_ == PanelPhase::Closed) return;
  if (update.Kind == common::UpdateKind::Cleared) {
    ResetPanel(t, "closed at once: the engine link gave up");
  } else {
    Relayout(t, false);
  }
}

// Expects settings_ to hold the new values already. The first match wins, so a change that closes
// the panel leaves no relayout to do.
void Stage::PanelAfterConfigure(const StageSettings& old, double t) {
  if (panelPhase_ == PanelPhase::Closed) return;
  const auto& now = settings_;
  if (!now.Visible || now.Edge != old.Edge || now.WindowWidth != old.WindowWidth ||
      now.WindowHeight != old.WindowHeight || now.EdgeStrip != old.EdgeStrip) {
    ResetPanel(t, "closed at once: the island hid or moved");
  } else if (now.PerAgent != old.PerAgent) {
    ResetPanel(t, "closed at once: the cast changed");
  } else if (!(now.Language == old.Language && now.Names == old.Names && now.Pack == old.Pack &&
               now.Board == old.Board && now.BoardLeastText == old.BoardLeastText)) {
    Relayout(t, false);
  }
}

void Stage::SelectTab(PanelTab tab, double now) {
  Advance(now);
  const double t = now_;
  // A scene with groups is a board, which has no tabs to change.
  bool boarded = settings_.Board && panelScene_ && !panelScene_->Groups->empty();
  if (!PanelAttended() || tab == panelTab_ || boarded) return;
  panelTab_ = tab;
  Say(t, "panel", "tab " + std::string(toString(tab)));
  // The pointer chose this tab from inside the panel (a click on a tab, a
  // wheel over the panel): the panel it was in stays under it.
  const bool inside = pointer_.Kind == PointerTargetKind::Panel ||
                      pointer_.Kind == PointerTargetKind::PanelTab ||
                      pointer_.Kind == PointerTargetKind::PanelTeam ||
                      pointer_.Kind == PointerTargetKind::PanelCharacter;
  // Taken before Relayout, which may give the panel a different frame.
  if (inside) tabHold_ = PanelHitBox();
  Relayout(t, false);
}

// Adds up wheel movement and steps one tab when enough has gathered in one direction.
void Stage::Swipe(int delta, double now) {
  Advance(now);
  const double t = now_;
  bool boarded = settings_.Board && panelScene_ && !panelScene_->Groups->empty();
  if (!PanelAttended() || boarded || delta == 0) return;
  auto sign = [](double v) { return (v > 0) - (v < 0); };
  // Turning back starts the sum afresh, so the earlier movement need not be undone first.
  if (sign(swipeSum_) != sign(delta)) swipeSum_ = 0;
  swipeSum_ += delta;
  // Deltas of 50, 50 and 50 reach 150 and step on the third. Within 0.6 s of the last step the sum
  // keeps growing but does not act.
  if (std::fabs(swipeSum_) < 120 || t - swipeAt_ < 0.6) return;
  int step = sign(swipeSum_);
  // Emptied before the range check, so pushing on past the first or last tab has to gather 120
  // again.
  swipeSum_ = 0;
  int index = static_cast<int>(panelTab_) + step;
  if (index < 0 || index > 2) return;
  swipeAt_ = t;
  SelectTab(static_cast<PanelTab>(index), t);
}

std::string Stage::DescribePanel() const {
  if (panelPhase_ == PanelPhase::Closed) return "panel closed";
  return "panel " + std::string(toString(panelPhase_)) + ", " + std::string(toString(panelTab_)) +
         ", frame " + panelFrame_.toString() + ", " + std::to_string(panelActors_.size()) +
         " characters (" + std::to_string(panelHeld_.size()) + " from the island)";
}

// ---------------------------------------------------------------- cast

bool Stage::StandsOnIsland(const std::string& key) const {
  // Callers may use actors_.at with this key after a true result.
  auto it = actors_.find(key);
  return it != actors_.end() && it->second->Role == CharacterRole::Standing &&
         it->second->Drawing && places_.count(key);
}

// Matches the panel's characters with the scene's places: updates or creates one per place, then
// fades out the rest. The mode picks how they arrive: 0 for a fresh opening, 1 for reopening, 2
// for a relayout, 3 for a board turn.
void Stage::PlacePanelCast(const PanelScene& scene, const Box& frame, double t, int mode) {
  const bool animating = settings_.Animates();
  const Vec camera = CameraPoint();
  const bool boardAgents = settings_.PerAgent && !scene.Groups->empty();
  std::set<std::string, common::OrdinalLess> seen;
  for (const auto& place : *scene.Places) {
    seen.insert(place.Key);
    // Places are relative to the frame: a frame at X 100 and a centre at 24 give 124.
    Vec target{frame.X + place.Centre.X, frame.Y + place.Centre.Y};
    std::string islandKey = settings_.PerAgent && place.Agent ? *place.Agent : place.ProjectId;
    bool boardAgent = boardAgents && place.Agent.has_value();
    // An agent on a board comes from the island when its place is the primary one and it stands
    // there. Elsewhere the scene's lead mark decides.
    bool fromIsland = boardAgent ? (place.Primary && StandsOnIsland(islandKey)) : place.Lead;
    bool helper = place.Helper && !(boardAgent && fromIsland);
    auto found = panelActors_.find(place.Key);
    bool fresh = found == panelActors_.end();
    // A new character rests at its target from the start, so the branches below that merely fade
    // it in need not place it.
    if (fresh) {
      auto actor = std::make_unique<PanelActor>(place.Key, place.ProjectId, helper);
      actor->Position.Model(target);
      actor->Size.Model(Num(place.Size));
      found = panelActors_.emplace(place.Key, std::move(actor)).first;
    }
    PanelActor& actor = *found->second;
    actor.Helper = helper;
    actor.IslandKey = islandKey;
    actor.Seed = place.Seed;
    actor.Ordinal = place.Ordinal.value_or(0);
    actor.Drawing = place.Drawing;
    actor.FromIsland = fromIsland;
    actor.State = place.State;
    actor.Animates = place.Animates;
    if (!helper && (fromIsland || !boardAgent) && actors_.count(islandKey))
      panelHeld_.insert(islandKey);
    // Kept for the fades below. Clearing the mark also stops the removal timer of a character that
    // comes back in time.
    bool wasLeaving = actor.Leaving;
    actor.Leaving = false;
    actor.LeaveAt = 0;

    // Helpers do not travel: they jump to their place and fade in, after 0.52 s on a fresh
    // opening.
    if (helper) {
      actor.Position.Clear();
      actor.Size.Clear();
      actor.Position.Model(target);
      actor.Size.Model(Num(place.Size));
      if (fresh) {
        Fade(actor.Opacity, 1, t, mode == 0 ? 0.52 : 0, 0.25, animating, 0.0);
      } else if (wasLeaving) {
        Fade(actor.Opacity, 1, t, 0, 0.25, animating);
      }
    } else if (fresh && mode == 0 && scene.Tab != PanelTab::Hours && fromIsland) {
      // Starts exactly where the island character is drawn at this instant, so that it seems to
      // walk into the panel. One that does not stand there comes out of the camera point.
      if (StandsOnIsland(islandKey)) {
        const Actor& character = *actors_.at(islandKey);
        actor.Position.Model(character.Position.At(t));
        actor.Size.Model(character.Size.At(t));
        panelHeld_.insert(islandKey);
      } else {
        actor.Position.Model(camera);
        actor.Size.Model(Num(10));
      }
      Travel(actor, target, place.Size, t, 0.06, kRise, animating);
    } else if (!fresh) {
      // On reopening the characters use the same spring as the panel's outline and keep pace with
      // it.
      Travel(actor, target, place.Size, t, 0, mode == 1 ? kOpen : kCast, animating);
      if (wasLeaving || actor.Opacity.At(t).V < 1) Fade(actor.Opacity, 1, t, 0, 0.25, animating);
    } else if (mode == 0 && scene.Groups->empty()) {
      // Same delay and length as the content fade in Open, so characters and text appear together.
      Fade(actor.Opacity, 1, t, 0.18, 0.5, animating, 0.0);
    } else if (mode == 3) {
      Fade(actor.Opacity, 1, t, 0, 0.45, animating, 0.0);
      if (animating) {
        // Comes in from 4 units beside its target in Y. The model is already the target, so it
        // rests there when the tween ends.
        actor.Position.Add(std::make_unique<TweenAnim<Vec>>("travel", t, 0.45, target + Vec{0, 4},
                                                            target, Bezier::EaseInOut));
      }
    } else if (mode == 0) {
      Fade(actor.Opacity, 1, t, 0.18, 0.25, animating, 0.0);
      // Starts at 60% of its size, 24 for a size of 40; Travel picks this up as its start.
      actor.Size.Model(Num(place.Size * 0.6));
      Travel(actor, target, place.Size, t, 0.18, kCast, animating);
    } else {
      Fade(actor.Opacity, 1, t, 0, 0.25, animating, 0.0);
      actor.Size.Model(Num(place.Size * 0.6));
      Travel(actor, target, place.Size, t, 0, kCast, animating);
    }
  }
  double f = scene.Groups->empty() ? 0.18 : 0.25;
  for (auto& [key, actor] : panelActors_) {
    // A character already on its way out keeps its fade and its timer.
    if (seen.count(key) || actor->Leaving) continue;
    Fade(actor->Opacity, 0, t, 0, f, animating);
    actor->Leaving = true;
    actor->LeaveAt = animating ? t + f : t;
    // The timer holds its own copy of the key, since the character may be gone by the time it
    // runs.
    std::string gone = key;
    After(actor->LeaveAt, "panel character gone", [this, gone](double at) {
      auto it = panelActors_.find(gone);
      // Checked again because the character may have come back, or come back and left once more;
      // in that case LeaveAt is later and its own timer removes it.
      if (it != panelActors_.end() && it->second->Leaving && it->second->LeaveAt <= at)
        panelActors_.erase(it);
    });
  }
}

// ---------------------------------------------------------------- input

std::optional<PanelActivity> Stage::ActivityOf(std::optional<common::MemberActivity> activity) {
  if (!activity) return std::nullopt;
  switch (*activity) {
    case common::MemberActivity::Thinking:
      return PanelActivity::Thinking;
    case common::MemberActivity::Reading:
      return PanelActivity::Reading;
    case common::MemberActivity::Editing:
      return PanelActivity::Editing;
    case common::MemberActivity::Command:
      return PanelActivity::Command;
    case common::MemberActivity::Search:
      return PanelActivity::Search;
    case common::MemberActivity::Fetch:
      return PanelActivity::Fetch;
  }
  // Reached for a value outside the enum.
  return std::nullopt;
}

// Asks for a face for each working member and its working helpers, then joins the drawings with
// the seeds by id. The seeds hold views into the ids of the teams, which must outlive the call.
PanelFaces Stage::CastFaces(const std::vector<const common::Team*>& teams) const {
  std::vector<AgentFaceRequest> requests;
  // Every id's seed; an id met twice keeps the later one.
  std::vector<std::pair<std::string_view, std::uint64_t>> seeds;
  auto arrived = [](const std::optional<std::int64_t>& since) {
    return since ? static_cast<double>(*since) / 1000 : kNoArrival;
  };
  for (const auto* team : teams) {
    std::optional<std::uint64_t> ordinal;
    // A negative ordinal counts as none.
    if (team->Ordinal && *team->Ordinal >= 0) ordinal = static_cast<std::uint64_t>(*team->Ordinal);
    const std::uint64_t seed = team->Seed.value_or(0);
    for (const auto& member : team->MemberItems()) {
      if (member.State != common::MemberState::Working) continue;
      int seat = agents_->Cast().Slot(team->Id, member.Id).value_or(0);
      requests.push_back(
          {member.Id, team->Id, ordinal, seed, seat, std::nullopt, arrived(member.Since)});
      // Members of a team differ by seat: a team seed of 100 gives seat 2 the seed 102. Helpers
      // have no seat, so theirs comes from a hash of their own id.
      if (team->Seed)
        seeds.emplace_back(member.Id, *team->Seed + static_cast<std::uint64_t>(std::max(0, seat)));
      for (const auto& helper : member.Helpers) {
        if (helper.State != common::MemberState::Working) continue;
        requests.push_back(
            {helper.Id, team->Id, ordinal, seed, std::nullopt, member.Id, arrived(helper.Since)});
        if (team->Seed) seeds.emplace_back(helper.Id, TeamFaces::Fnv(helper.Id));
      }
    }
  }
  // Members of a team without an ordinal ask for no face and are missing from the result.
  std::erase_if(requests, [](const AgentFaceRequest& r) { return !r.Ordinal; });
  // The stable order keeps equal ids as they were met, so the entry just before the upper bound is
  // the later one. Both searches must use this same comparison.
  std::stable_sort(seeds.begin(), seeds.end(), [](const auto& a, const auto& b) {
    return common::compareOrdinal(a.first, b.first) < 0;
  });
  base::TextMap<PanelFace> faces;
  for (const auto& [id, drawing] : agents_->Cast().Faces().Resolve(requests, settings_.Pack)) {
    PanelFace face;
    face.Drawing = drawing;
    auto after = std::upper_bound(seeds.begin(), seeds.end(), std::string_view(id),
                                  [](std::string_view v, const auto& seed) {
                                    return common::compareOrdinal(v, seed.first) < 0;
                                  });
    // The entry before the bound may belong to a smaller id; then the face keeps no seed from
    // here.
    if (after != seeds.begin() && common::compareOrdinal(std::prev(after)->first, id) == 0) {
      face.Seed = std::prev(after)->second;
    }
    faces.emplace(id, face);
  }
  return std::make_shared<const base::TextMap<PanelFace>>(std::move(faces));
}

// Gathers what the panel shows at t, from the panel source if one is set, otherwise from the last
// engine state.
PanelInput Stage::PanelInputAt(double t) const {
  const common::IslandState& state = lastState_ ? *lastState_ : common::IslandState::Empty();
  if (panelSource_) {
    PanelInput input = panelSource_(EngineNow(t));
    // Faces the source already brought are kept.
    if (settings_.PerAgent && !input.Faces) {
      std::vector<const common::Team*> teams;
      for (const auto& team : state.TeamItems()) teams.push_back(&team);
      input = input.WithFaces(CastFaces(teams));
    }
    return input;
  }
  std::vector<std::string> order;
  // The cast's order comes first, reversed at an edge, then teams without a character. A cast of
  // A, B and a state of A, B, C gives B, A, C at an edge.
  for (const auto& member : cast_) order.push_back(member.Team.Id);
  if (settings_.Edge) std::reverse(order.begin(), order.end());
  for (const auto& team : state.TeamItems()) {
    if (std::find(order.begin(), order.end(), team.Id) == order.end()) order.push_back(team.Id);
  }
  std::vector<PanelProject> projects;
  std::vector<PanelAgent> agents;
  // Pointers into the state, good for the length of this call.
  std::vector<const common::Team*> teams;
  for (const auto& id : order) {
    const common::Team* team = state.Find(id);
    // The cast may still hold a team that the state has dropped.
    if (!team) continue;
    teams.push_back(team);
    projects.push_back(PanelProject{team->Id, team->Name, team->Alias, team->Ordinal});
    for (const auto& member : team->MemberItems()) {
      if (member.State != common::MemberState::Working) continue;
      PanelAgent agent;
      agent.Id = member.Id;
      agent.ProjectId = team->Id;
      agent.Client = member.Client;
      agent.Activity = ActivityOf(member.Activity);
      agent.StartedAt = member.Since;
      agent.LastActivityAt = member.Since;
      // A title of nothing but white space leaves the task unset.
      if (member.Title && member.Title->find_first_not_of(" \t\r\n") != std::string::npos)
        agent.Task = member.Title;
      if (settings_.PerAgent) {
        std::vector<PanelHelper> called;
        for (const auto& helper : member.Helpers) {
          if (helper.State == common::MemberState::Working)
            called.push_back(PanelHelper{helper.Id, helper.Since});
        }
        // Counted before the list is moved away on the next line; Running below is taken before
        // its move for the same reason.
        agent.Helpers = static_cast<std::int32_t>(called.size());
        agent.Called = shareList(std::move(called));
      }
      agents.push_back(std::move(agent));
    }
  }
  PanelInput input;
  input.Now = EngineNow(t);
  input.Running = static_cast<std::int32_t>(agents.size());
  input.Projects = shareList(std::move(projects));
  input.Agents = shareList(std::move(agents));
  input.Names = settings_.Names;
  PanelDay day;
  day.CoverageComplete = true;
  day.Ended = PanelAmount{state.Counts.FinishedToday, PanelQuality::Exact};
  input.Day = std::move(day);
  if (settings_.PerAgent) input.Faces = CastFaces(teams);
  return input;
}

}  // namespace oskel::motion
