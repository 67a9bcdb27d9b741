#pragma once
// The Today page's characters: a cast draws one figure per team or sleeper
// into a host and changes its pose as the live state changes. The live cast
// builds rigged characters up to a cap and shows the rest, and any whose
// pack does not load, through the character preview; the still cast shows
// only the preview's pictures, one set per pose where the preview draws
// still pictures. The rules that come from the environment are here too.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/dispatch/dispatcher_queue.h"
#include "common/packs/pack_shelf.h"
#include "rig/character.h"
#include "rig/comp/composition.h"
#include "rig/pack.h"
#include "rig/rig_context.h"
#include "settings/logic/changed_event.h"
#include "settings/logic/previews/character_preview.h"
#include "settings/logic/today/today_model.h"

namespace oskel::settings {

class ITodayFigure {
 public:
  virtual ~ITodayFigure() = default;  // takes the figure out of its host
  virtual void SetPose(TodayPose pose) = 0;
};

class ITodayCast {
 public:
  virtual ~ITodayCast() = default;
  virtual void SetScale(double scale) = 0;
  virtual std::unique_ptr<ITodayFigure> Draw(const std::string& pack, int index, double size,
                                             TodayPose pose, bool worn, IPreviewHost& host) = 0;
  // Whether nothing waits to be drawn; `WhenSettled` runs once it is so.
  virtual bool Settled() const = 0;
  virtual void WhenSettled(std::function<void()> settled) = 0;
  virtual void SetVisible(bool visible) = 0;
  virtual std::string Describe() const = 0;
};

// The desktop's "animations on" setting; `Changed` may be raised on any
// thread.
class IAnimationSetting {
 public:
  virtual ~IAnimationSetting() = default;
  virtual bool Enabled() const = 0;
  ChangedEvent Changed;
};

struct TodayCasts {
  static constexpr double kFrameRate = 30;
  static constexpr double kMostFrameRate = 60;

  // "live" (trimmed, any case) asks for the live cast.
  static bool AsksLive(const std::optional<std::string>& text);
  static rig::CharacterState State(TodayPose pose);
  // Live figures at most: a whole number, 0 for negative or not a number,
  // the largest int from 2^31 up.
  static std::int32_t Cap(double cap);
  // The rig's updates a second: a number above 0 and at most 60 (commas
  // between thousands allowed), else 30.
  static double FrameRate(const std::optional<std::string>& text);
  struct Motion {
    bool FollowsSystem = true;
    bool AnimationsOff = false;
    rig::MotionLevel Level = rig::MotionLevel::Full;
    bool operator==(const Motion&) const = default;
  };
  // Exactly "still": no animations, whatever the desktop says; exactly
  // "accents": accents only; anything else: full motion.
  static Motion MotionFor(const std::optional<std::string>& text);

  struct Parts {
    const common::PackShelf* Shelf = nullptr;
    std::shared_ptr<ICharacterPreview> Preview;
    rig::comp::Compositor* Compositor = nullptr;
    common::DispatcherQueue* Queue = nullptr;
    std::shared_ptr<IAnimationSetting> Animations;  // may be none
    common::EnvironmentLookup Environment;
    std::function<void(const std::string&)> Log;
  };
  // The live cast for `OSKEL_TODAY_CAST` "live" (with a compositor and a
  // queue), else the still cast.
  static std::unique_ptr<ITodayCast> Create(const std::optional<std::string>& text,
                                            const Parts& parts, double cap);
};

class RigTodayCast final : public ITodayCast {
 public:
  RigTodayCast(const TodayCasts::Parts& parts, double cap);
  ~RigTodayCast() override;  // Dispose
  RigTodayCast(const RigTodayCast&) = delete;
  RigTodayCast& operator=(const RigTodayCast&) = delete;

  void SetScale(double scale) override;
  std::unique_ptr<ITodayFigure> Draw(const std::string& pack, int index, double size,
                                     TodayPose pose, bool worn, IPreviewHost& host) override;
  bool Settled() const override;
  void WhenSettled(std::function<void()> settled) override;
  void SetVisible(bool visible) override;
  std::string Describe() const override;
  void Dispose();

  std::int32_t Cap() const { return cap_; }
  const rig::RigOptions& Options() const { return options_; }
  rig::MotionLevel MotionInForce() const;
  bool Animations() const { return animations_; }
  int Acting() const;
  int Stills() const;
  rig::RigContext* Context() const { return context_.get(); }

  struct Figure;
  // A figure that ended leaves the list.
  void Forget(Figure* figure);

 private:
  void Soon(const std::shared_ptr<Figure>& figure);
  void Make(Figure& figure);
  std::shared_ptr<rig::Pack> Load(const std::string& id);
  rig::RigContext& ContextForHost();
  void Apply();
  void FollowSystem();

  const common::PackShelf& shelf_;
  std::shared_ptr<ICharacterPreview> preview_;
  rig::comp::Compositor& compositor_;
  common::DispatcherQueue& queue_;
  std::shared_ptr<IAnimationSetting> setting_;
  ChangedEvent::Token subscription_ = 0;
  std::function<void(const std::string&)> log_;
  std::map<std::string, std::shared_ptr<rig::Pack>> packs_;
  std::vector<std::shared_ptr<Figure>> figures_;
  std::unique_ptr<rig::RigContext> context_;
  rig::RigOptions options_;
  double scale_ = 1;
  std::int32_t cap_ = 0;
  int built_ = 0;
  double buildMs_ = 0;
  rig::MotionLevel level_ = rig::MotionLevel::Full;
  bool visible_ = true;
  bool animations_ = true;
  bool disposed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class StillTodayCast final : public ITodayCast {
 public:
  explicit StillTodayCast(std::shared_ptr<ICharacterPreview> preview);
  void SetScale(double scale) override;
  std::unique_ptr<ITodayFigure> Draw(const std::string& pack, int index, double size,
                                     TodayPose pose, bool worn, IPreviewHost& host) override;
  bool Settled() const override;
  void WhenSettled(std::function<void()> settled) override;
  void SetVisible(bool visible) override { visible_ = visible; }
  std::string Describe() const override;
  int Drawn() const { return drawn_; }

  // One pose's picture through the preview.
  static std::unique_ptr<PreviewHandle> Picture(ICharacterPreview& preview, const std::string& pack,
                                                int index, double size, TodayPose pose, bool worn,
                                                IPreviewHost& host);

 private:
  std::shared_ptr<ICharacterPreview> preview_;
  int drawn_ = 0;
  bool visible_ = true;
};

}  // namespace oskel::settings
