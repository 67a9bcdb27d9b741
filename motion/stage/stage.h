#pragma once
// The island's scene director. A pure model: it owns no thread, timer or
// clock. Every public call carries the current time in seconds; the Stage
// turns engine updates, settings and pointer input into a timed scene that
// the host samples as a `StageFrame`, and, when asked, keeps an English
// journal of every decision it takes.
//
// The class is split over one source per concern: stage_core.cpp (time,
// timers, render, sample, journal), stage_updates.cpp (engine updates),
// stage_wing.cpp (placing a wing), stage_badge.cpp (badges, coins,
// departures, "+n", the pill's edges), stage_speech.cpp (finish moments and
// the hover bubble), stage_agents.cpp (one character per agent),
// stage_edge.cpp (the row of heads along a screen edge), stage_panel.cpp
// and stage_panel_views.cpp (the opened panel) and stage_input.cpp (pointer,
// hire, settings).

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/link/island_frame.h"
#include "common/link/island_tracker.h"
#include "common/text/ordinal_order.h"
#include "motion/board/board_facts.h"
#include "motion/cast/agent_stand.h"
#include "motion/cast/cast_line.h"
#include "motion/counters/counter_track.h"
#include "motion/counters/rolling_figure.h"
#include "motion/panel/panel_input.h"
#include "motion/panel/panel_scene.h"
#include "motion/stage/channel.h"
#include "motion/stage/edge_layout.h"
#include "motion/stage/edge_moment.h"
#include "motion/stage/moments.h"
#include "motion/stage/pointer_target.h"
#include "motion/stage/stage_frame.h"
#include "motion/stage/stage_settings.h"
#include "motion/vocabulary/geometry.h"
#include "motion/vocabulary/stage_enums.h"

namespace oskel::motion {

// One journal entry.
struct Beat {
  double Time = 0;
  std::string
      Subject;  // a team's name, or "island", "pointer", "places", "moment", "agents", "panel"
  std::string Text;
  bool operator==(const Beat& o) const;
  std::string toString() const;  // "Beat { Time = 1.5, Subject = island, Text = ... }"
};

// One team on the island.
struct CastMember {
  common::Team Team;
  std::int64_t Serial = 0;  // join serial: higher joined later
  int Agents = 0;
  std::optional<double> LeavesAt;  // set while it finishes and celebrates
  bool Drawable() const { return Team.Ordinal.has_value(); }
};

struct StageTimer {
  std::string Label;
  std::function<void(double)> Action;
  double At = 0;
  std::int64_t Serial = 0;
};

struct ActivityMark {
  std::optional<common::MemberActivity> Activity;
  double Since = 0;
};

struct Seat {
  CastMember Member;
  int Slot = 0;
  bool OnLeft = true;
};

// One head the per-agent wing placed.
struct AgentSeat {
  AgentFigure Figure;
  int Slot = 0;
  bool OnLeft = true;
};

struct Badge {
  Channel<Num> Scale{Num(1)};
  RollingFigure Figure;
  int Count = 1;
  bool Hidden = true;
};

// One placed character.
struct Actor {
  Actor(std::string key, common::Team team) : Key(std::move(key)), Team(std::move(team)) {}

  std::string Key;
  common::Team Team;
  std::optional<std::string> Caller;
  std::optional<std::string> Label;
  Channel<Vec> Position;
  Channel<Num> Size;
  Channel<Xform> Xf;
  Channel<Num> Opacity{Num(1)};
  struct Badge Badge;
  double Z = 5;
  double StateSince = 0;
  double Aspect = 1;
  RigState State = RigState::Idle;
  MotionLevel Motion = MotionLevel::Accents;
  CharacterRole Role = CharacterRole::Standing;
  bool HasHome = false;
  bool Hovered = false;
  bool Posed = false;
  std::optional<std::uint64_t> Seed;
  std::optional<int> Drawing;
  Box Home;
  // Along a screen edge: the badge's box, where the head sits along the
  // edge, its body at the drawn size and how far out of the edge it shows.
  Box BadgeBox;
  double EdgeAlong = 0;
  double EdgeBodyWidth = 0;
  double EdgeBodyHeight = 0;
  double EdgeReach = 0;

