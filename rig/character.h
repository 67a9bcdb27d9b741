#pragma once
// One animated character of a pack. The host only says what to show (pack
// and drawing, state, how much it may move, size, visibility, a frozen
// time, how high it may rise, where the pointer is); the character picks
// the clip that plays the state, builds it into a traced scene, cross-fades
// between scenes, runs its working plans, light, bloom, gaze and blinks as
// composition animations on the rig clock, and keeps a few one-shot timers
// on the UI queue. Nothing here runs per frame.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rig/character_state.h"
#include "rig/comp/composition.h"
#include "rig/pack.h"
#include "rig/rig_context.h"
#include "rig/traced/scene_records.h"
#include "rig/working_light.h"
#include "rig/working_motion.h"

namespace oskel::rig {

enum class MotionLevel { Still = 0, Accents = 1, Full = 2 };
const char* ToString(MotionLevel level);

// How a character shows: its scene alive, or a still picture of it, drawn
// from each scene as that is built and let go of at once. A host whose
// characters would keep more scenes alive than the process's account holds
// shows the rest so (`RigContext::MakeRoom`): a picture keeps only its
// pixels, holds its pose (at its frozen time, 1.1 s when none is given) and
// follows no pointer. It looks as the live figure at rest in its place
// does: drawn at the rig's scale, with what the figure draws past its box,
// and, unless its host holds it at a time (where the live figure wears no
// light either), the halo a glowing working figure wears when it does not
// move.
enum class Showing { Live = 0, Picture = 1 };

// Where eyes look: box DIP offsets for a pointer.
struct Gaze {
  static bool CanLook(CharacterState state);
  static comp::Vector2 Offset(comp::Vector2 centre, double size, comp::Vector2 point, RigKind rig,
                              double bodyFill, bool gazeEyes);
};

struct EyesRect {
  float X = 0, Y = 0, Width = 0, Height = 0;
  bool operator==(const EyesRect&) const = default;
};

class Character final : public RigCharacter {
 public:
  // `frozen`: the time it is held at from the start (`SetFrozenTime`), so
  // that a character posed at once is built once, not first moving.
  // `showing`: a live scene, or a still picture drawn from one.
  Character(RigContext& context, std::shared_ptr<rig::Pack> pack, int index, CharacterState state,
            double size, MotionLevel motion, std::int64_t seed, std::optional<double> riseLimit,
            std::optional<double> frozen = std::nullopt, Showing showing = Showing::Live);
  ~Character() override;
  Character(const Character&) = delete;
  Character& operator=(const Character&) = delete;

  // ----- What the host reads -----
  const comp::ObjectRef& Visual() const { return visual_; }
  const std::shared_ptr<rig::Pack>& Pack() const { return pack_; }
  const std::string& PackId() const override { return pack_->Id; }
  int Index() const override { return index_; }
  CharacterState State() const { return state_; }
  MotionLevel Motion() const { return motion_; }
  double Size() const { return size_; }
  std::int64_t Seed() const { return seed_; }
  bool Visible() const { return visible_; }
  std::optional<double> FrozenTime() const { return frozen_; }
  std::optional<double> RiseLimit() const { return riseLimit_; }
  bool Disposed() const { return disposed_; }
  Showing Shows() const { return picture_ ? Showing::Picture : Showing::Live; }
  // Whether the default pack's drawing stands in for its own, which found
  // no room even alone (`RigContext::StandIn`).
  bool StandsIn() const { return standsIn_; }
  // What the last scene built of it took from the process's account, a
  // picture's while it was drawn; 0 before any.
  std::size_t SceneBytes() const { return sceneBytes_; }
  // The name of the scene shown, "" when none.
  std::string Performance() const;
  comp::Vector2 BoxSize() const;
  double MotionPhase() const;
  WorkingTemperament Temperament() const;
  bool MovesFully() const;
  // The eyes of the shown scene in box DIP; none without blink targets.
  std::optional<EyesRect> EyesBounds() const;
  bool Glows() const;
  float LightPad() const;

