/*
 * Draws the Today characters either live, acted by the rig, or as still pictures;
 * TodayCasts::Create chooses. In the live cast, Draw hands back a figure at once and the drawing
 * follows: Soon posts Make to the queue when the host is loaded, and Make builds a character while
 * fewer than the cap are acting, else a picture. The cast and the caller's handle share each
 * figure, and whichever ends it first does the clean-up. Callbacks hold a weak `alive` token and
 * do nothing once the cast is gone. The still cast draws its picture anew for each change of pose.
 */
#include "settings/logic/today/today_casts.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include "base/lowercase.h"
#include "base/utf8.h"
#include "motion/vocabulary/geometry.h"
#include "rig/cast_rules.h"
#include "rig/comp/retained_tree.h"
#include "rig/drawing_check.h"
#include "rig/gfx/work_limit.h"
#include "settings/logic/previews/picture_preview.h"
#include "settings/logic/process_memory.h"
#include "settings/logic/settings_log.h"
#include "settings/logic/ui_queue.h"

namespace oskel::settings {
namespace {

PlaceholderCharacterPreview& placeholder() {
  static PlaceholderCharacterPreview p;
  return p;
}

// Lets callers draw without asking whether a preview was given; the placeholder is one shared
// object.
ICharacterPreview& previewOr(const std::shared_ptr<ICharacterPreview>& preview) {
  return preview ? *preview : placeholder();
}

std::string privateMib() {
  return ProcessMemory::Mib(ProcessMemory::Now().value_or(ProcessMemory{}).Private);
}

}  // namespace

bool TodayCasts::AsksLive(const std::optional<std::string>& text) {
  // Case and surrounding white space do not matter, so " Live " counts; no text at all means no.
  return text && base::asciiLowercased(base::trimWhitespaceAndNewlines(*text)) == "live";
}

rig::CharacterState TodayCasts::State(TodayPose pose) {
  using S = rig::CharacterState;
  switch (pose) {
    case TodayPose::Idle:
      return S::Idle;
    case TodayPose::Think:
      return S::Think;
    case TodayPose::Read:
      return S::Read;
    case TodayPose::Edit:
      return S::Edit;
    case TodayPose::Run:
      return S::Run;
    case TodayPose::Done:
      return S::Done;
    case TodayPose::Asleep:
      return S::Asleep;
  }
  // The switch has no default, so a value outside the enumeration ends up here.
  return S::Idle;
}

std::int32_t TodayCasts::Cap(double cap) {
  // Converting a double outside the target's range is undefined, so NaN, negative and large values
  // are settled before the cast. The rest is cut, not rounded: 2.9 gives 2, and 1e10 gives
  // 2147483647.
  if (std::isnan(cap) || cap < 0) return 0;
  if (cap >= 2147483648.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(cap);
}

// Reads the text strictly, and whatever does not pass as a whole gives the default rate rather
// than an error.
double TodayCasts::FrameRate(const std::optional<std::string>& text) {
  if (!text) return kFrameRate;
  std::string_view trimmed = base::trimWhitespaceAndNewlines(*text);
  // Commas may group the digits before the point; none may follow it.
  std::string plain;
  bool point = false;
  for (char c : trimmed) {
    if (c == '.') point = true;
    if (c == ',') {
      // "1,000.5" is read as 1000.5, while ",30" and "30.5,0" are turned down. Where the commas
      // stand among the digits is not checked: "1,0" is 10.
      if (point || plain.empty()) return kFrameRate;
      continue;
    }
    plain += c;
  }
  if (plain.empty() || plain.size() > 64) return kFrameRate;
  const char* first = plain.data();
  // from_chars takes a minus sign but no plus sign, so a leading plus is skipped by hand.
  if (*first == '+') ++first;
  double value = 0;
  auto [end, error] = std::from_chars(first, plain.data() + plain.size(), value);
  // The number has to reach the end of the text, so "30fps" gives the default and not 30.
  if (error != std::errc() || end != plain.data() + plain.size()) return kFrameRate;
  // from_chars also reads "inf" and "nan", hence the test for a finite value.
  if (!std::isfinite(value) || !(value > 0) || value > kMostFrameRate) return kFrameRate;
  return value;
}

TodayCasts::Motion TodayCasts::MotionFor(const std::optional<std::string>& text) {
  Motion motion;
  // Compared exactly, unlike the text in AsksLive: "Still" or " still" changes nothing. "still"
  // also stops following the system, so a later change there cannot bring motion back.
  if (text && *text == "still") {
    motion.FollowsSystem = false;
    motion.AnimationsOff = true;
  } else if (text && *text == "accents") {
    motion.Level = rig::MotionLevel::Accents;
  }
  return motion;
}

std::unique_ptr<ITodayCast> TodayCasts::Create(const std::optional<std::string>& text,
                                               const Parts& parts, double cap) {
  // Live characters need the shelf, the compositor and the queue; without any one of them the cast
  // is of pictures, even when live was asked for.
  if (AsksLive(text) && parts.Shelf && parts.Compositor && parts.Queue)
    return std::make_unique<RigTodayCast>(parts, cap);
  return std::make_unique<StillTodayCast>(parts.Preview);
}

// ---------------------------------------------------------------- live cast

struct RigTodayCast::Figure {
  // Valid only while `alive` can be locked, since a handle may outlast its cast.
  RigTodayCast* cast = nullptr;
  std::weak_ptr<bool> alive;
  std::string pack;
  // Not owned: the host has to stay until the figure has ended.
  IPreviewHost* host = nullptr;
  std::unique_ptr<rig::Character> character;
  std::unique_ptr<PreviewHandle> still;
  double size = 0;
  int index = 0;
  TodayPose pose = TodayPose::Idle;
  bool worn = true;
  bool disposed = false;

  rig::CharacterState Shown() const { return rig::CastRules::Guard(TodayCasts::State(pose), worn); }
};

namespace {

class LiveFigure final : public ITodayFigure {
 public:
  explicit LiveFigure(std::shared_ptr<RigTodayCast::Figure> figure) : figure_(std::move(figure)) {}
  ~LiveFigure() override { End(*figure_); }
  void SetPose(TodayPose pose) override {
    auto& f = *figure_;
    if (f.disposed || pose == f.pose) return;
    f.pose = pose;
    // Before Make has run the pose is only stored, and Make reads it through Shown. A figure drawn
    // as a picture keeps that picture whatever the pose.
    if (f.character && f.alive.lock()) f.character->SetState(f.Shown());
  }
  // Once only; the cast may have ended the figure before.
  static void End(RigTodayCast::Figure& f);

 private:
  std::shared_ptr<RigTodayCast::Figure> figure_;
};

}  // namespace

void RigTodayCast::Forget(Figure* figure) {
  std::erase_if(figures_, [figure](const auto& f) { return f.get() == figure; });
}

void LiveFigure::End(RigTodayCast::Figure& f) {
  if (f.disposed) return;
  // Set first, so a second call, from the handle or from the cast, returns at once.
  f.disposed = true;
  bool alive = f.alive.lock() != nullptr;
  if (f.character) {
    // The host lets go of the visual before the character is disposed. Nothing may be thrown out
    // of here, as this runs from destructors.
    try {
      f.host->Clear();
    } catch (...) {
      Log::Error("today detach", std::current_exception());
    }
    f.character->Dispose();
    f.character.reset();
  }
  f.still.reset();
  // The caller still holds a reference to the figure, so removing it from the list does not
  // destroy it during this call.
  if (alive) f.cast->Forget(&f);
}

RigTodayCast::RigTodayCast(const TodayCasts::Parts& parts, double cap)
    : shelf_(*parts.Shelf),
      preview_(parts.Preview),
      compositor_(*parts.Compositor),
      queue_(*parts.Queue),
      setting_(parts.Animations),
      log_(parts.Log ? parts.Log : [](const std::string&) {}) {
  cap_ = TodayCasts::Cap(cap);
  auto env = [&](const char* name) -> std::optional<std::string> {
    return parts.Environment ? parts.Environment(name) : std::nullopt;
  };
  if (setting_) {
    // When the setting cannot be read, animations count as on.
    try {
      animations_ = setting_->Enabled();
    } catch (...) {
      Log::Error("animation setting", std::current_exception());
      animations_ = true;
    }
  }
  auto motion = TodayCasts::MotionFor(env("OSKEL_TODAY_MOTION"));
  level_ = motion.Level;
  if (motion.AnimationsOff) {
    animations_ = false;
    // Without the setting there is nothing to subscribe to, so this has to come before
    // FollowSystem.
    setting_.reset();
  }
  if (setting_) FollowSystem();
  options_.Clock = rig::ClockMode::Compositor;
  options_.FrameRate = TodayCasts::FrameRate(env("OSKEL_TODAY_FPS"));
  options_.LinearLightFilters = true;
  options_.BoilLevels = 13;
  options_.BodyLight = false;
}

RigTodayCast::~RigTodayCast() {
  Dispose();
}

// A change is applied from the queue, not inside the notification. The cast is checked both times
// because it may end between the notification and the posted work. If reading the setting fails
// then, the last known value stays.
void RigTodayCast::FollowSystem() {
  std::weak_ptr<bool> alive = alive_;
  subscription_ = setting_->Changed.Subscribe([this, alive] {
    if (!alive.lock()) return;
    (void)UiQueue::Post(queue_, [this, alive] {
      if (!alive.lock() || !setting_ || disposed_) return;
      try {
        animations_ = setting_->Enabled();
        Apply();
      } catch (...) {
        Log::Error("animation setting", std::current_exception());
      }
    });
  });
}

rig::MotionLevel RigTodayCast::MotionInForce() const {
  // The setting outranks the level: with animations off the figures are still even when accents
  // were asked for.
  return animations_ ? level_ : rig::MotionLevel::Still;
}

void RigTodayCast::SetScale(double scale) {
  // Written as a negation so that NaN is refused along with zero and negative scales. Changes
  // under a millionth are ignored.
  if (!(scale > 0) || std::abs(scale - scale_) < 1e-6) return;
  // Kept also for a context that does not exist yet; ContextForHost applies it on creation.
  scale_ = scale;
  if (context_) context_->SetScale(scale);
  if (preview_) preview_->SetScale(scale);
}

std::unique_ptr<ITodayFigure> RigTodayCast::Draw(const std::string& pack, int index, double size,
                                                 TodayPose pose, bool worn, IPreviewHost& host) {
  auto figure = std::make_shared<Figure>();
  figure->cast = this;
  figure->alive = alive_;
  figure->pack = pack;
  figure->host = &host;
  figure->size = size;
  figure->index = index;
  figure->pose = pose;
  figure->worn = worn;
  figures_.push_back(figure);
  if (host.Loaded()) {
    Soon(figure);
  } else {
    // The callback holds the figure weakly, so a handle dropped before the host loads leaves
    // nothing to draw.
    std::weak_ptr<Figure> later = figure;
    std::weak_ptr<bool> alive = alive_;
    host.WhenLoaded([this, later, alive] {
      auto f = later.lock();
      if (alive.lock() && f) Soon(f);
    });
  }
  return std::make_unique<LiveFigure>(figure);
}

void RigTodayCast::Soon(const std::shared_ptr<Figure>& figure) {
  if (figure->disposed) return;
  std::weak_ptr<Figure> later = figure;
  std::weak_ptr<bool> alive = alive_;
  // One post of low priority per figure lets other work in the queue run between the builds. When
  // the post is not taken, the figure is made right away instead of staying empty.
  if (UiQueue::Post(queue_, common::DispatchPriority::Low, [this, later, alive] {
        auto f = later.lock();
        if (alive.lock() && f) Make(*f);
      }))
    return;
  Make(*figure);
}

std::shared_ptr<rig::Pack> RigTodayCast::Load(const std::string& id) {
  // A null entry counts as found: a pack that failed to load, or has no folder, is not tried again
  // by this cast.
  if (auto it = packs_.find(id); it != packs_.end()) return it->second;
  std::shared_ptr<rig::Pack> pack;
  try {
    if (auto folder = shelf_.Folder(id)) pack = rig::DrawingCheck::Load(*folder);
  } catch (const rig::RoomHeldError& e) {
    // Not a verdict on the pack: it is loaded again when next asked.
    log_("today: pack " + id + " " + e.what());
    return nullptr;
  } catch (const rig::gfx::WorkEnded& e) {
    // Stopped, the program ending: no verdict either.
    log_("today: pack " + id + " not checked: " + e.what());
    return nullptr;
  } catch (const std::exception& e) {
    log_("today: pack " + id + " did not load: " + e.what());
    pack.reset();
  }
  // The two early returns above skip this line, which is what leaves those packs open to another
  // try.
  packs_[id] = pack;
  return pack;
}

rig::RigContext& RigTodayCast::ContextForHost() {
  // Made on first need and then reused, so a cast with a cap of 0, drawing only pictures, never
  // makes one.
  if (!context_) {
    context_ = rig::RigContext::Create(compositor_, queue_, options_);
    auto log = log_;
    context_->Log = [log](const std::string& text) { log("today rig: " + text); };
    context_->SetScale(scale_);
    log_("today: rig on the window's compositor, scale " + motion::formatDecimals(scale_, 3) +
         ", motion " + rig::ToString(MotionInForce()) + ", " +
         motion::formatDecimals(options_.FrameRate, 0) + " updates a second");
  }
  return *context_;
}

void RigTodayCast::Make(Figure& figure) {
  // Each figure is drawn once. One that got a picture because the cap was reached keeps it, even
  // when an acting figure ends later and leaves room.
  if (figure.disposed || disposed_ || figure.character || figure.still) return;
  // With a cap of 2 and two characters acting, the third figure skips the rig and its pack is not
  // loaded here.
  if (Acting() < cap_) {
    if (auto pack = Load(figure.pack)) {
      try {
        // Started after Load, so the build time leaves out loading the pack, but the first build
        // includes making the context.
        auto t0 = std::chrono::steady_clock::now();
        double box = RigCharacterPreview::BoxSize(*pack, figure.size);
        auto& context = ContextForHost();
        // Animations start at the compositor's time: the queue's now.
        if (auto* retained = dynamic_cast<rig::comp::RetainedCompositor*>(&compositor_))
          retained->SetTime(queue_.Now());
        auto character =
            context.CreateCharacter(pack, figure.index, figure.Shown(), box, MotionInForce());
        buildMs_ += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count();
        ++built_;
        character->SetVisible(visible_);
        auto size = character->BoxSize();
        // Centres the box across the place and stands it on the bottom edge: a box of 80 by 90 in
        // a size of 100 is moved by 10 to the right and 10 down.
        character->Visual()->Set(rig::comp::prop::Offset,
                                 rig::comp::Vector3{static_cast<float>((figure.size - size.X) / 2),
                                                    static_cast<float>(figure.size - size.Y), 0});
        figure.host->Clear();
        figure.host->Show(character->Visual());
        figure.character = std::move(character);
        return;
      } catch (...) {
        // A failed build is logged and goes on to the picture below, so one bad character does not
        // stop the others.
        Log::Error("today " + figure.pack + " #" + std::to_string(figure.index),
                   std::current_exception());
        figure.character.reset();
      }
    }
  }
  // Reached when the cap is full, the pack did not load or the build failed.
  figure.still =
      previewOr(preview_).Draw(figure.pack, figure.index, figure.size, figure.worn, *figure.host);
}

int RigTodayCast::Acting() const {
  int n = 0;
  for (const auto& f : figures_)
    if (f->character) ++n;
  return n;
}

int RigTodayCast::Stills() const {
  int n = 0;
  for (const auto& f : figures_)
    if (f->still) ++n;
  return n;
}

void RigTodayCast::SetVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  Apply();
}

void RigTodayCast::Apply() {
  for (const auto& f : figures_) {
    if (!f->character) continue;
    f->character->SetVisible(visible_);
    f->character->SetMotion(MotionInForce());
  }
}

// Only the pictures are waited for; characters still to be built through the queue are not
// counted.
bool RigTodayCast::Settled() const {
  return !preview_ || preview_->Settled();
}

void RigTodayCast::WhenSettled(std::function<void()> settled) {
  if (preview_)
    preview_->WhenSettled(std::move(settled));
  else
    settled();
}

std::string RigTodayCast::Describe() const {
  std::size_t playing = context_ ? context_->Clock().Registrations() : 0;
  return std::string("today: live characters (") + rig::ToString(MotionInForce()) + ", " +
         (visible_ ? "shown" : "hidden") + "): " + std::to_string(Acting()) + " acting, " +
         std::to_string(Stills()) + " pictures past the cap of " + std::to_string(cap_) + "; " +
         std::to_string(built_) + " built in " + motion::formatDecimals(buildMs_, 0) +
         " ms; clock playing " + std::to_string(playing) + "; process private " + privateMib() +
         " MB";
}

void RigTodayCast::Dispose() {
  if (disposed_) return;
  disposed_ = true;
  if (setting_ && subscription_) setting_->Changed.Unsubscribe(subscription_);
  // End removes each figure from figures_ through Forget, so the loop goes over a copy, which also
  // keeps the figures alive meanwhile.
  auto figures = figures_;
  for (const auto& f : figures) LiveFigure::End(*f);
  figures_.clear();
  if (context_) context_->Dispose();
  // Comes after the loop because End needs the token to reach Forget. From here on, callbacks
  // still waiting find it gone and do nothing.
  alive_.reset();
}

// --------------------------------------------------------------- still cast

namespace {

class StillFigure final : public ITodayFigure {
 public:
  StillFigure(std::shared_ptr<ICharacterPreview> preview, std::string pack, int index, double size,
              TodayPose pose, bool worn, IPreviewHost& host)
      : preview_(std::move(preview)),
        pack_(std::move(pack)),
        index_(index),
        size_(size),
        pose_(pose),
        worn_(worn),
        host_(host) {
    picture_ =
        StillTodayCast::Picture(previewOr(preview_), pack_, index_, size_, pose_, worn_, host_);
  }
  void SetPose(TodayPose pose) override {
    if (pose == pose_) return;
    pose_ = pose;
    // The old picture is given up before the new one is drawn into the same host; assigning alone
    // would release it only after the new one was in place.
    picture_.reset();
    picture_ =
        StillTodayCast::Picture(previewOr(preview_), pack_, index_, size_, pose_, worn_, host_);
  }