  bool Moving(double t) const;
  void Prune(double t);
  void ClearAnimations();
};

struct Runner {
  std::string TeamId;
  int Drawing = 0;
  Vec Target;
  Channel<Vec> Position;
  Channel<Num> Opacity{Num(1)};
  std::int64_t Landing = 0;
};

struct Leaver {
  std::string TeamId;
  int Drawing = 0;
  Channel<Vec> Position;
  Channel<Xform> Xf;
  Channel<Num> Opacity{Num(1)};
};

struct OverflowFigure {
  Channel<Vec> Position;
  Channel<Num> Opacity{Num(0)};
  RollingFigure Figure;
  int Shown = 0;
  bool InStrip = false;
  struct Box Box;
  std::optional<struct Box> Chip;
};

// One character inside the opened panel.
struct PanelActor {
  PanelActor(std::string key, std::string teamId, bool helper)
      : Key(std::move(key)), TeamId(teamId), IslandKey(std::move(teamId)), Helper(helper) {}

  std::string Key;
  std::string TeamId;
  std::string IslandKey;  // the island character it stands for
  Channel<Vec> Position;
  Channel<Num> Size;
  Channel<Num> Opacity{Num(1)};
  std::int32_t Ordinal = 0;
  std::optional<std::int32_t> Drawing;
  RigState State = RigState::Idle;
  bool Helper = false;
  bool FromIsland = true;
  bool Animates = false;
  std::optional<std::uint64_t> Seed;
  bool Leaving = false;
  double LeaveAt = 0;

  bool Moving(double t) const { return Position.Moving(t) || Size.Moving(t) || Opacity.Moving(t); }
  void Prune(double t) {
    Position.Prune(t);
    Size.Prune(t);
    Opacity.Prune(t);
  }
};

template <class T>
using OrdinalKeyed = std::map<std::string, T, common::OrdinalLess>;

class Stage {
 public:
  explicit Stage(std::optional<StageSettings> settings = std::nullopt);
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  // Turns the decision journal on (an option to set before the first call).
  void Journal(bool on) { journal_ = on; }
  bool JournalOn() const { return journal_; }
  const std::vector<Beat>& Beats() const { return beats_; }

  std::vector<std::string> TeamIds() const;

  void Apply(const common::IslandUpdate& update, double t);
  void Point(const PointerTarget& target, double t);
  void Click(const PointerTarget& target, double t);
  void Hire(const std::string& packId, double t);
  void Configure(const StageSettings& settings, double t);
  // Another per-agent cast hosts the island's agents (the host's stand).
  void HostAgents(std::shared_ptr<AgentStand> stand, double t);
  StageFrame Sample(double t);
  bool MomentsAllowed() const;

  // The panel (stage_panel.cpp).
  void OpenPanel(double t);
  // Closes the panel at t in one call (brought up to t, closed, laid out);
  // the host draws the result.
  void ClosePanel(double t);
  void SelectTab(PanelTab tab, double t);
  void Swipe(int delta, double t);
  std::string DescribePanel() const;
  // Supplies the panel's input (for a time in engine milliseconds) in place
  // of the stage's own state; a picture maker shows a fixed panel this way.
  using PanelSourceFn = std::function<PanelInput(std::int64_t)>;
  void PanelSource(PanelSourceFn source) { panelSource_ = std::move(source); }
  bool PanelAttended() const {
    return panelPhase_ == PanelPhase::Opening || panelPhase_ == PanelPhase::Open;
  }

  // Read-only views for hosts and tests.
  const StageSettings& Settings() const { return settings_; }
  double Now() const { return now_; }
  const std::vector<CastMember>& Cast() const { return cast_; }
  const common::Counts& LastCounts() const { return lastCounts_; }
  const PointerTarget& Pointer() const { return pointer_; }
  PanelPhase Phase() const { return panelPhase_; }
  const AgentStand& Agents() const { return *agents_; }
  // The drawing each agent standing on the island wears, by agent id (the
  // settings program draws a team with its first agent's); none with one
  // character per team, where a team is drawn by its ordinal.
  OrdinalKeyed<int> WornFaces() const;
  // The "places" line for the current scene.
  std::string DescribePlaces() const;
  // What `Settings` changes between two settings, as the journal words it.
  static std::string Changes(const StageSettings& before, const StageSettings& after);
  // A number as the journal writes it: at most two decimals, invariant.
  static std::string Fmt(double value);
  // How wide either wing of the pill may grow.
  static double WingWidth(const StageSettings& settings);
  // How wide either wing may grow when every agent has a head.
  static double AgentWingWidth(const StageSettings& settings);