  // ----- What the host sets -----
  void SetVisible(bool visible);
  void SetFrozenTime(std::optional<double> time);
  void SetRiseLimit(std::optional<double> limit);
  void SetState(CharacterState state);
  void Set(CharacterState state, MotionLevel motion);
  void Set(CharacterState state, MotionLevel motion, std::optional<double> riseLimit);
  void SetMotion(MotionLevel motion);
  void SetSize(double size);
  void SetDrawing(std::shared_ptr<rig::Pack> pack, int index);
  // Draws it as a still picture or live from now on. A live scene gives its
  // room to the picture drawn in its place; a picture that finds no room
  // for its live scene stays the picture it was, and false is returned
  // (its host asks it again once room frees).
  bool SetShowing(Showing showing);
  // A point in box DIP (origin top left, y down), or none to look ahead.
  void LookAt(std::optional<comp::Vector2> point);
  void Dispose() override;

  // ----- What the rig calls -----
  void Rebuild(bool bridge) override;
  void RefreshLight() override;
  bool Holds(const comp::Object& visual) const override;
  void FrameOverran(const comp::Object& visual) override;
  bool EndFade() override;
  bool LetGoKept() override;

  // ----- Seen by tests and the build log -----
  const std::shared_ptr<traced::SceneResult>& Scene() const { return scene_; }
  const std::shared_ptr<traced::SceneResult>& Fading() const { return fading_; }
  int Builds() const { return builds_; }
  // Scenes it keeps to show again, and how often it showed one so in place
  // of one built from its file.
  std::size_t KeptScenes() const { return kept_.size(); }
  int Revived() const { return revived_; }
  // What the scenes kept to show again take from the process's account, all
  // characters' together: room that gives way to any scene that needs it.
  static std::size_t KeptSceneBytes();
  // At most this many kept by one character, at most this share of the
  // account's budget kept by all, and only while the account, with them,
  // holds at most this share of its budget: what a crowded island keeps
  // alive grows by a few megabytes at most.
  static constexpr std::size_t kKeptScenes = 2;
  static constexpr double kKeptShare = 1.0 / 16;
  static constexpr double kKeepBelow = 0.5;
  comp::Vector2 GazeOffset() const { return gazeOffset_; }
  const std::optional<WorkingClip>& Clip() const { return clip_; }
  int ClipCount() const { return clipCount_; }
  const std::string& LightKind() const { return lightKind_; }
  const comp::ObjectRef& LightShadow() const { return lightShadow_; }
  const comp::ObjectRef& BloomShadow() const { return bloomShadow_; }
  const comp::ObjectRef& ActingRoot() const { return actingRoot_; }
  bool Bloomed() const { return bloomed_; }
  // Seconds until a one-shot timer fires, none when it is not running.
  std::optional<double> ClipDue() const;
  std::optional<double> AccentDue() const;
  std::optional<double> NextTimer() const override;
  bool RunNextTimer() override;
  // The name of the character in log lines: "gradient #3 Think".
  std::string Name() const;

  // Present below 12 DIP, rounded and at least 0; 12 or more is no limit.
  static std::optional<double> RiseStep(std::optional<double> limit);
  double Remaining(const WorkingClip& clip) const;

  // A one-shot timer of the UI queue that does nothing once its owner is gone.
  class Slot {
   public:
    explicit Slot(Character& owner) : owner_(owner) {}
    void Start(double seconds, std::function<void()> action);
    void Stop();
    void Dispose();
    std::optional<double> Due() const;
    // The same on the queue's clock.
    std::optional<double> DueAt() const;
    // The timer's work, now.
    void Run() { Tick(); }

   private:
    void Tick();
    Character& owner_;
    std::shared_ptr<common::DispatcherQueueTimer> timer_;
    std::function<void()> action_;
    double due_ = 0;
  };

  // Looping working motion on one visual, sharing one clock registration per duration.
  class WorkingPlans {
   public:
    void Start(Character& owner, const comp::ObjectRef& visual,
               const std::vector<WorkingLoop>& loops, double phase);
    void Stop();
    bool Playing() const { return !loops_.empty(); }
    static std::vector<std::string_view> Properties(WorkingChannel channel);

