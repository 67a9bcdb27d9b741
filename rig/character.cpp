#include "rig/character.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include "base/file_io.h"
#include "motion/vocabulary/geometry.h"
#include "rig/drawing_check.h"
#include "rig/gfx/cairo_renderer.h"
#include "rig/gfx/pixel_filters.h"
#include "rig/gfx/work_limit.h"
#include "rig/traced/known_drawings.h"
#include "rig/traced/performance.h"
#include "rig/traced/traced_scene.h"
#include "rig/traced/track_math.h"

namespace oskel::rig {

namespace {

using comp::ObjectKind;
using comp::ObjectRef;
using comp::Vector2;
using comp::Vector3;
namespace prop = comp::prop;

// Seconds a cross-fade lasts. It must stay below the 0.3 s timer in Bridge, which retires the old
// scene, or that scene would vanish in mid-fade.
constexpr double kFade = 0.22;
// The time a picture's pose is drawn at when its host gives none: where a
// still of the character is drawn.
constexpr double kPictureTime = 1.1;

// These names become part of the clip and habit keys as well as log text, so two temperaments must
// not share one.
const char* TemperamentName(WorkingTemperament t) {
  switch (t) {
    case WorkingTemperament::Hasty:
      return "Hasty";
    case WorkingTemperament::Steady:
      return "Steady";
    case WorkingTemperament::Distracted:
      return "Distracted";
    case WorkingTemperament::Shy:
      return "Shy";
  }
  // Reached only by a value outside the enum.
  return "Steady";
}

// Part of the habit key built in DressWorking; no presence and an unknown value both read "None".
const char* PresenceName(std::optional<CharacterPresence> p) {
  if (!p) return "None";
  switch (*p) {
    case CharacterPresence::Working:
      return "Working";
    case CharacterPresence::Waiting:
      return "Waiting";
    case CharacterPresence::Resting:
      return "Resting";
  }
  return "None";
}

// "Think": the state's member name.
std::string MemberName(CharacterState s) {
  std::string w(StateName(s));
  // Plain ASCII arithmetic, so the state's word must begin with a lower-case letter: "think" gives
  // 't' - 'a' + 'A' = 'T', hence "Think".
  if (!w.empty()) w[0] = static_cast<char>(w[0] - 'a' + 'A');
  return w;
}

// The states that one run of working clips covers. SameStretch relies on this to pass between them
// without a new drawing.
bool WorkingState(CharacterState s) {
  return s == CharacterState::Think || s == CharacterState::Read || s == CharacterState::Edit ||
         s == CharacterState::Run;
}

}  // namespace

const char* ToString(MotionLevel level) {
  switch (level) {
    case MotionLevel::Still:
      return "Still";
    case MotionLevel::Accents:
      return "Accents";
    case MotionLevel::Full:
      return "Full";
  }
  return "Still";
}

// ----- Construction and what the host reads -----

Character::Character(RigContext& context, std::shared_ptr<rig::Pack> pack, int index,
                     CharacterState state, double size, MotionLevel motion, std::int64_t seed,
                     std::optional<double> riseLimit, std::optional<double> frozen, Showing showing)
    : context_(context),
      pack_(std::move(pack)),
      state_(state),
      motion_(motion),
      size_(size),
      seed_(seed),
      riseLimit_(riseLimit),
      frozen_(frozen),
      askedFrozen_(frozen),
      picture_(showing == Showing::Picture) {
  // SetDrawing ignores such a pack instead of throwing, so from here on pack_ holds at least one
  // character.
  if (!pack_ || pack_->Characters.empty())
    throw RigError(RigError::Kind::InvalidData, "a character needs a pack with characters");
  index_ = pack_->Wrap(index);
  // The state a character starts in counts as visit 0, so coming back to it later gives visit 1
  // and the next variant.
  stateVisits_[state] = 0;
  // Only frozen_ gets the default time; askedFrozen_ keeps what the host asked for, so that
  // leaving the picture can restore it.
  if (picture_) frozen_ = frozen.value_or(kPictureTime);
  created_ = context_.Queue().Now();
  visual_ = context_.Compositor().Create(ObjectKind::ContainerVisual);
  visual_->Set(prop::Size, BoxSize());
  // The root visual and its size must exist by now, since the build hangs its scene beneath that
  // root. There is no scene to fade from yet.
  Rebuild(false);
}

// Dispose returns at once on a second call, so a host may dispose early and still destroy the
// object later.
Character::~Character() {
  Dispose();
}

std::unique_ptr<Character> RigContext::CreateCharacter(
    std::shared_ptr<rig::Pack> pack, int index, CharacterState state, double size,
    MotionLevel motion, std::optional<std::int64_t> seed, std::optional<double> riseLimit,
    std::optional<double> frozen, Showing showing) {
  // A given seed makes the phase and the clips repeatable; without one the context hands out the
  // next.
  std::int64_t s = seed ? *seed : NextSeed();
  auto c = std::make_unique<Character>(*this, std::move(pack), index, state, size, motion, s,
                                       riseLimit, frozen, showing);
  // Added after construction, first build included, so a constructor that throws leaves no pointer
  // in the context. The context holds a bare pointer, which Dispose takes out through Forget.
  Add(c.get());
  return c;
}

std::unique_ptr<Character> RigContext::CreatePosed(std::shared_ptr<rig::Pack> pack, int index,
                                                   CharacterState state, double size, double time) {
  // A live scene held at the given time, not a picture: the default showing applies, so no
  // flattening is asked for here.
  return CreateCharacter(std::move(pack), index, state, size, MotionLevel::Still, std::nullopt,
                         std::nullopt, time);
}

std::string Character::Performance() const {
  // Empty while nothing is drawn. A picture carries the name of the scene it was made from, so the
  // answer is the same for both.
  return scene_ ? scene_->Name : "";
}

Vector2 Character::BoxSize() const {
  // The width is the size itself; the height follows from the pack's rig, so SetDrawing has to set
  // the root's size again even when the size stays.
  return {static_cast<float>(size_), static_cast<float>(traced::PlaceHeight(pack_->Rig, size_))};
}

double Character::MotionPhase() const {
  // Depends on the pack, index and seed alone, so a rebuild finds the same phase and a loop goes
  // on where it was instead of starting over.
  return traced::TrackMath::MotionPhase(pack_->Id, index_, seed_);
}

WorkingTemperament Character::Temperament() const {
  return WorkingMotion::Temperament(*pack_, index_);
}

std::optional<CharacterPresence> Character::Presence() const {
  return WorkingMotion::Presence(state_);
}

bool Character::MovesFully() const {
  // With Accents a working character moves as fully as with Full; in its other states it does not.
  return motion_ == MotionLevel::Full ||
         (motion_ == MotionLevel::Accents && Presence() == CharacterPresence::Working);
}

std::shared_ptr<const WorkingPack> Character::Working() const {
  return WorkingPack::Of(pack_);
}

std::string Character::Name() const {
  // The shape is "gradient #2 Think": pack id, wrapped index, state.
  return pack_->Id + " #" + std::to_string(index_) + " " + MemberName(state_);
}

void Character::Log(const std::string& line) const {
  if (context_.Log) context_.Log(line);
}

// Reduces a rise limit to the whole step a drawing is built with: 3.4 gives 3, 3.6 gives 4 and -2
// gives 0. No limit, 12 or more, and NaN all give none.
std::optional<double> Character::RiseStep(std::optional<double> limit) {
  // Written as a negated "less than" so that NaN, which fails every comparison, also counts as no
  // limit.
  if (!limit || !(*limit < 12)) return std::nullopt;
  return std::max(0.0, std::round(*limit));
}

// Seconds until a clip of a pack with phrases comes round to its end. The scene starts MotionPhase
// into its loop, so that part is already behind it: length 6 at phase 2 leaves 4.
double Character::Remaining(const WorkingClip& clip) const {
  if (!Working()->Phrases.empty() && !clip.Continues && clip.Length > 0) {
    double r = clip.Length - std::fmod(MotionPhase(), clip.Length);
    // A remainder too short to be seen gets one more round: length 6 at phase 5.8 leaves 0.2, so
    // the clip runs 6.2 s.
    if (r < 0.5) r += clip.Length;
    return r;
  }
  // A clip that continues is built at phase 0, so its whole length lies ahead.
  return clip.Length;
}

std::optional<double> Character::ClipDue() const {
  // Seconds from now, whereas NextTimer answers in the queue's own time.
  return clipSlot_.Due();
}
std::optional<double> Character::AccentDue() const {
  return accentSlot_.Due();
}
std::optional<double> Character::NextTimer() const {
  std::optional<double> soonest;
  // The comparison is strict, so of two slots due at the same moment the earlier in this list
  // wins. RunNextTimer lists them in the same order and so picks the slot whose time is given
  // here.
  for (const Slot* s : {&accentSlot_, &bridgeSlot_, &onceSlot_, &clipSlot_, &bloomSlot_})
    if (auto due = s->DueAt(); due && (!soonest || *due < *soonest)) soonest = due;
  return soonest;
}
// Runs the soonest pending action now, whether or not its time has come. False means that nothing
// is pending.
bool Character::RunNextTimer() {
  Slot* soonest = nullptr;
  std::optional<double> at;
  for (Slot* s : {&accentSlot_, &bridgeSlot_, &onceSlot_, &clipSlot_, &bloomSlot_})
    if (auto due = s->DueAt(); due && (!at || *due < *at)) at = due, soonest = s;
  if (!soonest) return false;
  soonest->Run();
  return true;
}

// ----- What the host sets -----

void Character::SetVisible(bool visible) {
  if (disposed_ || visible == visible_) return;
  visible_ = visible;
  visual_->Set(prop::IsVisible, visible);
  // Motion, fades and timers depend on visibility, so both hiding and showing build the scene
  // again.
  Rebuild(false);
}

void Character::SetFrozenTime(std::optional<double> time) {
  if (disposed_) return;
  // Noted before the field is overwritten. For a picture the time can stay equal while the host's
  // hold begins or ends, and that alone calls for a new picture.
  const bool wasHeld = askedFrozen_.has_value();
  askedFrozen_ = time;
  // A picture always holds a pose; whether its host holds it too decides
  // the light it wears.
  if (picture_ && !time) time = kPictureTime;
  if (time == frozen_ && askedFrozen_.has_value() == wasHeld) return;
  frozen_ = time;
  Rebuild(false);
}

void Character::SetRiseLimit(std::optional<double> limit) {
  auto before = RiseStep(riseLimit_);
  riseLimit_ = limit;
  if (disposed_ || before == RiseStep(limit)) return;
  // Without phrases Rebuild passes no limit to the drawing, so a new one would change nothing.
  if (Working()->Phrases.empty()) return;
  if (Presence() == CharacterPresence::Working || state_ == CharacterState::Done) Rebuild(false);
}

// True when both states are working ones and a scene is up. Without a scene the change goes
// through a rebuild, which gives a drawing that failed another try.
bool Character::SameStretch(CharacterState state) const {
  return scene_ && WorkingState(state_) && WorkingState(state);
}

void Character::SetState(CharacterState state) {
  if (disposed_ || state == state_) return;
  if (SameStretch(state)) {
    // The running clip goes on; only the state is noted, and no visit is counted.
    state_ = state;
    return;
  }
  auto it = stateVisits_.find(state);
  // A first visit gives -1 + 1 = 0, the next gives 1, and so on. Rebuild adds this to the first
  // variant, so repeated visits step through the state's drawings.
  stateVisits_[state] = (it == stateVisits_.end() ? -1 : it->second) + 1;
  state_ = state;
  Rebuild(true);
}

void Character::Set(CharacterState state, MotionLevel motion) {
  if (disposed_) return;
  if (state != state_) {
    if (!SameStretch(state)) {
      // Set before SetState so that its one rebuild already uses the new level; calling SetMotion
      // as well would build twice.
      motion_ = motion;
      SetState(state);
      return;
    }
    // Within a stretch the state alone needs no rebuild, so SetMotion comes second and builds
    // once, or not at all if the level is the same.
    state_ = state;
    SetMotion(motion);
    return;
  }
  if (motion != motion_) SetMotion(motion);
}

// Changes all three with one build where it can: the limit is put in place first, so a rebuild
// caused by state or motion already uses it.
void Character::Set(CharacterState state, MotionLevel motion, std::optional<double> riseLimit) {
  if (disposed_) return;
  int builds = builds_;
  auto old = riseLimit_;
  riseLimit_ = riseLimit;
  Set(state, motion);
  // No scene was built, so the limit has not reached a drawing yet. The old one is put back
  // because SetRiseLimit compares against it to decide on a rebuild.
  if (builds_ == builds) {
    riseLimit_ = old;
    SetRiseLimit(riseLimit);
  }
}

void Character::SetMotion(MotionLevel motion) {
  if (disposed_ || motion == motion_) return;
  motion_ = motion;
  Rebuild(false);
}

void Character::SetSize(double size) {
  // Zero, negative, NaN and infinite sizes are ignored. This also keeps size_ fit to divide by in
  // the next line.
  if (disposed_ || size == size_ || !(size > 0) || !std::isfinite(size)) return;
  float k = static_cast<float>(size / size_);
  // The gaze offset is a distance in the box, so it grows with it: from size 40 to 60 an offset of
  // 2 becomes 3.
  gazeOffset_ = {gazeOffset_.X * k, gazeOffset_.Y * k};
  size_ = size;
  visual_->Set(prop::Size, BoxSize());
  Rebuild(false);
}

void Character::SetDrawing(std::shared_ptr<rig::Pack> pack, int index) {
  if (disposed_ || !pack || pack->Characters.empty()) return;
  // Compares the pack by pointer: the same pack loaded again as a new object counts as a change
  // and is drawn.
  if (pack == pack_ && pack->Wrap(index) == index_) return;
  pack_ = std::move(pack);
  index_ = pack_->Wrap(index);
  // Visits counted for the old drawing mean nothing for the new one, so the present state starts
  // again at its first variant.
  stateVisits_.clear();
  stateVisits_[state_] = 0;
  visual_->Set(prop::Size, BoxSize());
  Rebuild(false);
}

// True means the character now shows as asked. False comes back when it is disposed, or when a
// picture found no room to become live and so stays a picture.
bool Character::SetShowing(Showing showing) {
  if (disposed_) return false;
  const bool picture = showing == Showing::Picture;
  if (picture == picture_) return true;
  if (picture) {
    picture_ = true;
    frozen_ = askedFrozen_.value_or(kPictureTime);
    // The picture is drawn from the scene it shows, as it is now, and the
    // scene let go of: no room is asked for it, so a character gives its
    // room whatever the account holds.
    pictureOf_ = scene_;
    Rebuild(false);
    // Draw takes this when it runs; a rebuild that ends before Draw would otherwise leave it for
    // some later, different drawing.
    pictureOf_.reset();
    return true;
  }
  picture_ = false;
  frozen_ = askedFrozen_;
  // Tells Rebuild to give up on a lack of room and leave the shown picture alone, instead of
  // removing it to make room.
  comingBack_ = true;
  roomRefused_ = false;
  // Lowers the flag on every way out, also when the rebuild throws. Left up, it would make later
  // rebuilds give up in the same way.
  struct Back {
    bool& flag;
    ~Back() { flag = false; }
  } back{comingBack_};
  Rebuild(false);
  if (!roomRefused_) return true;
  picture_ = true;
  frozen_ = askedFrozen_.value_or(kPictureTime);
  return false;
}

void Character::Dispose() {
  if (disposed_) return;
  // Set first, so that whatever calls back during the teardown finds the character disposed and
  // returns.
  disposed_ = true;
  context_.Forget(this);
  // The timers go before the scenes and layers, since their actions use both.
  for (Slot* s : {&accentSlot_, &bridgeSlot_, &onceSlot_, &clipSlot_, &bloomSlot_}) s->Dispose();
  LetGoKept();
  if (fading_) Remove(fading_);
  if (scene_) Remove(scene_);
  TeardownActing();
  TeardownBloom();
  visual_->Dispose();
  scene_.reset();
  fading_.reset();
}

// ----- Choosing and building scenes -----

const WorkingClip& Character::CurrentClip() {
  std::string key = pack_->Id + "|" + std::to_string(index_) + "|" +
                    TemperamentName(Temperament()) + "|" + std::to_string(seed_);
  if (clip_ && key == clipKey_) return *clip_;
  clipKey_ = key;
  clipCount_ = 0;
  clip_ = WorkingMotion::Clip(0, std::nullopt, Temperament(), static_cast<std::uint64_t>(seed_),
                              pack_, index_);
  return *clip_;
}

std::shared_ptr<traced::SceneResult> Character::Draw(const std::string& file,
                                                     const traced::SceneOptions& options,
                                                     Drawn& drawn) {
  return Draw(*pack_, file, options, drawn);
}

// Reads, builds and, for a picture, flattens one drawing. Drawn is filled in only on success.
// Running over budget throws BudgetError and a lack of room throws RoomHeldError; Rebuild decides
// what shows instead.
std::shared_ptr<traced::SceneResult> Character::Draw(const rig::Pack& pack, const std::string& file,
                                                     const traced::SceneOptions& options,
                                                     Drawn& drawn) {
  // Moved out, so the scene serves one attempt only: Picture releases it even when it fails.
  if (auto shown = std::move(pictureOf_); shown && !shown->Released && shown->Visual) {
    drawn = drawn_;
    try {
      return Picture(*shown, options.Scale);
    } catch (const BudgetError&) {
      // Drawn again from its file below.
    }
  }
  const bool own = &pack == pack_.get();
  if (own)
    if (auto kept = Revive(file, options, drawn)) return kept;
  // Its size and time before it is read: a file changed while it is read is
  // read again the next time.
  Drawn built;
  if (own) NoteFile(file, built);
  auto bytes = base::readFileLimited(file, rig::Pack::kPerformanceFileLimit);
  if (!bytes)
    throw RigError(RigError::Kind::FileSystem, Pack::FileName(file) + ": " + bytes.error().message);
  // A drawing whose read, build or frame overran its budget stays refused
  // while its file stays as it is, and its pack is refused from then on.
  const std::string digest = traced::KnownDrawings::Digest(*bytes);
  // Size times scale gives the drawn pixels, so size 40 at scale 2 shares its entry with 80 at 1.
  // Moving and still builds are kept apart, and a changed file has a new digest and so a fresh
  // chance.
  std::string key = file + '\n' + digest + '\n' + std::to_string(options.Size * options.Scale) +
                    (options.Animate ? "m" : "s");
  // Thrown outside the try below, so an overrun that is already known is not recorded a second
  // time.
  if (auto overran = context_.Overran(key)) throw BudgetError(*overran);
  traced::ScenePack scenePack{pack.Folder, pack.Rig};
  const std::string at =
      motion::formatNumber(options.Size) + " × " + motion::formatNumber(options.Scale);
  // One read or build over its budget may be the machine's (a clock that
  // charged time slept), as one frame may: it is dropped and done again at
  // once, and the second overrun of the same drawing refuses it.
  auto twice = [&](const char* work, const char* again, auto&& doIt) {
    try {
      return doIt();
    } catch (const BudgetError& e) {
      Log(Name() + ": " + Pack::FileName(file) + ": " + e.what() + " (at " + at + ") once; that " +
          work + " is dropped, the drawing " + again + " again and pack '" + pack.Id + "' kept");
    }
    // Outside the try: a second overrun goes on to the catch at the end, which refuses the
    // drawing.
    return doIt();
  };
  // Where the account has no room, the host may let a less prominent
  // character's scene go for it (a picture's scene is held only while the
  // picture is drawn); it is tried again for as long as the host does.
  auto withRoom = [&](auto&& doIt) {
    // Ends when the work succeeds or when the host has nothing more to give, in which case the
    // error goes on to Rebuild.
    for (;;) {
      try {
        return doIt();
      } catch (const RoomHeldError&) {
        // Scenes kept to be shown again give way first.
        if (context_.LetGoKept()) continue;
        if (!context_.MakeRoom || !context_.MakeRoom(*this)) throw;
      }
    }
  };
  try {
    // Read once in the process, whichever character or program asked first.
    auto performance = twice("read", "read", [&] {
      return withRoom([&] { return traced::KnownDrawings::Process().Read(*bytes, digest); });
    });
    auto scene = twice("build", "built", [&] {
      // The scenes other characters fade out give way to it, as the
      // documents kept read do.
      auto build = [&] {
        return traced::KnownDrawings::WithRoom([&] {
          return traced::TracedScene::Build(context_.Graphics(), &context_.Clock(), scenePack,
                                            *performance, options);
        });
      };
      // Fades are ended before withRoom goes further: a scene already on its way out costs the
      // viewer less than a kept or a shown one.
      return withRoom([&] {
        try {
          return build();
        } catch (const RoomHeldError&) {
          if (!context_.EndFades()) throw;
        }
        // Still without room, this throws to withRoom, which turns to the kept scenes and then to
        // the host.
        return build();
      });
    });
    built.File = file, built.Key = key, built.At = at;
    // Must come before the move into drawn below, which empties built.
    if (own) NoteBuilt(*scene, options, file, built);
    drawn = std::move(built);
    sceneBytes_ = scene->Memory ? scene->Memory->Bytes() : 0;
    if (picture_) return Picture(*scene, options.Scale);
    return scene;
  } catch (const BudgetError& e) {
    if (&pack == pack_.get()) Overran(key, file, e.what());
    throw;
  }
}

// Flattens a scene, with its halo if it has one, into a single sprite cropped to what it drew. The
// scene passed in is released on every way out, so a caller must not show it afterwards.
std::shared_ptr<traced::SceneResult> Character::Picture(traced::SceneResult& scene, double scale) {
  auto& compositor = context_.Compositor();
  // What the picture is drawn from: the scene in its place, inside the
  // light the live figure wears at rest, as its layers hold it there.
  ObjectRef root = compositor.Create(ObjectKind::ContainerVisual);
  ObjectRef layer, content;
  struct LetGo {
    traced::SceneResult& scene;
    ObjectRef &root, &layer, &content;
    // Disposes from the innermost visual outwards and then releases the scene, also when drawing
    // throws.
    ~LetGo() {
      for (const ObjectRef& v : {content, layer, root})
        if (v) v->Dispose();
      scene.Release();
    }
  } letGo{scene, root, layer, content};
  const Vector2 box = BoxSize();
  const auto halo = PictureHalo();
  if (halo) {
    const float pad = LightPad();
    layer = compositor.Create(ObjectKind::LayerVisual);
    content = compositor.Create(ObjectKind::ContainerVisual);
    // The layer is moved out by the pad and its content back in by the same amount. The figure
    // stays where it was while the blur gets room on each side.
    layer->Set(prop::Offset, Vector3{-pad, -pad, 0});
    layer->Set(prop::Size, Vector2{box.X + 2 * pad, box.Y + 2 * pad});
    content->Set(prop::Offset, Vector3{pad, pad, 0});
    content->Set(prop::Size, box);
    ObjectRef shadow;
    StillHalo(LightOn(layer, shadow), *halo);
    content->InsertAtTop(scene.Visual);
    layer->InsertAtTop(content);
    root->InsertAtTop(layer);
  } else {
    root->InsertAtTop(scene.Visual);
  }
  // The margin the halo and the parts a drawing shows past its box may
  // cover, in whole pixels, so that the picture's pixels fall on the
  // figure's own.
  const float margin = static_cast<float>(std::ceil(LightPad() * scale) / scale);
  root->Set(prop::Offset, Vector3{margin, margin, 0});
  const int w = std::max(1, static_cast<int>(std::ceil((box.X + 2 * margin) * scale)));
  const int h = std::max(1, static_cast<int>(std::ceil((box.Y + 2 * margin) * scale)));
  // One frame over its budget may be the machine's: it is drawn again, and
  // only a second overrun refuses the drawing, as a shown frame's does.
  const double now = compositor.Now();
  comp::Pixels pixels = gfx::CairoRenderer::Render(*root, now, w, h, scale);
  // Speaks of the last frame drawn, so it has to be read directly after each Render.
  if (gfx::LastFrameCost().Overran) {
    pixels = gfx::CairoRenderer::Render(*root, now, w, h, scale);
    if (gfx::LastFrameCost().Overran) throw BudgetError(DrawingCheck::FrameOverrun());
  }
  // Only what it draws is kept.
  gfx::BlurRegion drawn = gfx::AlphaBounds(pixels.Bgra->data(), pixels.Width, pixels.Height,
                                           static_cast<std::size_t>(pixels.Width) * 4);
  // Nothing was drawn: one empty pixel is kept, because a surface needs a size.
  if (drawn.Right <= drawn.X || drawn.Bottom <= drawn.Y) drawn = {0, 0, 1, 1};
  pixels =
      comp::Pixels::Crop(pixels, drawn.X, drawn.Y, drawn.Right - drawn.X, drawn.Bottom - drawn.Y);
  ObjectRef surface = context_.Graphics().Surface(pixels.Width, pixels.Height);
  surface->Set(prop::Pixels, pixels);
  ObjectRef brush = compositor.Create(ObjectKind::SurfaceBrush);
  brush->Set(prop::Surface, surface);
  brush->Set(prop::Stretch, static_cast<std::int32_t>(comp::Stretch::Fill));
  auto flat = std::make_shared<traced::SceneResult>();
  flat->Visual = compositor.Create(ObjectKind::SpriteVisual);
  flat->Visual->Set(prop::Brush, brush);
  // Back from pixels to units, less the margin added above. At scale 1.5 with a margin of 5.33, a
  // crop starting at pixel 8 lies at 0 and one starting at pixel 2 at -4, left of the box.
  flat->Visual->Set(prop::Offset, Vector3{static_cast<float>(drawn.X / scale - margin),
                                          static_cast<float>(drawn.Y / scale - margin), 0});
  flat->Visual->Set(prop::Size, Vector2{static_cast<float>(pixels.Width / scale),
                                        static_cast<float>(pixels.Height / scale)});
  // The sprite has no clock, eyes or gaze layers. What a host or the log reads about the drawing
  // is carried over from the scene.
  flat->Name = scene.Name;
  flat->Unsupported = scene.Unsupported;
  flat->Notes = scene.Notes;
  flat->Size = scene.Size;
  flat->VisualCount = 1;
  // Records whether the halo is already part of the pixels.
  haloPictured_ = halo.has_value();
  return flat;
}

std::shared_ptr<traced::SceneResult> Character::DrawStandIn(const traced::SceneOptions& options,
                                                            Drawn& drawn, std::string& file) {
  auto standIn = context_.StandIn ? context_.StandIn() : nullptr;
  if (!standIn || standIn == pack_ || standIn->Characters.empty()) return nullptr;
  const int i = standIn->Wrap(index_);
  std::string rest = standIn->PerformanceFile(i, CharacterState::Idle,
                                              standIn->FirstVariant(i, CharacterState::Idle));
  traced::SceneOptions restOptions = options.Clone();
  // The options were made for a working clip, so acting, speed and rise limit go back to neutral
  // for a resting figure.
  restOptions.Acting = 1;
  restOptions.Speed = 1;
  restOptions.RiseLimit.reset();
  restOptions.Phase = frozen_ ? 0 : MotionPhase();
  auto scene = Draw(*standIn, rest, restOptions, drawn);
  // Set after Draw has succeeded, so on failure the caller still has the name of the drawing that
  // was wanted.
  file = rest;
  return scene;
}

// Keeps two records: the key, so that this very drawing is not tried again, and the refusal of the
// whole pack with its reason.
void Character::Overran(const std::string& key, const std::string& file,
                        const std::string& reason) {
  context_.KeepOverrun(key, reason);
  DrawingCheck::Refuse(pack_->Folder, Pack::FileName(file) + ": " + reason);
}

// Replaces the scene with one for the present state. With bridge the old scene cross-fades out;
// otherwise it is removed at once. If nothing can be drawn, a scene that is still up stays. A lost
// device is passed on to the caller.
void Character::Rebuild(bool bridge) {
  if (disposed_) return;
  auto began = std::chrono::steady_clock::now();
  // A hidden or held figure has no running time to fade in, so its scene is simply replaced.
  std::shared_ptr<traced::SceneResult> previous = bridge && visible_ && !frozen_ ? scene_ : nullptr;
  ClearMotion(previous);

  auto presence = Presence();
  // The scenes kept serve the working pieces a figure alternates between,
  // at its size, scale and motion: any other rebuild lets them go.
  if (!bridge || presence != CharacterPresence::Working) LetGoKept();
  auto working = Working();
  std::optional<WorkingClip> clip;
  CharacterState drawState = state_;
  int variant;
  if (presence == CharacterPresence::Working) {
    clip = CurrentClip();
    // The clip may ask for another state's drawing: while state_ says Read, the piece on show can
    // be one for Edit.
    drawState = clip->Piece.State;
    variant = clip->Piece.Variant;
  } else {
    variant = pack_->FirstVariant(index_, state_);
    // A pack with a waiting piece keeps Idle on its first variant however often the state comes
    // back.
    bool waitingIdle = state_ == CharacterState::Idle && working->Waiting.has_value();
    if (!waitingIdle) {
      auto it = stateVisits_.find(state_);
      // On the third visit this adds 2 to the first variant.
      variant += it == stateVisits_.end() ? 0 : it->second;
    }
  }
  bool moves = visible_ && !frozen_ && MovesFully();

  traced::SceneOptions options;
  options.Size = size_;
  options.Scale = context_.Scale();
  options.Time = frozen_.value_or(1.1);
  options.Animate = moves;
  // A held pose and a clip that carries on start at their beginning; the rest start at the
  // character's own phase. Remaining counts on the same split.
  options.Phase = frozen_ || (clip && clip->Continues) ? 0 : MotionPhase();
  // Packs that draw their own acting are left at acting and speed 1, or the motion would be
  // applied twice.
  bool acted = clip && !working->OwnsActing();
  options.Acting = acted ? WorkingTemperaments::Style(Temperament()).Acting : 1;
  options.Speed = acted ? clip->Speed : 1;
  if (!working->Phrases.empty()) options.RiseLimit = RiseStep(riseLimit_);
  options.LinearLight = context_.Options().LinearLightFilters;
  options.BoilLevels = context_.Options().BoilLevels;

  std::shared_ptr<traced::SceneResult> scene;
  std::string file;
  Drawn drawn;
  bool stoodIn = false;
  auto lost = [&](const std::exception& e) { context_.DeviceLost(e, Name()); };
  try {
    // Inside the try because finding the file can throw as well; file is then still empty, and the
    // message names the state and variant instead.
    file = pack_->PerformanceFile(index_, drawState, variant);
    // A pose the drawing check refused, or has not judged yet, is drawn as
    // the rest drawing at once: its file is not tried.
    if (pack_->DrawsAsRest(file)) {
      std::string rest = pack_->PerformanceFile(index_, CharacterState::Idle,
                                                pack_->FirstVariant(index_, CharacterState::Idle));
      // When the rest drawing itself is the file there is nothing to swap in, and it is tried as
      // it is.
      if (rest != file) {
        if (auto it = pack_->RefusedPoses.find(Pack::FileName(file));
            it != pack_->RefusedPoses.end())
          context_.DrawnAsRest(pack_->Id, it->first, it->second);
        file = rest;
        options.Acting = 1;
        options.Speed = 1;
        options.RiseLimit.reset();
        options.Phase = frozen_ ? 0 : MotionPhase();
      }
    }
    try {
      scene = Draw(file, options, drawn);
    } catch (const RoomHeldError&) {
      // A picture tried live again stays the picture it is.
      if (comingBack_) {
        roomRefused_ = true;
        return;
      }
      // The scene shown stays while the next is built, for a cross-fade or
      // until the next replaces it, only where there is room beside it:
      // else it goes first and the next is built in its room.
      if (!scene_) throw;
      Remove(scene_);
      scene_.reset();
      // The old scene has just been released, so there is nothing left to fade from.
      previous.reset();
      scene = Draw(file, options, drawn);
    }
  } catch (const gfx::DeviceLostException& e) {
    lost(e);
    throw;
  } catch (const std::exception& e) {
    const bool room = dynamic_cast<const RoomHeldError*>(&e) != nullptr;
    // No room for it alive, where its host draws what the room cannot hold
    // from pictures: a picture of it, drawn in the room a build takes for a
    // moment.
    if (room && !picture_ && context_.MakeRoom && !context_.InTrial()) {
      picture_ = true;
      frozen_ = askedFrozen_.value_or(kPictureTime);
      // Goes round once at most, since picture_ is now set and the test above then fails.
      Rebuild(false);
      return;
    }
    std::string what = file.empty() ? "'" + MemberName(drawState) + "' " + std::to_string(variant)
                                    : Pack::FileName(file);
    // Where the room alone keeps it from being drawn and its host has a
    // stand-in, the line is said once it is known what shows instead.
    const bool standIn = room && context_.StandIn && !context_.InTrial();
    std::string rest;
    std::exception_ptr noRest;
    try {
      rest = pack_->PerformanceFile(index_, CharacterState::Idle,
                                    pack_->FirstVariant(index_, CharacterState::Idle));
    } catch (const std::exception&) {
      // Held back so that the miss of the wanted drawing is reported before that of the rest
      // drawing.
      noRest = std::current_exception();
    }
    // A pose the rest drawing stands in for is said once for the character,
    // whichever of its poses and however often it is tried: each next clip
    // tries another.
    const std::string saidAs = !rest.empty() && rest != file ? "its poses" : "";
    if (!standIn) context_.Missed(*this, what, e, saidAs);
    // On trial, the room others hold is its maker's to give, not a fault of
    // this drawing: the trial counts it, and no rest drawing stands in, for
    // the maker makes it again where it has room.
    if (context_.InTrial() && room) return;
    bool restRoom = false;
    if (noRest) {
      try {
        std::rethrow_exception(noRest);
      } catch (const std::exception& e2) {
        context_.Missed(*this, "its rest drawing", e2);
      }
    }
    if (!rest.empty() && rest != file) {
      traced::SceneOptions restOptions = options.Clone();
      restOptions.Acting = 1;
      restOptions.Speed = 1;
      restOptions.RiseLimit.reset();
      restOptions.Phase = frozen_ ? 0 : MotionPhase();
      try {
        scene = Draw(rest, restOptions, drawn);
        file = rest;
      } catch (const gfx::DeviceLostException& e2) {
        lost(e2);
        throw;
      } catch (const std::exception& e2) {
        restRoom = dynamic_cast<const RoomHeldError*>(&e2) != nullptr;
        if (!standIn || !restRoom) context_.Missed(*this, "its rest drawing", e2);
      }
    } else {
      restRoom = rest == file;
    }
    if (standIn) {
      if (!scene && restRoom) {
        try {
          scene = DrawStandIn(options, drawn, file);
        } catch (const gfx::DeviceLostException& e2) {
          lost(e2);
          throw;
        } catch (const std::exception&) {
          scene.reset();
        }
        stoodIn = scene != nullptr;
      }
      if (stoodIn)
        context_.StoodIn(*this, what, e);
      else
        context_.Missed(*this, what, e, saidAs);
    }
  }
  if (!scene) {
    // Nothing new to show, so a working figure tries its next clip in 5 seconds; otherwise one
    // failed piece would end the chain of clips.
    if (clip && moves) ScheduleNextClip(5);
    return;
  }
  standsIn_ = stoodIn;
  if (scene_ && !previous) Remove(scene_);
  // Taken over before drawn_ is replaced below, so that a frame overrun in the fading scene is
  // laid to its own file.
  if (previous) fadingDrawn_ = drawn_;
  scene_ = scene;
  drawn_ = drawn;
  ++builds_;
  ObjectRef container = PrepareActingLayer(presence == CharacterPresence::Working);
  // At the bottom, because Bridge puts the old scene on top and fades it away over this one.
  container->InsertAtBottom(scene->Visual);

  buildMs_ =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  if (context_.Log) {
    std::string line = Name();
    if (clip) line += " (clip " + std::to_string(clipCount_) + ": " + clip->Piece.Name + ")";
    line += ": " + Pack::FileName(file) + " '" + scene->Name + "' in " +
            std::to_string(std::lround(buildMs_)) + " ms, " + std::to_string(scene->VisualCount) +
            " visuals, " + std::to_string(scene->AnimationCount) + " animations, " +
            std::to_string(scene->BlinkTargets.size()) + " eyes, " +
            std::to_string(scene->GazeLayers.size()) + " gaze";
    if (!scene->Unsupported.empty()) {
      line += "; not drawn: ";
      for (std::size_t i = 0; i < scene->Unsupported.size(); ++i)
        line += (i ? ", " : "") + scene->Unsupported[i];
    }
    Log(line);
  }
  ApplyGaze(false);
  if (previous) Bridge(previous, scene);
  if (scene->Once && scene->Registration) {
    // A weak reference: the timer must not keep a clock entry alive after its scene has gone.
    std::weak_ptr<traced::ClockRegistration> reg = scene->Registration;
    // The clock is held just after a play-once scene has ended, so that it does not go on driving
    // a still figure.
    onceSlot_.Start(scene->Duration + 0.05, [reg] {
      if (auto r = std::dynamic_pointer_cast<RigClock::Registration>(reg.lock())) r->Hold();
    });
  }
  ScheduleAccent();
  DressWorking(presence, clip, previous != nullptr);
  BloomOnFinish();
}

// Climbs from the visual through its parents until it meets the scene's top. The underlying
// objects are compared, since two references may stand for the same visual.
bool Character::SceneHolds(const std::shared_ptr<traced::SceneResult>& scene,
                           const comp::Object& visual) {
  if (!scene || !scene->Visual) return false;
  const comp::Object* top = scene->Visual->Underlying();
  for (const comp::Object* o = &visual; o; o = o->Parent())
    if (o->Underlying() == top) return true;
  return false;
}

bool Character::Holds(const comp::Object& visual) const {
  return !disposed_ && (SceneHolds(scene_, visual) || SceneHolds(fading_, visual));
}

// Answers a frame that ran over budget on one of this character's visuals; others are ignored. A
// first overrun has the drawing built again, a repeated one has it and its pack refused.
void Character::FrameOverran(const comp::Object& visual) {
  if (disposed_) return;
  const bool shown = SceneHolds(scene_, visual);
  if (!shown && !SceneHolds(fading_, visual)) return;
  // A reference into the fields, so drawn_ may be cleared only after the last use of it below.
  const Drawn& drawn = shown ? drawn_ : fadingDrawn_;
  const std::string reason = DrawingCheck::FrameOverrun() + " (at " + drawn.At + ")";
  // One frame over its budget may be the machine's (a virtual machine's
  // clock that now and then charges time slept, a laptop paused mid-frame):
  // that frame is dropped and the drawing built again, so that its next
  // frame costs what its first did. A drawing that costs too much, in its
  // first frames or all of them, overruns again then.
  if (!context_.OverrunRepeats(drawn.Key)) {
    Log(Name() + ": " + Pack::FileName(drawn.File) + ": " + reason +
        " once; that frame is dropped, the drawing built again and pack '" + pack_->Id + "' kept");
  } else {
    // Kept and refused as a build that overran.
    Overran(drawn.Key, drawn.File, reason);
    Log(Name() + ": " + Pack::FileName(drawn.File) + " dropped: " + reason + "; pack '" +
        pack_->Id + "' is refused until its files change");
  }
  // Either way the scene goes: built again, it is drawn anew, or shows what
  // a refused drawing shows; so do the scenes kept to show again.
  LetGoKept();
  // The overrun was in the scene fading out. It is dropped early and the new scene, already up,
  // stays.
  if (!shown) {
    Remove(fading_);
    fading_.reset();
    return;
  }
  Remove(scene_);
  scene_.reset();
  drawn_ = {};
  // If the drawing was refused above, Draw now throws on its key and Rebuild moves on to what
  // shows in its place.
  Rebuild(false);
}

// Stops what ran for the old scene. One that is to fade out is held in the pose it has, so that it
// does not move under the fade. The bloom's timer is left running.
void Character::ClearMotion(const std::shared_ptr<traced::SceneResult>& previous) {
  for (Slot* s : {&accentSlot_, &clipSlot_, &onceSlot_, &bridgeSlot_}) s->Stop();
  if (fading_) {
    Retire(fading_, fadingDrawn_);
    fading_.reset();
  }
  if (!previous) return;
  auto reg = std::dynamic_pointer_cast<RigClock::Registration>(previous->Registration);
  if (!reg) return;
  reg->Hold();
  double d = previous->Duration;
  if (!(d > 0)) return;
  double t = previous->Once ? 0 : std::fmod(MotionPhase(), d);
  // A loop's progress spans its duration plus kLoopTail, so the shown share is scaled by d / (d +
  // kLoopTail); a play-once track has no tail and keeps its share.
  double progress = traced::TrackMath::Shown(1.1, t, d, previous->Once) * d /
                    (previous->Once ? d : d + traced::kLoopTail);
  reg->Controller()->Set(prop::Progress, progress);
}

// Detaches the visual before releasing the scene, so the tree is not left holding a released one.
// Null is allowed.
void Character::Remove(const std::shared_ptr<traced::SceneResult>& scene) {
  if (!scene) return;
  if (scene->Visual)
    if (auto* parent = scene->Visual->Parent()) parent->Remove(scene->Visual);
  scene->Release();
}

// Ends a fade early to give its room back; true when there was one to end.
bool Character::EndFade() {
  if (!fading_) return false;
  bridgeSlot_.Stop();
  Remove(fading_);
  fading_.reset();
  return true;
}

void Character::Bridge(const std::shared_ptr<traced::SceneResult>& old,
                       const std::shared_ptr<traced::SceneResult>& fresh) {
  // The same choice of layer as PrepareActingLayer makes, so both scenes share one parent and move
  // together.
  ObjectRef top = actingMove_ ? actingMove_ : bloomContent_ ? bloomContent_ : visual_;
  if (auto* parent = old->Visual->Parent()) parent->Remove(old->Visual);
  top->InsertAtTop(old->Visual);
  // Blinking hides the change only if both drawings have eyes; otherwise the two are blended
  // evenly.
  bool eyes = !old->BlinkTargets.empty() && !fresh->BlinkTargets.empty();
  for (const auto* s : {&old, &fresh}) {
    bool out = s == &old;
    auto a = comp::Animation::KeyFrames(comp::ValueKind::Scalar);
    a->Duration = kFade;
    a->Insert(0, out ? 1.0 : 0.0, comp::Easing::Linear());
    if (eyes) {
      // The two scenes swap at half time, 0.11 s in, when Squash has the lids at 0.08 of their
      // height.
      a->Insert(0.5, out ? 0.0 : 1.0, comp::Easing::Step());
      a->Insert(1, out ? 0.0 : 1.0, comp::Easing::Step());
    } else {
      a->Insert(1, out ? 0.0 : 1.0, comp::Easing::Linear());
    }
    (*s)->Visual->Set(prop::Opacity, out ? 0.0 : 1.0);
    (*s)->Visual->StartAnimation(prop::Opacity, a);
    if (eyes)
      for (const auto& [layer, centre] : (*s)->BlinkTargets)
        Squash(layer->Visual, centre, {1, 0.08, 1}, {0, 0.5, 1}, kFade);
  }
  fading_ = old;
  // Later than the fade's end, so the old scene is already invisible when it goes.
  bridgeSlot_.Start(0.3, [this] {
    if (fading_) Retire(fading_, fadingDrawn_);
    fading_.reset();
  });
}

// ----- Layers -----

ObjectRef Character::PrepareActingLayer(bool acting) {
  if (!acting) {
    TeardownActing();
    // The bloom belongs to Done and keeps its layer there; other states drop it.
    if (state_ != CharacterState::Done) TeardownBloom();
    return bloomContent_ ? bloomContent_ : visual_;
  }
  TeardownBloom();
  // The light layer sits between body and move, so when the glow goes on or off the whole stack is
  // made again.
  if (actingRoot_ && (lightLayer_ != nullptr) != Glows()) TeardownActing();
  Vector2 box = BoxSize();
  auto& compositor = context_.Compositor();
  if (!actingRoot_ || !actingBody_ || !actingMove_) {
    actingRoot_ = compositor.Create(ObjectKind::ContainerVisual);
    actingBody_ = compositor.Create(ObjectKind::ContainerVisual);
    actingMove_ = compositor.Create(ObjectKind::ContainerVisual);
    actingRoot_->InsertAtTop(actingBody_);
    (Glows() ? PrepareLightLayer(actingBody_, box) : actingBody_)->InsertAtTop(actingMove_);
    visual_->InsertAtTop(actingRoot_);
  } else if (lightLayer_) {
    PrepareLightLayer(actingBody_, box);
  }
  for (const auto& v : {actingRoot_, actingBody_, actingMove_}) {
    v->Set(prop::Size, box);
    // Scaling and turning then happen about the middle of the box. Set on each call, because the
    // size may have changed.
    v->Set(prop::CenterPoint, Vector3{box.X / 2, box.Y / 2, 0});
  }
  return actingMove_;
}

void Character::TeardownActing() {
  if (!actingRoot_) return;
  habitPlans_.Stop();
  movePlans_.Stop();
  habitKey_.clear();
  actingRoot_->StopAnimation("Offset.Y");
  // The scenes move back to the root visual first; disposing the layers with them inside would
  // take the shown drawing along.
  for (const auto& child : actingMove_->Children()) visual_->InsertAtTop(child);
  visual_->Remove(actingRoot_);
  TeardownLight();
  actingMove_->Dispose();
  actingBody_->Dispose();
  actingRoot_->Dispose();
  actingRoot_.reset();
  actingBody_.reset();
  actingMove_.reset();
}

// ----- Working clips and plans -----

void Character::NextClip() {
  if (disposed_ || Presence() != CharacterPresence::Working || !clip_) return;
  WorkingClip previous = *clip_;
  WorkingClip next = WorkingMotion::Clip(clipCount_ + 1, clip_, Temperament(),
                                         static_cast<std::uint64_t>(seed_), pack_, index_);
  ++clipCount_;
  clip_ = next;
  if (!(next.Piece == previous.Piece) || !scene_) {
    // Rebuild asks CurrentClip, whose key has not changed, and so finds the clip just stored.
    Rebuild(true);
    return;
  }
  Play(next, visible_ && !frozen_ && MovesFully(), false);
}

void Character::Play(const WorkingClip& clip, bool moves, bool hop) {
  if (!actingMove_) return;
  // Without motion no next clip is set either; the rebuild that brings motion back starts the
  // chain again.
  if (!moves) {
    movePlans_.Stop();
    StopEffort();
    return;
  }
  // The drawing holds the movement itself, so only the time of the next clip is needed.
  if (Working()->OwnsActing()) {
    movePlans_.Stop();
    ScheduleNextClip(Remaining(clip));
    return;
  }
  const WorkingStyle& style = WorkingTemperaments::Style(Temperament());
  movePlans_.Start(*this, actingMove_, WorkingLayers::Move(clip.Move, BoxSize().Y, style),
                   MotionPhase());
  Effort(clip.Move);
  if (clip.Glancing) Glance(clip.Length);
  if (hop && Temperament() == WorkingTemperament::Hasty && clipCount_ > 0) Hop();
  ScheduleNextClip(clip.Length);
}

void Character::ScheduleNextClip(double seconds) {
  clipSlot_.Stop();
  // An endless clip gets no timer and plays until the state changes.
  if (!std::isfinite(seconds)) return;
  // At least 0.05 s, so a clip of no length cannot make the queue run without pause.
  clipSlot_.Start(std::max(0.05, seconds), [this] { NextClip(); });
}

void Character::DressWorking(std::optional<CharacterPresence> presence,
                             const std::optional<WorkingClip>& clip, bool bridged) {
  if (!actingBody_ || !actingMove_) return;
  bool active = Active();
  bool moves = active && MovesFully();
  Vector2 box = BoxSize();
  // Holds what the habit depends on, for example "Working|Shy|40.000000|True". While it is
  // unchanged the habit plays on across rebuilds instead of jumping back to its start.
  std::string key = std::string(PresenceName(presence)) + "|" + TemperamentName(Temperament()) +
                    "|" + std::to_string(box.X) + "|" + (moves ? "True" : "False");
  bool owns = Working()->OwnsActing();
  bool same = moves && habitPlans_.Playing() && key == habitKey_;
  DressLight(presence, key, active, moves);
  if (!same) {
    habitPlans_.Stop();
    habitKey_.clear();
  }
  if (!active || presence != CharacterPresence::Working) {
    movePlans_.Stop();
    return;
  }
  if (owns) {
    movePlans_.Stop();
    if (moves && clip) ScheduleNextClip(Remaining(*clip));
    return;
  }
  if (moves && !same) {
    habitPlans_.Start(*this, actingBody_, WorkingLayers::Habit(Temperament(), box.Y),
                      MotionPhase());
    habitKey_ = key;
  }
  if (clip) Play(*clip, moves, bridged);
}

std::vector<std::string_view> Character::WorkingPlans::Properties(WorkingChannel channel) {
  switch (channel) {
    case WorkingChannel::TranslationX:
      return {"Offset.X"};
    case WorkingChannel::TranslationY:
      return {"Offset.Y"};
    case WorkingChannel::ScaleX:
      return {"Scale.X"};
    case WorkingChannel::ScaleY:
      return {"Scale.Y"};
    case WorkingChannel::Scale:
      return {"Scale.X", "Scale.Y"};
    case WorkingChannel::RotationZ:
    case WorkingChannel::RotationY:
      // Both turns use the one angle; Start sets the axis. A target can therefore turn about only
      // one axis at a time.
      return {prop::RotationAngle};
  }
  return {};
}

void Character::WorkingPlans::Start(Character& owner, const ObjectRef& visual,
                                    const std::vector<WorkingLoop>& loops, double phase) {
  // The target returns to its neutral place first, so loops of an earlier plan do not mix with
  // these.
  Stop();
  target_ = visual;
  auto linear = comp::Easing::Linear();
  auto eased = comp::Easing::CubicBezier({0.42f, 0}, {0.58f, 1});
  // Loops of equal length share one clock and so stay in step with each other.
  std::map<double, std::shared_ptr<RigClock::Registration>> byDuration;
  for (const auto& loop : loops) {
    loops_.push_back(loop);
    std::shared_ptr<RigClock::Registration> reg;
    if (auto it = byDuration.find(loop.Duration); it != byDuration.end()) {
      reg = it->second;
    } else {
      reg = owner.context_.Clock().RegisterClip(loop.Duration, false, phase, 1);
      byDuration[loop.Duration] = reg;
      if (reg) clocks_.push_back(reg);
    }
    if (loop.Channel == WorkingChannel::RotationZ)
      visual->Set(prop::RotationAxis, Vector3{0, 0, 1});
    if (loop.Channel == WorkingChannel::RotationY)
      visual->Set(prop::RotationAxis, Vector3{0, 1, 0});
    for (auto property : Properties(loop.Channel)) {
      auto a = comp::Animation::KeyFrames(comp::ValueKind::Scalar);
      // Stops at the shorter list, so a time without its value is left out.
      for (std::size_t i = 0; i < loop.Times.size() && i < loop.Values.size(); ++i)
        a->Insert(static_cast<float>(loop.Times[i]), loop.Values[i],
                  i == 0 || !loop.Eased ? linear : eased);
      a->Duration = loop.Duration;
      a->Iteration = comp::IterationBehavior::Forever;
      // Without a clock entry the animation runs without a controller.
      visual->StartAnimation(property, a, reg ? reg->Controller() : nullptr);
      started_.emplace_back(visual, std::string(property));
    }
  }
}

void Character::WorkingPlans::Stop() {
  for (auto& [object, property] : started_) object->StopAnimation(property);
  // Only a target that was animated is put back; the place of any other is not this plan's to
  // change.
  if (target_ && !started_.empty()) {
    target_->Set(prop::Offset, Vector3{0, 0, 0});
    target_->Set(prop::Scale, Vector3{1, 1, 1});
    target_->Set(prop::RotationAngle, 0.0);
  }
  started_.clear();
  for (auto& r : clocks_) r->Dispose();
  clocks_.clear();
  loops_.clear();
  target_.reset();
}

// Samples a loop once per frame of the clock and holds each value until the next, so it moves at
// that frame rate. The loop needs at least one value.
std::shared_ptr<comp::Animation> Character::Stepped(const WorkingLoop& loop) const {
  double fps = context_.Clock().FrameRate();
  // Rounded up to cover the whole loop: 24 frames a second over 0.26 s is 6.24, so 7 steps, the
  // last cut back to 1.
  int n = std::max(1, static_cast<int>(std::ceil(fps * loop.Duration)));
  auto a = comp::Animation::KeyFrames(comp::ValueKind::Scalar);
  for (int i = 0; i <= n; ++i) {
    double t = std::min(1.0, i / fps / loop.Duration);
    // The end takes the last value directly, so the loop closes exactly on it.
    double v = t >= 1 ? loop.Values.back() : WorkingLoop::At(loop, t * loop.Duration);
    a->Insert(static_cast<float>(t), v, i == 0 ? comp::Easing::Linear() : comp::Easing::Step());
  }
  a->Duration = loop.Duration;
  return a;
}

// ----- Slots -----

void Character::Slot::Start(double seconds, std::function<void()> action) {
  if (!timer_) {
    timer_ = owner_.context_.Queue().CreateTimer();
    timer_->SetRepeating(false);
    timer_->SetTick([this] { Tick(); });
  }
  timer_->Stop();
  action_ = std::move(action);
  timer_->SetInterval(seconds);
  due_ = owner_.context_.Queue().Now() + seconds;
  timer_->Start();
}

void Character::Slot::Stop() {
  if (timer_) timer_->Stop();
  // Drops what the action holds; the timer stays for the next Start.
  action_ = nullptr;
}

void Character::Slot::Dispose() {
  action_ = nullptr;
  if (!timer_) return;
  timer_->Stop();
  // The tick refers to this slot, so it is taken off before the slot can go away.
  timer_->SetTick({});
  timer_.reset();
}

std::optional<double> Character::Slot::DueAt() const {
  if (!timer_ || !timer_->Running() || !action_) return std::nullopt;
  return due_;
}

std::optional<double> Character::Slot::Due() const {
  auto at = DueAt();
  if (!at) return std::nullopt;
  return *at - owner_.context_.Queue().Now();
}

void Character::Slot::Tick() {
  if (timer_) timer_->Stop();
  // Taken out before it runs, because an action may start the same slot again, as NextClip does;
  // clearing afterwards would wipe the new one.
  auto action = std::move(action_);
  action_ = nullptr;
  if (owner_.disposed_ || !action) return;
  // Nothing is let out into the queue. Faults are counted and logged, except a lost device, which
  // is counted without a line here.
  try {
    action();
  } catch (const std::exception& e) {
    ++owner_.context_.TimerFaults;
    if (!dynamic_cast<const gfx::DeviceLostException*>(&e))
      owner_.Log(owner_.pack_->Id + " #" + std::to_string(owner_.index_) + " " +
                 MemberName(owner_.state_) + ": a timer's action failed: " +
                 (dynamic_cast<const RigError*>(&e) ? "RigError" : "Exception") + ": " + e.what());
  }
}

}  // namespace oskel::rig
