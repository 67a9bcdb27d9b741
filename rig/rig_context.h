#pragma once
// What a host needs to show characters: its compositor and UI queue, one
// set of graphics, the clock that keeps every character in step, the live
// characters, the display scale, a log and a palette source. It notices a
// lost device, makes new graphics and rebuilds every character (after a
// pause of 2 s when the previous recovery began less than 2 s ago), then
// tells the host.

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/dispatch/dispatcher_queue.h"
#include "common/text/system_languages.h"
#include "rig/comp/composition.h"
#include "rig/gfx/cairo_renderer.h"
#include "rig/gfx/canvas.h"
#include "rig/gfx/graphics.h"
#include "rig/rig_clock.h"
#include "rig/working_light.h"

namespace oskel::rig {

class Pack;
class Character;
enum class CharacterState;
enum class MotionLevel;
enum class Showing;

struct RigOptions {
  ClockMode Clock = ClockMode::Compositor;
  double FrameRate = 30;
  bool LinearLightFilters = true;
  std::int32_t BoilLevels = 13;
  bool BodyLight = true;
  bool operator==(const RigOptions&) const = default;
  std::string toString() const;
};

// The defaults, with OSKEL_RIG_CLOCK ("timer", "free", any case),
// OSKEL_RIG_LIGHT (exactly "srgb") and OSKEL_RIG_FRAME_RATE (a whole number
// of poses a second, 1 to 30) as development overrides.
RigOptions RigOptionsFromEnvironment(const common::EnvironmentLookup& environment);

// What the context asks of each live character.
class RigCharacter {
 public:
  virtual ~RigCharacter() = default;
  virtual void Rebuild(bool crossFade) = 0;
  virtual void RefreshLight() = 0;
  virtual void Dispose() = 0;
  virtual const std::string& PackId() const = 0;
  virtual int Index() const = 0;
  // Whether a scene it shows, or fades out, holds `visual`.
  virtual bool Holds(const comp::Object& visual) const {
    (void)visual;
    return false;
  }
  // A frame ran out of its processor budget while it drew `visual`: the
  // scene of it that holds it (if one still does) is dropped.
  virtual void FrameOverran(const comp::Object& visual) { (void)visual; }
  // Ends a cross-fade at once, letting go of the scene it fades out;
  // whether one was running.
  virtual bool EndFade() { return false; }
  // Lets go of the scenes it keeps to show again; whether it kept any.
  virtual bool LetGoKept() { return false; }
  // When the first of its own timers fires (a clip's end, an accent), on
  // the queue's clock: its work changes what it shows. None when none runs.
  virtual std::optional<double> NextTimer() const { return std::nullopt; }
  // Does the work of the timer `NextTimer` tells of now, and stops it;
  // false when none runs.
  virtual bool RunNextTimer() { return false; }
};

class RigContext {
 public:
  using PaletteSource = std::function<std::optional<std::vector<LightColour>>(const Pack&, int)>;
  using LogSink = std::function<void(const std::string&)>;
  // Makes the graphics for a context; tests make ones that fail.
  using GraphicsMaker = std::function<std::unique_ptr<gfx::Graphics>(comp::Compositor&)>;

  static std::unique_ptr<RigContext> Create(comp::Compositor& compositor,
                                            common::DispatcherQueue& queue,
                                            std::optional<RigOptions> options = std::nullopt,
                                            GraphicsMaker makeGraphics = {});
  ~RigContext();

  comp::Compositor& Compositor() const { return compositor_; }
  common::DispatcherQueue& Queue() const { return queue_; }
  const RigOptions& Options() const { return options_; }
  RigClock& Clock() const { return *clock_; }
  gfx::Graphics& Graphics() const { return *graphics_; }

  double Scale() const { return scale_; }
  void SetScale(double scale);