 private:
  friend struct StageTestAccess;

  // stage_core.cpp
  void Advance(double t);
  void After(double at, std::string label, std::function<void(double)> action);
  std::size_t EarliestTimer() const;
  double MomentDeadline() const;
  double EarliestLeave() const;
  std::optional<double> NextDeadline(double limit) const;
  void Tick(double t);
  void Render(double t, const std::map<std::string, int>* changes, bool instant, bool initial);
  void Say(double t, const std::string& subject, const std::string& text);
  // The end of every render: a pointer whose target is gone hovers nothing,
  // and a changed "places" line is journaled.
  void DropLostPointer(double t, const std::string& where);
  // Removes and hands back the actors the render did not place, in key order.
  std::vector<std::pair<std::string, std::unique_ptr<Actor>>> TakeUnplaced(
      const OrdinalKeyed<Box>& places);
  void JournalPlaces(double t);
  static std::string Name(const common::Team& team);
  std::string NameOf(const std::string& key) const;
  static std::string Short(const common::IslandUpdate& update, const std::string& teamId);
  CharacterView View(const Actor& actor, double t) const;
  Xform Mirror(Xform transform) const;
  std::vector<HitBox> CurrentHits() const;

  // stage_updates.cpp
  void NoteActivities(const std::vector<const common::Team*>& working, double t);
  const common::Member* RepresentativeOf(const common::Team& team) const;
  RigState WorkingStateOf(const common::Team& team) const;
  static RigState RigStateOf(std::optional<common::MemberActivity> activity);
  bool Handed(const CastMember& member) const;
  static std::vector<common::Member> Ended(const common::Team& team);
  static std::string Describe(const common::IslandUpdate& update);

  // stage_wing.cpp (the first four serve every form)
  RigState Shown(RigState pose) const;  // on trial every working pose shows as Idle
  MotionLevel MotionFor(RigState pose, bool hovered) const;
  void Pose(Actor& actor, RigState pose, double t, const std::string& subject);
  void MoveInWing(Actor& actor, const std::optional<Box>& oldHome, Vec p0, const Box& box,
                  bool hovered, const std::string& subject, const std::string& place, double t);
  void RenderCast(const std::vector<const CastMember*>& members, int overflow, double startX,
                  double contentWidth, bool onLeft, double t,
                  const std::map<std::string, int>* changes, bool instant,
                  OrdinalKeyed<Box>& places, std::vector<HitBox>& hits, std::vector<Seat>& seats);

  // stage_badge.cpp
  void UpdateBadge(const CastMember& member, Actor& actor, const Box& head, bool arriving,
                   bool animate, double leaveX, int causes, double t,
                   std::optional<int> count = std::nullopt);
  void Show(struct Badge& badge, int n, bool animate, double t);
  Box BadgeBox(const Box& head, bool big, int count) const;
  void LaunchRunner(const CastMember& member, Actor& actor, double leaveX, const Box& head,
                    double t);
  void Retarget(const std::shared_ptr<Runner>& runner, Vec target, bool animate, double t);
  void ScheduleLanding(const std::shared_ptr<Runner>& runner, double t, double delay);
  void LaunchLeaver(const CastMember& member, Actor& actor, Vec start, double t);
  void Squash(Actor& actor, double k, double start);
  void Depart(std::unique_ptr<Actor> actor, double t, bool gone);
  void Leave(std::unique_ptr<Actor> actor, double t, bool toOverflow, bool handed);
  void HireLeave(const PackInfo& oldPack, double t);
  void ShowOverflow(int n, std::optional<Box> chip, double t);
  void UpdatePill(double t, bool animate);

  // stage_speech.cpp
  void RenderMoment(double t);
  std::optional<BubbleView> HoverBubble(double t) const;
  std::optional<double> BubbleDeadline(double t) const;
  std::int64_t EngineNow(double t) const;