   private:
    std::vector<WorkingLoop> loops_;
    std::vector<std::shared_ptr<RigClock::Registration>> clocks_;
    std::vector<std::pair<comp::ObjectRef, std::string>> started_;
    comp::ObjectRef target_;
  };

 private:
  friend class Slot;
  friend class WorkingPlans;

  // Clips and scenes.
  static bool SceneHolds(const std::shared_ptr<traced::SceneResult>& scene,
                         const comp::Object& visual);
  std::optional<CharacterPresence> Presence() const;
  const WorkingClip& CurrentClip();
  // What a scene was built from: its file, the key an overrun of it is kept
  // by, and the size it was built at ("40 × 2").
  struct Drawn {
    std::string File, Key, At;
    // For a scene that may be kept to be shown again (`Keeps`): the options
    // it was built with, its file's size and time as it was read, and the
    // values the figure's fades, blinks and gaze change on it, as built.
    bool Keeps = false;
    traced::SceneOptions Options;
    std::uintmax_t FileBytes = 0;
    std::int64_t FileWritten = 0;
    comp::Value Opacity;
    std::vector<std::pair<comp::Value, comp::Value>> Blinks;  // scale and centre
    std::vector<comp::Value> Gaze;                            // offsets
  };
  std::shared_ptr<traced::SceneResult> Draw(const std::string& file,
                                            const traced::SceneOptions& options, Drawn& drawn);
  std::shared_ptr<traced::SceneResult> Draw(const rig::Pack& pack, const std::string& file,
                                            const traced::SceneOptions& options, Drawn& drawn);
  // Draws the stand-in pack's rest drawing of it in place of its own, which
  // the account has no room for even alone; none when there is no stand-in.
  std::shared_ptr<traced::SceneResult> DrawStandIn(const traced::SceneOptions& options,
                                                   Drawn& drawn, std::string& file);
  // A scene of one sprite showing `scene` as drawn at `scale`, in the light
  // the figure wears at rest; `scene` is let go.
  std::shared_ptr<traced::SceneResult> Picture(traced::SceneResult& scene, double scale);
  // A drawing that ran past its budget: not built again at this size while
  // its file stays as it is, and its pack refused from now on.
  void Overran(const std::string& key, const std::string& file, const std::string& reason);
  // Scenes kept to be shown again: a working figure alternates between a
  // few pieces, and a scene that fades out is kept, where the process's
  // account has room, rather than built again from its file when the figure
  // comes back to it. `Retire` keeps the scene or lets it go; `Revive` gives
  // the scene kept for `file` drawn with `options` as a new build of it would
  // be now, or none; `LetGoKept` lets go of them all.
  static void NoteFile(const std::string& file, Drawn& drawn);
  void NoteBuilt(const traced::SceneResult& scene, const traced::SceneOptions& options,
                 const std::string& file, Drawn& drawn) const;
  void Retire(const std::shared_ptr<traced::SceneResult>& scene, const Drawn& drawn);
  std::shared_ptr<traced::SceneResult> Revive(const std::string& file,
                                              const traced::SceneOptions& options, Drawn& drawn);
  void ClearMotion(const std::shared_ptr<traced::SceneResult>& previous);
  void Bridge(const std::shared_ptr<traced::SceneResult>& old,
              const std::shared_ptr<traced::SceneResult>& fresh);
  void Remove(const std::shared_ptr<traced::SceneResult>& scene);
  comp::ObjectRef PrepareActingLayer(bool acting);
  void TeardownActing();
  void NextClip();
  void Play(const WorkingClip& clip, bool moves, bool hop);
  void ScheduleNextClip(double seconds);
  void DressWorking(std::optional<CharacterPresence> presence,
                    const std::optional<WorkingClip>& clip, bool bridged);
  bool SameStretch(CharacterState state) const;
  bool Active() const { return visible_ && !frozen_; }
  std::shared_ptr<const WorkingPack> Working() const;
  std::shared_ptr<comp::Animation> Stepped(const WorkingLoop& loop) const;
  void Log(const std::string& line) const;

