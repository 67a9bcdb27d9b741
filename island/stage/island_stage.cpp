/*
 * Drives a motion stage from inputs and draws what it samples: a change goes to the stage with a
 * clock reading, then one synchronous Tick carries the frame through the binding, the renderer and
 * the hit sink. Pointer events come back the other way, by the ids Publish gave out, which
 * targets_ turns into stage targets again. Quiet() turns input away while disposed or filming;
 * settings changed during a film are stored, and EndFilm hands them to the stage. Work put on the
 * queue holds a weak copy of alive_ and checks it before touching the object. No lock guards this
 * state.
 */
#include "island/stage/island_stage.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "base/current_thread.h"
#include "base/lowercase.h"
#include "common/text/l10n.h"
#include "motion/vocabulary/geometry.h"
#include "rig/text_measure_pango.h"

namespace oskel::island {
namespace {

using Seconds = std::chrono::duration<double>;

// Measured on the monotonic clock, so setting the system time can't make a duration negative.
double Since(std::chrono::steady_clock::time_point start) {
  return Seconds(std::chrono::steady_clock::now() - start).count();
}

std::string Lower(std::string_view s) {
  return base::asciiLowercased(s);
}

std::string Bool(bool b) {
  return b ? "True" : "False";
}

}  // namespace

// ----- TickTimes -----

void TickTimes::Add(double sample, double binding, double render, double cpu) {
  ++Ticks;
  Sample += sample;
  Binding += binding;
  Render += render;
  Cpu += cpu;
  double whole = sample + binding + render;
  // Both vectors fill together and then share Next as their write position, so one index is the
  // same tick in each. Next stays 0 while they fill, which is then the oldest entry. After 600
  // adds, slots 0 to 87 have been overwritten and Next is 88.
  if (Recent.size() < kKept) {
    Recent.push_back(whole);
    RecentCpu.push_back(cpu);
  } else {
    Recent[Next] = whole;
    RecentCpu[Next] = cpu;
    Next = (Next + 1) % kKept;
  }
}

namespace {

// Nearest rank, with no interpolation: the ceil(p * n)-th smallest value. `kept` is a copy,
// because sorting the ring itself would lose which entry is the oldest. With 512 values and p
// 0.95, ceil(486.4) = 487 picks index 486; p 0 gives rank 0, which is read as index 0.
double PercentileOf(std::vector<double> kept, double p) {
  if (kept.empty()) return 0;
  std::sort(kept.begin(), kept.end());
  auto i = static_cast<std::size_t>(std::ceil(std::clamp(p, 0.0, 1.0) * kept.size()));
  return kept[std::min(kept.size() - 1, i == 0 ? 0 : i - 1)];
}

}  // namespace

double TickTimes::Percentile(double p) const {
  return PercentileOf(Recent, p);
}
double TickTimes::CpuPercentile(double p) const {
  return PercentileOf(RecentCpu, p);
}

std::string TickTimes::Text() const {
  // Averages run over every tick ever added, the percentiles only over the ring. Before the first
  // tick the average is given as 0 instead of dividing by zero.
  auto ms = [&](double total) {
    return motion::formatDecimals(Ticks ? total / Ticks * 1000 : 0, 3);
  };
  return "ticks " + std::to_string(Ticks) + ": sample " + ms(Sample) + " ms, binding " +
         ms(Binding) + " ms, render " + ms(Render) + " ms on average; p95 " +
         motion::formatDecimals(Percentile(0.95) * 1000, 3) + " ms; UI thread CPU " + ms(Cpu) +
         " ms on average, p95 " + motion::formatDecimals(CpuPercentile(0.95) * 1000, 3) + " ms";
}

// ----- IslandStage -----

std::shared_ptr<const motion::ITextMeasure> IslandStage::MeasureFor(common::Language language) {
  // Languages other than Simplified Chinese get the English measure. The empty deleter makes the
  // shared pointer a plain view, so dropping the last copy frees nothing.
  const motion::ITextMeasure& m = language == common::Language::SimplifiedChinese
                                      ? rig::PangoTextMeasure::Chinese()
                                      : rig::PangoTextMeasure::English();
  // The two measures live for the process.
  return std::shared_ptr<const motion::ITextMeasure>(&m, [](const motion::ITextMeasure*) {});
}

IslandStage::IslandStage(comp::Compositor& compositor, comp::ObjectRef root,
                         common::DispatcherQueue& queue, IslandCast& cast, HitSink hits,
                         LogLine log, Clock clock)
    : compositor_(compositor),
      queue_(queue),
      cast_(cast),
      hits_(std::move(hits)),
      log_(std::move(log)) {
  // Without a clock from the caller, time is seconds since construction, so the first readings are
  // near 0.
  if (clock) {
    clock_ = std::move(clock);
  } else {
    auto start = std::chrono::steady_clock::now();
    clock_ = [start] { return Since(start); };
  }
  // The stage is built from these settings, so the pack facts, the language and the measure that
  // fits it have to be in place first.
  settings_.Pack = cast_.Info();
  settings_.Language = common::L10n::Current();
  settings_.Measure = MeasureFor(settings_.Language);
  settings_.DrawsTotals = false;
  stage_ = std::make_unique<motion::Stage>(settings_);
  binding_ = std::make_unique<StageBinding>(compositor_, std::move(root), cast_, log_);
  timer_ = queue_.CreateTimer();
  timer_->SetRepeating(false);
  // Weak, so that the timer's callback doesn't keep the flag alive: a wake that comes after the
  // stage is gone finds no flag, or a false one, and leaves `this` alone.
  std::weak_ptr<bool> alive = alive_;
  timer_->SetTick([this, alive] {
    if (auto a = alive.lock(); a && *a) Tick();
  });
  // The returned number is kept because this callback captures a bare `this`; the destructor uses
  // it to take the callback off the cast.
  devices_ = cast_.AddDevicesReplaced([this] {
    log_("island: drawn again on new GPU devices");
    Ticks();
  });
  // A pack checked aside is worn once its verdict is in. Frames were drawn
  // without it meanwhile, and it may bring the same facts as the default:
  // the stage draws again for its characters all the same.
  cast_.OnChecked([this, alive] {
    if (auto a = alive.lock(); !a || !*a || disposed_) return;
    auto asked = cast_.Asked();
    if (!asked) return;
    // Configure stops without a tick when the new pack facts equal the old ones, so the worn pack
    // itself is compared here. When the facts differ too, Wear has already ticked and this adds a
    // second tick.
    auto before = cast_.WornPack();
    Wear(asked->first, asked->second);
    if (cast_.WornPack() != before) Ticks();
  });
}

// The flag goes false first, so a callback that still runs during the teardown turns back at its
// check. The cast is held by reference and gets both its callbacks withdrawn here, so it must
// outlive the stage.
IslandStage::~IslandStage() {
  *alive_ = false;
  Dispose();
  cast_.Remove(devices_);
  cast_.OnChecked(nullptr);
}

void IslandStage::Apply(const common::IslandUpdate& update) {
  if (Quiet()) return;
  // The stage takes the update before SaveAgents runs, so that the snapshot already has the agents
  // the update brought.
  stage_->Apply(update, clock_());
  SaveAgents();
  Ticks();
}

void IslandStage::Hire(const std::string& packId) {
  if (Quiet()) return;
  stage_->Hire(packId, clock_());
}

// After construction, settings_ changes only here: `change` gets the current settings and returns
// the wanted ones, and an equal result ends the call. During a film the stage isn't told, only
// settings_ and the binding's language move. Repoint follows the stage call, since new settings
// may leave the stage's pointer off the target that hover_ remembers.
void IslandStage::Configure(const Change& change) {
  if (disposed_) return;
  motion::StageSettings next = change(settings_);
  if (next == settings_) return;
  settings_ = std::move(next);
  binding_->SetLanguage(settings_.Language);
  if (!filming_) stage_->Configure(settings_, clock_());
  SaveAgents();
  Repoint();
  Ticks();
}

void IslandStage::Wear(const Dress& dress, bool force) {
  if (disposed_) return;
  // The cast dresses first, because the pack facts and the try-on mark are read back from it
  // below. TryOn is true only while something is worn that isn't marked Own.
  cast_.Wear(dress, force);
  Configure([&](const motion::StageSettings& s) {
    auto copy = s;
    copy.Pack = cast_.Info();
    copy.TryOn = cast_.Worn() && !cast_.Worn()->Own;
    return copy;
  });
}

void IslandStage::SetVisible(bool visible) {
  cast_.SetVisible(visible);
  // The cast hears of it directly, the stage through its settings. Repeating the same value ends
  // in Configure without a tick.
  Configure([&](const motion::StageSettings& s) {
    auto copy = s;
    copy.Visible = visible;
    return copy;
  });
}

void IslandStage::SetGround(const Ground& closed, const std::optional<Ground>& edge) {
  if (disposed_) return;
  // The edge grounds count as the same when both are absent, or both are there and equal. Both
  // comparisons come before either setter, so `held` still shows the old value and an unchanged
  // call draws nothing.
  const auto& held = binding_->EdgeGround();
  bool edgeSame = held.has_value() == edge.has_value() && (!edge || *edge == *held);
  if (closed == binding_->GetGround() && edgeSame) return;
  binding_->SetGround(closed);
  binding_->SetEdgeGround(edge);
  Ticks();
}

void IslandStage::SetPanelTransparency(double transparency) {
  if (disposed_ || transparency == binding_->PanelTransparency) return;
  binding_->PanelTransparency = transparency;
  Ticks();
}

void IslandStage::SetScale(double scale) {
  // Written as a negated >= so that a NaN scale, which fails every comparison, returns here as
  // well. Differences under 1e-9 count as no change.
  if (!(std::abs(scale - cast_.Scale()) >= 1e-9)) return;
  cast_.SetScale(scale);
  Ticks();
}

void IslandStage::SetFaint(std::optional<int> slot) {
  if (disposed_ || binding_->Faint == slot) return;
  binding_->Faint = slot;
  Ticks();
}

void IslandStage::Point(const motion::PointerTarget& target) {
  if (Quiet()) return;
  stage_->Point(target, clock_());
  Ticks();
}

void IslandStage::Swipe(int delta) {
  if (Quiet()) return;
  stage_->Swipe(delta, clock_());
  Ticks();
}

void IslandStage::OpenPanel(motion::PanelTab tab) {
  if (Quiet()) return;
  stage_->OpenPanel(clock_());
  if (tab != motion::PanelTab::List) stage_->SelectTab(tab, clock_());
  log_("island: " + stage_->DescribePanel());
  Ticks();
}

void IslandStage::WhenCastPlaced(std::function<void()> action) {
  // The tick after this releases the action at once if characters already stand. Even then it is
  // only put on the queue, not run inside this call.
  whenPlaced_.push_back(std::move(action));
  Ticks();
}

std::optional<motion::PointerTarget> IslandStage::CharacterOf(const std::string& team) const {
  // Searches the last frame applied to the binding, so the answer fits what was drawn and not what
  // the stage would sample now.
  const auto& last = binding_->LastFrame();
  if (!last) return std::nullopt;
  for (const auto& h : motion::itemsOf(last->Hits))
    if (h.Target.Kind == motion::PointerTargetKind::Character && h.Target.Id == team)
      return h.Target;
  return std::nullopt;
}

// The exchange empties whenPlaced_ before the loop, so each action is queued once, and one that
// calls WhenCastPlaced again lands in a fresh list. An action the queue refuses is logged and
// dropped.
void IslandStage::RunWhenPlaced(const motion::StageFrame& frame) {
  if (whenPlaced_.empty()) return;
  const auto& hits = motion::itemsOf(frame.Hits);
  bool placed = std::any_of(hits.begin(), hits.end(), [](const motion::HitBox& h) {
    return h.Target.Kind == motion::PointerTargetKind::Character;
  });
  if (!placed) return;
  // After this tick: the actions tick the stage themselves.
  for (auto& action : std::exchange(whenPlaced_, {}))
    if (!queue_.TryEnqueue([this, alive = std::weak_ptr<bool>(alive_), action] {
          auto a = alive.lock();
          if (a && *a && !disposed_) action();
        }))
      log_("island: the UI queue took no more work");
}

// ----- Pointer input -----

const motion::PointerTarget* IslandStage::Find(std::int32_t id) const {
  // The pointer leads into targets_ and lasts until Forget drops the id, so it must not be held
  // across a tick.
  auto it = targets_.find(id);
  return it == targets_.end() ? nullptr : &it->second;
}

std::string IslandStage::PointerLine(const PointerEvent& e) const {
  // An id that targets_ doesn't know is still logged, as a character: a click on 9999 at (1, 1)
  // reads "click character 9999 at (1, 1) dip".
  std::string word = "character";
  if (e.Id == 1) {
    word = "overflow";
  } else if (const auto* t = Find(e.Id); t && t->Kind != motion::PointerTargetKind::Character) {
    word = Lower(motion::toString(t->Kind));
  }
  std::string at =
      " at (" + motion::formatDecimals(e.X, 1) + ", " + motion::formatDecimals(e.Y, 1) + ") dip";
  switch (e.Kind) {
    case PointerKind::Enter:
      return "pointer enter " + word + " " + std::to_string(e.Id) + at;
    case PointerKind::Leave:
      return "pointer leave " + word + " " + std::to_string(e.Id);
    case PointerKind::Click:
      return "click " + word + " " + std::to_string(e.Id) + at;
    case PointerKind::Move:
      break;
  }
  return {};
}

void IslandStage::Pointer(const PointerEvent& e) {
  if (Quiet()) return;
  if (e.Kind != PointerKind::Move) log_(PointerLine(e));
  switch (e.Kind) {
    case PointerKind::Enter: {
      // Calls off a leave still waiting on the queue: going from one target straight to the next
      // sends leave, then enter, and the waiting part then does nothing.
      leavePending_ = false;
      inside_ = true;
      px_ = static_cast<float>(e.X);
      py_ = static_cast<float>(e.Y);
      if (const auto* t = Find(e.Id)) {
        hover_ = *t;
        Point(*hover_);
      } else {
        hover_.reset();
      }
      // Point has already steered the gaze through its tick, but an unknown id doesn't tick, and
      // the eyes should follow there too.
      Gaze();
      break;
    }
    // A move changes the position but not the target, so it steers the gaze without sampling a new
    // frame.
    case PointerKind::Move:
      inside_ = true;
      px_ = static_cast<float>(e.X);
      py_ = static_cast<float>(e.Y);
      Gaze();
      break;
    case PointerKind::Leave: {
      // Only raises a flag and defers the rest by a turn of the queue, so that an enter right
      // behind it can lower the flag and the stage never points at nothing between two neighbours.
      leavePending_ = true;
      std::weak_ptr<bool> alive = alive_;
      bool queued = queue_.TryEnqueue([this, alive] {
        auto a = alive.lock();
        if (!a || !*a || !leavePending_ || disposed_) return;
        // Tick catches its own exceptions, but the clock and the stage's Point run outside it;
        // what they throw is logged here instead of going up into the queue.
        try {
          leavePending_ = false;
          inside_ = false;
          px_ = py_ = 0;
          hover_.reset();
          Point(motion::PointerTarget::None());
        } catch (const std::exception& error) {
          log_(std::string("error in pointer leave: ") + typeid(error).name() + ": " +
               error.what());
        }
      });
      if (!queued) log_("pointer leave: the UI queue took no more work");
      break;
    }
    case PointerKind::Click: {
      const auto* t = Find(e.Id);
      if (!t) break;
      // A copy, because a handler or the tick below can run Forget and erase the entry that `t`
      // points to.
      motion::PointerTarget target = *t;
      stage_->Click(target, clock_());
      // The handlers run once the stage has taken the click and before the frame that shows it.
      if (target.Kind == motion::PointerTargetKind::PanelTeam ||
          target.Kind == motion::PointerTargetKind::PanelCharacter)
        for (auto& h : panelClick_) h(target);
      Ticks();
      break;
    }
  }
}

// ----- Ticks -----

void IslandStage::Schedule(double now, double delay) {
  if (std::isnan(delay)) throw std::invalid_argument("the next tick's delay is not a number");
  // due_ is a time on the stage's clock, for Due() and Describe; the timer itself knows only the
  // interval.
  due_ = now + delay;
  timer_->SetInterval(delay);
  timer_->Start();
}

// Cancels the pending wake first, so a tick caused by input takes its place and at most one wake
// is ever due. The new wake is set at the end, from the frame just drawn or from the failure.
void IslandStage::Tick() {
  timer_->Stop();
  due_.reset();
  if (Quiet()) return;
  // Declared outside the try so that the handler can schedule from it; it is still 0 if the clock
  // itself threw.
  double now = 0;
  try {
    now = clock_();
    double cpu0 = base::currentThreadCpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    motion::StageFrame frame = stage_->Sample(now);
    double sample = Since(t0);
    auto t1 = std::chrono::steady_clock::now();
    binding_->Apply(frame);
    double binding = Since(t1);
    double render = 0;
    if (render_) {
      auto t2 = std::chrono::steady_clock::now();
      render_();
      render = Since(t2);
    }
    // Spans the same three steps as the times above. Publishing, gaze and the callbacks below are
    // not counted.
    double cpu = base::currentThreadCpuSeconds() - cpu0;
    ++samples_;
    // These steps need binding_->Apply behind them: Publish shifts boxes by the binding's centre,
    // and Gaze reads its last frame.
    Publish(frame);
    Gaze();
    NotePanel();
    RunWhenPlaced(frame);
    if (facesWorn_) {
      auto faces = stage_->WornFaces();
      // faces_ starts empty and the sink hears only differences, so a cast in which nobody wears a
      // face is never reported.
      if (faces != faces_) {
        faces_ = std::move(faces);
        facesWorn_(faces_);
      }
    }
    times_.Add(sample, binding, render, cpu);
    // Reached only if nothing above threw, so the next run of failures starts at the shortest
    // delay again.
    retry_ = 0.25;
    // ComingBack keeps the ticks going even when the frame itself rests. With now = 10 and a next
    // change at 12.5 the timer gets 2.5 s; a change already past gets 0.001 s, never zero or less.
    if (frame.Animating || binding_->ComingBack())
      Schedule(now, 1.0 / 30.0);
    else if (frame.NextChange)
      Schedule(now, std::max(0.001, *frame.NextChange - now));
  } catch (const std::exception& error) {
    ++Failures;
    log_(std::string("error in island sample: ") + typeid(error).name() + ": " + error.what() +
         "\nsampling again in " + motion::formatTwoDecimals(retry_) + " s");
    // Waits the delay just logged and doubles it for the next failure: 0.25, 0.5, 1, 2, 4, 8, 16,
    // then 30 s each time.
    double delay = retry_;
    retry_ = std::min(30.0, retry_ * 2);
    Schedule(now, delay);
  }
}

void IslandStage::Publish(const motion::StageFrame& frame) {
  // Only X is shifted: with a centre of 200, a box at X -30 is published at 170.
  double x0 = binding_->CentreX();
  std::vector<HitTarget> list;
  for (const auto& box : motion::itemsOf(frame.Hits)) {
    auto kind = box.Target.Kind;
    list.push_back({IdOf(box.Target),
                    {box.Box.X + x0, box.Box.Y, box.Box.Width, box.Box.Height},
                    kind == motion::PointerTargetKind::PanelTab ||
                        kind == motion::PointerTargetKind::PanelTeam});
  }
  // Runs after each box of this frame has its id, so that pruning spares all of them.
  Forget(list);
  if (list == published_) return;
  // Stored before the sink is called, so a sink that asks Published() or Find sees the new list.
  published_ = list;
  if (hits_) hits_(published_);
}

// A target keeps its id as long as its key is kept, so a pointer event still on its way finds it
// after later frames. A character's key is its agent, or its team's id without one; other targets
// are keyed by kind, id and tab together. The overflow chip is fixed at 1 and has no key, which is
// why nextId_ starts at 2.
std::int32_t IslandStage::IdOf(const motion::PointerTarget& target) {
  if (target.Kind == motion::PointerTargetKind::Overflow) {
    targets_[1] = target;
    return 1;
  }
  std::string key;
  if (target.Kind == motion::PointerTargetKind::Character)
    key = target.Agent ? *target.Agent : target.Id.value_or("");
  else
    key = std::string(motion::toString(target.Kind)) + ":" + target.Id.value_or("") + ":" +
          std::string(motion::toString(target.Tab));
  if (auto it = keys_.find(key); it != keys_.end()) return it->second;
  std::int32_t id = nextId_++;
  keys_[key] = id;
  targets_[id] = target;
  return id;
}

void IslandStage::Forget(const std::vector<HitTarget>& list) {
  // Nothing is pruned up to 256 keys; beyond that, ids missing from the current list go. Numbers
  // aren't given out twice, so a target that returns later gets a new id. The chip's id 1 has no
  // key and is never dropped.
  if (keys_.size() <= 256) return;
  std::set<std::int32_t> live;
  for (const auto& t : list) live.insert(t.Id);
  for (auto it = keys_.begin(); it != keys_.end();) {
    if (live.count(it->second)) {
      ++it;
    } else {
      targets_.erase(it->second);
      it = keys_.erase(it);
    }
  }
}

// gazing_ remembers whether the binding was given a point, so the release is sent once when
// looking ends and not on every later tick.
void IslandStage::Gaze() {
  const auto& last = binding_->LastFrame();
  bool look = last && last->LookAtPointer && inside_;
  if (look)
    binding_->LookAt(comp::Vector2{px_, py_});
  else if (gazing_)
    binding_->LookAt(std::nullopt);
  gazing_ = look;
}

void IslandStage::NotePanel() {
  auto phase = stage_->Phase();
  if (phase == notedPhase_) return;
  notedPhase_ = phase;
  log_("panel " + Lower(motion::toString(phase)));
}

// Puts the stage back on the target the pointer still rests on. With a leave pending it holds
// still, because hover_ is about to be cleared.
void IslandStage::Repoint() {
  if (filming_ || leavePending_ || !hover_) return;
  if (!(*hover_ == stage_->Pointer())) stage_->Point(*hover_, clock_());
}

// ----- The per-agent cast -----

void IslandStage::KeepAgents(AgentCastKeeper& keeper) {
  // Only a pointer is kept, so the keeper must outlive its use here. The resident stand is made
  // once and then restored in place.
  keeper_ = &keeper;
  if (!resident_) Host(resident_ = std::make_shared<motion::AgentStand>());
  if (auto saved = keeper.Load()) {
    // Wall time and not clock_(), whose default starts near 0 with each stage and means nothing to
    // a cast saved by an earlier run.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    resident_->Cast().Restore(*saved, static_cast<double>(ms) / 1000.0);
  }
}

// Each switch to visitors brings a new, empty stand, so nobody from an earlier visit is left on
// it. The resident stand is made first, so there is one to go back to. Asking for the state
// already held changes and logs nothing.
void IslandStage::HostVisitors(bool visiting) {
  if (!resident_) Host(resident_ = std::make_shared<motion::AgentStand>());
  auto stand = visiting ? std::make_shared<motion::AgentStand>() : resident_;
  if (visiting == visiting_ && (visiting || hosted_ == resident_)) return;
  visiting_ = visiting;
  Host(stand);
  log_(visiting ? "agents: a visiting cast hosts the island (nothing of it is kept)"
                : "agents: the resident cast is back");
}

void IslandStage::Host(std::shared_ptr<motion::AgentStand> stand) {
  if (disposed_ || stand == hosted_) return;
  hosted_ = stand;
  stage_->HostAgents(std::move(stand), clock_());
}

void IslandStage::SaveAgents() {
  // With visitors on the stage hosted_ differs from resident_, so their cast can't replace the
  // saved one.
  if (!keeper_ || !settings_.PerAgent || !resident_ || hosted_ != resident_) return;
  if (auto snapshot = resident_->Snapshot()) keeper_->Keep(*snapshot);
}

// ----- Films -----

void IslandStage::BeginFilm() {
  // Raised first, so input and ticks stand down. Until EndFilm the frames come from Pose alone,
  // and no wake stays due.
  filming_ = true;
  timer_->Stop();
  due_.reset();
  binding_->Clear();
  binding_->SetSmooth(false);
}

void IslandStage::Pose(const motion::StageFrame& frame, double time) {
  binding_->Posed = true;
  binding_->PoseTime = time;
  binding_->Apply(frame);
}

void IslandStage::EndFilm() {
  // Undoes what BeginFilm and Pose set. filming_ has to drop before the last call, since Ticks
  // does nothing while it is up, and the stage is configured anew because changes made during the
  // film reached only settings_.
  binding_->Clear();
  binding_->Posed = false;
  binding_->PoseTime = 0;
  binding_->SetSmooth(true);
  filming_ = false;
  if (disposed_) return;
  stage_->Configure(settings_, clock_());
  Ticks();
}

// ----- The dump -----

std::string IslandStage::Describe() const {
  std::string s = "stage: " + std::to_string(stage_->TeamIds().size()) + " teams, ";
  if (settings_.PerAgent) {
    int sessions = 0, helpers = 0;
    if (hosted_)
      for (const auto& f : hosted_->Figures()) (f.IsHelper() ? helpers : sessions)++;
    s += "one character per agent (" + std::to_string(sessions) + " sessions, " +
         std::to_string(helpers) + " sub agents standing";
    if (keeper_)
      s += ", cast file written " + std::to_string(keeper_->Writes()) + " times, " +
           std::to_string(keeper_->Failures()) + " failed";
    s += "), ";
  }
  const auto& last = binding_->LastFrame();
  int overflow = last && last->Overflow ? last->Overflow->Count : 0;
  auto kind = stage_->Pointer().Kind;
  s += "+n " + std::to_string(overflow) + ", hover " +
       (kind == motion::PointerTargetKind::None ? std::string("none")
                                                : std::string(motion::toString(kind))) +
       ", ";
  s += last && last->Animating ? "animating" : "at rest";
  s += ", timer ";
  // due_ is read only when it is set and the timer runs; a stopped timer is reported as such.
  s += timer_->Running() && due_ ? "due at " + motion::formatDecimals(*due_, 3) + " s"
                                 : std::string("not running");
  s += ", " + std::to_string(samples_) + " samples; ";
  s += "pack " + settings_.Pack.Id + (settings_.TryOn ? " (try-on)" : "") + ", names " +
       Bool(settings_.Names) + ", moments " + Bool(settings_.Moments) + ", reduce motion " +
       Bool(settings_.ReduceMotion) + ", visible " + Bool(settings_.Visible) + ", ";
  s += "window " + motion::formatDecimals(settings_.WindowWidth, 1) + ", screen " +
       motion::formatDecimals(settings_.ScreenWidth, 1) + ", " +
       std::string(motion::languageName(settings_.Language)) + "; hit targets " +
       std::to_string(published_.size()) + "\n";
  s += binding_->Describe();
  s += "\n" + times_.Text();
  // There is no rig until something is drawn. The counts below are added only when they aren't
  // zero.
  if (auto* rig = cast_.Rig()) {
    auto drawings = rig->Clock().Registrations();
    s += "\nrig scale " + motion::formatDecimals(rig->Scale(), 3) + ", clock " +
         ToString(rig->Options().Clock) + " with " + std::to_string(drawings) +
         " drawings playing" + (drawings == 0 ? " (not running)" : "") + ", " +
         std::to_string(cast_.Alive()) + " characters alive";
    if (auto pictures = cast_.Pictures())
      s += " (" + std::to_string(pictures) + " of them drawn from still pictures)";
    if (auto standIns = cast_.StandIns())
      s += ", " + std::to_string(standIns) + " shown as the default pack's drawing";
    if (auto blank = cast_.Blank()) s += ", " + std::to_string(blank) + " showing nothing";
  } else {
    s += "\nrig not made yet (nothing drawn so far)";
  }
  return s;
}

// A second call returns at once, so the destructor may follow an owner's call. stage_ and binding_
// stay allocated, which lets Describe and the getters still answer.
void IslandStage::Dispose() {
  if (disposed_) return;
  disposed_ = true;
  timer_->Stop();
  due_.reset();
  binding_->Dispose();
}

}  // namespace oskel::island
