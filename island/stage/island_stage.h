#pragma once
// The stage inside the island program: it owns the stage director, the
// binding that draws it and the stage settings, and is the one way the rest
// of the program talks to the stage. Every input hands the host's time to
// the stage and then ticks; a tick samples the stage, draws the frame,
// publishes the hit targets, steers the gaze and schedules the next tick on
// a one-shot timer of the UI queue: 1/30 s later while the frame animates,
// else at its next change, else not at all. A failing tick is logged and
// retried after 0.25 s, doubling up to 30 s.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/dispatch/dispatcher_queue.h"
#include "common/link/island_frame.h"
#include "island/logic/ground.h"
#include "island/logic/hit_math.h"
#include "island/stage/island_cast.h"
#include "island/stage/stage_binding.h"
#include "motion/cast/agent_stand.h"
#include "motion/stage/stage.h"

namespace oskel::island {

// How long the parts of each good tick took, for the dump and the bench:
// as time passed (what someone watching waits) and as processor time of the
// UI thread (what the tick's own work cost, which a busy machine does not
// stretch). Once the characters stand, their motion runs in the tree and the
// window draws it between ticks; each of those frames counts as a tick too,
// one that is all render, so the figures cover the whole animating run.
struct TickTimes {
  static constexpr std::size_t kKept = 512;  // the newest ticks kept for the percentiles
  std::int64_t Ticks = 0;
  double Sample = 0, Binding = 0, Render = 0;  // seconds, summed over every tick
  double Cpu = 0;                              // thread processor seconds, summed
  std::vector<double> Recent;                  // whole ticks, seconds, a ring of kKept
  std::vector<double> RecentCpu;               // their processor seconds, alike
  std::size_t Next = 0;

  void Add(double sample, double binding, double render, double cpu = 0);
  // The p-th percentile (0..1) of the kept whole-tick times; 0 with none.
  double Percentile(double p) const;
  // The same of their processor times.
  double CpuPercentile(double p) const;
  // "ticks 120: sample 0.021 ms, binding 0.310 ms, render 1.200 ms on average; p95 2.1 ms;
  // UI thread CPU 1.100 ms on average, p95 1.9 ms"
  std::string Text() const;
};

class IslandStage {
 public:
  // The text measure of a language's stage (one per language, kept for the process).
  static std::shared_ptr<const motion::ITextMeasure> MeasureFor(common::Language language);

  using HitSink = std::function<void(const std::vector<HitTarget>&)>;
  using Clock = std::function<double()>;
  using Change = std::function<motion::StageSettings(const motion::StageSettings&)>;

  IslandStage(comp::Compositor& compositor, comp::ObjectRef root, common::DispatcherQueue& queue,
              IslandCast& cast, HitSink hits, LogLine log, Clock clock = {});
  ~IslandStage();
  IslandStage(const IslandStage&) = delete;
  IslandStage& operator=(const IslandStage&) = delete;

  void Apply(const common::IslandUpdate& update);
  void Hire(const std::string& packId);
  void Configure(const Change& change);
  void Wear(const Dress& dress, bool force);
  void SetVisible(bool visible);
  void SetGround(const Ground& closed, const std::optional<Ground>& edge);
  void SetPanelTransparency(double transparency);
  void SetScale(double scale);
  // Draws the panel figures of one board slot faintly (none: all at full
  // opacity); a change shows in the very next frame.
  void SetFaint(std::optional<int> slot);
  void Pointer(const PointerEvent& event);
  void Point(const motion::PointerTarget& target);
  void Swipe(int delta);
  void OpenPanel(motion::PanelTab tab);
  // Runs `action` once a tick shows a character of the cast: a pointer or a
  // panel asked for at start then finds the characters it needs in place.
  void WhenCastPlaced(std::function<void()> action);
  // The character target of `team` on the island now (with one character per
  // agent, its first agent's); none when it stands nowhere.
  std::optional<motion::PointerTarget> CharacterOf(const std::string& team) const;