  // A drawing of width × height DIPs at the context's scale.
  comp::ObjectRef Paint(double width, double height, const std::function<void(gfx::Canvas&)>& draw);
  std::vector<LightColour> Palette(const Pack& pack, int index) const;
  void ColoursChanged();
  // A part of `character` not drawn: said once per character and part (at
  // most 256 such lines), counted every time. Parts of one kind said once
  // between them name it in `saidAs` (a character's poses, for which its
  // rest drawing stands in, whichever is tried).
  void Missed(const RigCharacter& character, const std::string& what, const std::exception& error,
              const std::string& saidAs = {});
  // A pose of pack `packId` that the drawing check refused
  // (`Pack::RefusedPoses`), drawn as its character's rest drawing: said once
  // for each file of a pack, whichever character draws it and however
  // often, or the host that wears the pack. It is no part drawn with less
  // than was asked (`MissedCount`): the check told it, and what the pack
  // draws in its place.
  void DrawnAsRest(const std::string& packId, const std::string& file, const std::string& reason);
  // How many times a character was drawn with less than it asked, said or
  // not: a picture run tells from it whether a set left anything out.
  std::int64_t MissedCount() const { return missedCount_; }
  // Whether a `Trial` lives.
  bool InTrial() const { return trials_ > 0; }

  // While a trial lives, what is not drawn is counted in it alone, neither
  // said nor counted in `MissedCount`: a host that tries whether more
  // characters fit beside the ones it shows, and lets go of them and makes
  // them again where they have room when they did not fit, left nothing out.
  class Trial {
   public:
    explicit Trial(RigContext& rig);
    ~Trial();
    Trial(const Trial&) = delete;
    Trial& operator=(const Trial&) = delete;
    // How many times a part was not drawn while it lived.
    std::int64_t Missed() const { return rig_.trialMissed_ - before_; }

   private:
    RigContext& rig_;
    std::int64_t before_ = 0;
  };
  bool CheckDevice(const std::string& reason);
  void DeviceLost(const std::exception& error, const std::string& where);

  // A character of the pack, listed here until it is disposed; without a
  // seed it takes the next one (1, 2, 3 ...). With `frozen` it is held at
  // that time from its first build.
  std::unique_ptr<Character> CreateCharacter(std::shared_ptr<Pack> pack, int index,
                                             CharacterState state, double size, MotionLevel motion,
                                             std::optional<std::int64_t> seed = std::nullopt,
                                             std::optional<double> riseLimit = std::nullopt,
                                             std::optional<double> frozen = std::nullopt,
                                             Showing showing = Showing{});  // live
  // A still character posed at `time`, as a picture shows it, built once
  // (not at its own time first and again frozen). Made inside a `Trial`
  // beside other scenes (a sheet's group), a drawing that the room they hold
  // leaves no place for is made without a scene (`Scene()` none), no rest
  // drawing stands in and nothing is said; its maker makes it again once it
  // has let go of that room.
  std::unique_ptr<Character> CreatePosed(std::shared_ptr<Pack> pack, int index,
                                         CharacterState state, double size, double time);
  void Add(RigCharacter* character) { characters_.push_back(character); }
  // Ends every cross-fade of its characters (`RigCharacter::EndFade`), so
  // that the scenes they fade out give their room to a scene that needs it;
  // whether one was running.
  bool EndFades();
  // Lets go of the scenes its characters keep to show again
  // (`RigCharacter::LetGoKept`), which give way to any scene that needs
  // their room; whether any was kept.
  bool LetGoKept();
  // Whether its characters keep scenes they faded out, to show them again
  // rather than build them anew from their files; a twin that never keeps
  // shows what a keeping one shows.
  bool KeepScenes = true;
  void Forget(RigCharacter* character);
  const std::vector<RigCharacter*>& Characters() const { return characters_; }
  // When the first of its characters' own timers fires, on the queue's
  // clock (`RigCharacter::NextTimer`); infinity when none runs. A frame
  // drawn ahead for a later time would be drawn in vain.
  double NextTimer() const;
  // Does now, in the order of their times, the work of the characters'
  // timers due by `until` (the queue's clock), each as at its own time
  // (`DispatcherQueue::RunAsAt`): a frame drawn ahead for a later time then
  // shows what it would have after them. True when any ran; none runs on a
  // queue that cannot hold its time.
  bool RunTimersBy(double until);
  static constexpr int kMostTimersRunAhead = 256;
  std::int64_t NextSeed() { return ++nextSeed_; }

