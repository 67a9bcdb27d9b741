#pragma once
// Characters on the settings pages: a preview puts one character of a pack
// into a host on a page and hands back a handle whose end takes it out
// again. The rig preview builds live characters a few at a time in short
// low-priority slices of the UI thread and keeps the ones a page let go for
// the next draw of the same key; the placeholder draws an empty disc.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/dispatch/dispatcher_queue.h"
#include "common/packs/pack_shelf.h"
#include "rig/cast_rules.h"
#include "rig/character.h"
#include "rig/comp/composition.h"
#include "rig/pack.h"
#include "rig/rig_context.h"

namespace oskel::settings {

using rig::PreviewMode;

// Where a character shows on a page.
class IPreviewHost {
 public:
  virtual ~IPreviewHost() = default;
  // Shows `visual` (laid out in a size × size square), replacing what
  // showed before.
  virtual void Show(const rig::comp::ObjectRef& visual) = 0;
  // An empty disc of that diameter, centred.
  virtual void ShowPlaceholder(double diameter) = 0;
  // A still picture from a file, size × size DIPs, decoded at `pixels`
  // pixels wide.
  virtual void ShowPicture(const std::string& file, double size, int pixels) = 0;
  virtual void Clear() = 0;
  // Whether the host is on a page that is laid out; `WhenLoaded` runs once
  // when it is.
  virtual bool Loaded() const = 0;
  virtual void WhenLoaded(std::function<void()> loaded) = 0;
};

class PreviewHandle {
 public:
  virtual ~PreviewHandle() = default;
  // Whether its preview has given up drawing it: nothing will show in its
  // host (a picture run that ended without its picture).
  virtual bool Undrawn() const { return false; }
};

class ICharacterPreview {
 public:
  virtual ~ICharacterPreview() = default;
  virtual std::unique_ptr<PreviewHandle> Draw(const std::string& pack, int index, double size,
                                              bool worn, IPreviewHost& host) = 0;
  // The window's scale; previews that draw pictures draw them again.
  virtual void SetScale(double scale) { (void)scale; }
  // Whether nothing waits to be drawn; `WhenSettled` runs once it is so.
  virtual bool Settled() const { return true; }
  virtual void WhenSettled(std::function<void()> settled) { settled(); }
};

class PlaceholderCharacterPreview final : public ICharacterPreview {
 public:
  std::unique_ptr<PreviewHandle> Draw(const std::string& pack, int index, double size, bool worn,
                                      IPreviewHost& host) override;
};

class RigCharacterPreview final : public ICharacterPreview {
 public:
  using LogLine = std::function<void(const std::string&)>;
  static constexpr std::chrono::milliseconds kSlice{12};

  struct Key {
    std::string Pack;
    int Index = 0;
    double Size = 0;
    rig::CharacterState State = rig::CharacterState::Idle;
    bool operator==(const Key&) const = default;
    auto operator<=>(const Key&) const = default;
  };
  struct Counts {
    int Built = 0;
    double BuildMs = 0;
    int Reused = 0;
    int Placeholders = 0;
    bool operator==(const Counts&) const = default;
  };

  // Full motion is lowered to accents.
  RigCharacterPreview(const common::PackShelf& shelf, rig::comp::Compositor& compositor,
                      common::DispatcherQueue& queue, double scale, rig::MotionLevel motion,
                      LogLine log);
  ~RigCharacterPreview() override;  // Dispose

  std::unique_ptr<PreviewHandle> Draw(const std::string& pack, int index, double size, bool worn,
                                      IPreviewHost& host) override;
  void SetScale(double scale) override;
  bool Settled() const override;
  void WhenSettled(std::function<void()> settled) override;
  void Dispose();

  const Counts& Count() const { return counts_; }
  std::size_t Parked() const;
  rig::RigContext* Context() const { return context_.get(); }
  rig::MotionLevel Motion() const { return motion_; }
  // The box of a character drawn at `size`: a face pack's is smaller.
  static double BoxSize(const rig::Pack& pack, double size);

  struct Drawn;

 private:
  std::shared_ptr<rig::Pack> Load(const std::string& id);
  void Enqueue(const std::shared_ptr<Drawn>& drawn);
  void Slice();
  void Attach(Drawn& drawn, std::unique_ptr<rig::Character> character);
  void Park(Drawn& drawn);
  void Finish();

  const common::PackShelf& shelf_;
  rig::comp::Compositor& compositor_;
  common::DispatcherQueue& queue_;
  double scale_;
  rig::MotionLevel motion_;
  LogLine log_;
  PlaceholderCharacterPreview placeholder_;
  std::map<std::string, std::shared_ptr<rig::Pack>> packs_;
  std::set<std::string> missing_;
  std::vector<std::weak_ptr<Drawn>> queue_of_;
  std::map<Key, std::vector<std::unique_ptr<rig::Character>>> parked_;
  std::unique_ptr<rig::RigContext> context_;
  Counts counts_;
  bool posted_ = false;
  bool disposed_ = false;
  std::vector<std::function<void()>> waiters_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace oskel::settings