  void KeepAgents(AgentCastKeeper& keeper);
  void HostVisitors(bool visiting);
  void SaveAgents();

  void BeginFilm();
  void Pose(const motion::StageFrame& frame, double time);
  void EndFilm();

  void Tick();
  std::string Describe() const;
  void Dispose();

  // Draws the tree after the binding brought it up to date (the window's
  // presenter); timed as the render part of a tick.
  void SetRender(std::function<void()> render) { render_ = std::move(render); }
  // A frame the window drew between ticks while the tree moved, counted
  // with the ticks as render time only; nothing once disposed.
  void CountFrame(double seconds, double cpu) {
    if (!disposed_) times_.Add(0, 0, seconds, cpu);
  }
  void AddPanelClick(std::function<void(const motion::PointerTarget&)> handler) {
    panelClick_.push_back(std::move(handler));
  }
  // Told after a tick in which the drawings the agents wear changed (an
  // agent came on, left, or the pack changed them), with all of them.
  using FacesSink = std::function<void(const motion::OrdinalKeyed<int>&)>;
  void SetFacesWorn(FacesSink sink) { facesWorn_ = std::move(sink); }

  int Failures = 0;
  const TickTimes& Times() const { return times_; }
  StageBinding& Binding() { return *binding_; }
  motion::Stage& Stage() { return *stage_; }
  const motion::StageSettings& Settings() const { return settings_; }
  std::optional<double> Due() const { return due_; }
  std::int64_t Samples() const { return samples_; }
  const std::vector<HitTarget>& Published() const { return published_; }
  double Now() const { return clock_(); }
  // The pointer target behind a published id, none when unknown.
  const motion::PointerTarget* Find(std::int32_t id) const;

 private:
  bool Quiet() const { return disposed_ || filming_; }
  void Host(std::shared_ptr<motion::AgentStand> stand);
  void Ticks() {
    if (!Quiet()) Tick();
  }
  void Schedule(double now, double delay);
  void Publish(const motion::StageFrame& frame);
  std::int32_t IdOf(const motion::PointerTarget& target);
  void Forget(const std::vector<HitTarget>& targets);
  std::string PointerLine(const PointerEvent& event) const;
  void Gaze();
  void NotePanel();
  void RunWhenPlaced(const motion::StageFrame& frame);
  void Repoint();

  comp::Compositor& compositor_;
  common::DispatcherQueue& queue_;
  IslandCast& cast_;
  HitSink hits_;
  LogLine log_;
  Clock clock_;
  motion::StageSettings settings_;
  std::unique_ptr<motion::Stage> stage_;
  std::unique_ptr<StageBinding> binding_;
  std::shared_ptr<common::DispatcherQueueTimer> timer_;
  std::optional<double> due_;
  double retry_ = 0.25;
  std::int64_t samples_ = 0;
  std::map<std::string, std::int32_t> keys_;
  std::map<std::int32_t, motion::PointerTarget> targets_;
  std::int32_t nextId_ = 2;
  std::vector<HitTarget> published_;
  bool inside_ = false;
  float px_ = 0, py_ = 0;
  std::optional<motion::PointerTarget> hover_;
  bool leavePending_ = false;
  bool gazing_ = false;
  motion::PanelPhase notedPhase_ = motion::PanelPhase::Closed;
  AgentCastKeeper* keeper_ = nullptr;
  // The stand of the island's own agents, hosted by the stage unless
  // visitors are; `hosted_` is the one the stage shows now.
  std::shared_ptr<motion::AgentStand> resident_, hosted_;
  bool visiting_ = false;
  bool filming_ = false;
  bool disposed_ = false;
  int devices_ = 0;
  std::function<void()> render_;
  std::vector<std::function<void(const motion::PointerTarget&)>> panelClick_;
  std::vector<std::function<void()>> whenPlaced_;
  FacesSink facesWorn_;
  motion::OrdinalKeyed<int> faces_;
  TickTimes times_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace oskel::island