  // What a scene of a drawing was refused for when it overran its
  // processor budget (`BudgetError`), kept by `key` (the file, its content
  // and what its cost depends on), so that the drawing is not built again
  // for as long as it stays as it is; none for a drawing not refused so.
  std::optional<std::string> Overran(const std::string& key) const;
  void KeepOverrun(const std::string& key, const std::string& reason);
  // Whether a frame of the drawing `key` (as for `Overran`) ran out of its
  // budget before, within `kOverrunRepeats` seconds; this one is noted. The
  // frame after a dropped one comes a thirtieth of a second later, a
  // picture's a tenth: a drawing that costs too much overruns again then,
  // and one that overruns only now and then never does.
  static constexpr double kOverrunRepeats = 2;
  bool OverrunRepeats(const std::string& key);

  // A frame of a tree that shows this context's characters ran out of its
  // processor budget (what a host or a picture tells, `gfx::FrameOverrun`).
  // It is told soon after, on the queue, to the character whose shown scene
  // holds the visual the frame was cut in. The first time for a drawing
  // the log says so and the scene is built again: one slow frame may be
  // the machine's. When it overruns again at once (`OverrunRepeats`), the
  // scene is dropped, as a build that overran drops one: it is refused for
  // that size while its file stays as it is,
  // its pack is refused (`DrawingCheck::Refuse`), the log says which pack,
  // file and why, and the character shows what it shows when its scene is
  // refused. A frame cut in what no character draws is said once.
  void FrameOverran(const gfx::FrameOverrun& overrun);

  void AddDevicesReplaced(std::function<void()> handler) {
    devicesReplaced_.push_back(std::move(handler));
  }
  void Dispose();

  LogSink Log;
  PaletteSource Palettes;
  // Asked when the process's account has no room for a scene of
  // `asking` (after cross-fades ended and kept documents were let go): a
  // host that draws its characters past the room from still pictures lets
  // a less prominent character's scene go (turning it into a picture) and
  // answers true, and the scene is built again; false when it let nothing
  // go. With it set, a live character that still finds no room turns into
  // a picture of itself. Without it (a picture run posing groups on trial)
  // the scene is refused as before.
  std::function<bool(RigCharacter& asking)> MakeRoom;
  // The pack whose rest drawing stands in for a character that can be
  // drawn neither live nor as a picture for the room others hold: what a
  // host shows for a pack it cannot draw (the default pack). None, or the
  // character's own pack, leaves it as it was.
  std::function<std::shared_ptr<Pack>()> StandIn;
  // Says once per character and part that the stand-in shows in its place,
  // and why; counted as `Missed` is.
  void StoodIn(const RigCharacter& character, const std::string& what, const std::exception& error);
  std::int32_t TimerFaults = 0;
  std::int32_t Generation() const { return generation_; }
  bool Recovering() const { return recovering_; }
  bool Disposed() const { return disposed_; }

  RigContext(comp::Compositor& compositor, common::DispatcherQueue& queue, RigOptions options,
             GraphicsMaker makeGraphics);

 private:
  // The character whose timer is due first, and when (`at`); none, and
  // infinity, when none runs.
  RigCharacter* SoonestTimer(double& at) const;
  void Recover();
  void Write(const std::string& line) const {
    if (Log) Log(line);
  }

  comp::Compositor& compositor_;
  common::DispatcherQueue& queue_;
  RigOptions options_;
  GraphicsMaker makeGraphics_;
  std::shared_ptr<RigClock> clock_;
  std::unique_ptr<gfx::Graphics> graphics_;
  std::vector<RigCharacter*> characters_;
  double scale_ = 1;
  std::int32_t generation_ = 0;
  bool recovering_ = false;
  bool disposed_ = false;
  std::optional<double> recoveryBegan_;
  std::shared_ptr<common::DispatcherQueueTimer> recoveryTimer_;
  std::int64_t nextSeed_ = 0;
  std::set<std::string> missedKeys_;
  std::int64_t missedCount_ = 0;
  int trials_ = 0;
  std::int64_t trialMissed_ = 0;
  bool overrunUnowned_ = false;  // a frame cut in no character's scene was said
  std::map<std::string, std::string> overruns_;
  std::map<std::string, double> overrunAt_;  // when a frame of each drawing last overran
  std::vector<std::function<void()>> devicesReplaced_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace oskel::rig