  // stage_agents.cpp
  // The island shows one character per agent (the agent wing).
  bool AgentForm() const { return settings_.PerAgent && !settings_.Edge; }
  void NoteAgents(double t);
  double AgentDeadline() const;
  std::string DescribeAgents(double t) const;
  bool HandedAgent(const AgentFigure& figure) const;
  RigState AgentState(const AgentFigure& figure) const;
  static std::string AgentLabel(const AgentFigure& figure);
  CastLine AgentLine(const std::vector<const AgentFigure*>& figures) const;
  void RenderAgents(double t, bool instant, bool initial);
  void RenderAgentWing(const CastFit& fit, const OrdinalKeyed<const AgentFigure*>& figures,
                       const Box& box, bool onLeft, double t, bool instant,
                       OrdinalKeyed<Box>& places, std::vector<HitBox>& hits,
                       std::vector<AgentSeat>& seats);
  bool HelpBurst(const AgentFigure& figure, bool fresh, bool animates, double t);
  void AddAgentOrigins(OrdinalKeyed<Vec>& origins) const;
  std::optional<std::pair<const AgentFigure*, Box>> HoveredAgent() const;
  std::string DescribeAgentPlaces() const;
  double ToStageTime(double engineSeconds) const;

  // stage_edge.cpp
  void RenderEdge(common::ScreenEdge edge, double t, const std::map<std::string, int>* changes,
                  bool instant);
  void RenderEdgeAgents(common::ScreenEdge edge, double t, bool instant);
  void PlaceEdgeRow(common::ScreenEdge edge, double t, const std::map<std::string, int>* changes,
                    bool instant, bool perAgent);
  OrdinalKeyed<std::string> EdgeHeldAgents() const;
  std::string DescribeEdgeAgents() const;
  std::optional<Vec> TakeBack(const std::string& id, double t);
  std::optional<EdgeStripView> StripView(double t) const;
  void EdgeSink(std::unique_ptr<Actor> actor, double t);
  void LaunchEdgeRunner(const CastMember& member, Actor& actor, double t);
  void LaunchEdgeLeaver(const CastMember& member, Actor& actor, Vec badge, double t);
  void RenderEdgeMoment(double t, const EdgeLayout& layout,
                        const OrdinalKeyed<std::string>* heldAgents);
  std::optional<BubbleView> EdgeBubble(double t) const;
  std::set<std::string, common::OrdinalLess> EdgeHeld() const;
  std::string DescribeEdge() const;
  BodyShape ShapeOf(int drawing) const;
  Vec ToStage(Vec point) const { return {point.X - settings_.WindowWidth * 0.5, point.Y}; }
  Box ToStage(Box box) const { return box.Offset(-settings_.WindowWidth * 0.5, 0); }
  Vec ToWindow(Vec point) const { return {point.X + settings_.WindowWidth * 0.5, point.Y}; }
  void ClearEdge();

  // stage_input.cpp
  void ResetForm(double t, const std::optional<std::string>& reason);

  // stage_panel.cpp
  void Open(double t);
  void Close(double t);
  void ResetPanel(double t, const std::string& reason);
  void Relayout(double t, bool turn);
  PanelScene MakeScene(double t, bool turn);
  void ScheduleRefresh(double t, std::int64_t generation);
  void ScheduleTurn(double start, std::int64_t generation);
  PanelFaces CastFaces(const std::vector<const common::Team*>& teams) const;
  void PanelAfterUpdate(const common::IslandUpdate& update, double t);
  void PanelAfterConfigure(const StageSettings& old, double t);
  void PlacePanelCast(const PanelScene& scene, const Box& frame, double t, int mode);
  void Travel(PanelActor& actor, Vec to, double size, double t, double delay,
              const SpringSpec& spring, bool animating);
  void Morph(const Box& from, const Box& to, double fromRadius, double toRadius, double t,
             const SpringSpec& spring, bool animating);
  static void Fade(Channel<Num>& channel, double target, double t, double delay, double duration,
                   bool animating, std::optional<double> start = std::nullopt);
  PanelInput PanelInputAt(double t) const;
  static std::optional<PanelActivity> ActivityOf(std::optional<common::MemberActivity> activity);
  bool StandsOnIsland(const std::string& key) const;

  // stage_panel_views.cpp
  Box PanelFrameFor(const PanelScene& scene) const;
  Box Collapsed(double t) const;
  Vec CameraPoint() const;
  double ClosedRadius() const { return settings_.Edge ? 22 : 11; }
  PanelCorners Corners() const;
  std::optional<PanelView> PanelViewAt(double t) const;
  CharacterView ClosedView(const CharacterView& view, double presence) const;
  bool PanelMoving(double t) const;
  void PrunePanel(double t);