 private:
  std::shared_ptr<ICharacterPreview> preview_;
  std::string pack_;
  int index_;
  double size_;
  TodayPose pose_;
  bool worn_;
  // Kept for redrawing on a change of pose, so the host has to outlive the figure.
  IPreviewHost& host_;
  std::unique_ptr<PreviewHandle> picture_;
};

}  // namespace

StillTodayCast::StillTodayCast(std::shared_ptr<ICharacterPreview> preview)
    : preview_(std::move(preview)) {}

std::unique_ptr<PreviewHandle> StillTodayCast::Picture(ICharacterPreview& preview,
                                                       const std::string& pack, int index,
                                                       double size, TodayPose pose, bool worn,
                                                       IPreviewHost& host) {
  // Only the picture preview can draw a given state; with another preview the pose makes no
  // difference to what is drawn.
  if (auto* pictures = dynamic_cast<PictureCharacterPreview*>(&preview))
    return pictures->DrawState(pack, index, size, worn, host,
                               std::string(rig::StateName(TodayCasts::State(pose))));
  return preview.Draw(pack, index, size, worn, host);
}

void StillTodayCast::SetScale(double scale) {
  if (preview_) preview_->SetScale(scale);
}

std::unique_ptr<ITodayFigure> StillTodayCast::Draw(const std::string& pack, int index, double size,
                                                   TodayPose pose, bool worn, IPreviewHost& host) {
  // Counts figures, not pictures: a redraw for a new pose does not add to it.
  ++drawn_;
  return std::make_unique<StillFigure>(preview_, pack, index, size, pose, worn, host);
}

bool StillTodayCast::Settled() const {
  return !preview_ || preview_->Settled();
}

void StillTodayCast::WhenSettled(std::function<void()> settled) {
  if (preview_)
    preview_->WhenSettled(std::move(settled));
  else
    settled();
}

std::string StillTodayCast::Describe() const {
  return "today: pictures, one pose per state, " + std::to_string(drawn_) +
         " drawn; process private " + privateMib() + " MB";
}

}  // namespace oskel::settings