  // Gaze and accents.
  void ApplyGaze(bool animate);
  comp::Vector2 GazeLocal(const traced::Layer& layer, comp::Vector2 v) const;
  void Squash(const comp::ObjectRef& visual, comp::Vector2 centre,
              const std::vector<double>& values, const std::vector<double>& times, double seconds);
  void ScheduleAccent();
  void PlayAccent();
  void Glance(double seconds);
  void Hop();

  // Light and bloom.
  comp::ObjectRef PrepareLightLayer(const comp::ObjectRef& parent, comp::Vector2 box);
  comp::ObjectRef LightOn(const comp::ObjectRef& layer, comp::ObjectRef& slot);
  void ClearLight();
  std::shared_ptr<RigClock::Registration> LightClock(double seconds);
  void StartOn(const comp::ObjectRef& object, std::string_view property,
               comp::AnimationRef animation,
               const std::shared_ptr<RigClock::Registration>& registration);
  std::shared_ptr<comp::Animation> Loop(const std::vector<double>& values,
                                        const std::vector<double>& times, double seconds,
                                        bool eased) const;
  void Light(bool moves);
  void Effort(WorkingMove move);
  void StopEffort();
  void DressLight(std::optional<CharacterPresence> presence, const std::string& key, bool active,
                  bool moves);
  void TeardownLight();
  // The halo a glowing working figure wears when it does not move, on
  // `shadow`: the middle of its breath, in its base colour.
  void StillHalo(const comp::ObjectRef& shadow, const LightLook& look) const;
  // The look of the halo a picture wears: the live figure's at rest in its
  // place; none where that wears none.
  std::optional<LightLook> PictureHalo() const;
  void BloomOnFinish();
  void TeardownBloom();

  RigContext& context_;
  std::shared_ptr<rig::Pack> pack_;
  int index_ = 0;
  CharacterState state_;
  MotionLevel motion_;
  double size_;
  std::int64_t seed_;
  std::optional<double> riseLimit_;
  std::optional<double> frozen_;
  std::optional<double> askedFrozen_;  // what the host asked; a picture holds 1.1 s without
  bool picture_ = false;
  // The picture shown wears a halo, which new palettes redraw.
  bool haloPictured_ = false;
  bool standsIn_ = false;
  bool comingBack_ = false;   // a picture's live build is tried: no room keeps the picture
  bool roomRefused_ = false;  // ... and there was none
  std::size_t sceneBytes_ = 0;
  // The scene shown, for the picture that takes its place to be drawn from.
  std::shared_ptr<traced::SceneResult> pictureOf_;
  bool visible_ = true;
  bool disposed_ = false;
  double created_ = 0;

  std::map<CharacterState, int> stateVisits_;
  std::optional<WorkingClip> clip_;
  std::string clipKey_;
  int clipCount_ = 0;

  std::shared_ptr<traced::SceneResult> scene_, fading_;
  Drawn drawn_, fadingDrawn_;
  struct KeptScene {
    std::shared_ptr<traced::SceneResult> Scene;
    Drawn drawn;
    std::size_t Bytes = 0;
  };
  std::vector<KeptScene> kept_;  // the latest kept last
  int revived_ = 0;
  int builds_ = 0;
  double buildMs_ = 0;

  comp::ObjectRef visual_, actingRoot_, actingBody_, actingMove_;
  WorkingPlans habitPlans_, movePlans_;
  std::string habitKey_;

  comp::Vector2 gazeOffset_;
  double lastLook_ = -std::numeric_limits<double>::infinity();

  comp::ObjectRef lightLayer_, lightContent_, lightShadow_, lightProperties_;
  std::vector<std::shared_ptr<RigClock::Registration>> lightClocks_;
  std::shared_ptr<RigClock::Registration> effortClock_;
  std::string lightKey_, lightKind_;
  bool lightMoves_ = false, effortOn_ = false;
  comp::ObjectRef bloomLayer_, bloomContent_, bloomShadow_;
  bool bloomed_ = false;

  Slot accentSlot_{*this}, bridgeSlot_{*this}, onceSlot_{*this}, clipSlot_{*this},
      bloomSlot_{*this};
};

}  // namespace oskel::rig