  StageSettings settings_;
  std::vector<CastMember> cast_;
  OrdinalKeyed<std::unique_ptr<Actor>> actors_;
  std::vector<std::pair<std::unique_ptr<Actor>, double>> departing_;
  OrdinalKeyed<std::shared_ptr<Runner>> runners_;
  OrdinalKeyed<int> landings_;
  std::int64_t landingSerial_ = 0;
  std::vector<std::pair<std::unique_ptr<Leaver>, double>> leavers_;
  class Moments moments_;
  OverflowFigure overflow_;
  Channel<Num> pillLeft_{Num(-22)};
  Channel<Num> pillRight_{Num(22)};
  std::vector<StageTimer> timers_;
  std::array<CounterTrack, 3> counters_;
  std::set<std::string, common::OrdinalLess> hired_;
  std::vector<Beat> beats_;
  std::unique_ptr<MomentScene> momentPlaying_;
  OrdinalKeyed<Box> places_;
  std::vector<HitBox> hits_;
  std::set<std::string, common::OrdinalLess> castIds_;
  std::set<std::string, common::OrdinalLess> placedIds_;
  std::vector<Seat> seats_;
  common::Counts lastCounts_;
  std::optional<std::string> pendingHire_;
  std::optional<std::string> lastPlaces_;
  OrdinalKeyed<ActivityMark> activities_;
  std::optional<common::IslandState> lastState_;
  std::int64_t stateAt_ = 0;
  double stateTime_ = 0;
  double now_ = -std::numeric_limits<double>::infinity();
  std::int64_t castSerial_ = 0;
  std::int64_t timerSerial_ = 0;
  int overflowCount_ = 0;
  bool journal_ = false;
  PointerTarget pointer_;
  std::optional<Box> overflowSlot_;
  Box pillBox_;
  PanelPhase panelPhase_ = PanelPhase::Closed;
  PanelTab panelTab_ = PanelTab::List;
  std::optional<PanelScene> panelScene_;
  std::string panelDescription_;  // the shown scene's description, to spot a change
  Box panelFrame_;
  // The panel's hit area before a tab change made the panel smaller under
  // the pointer that chose the tab: it stays the panel's until the pointer
  // leaves it, so the change itself is no leave.
  std::optional<Box> tabHold_;
  Box PanelHitBox() const;
  Channel<Box> panelShape_;
  Channel<Num> panelRadius_{Num(11)};
  Channel<Num> contentFade_{Num(0)};
  Channel<Num> closedFade_{Num(1)};
  OrdinalKeyed<std::unique_ptr<PanelActor>> panelActors_;
  std::set<std::string, common::OrdinalLess> panelHeld_;
  std::int64_t panelGeneration_ = 0;
  double swipeSum_ = 0;
  double swipeAt_ = -std::numeric_limits<double>::infinity();
  std::int32_t boardClock_ = 0;
  BoardSlots boardSlots_;
  PanelSourceFn panelSource_;
  // The edge strip.
  std::optional<EdgeLayout> edgeLayout_;
  std::unique_ptr<EdgeMomentScene> edgeMoment_;
  std::vector<std::string> edgeOrder_;
  OrdinalKeyed<std::pair<double, double>> edgeRests_;
  Channel<Num> stripCells_{Num(0)};
  OrdinalKeyed<AgentFigure> edgeFigures_;
  int edgeShown_ = 0;
  bool edgeFanned_ = false;
  // The per-agent form. The stand may be the host's, shared with other views.
  std::shared_ptr<AgentStand> agents_ = std::make_shared<AgentStand>();
  std::vector<AgentSeat> agentSeats_;
  OrdinalKeyed<int> helperCounts_;
  OrdinalKeyed<double> helpUntil_;
  std::optional<std::string> lastAgentNote_;
  struct AgentFits {
    std::vector<CastEntry> Entries;
    int Total = 0;
    double Width = 0;
    oskel::motion::Arrangement Arrangement = Arrangement::BothSides;
    std::shared_ptr<const ITextMeasure> Measure;
    bool operator==(const AgentFits&) const = default;
  };
  std::optional<std::pair<AgentFits, std::pair<CastFit, CastFit>>> agentFits_;
};

}  // namespace oskel::motion
