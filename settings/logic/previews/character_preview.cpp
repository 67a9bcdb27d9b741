/*
 * Draws characters into hosts on a page, reusing ones drawn before. Draw returns a handle at once:
 * a parked character is attached on the spot, while a new one is queued and built in short slices
 * on the UI queue. Destroying the handle parks its character under its key for the next Draw with
 * the same key. Whatever cannot be loaded gets a placeholder. Callbacks may outlive the preview,
 * so they hold weak references and test them before touching it; Dispose cuts those references and
 * releases everyone waiting for the queue to settle.
 */
#include "settings/logic/previews/character_preview.h"

#include <algorithm>
#include <cctype>

#include "motion/vocabulary/geometry.h"
#include "rig/comp/retained_tree.h"
#include "rig/drawing_check.h"
#include "rig/gfx/work_limit.h"
#include "settings/logic/process_memory.h"
#include "settings/logic/settings_log.h"
#include "settings/logic/ui_queue.h"

namespace oskel::settings {
namespace {

// Takes the placeholder down when the page lets go of the handle. It keeps a reference to the
// host, so the host must outlive it.
class PlaceholderHandle final : public PreviewHandle {
 public:
  explicit PlaceholderHandle(IPreviewHost& host) : host_(host) {}
  ~PlaceholderHandle() override { host_.Clear(); }

 private:
  IPreviewHost& host_;
};

}  // namespace

std::unique_ptr<PreviewHandle> PlaceholderCharacterPreview::Draw(const std::string&, int,
                                                                 double size, bool,
                                                                 IPreviewHost& host) {
  // The placeholder is smaller than the space asked for: a size of 100 shows one of 78.
  host.ShowPlaceholder(size * 0.78);
  return std::make_unique<PlaceholderHandle>(host);
}

// One request to draw, shared by the page's handle and, weakly, by the queue. The character stays
// null until a slice builds it or a parked one is attached.
struct RigCharacterPreview::Drawn final : PreviewHandle {
  RigCharacterPreview* owner = nullptr;
  // Expires when the preview is disposed, which tells the handle that there is no one left to park
  // with.
  std::weak_ptr<bool> alive;
  IPreviewHost* host = nullptr;
  std::shared_ptr<rig::Pack> pack;
  Key key;
  double size = 0;
  std::unique_ptr<rig::Character> character;
  // Set when the handle ends, so that a build still waiting for this request is skipped.
  bool disposed = false;
};

namespace {

// The handle the page holds: its end parks the character.
class RigHandle final : public PreviewHandle {
 public:
  RigHandle(std::shared_ptr<RigCharacterPreview::Drawn> drawn,
            std::function<void(RigCharacterPreview::Drawn&)> park)
      : drawn_(std::move(drawn)), park_(std::move(park)) {}
  // The flag goes first so that a queued build sees it. The alive test must come before park_,
  // which calls into the preview by raw pointer. Without a character there is nothing to park.
  ~RigHandle() override {
    drawn_->disposed = true;
    if (drawn_->alive.lock() && drawn_->character) park_(*drawn_);
  }

 private:
  std::shared_ptr<RigCharacterPreview::Drawn> drawn_;
  std::function<void(RigCharacterPreview::Drawn&)> park_;
};

}  // namespace

// A scale that is zero, negative or not a number becomes 1. Full motion is lowered to Accents;
// other levels pass unchanged. Without a log function, lines go to the settings log.
RigCharacterPreview::RigCharacterPreview(const common::PackShelf& shelf,
                                         rig::comp::Compositor& compositor,
                                         common::DispatcherQueue& queue, double scale,
                                         rig::MotionLevel motion, LogLine log)
    : shelf_(shelf),
      compositor_(compositor),
      queue_(queue),
      scale_(scale > 0 ? scale : 1),
      motion_(motion == rig::MotionLevel::Full ? rig::MotionLevel::Accents : motion),
      log_(log ? std::move(log) : [](const std::string& l) { Log::Line(l); }) {}

RigCharacterPreview::~RigCharacterPreview() {
  Dispose();
}

// A face rig gets a slightly smaller box than the size asked for: 67 gives 67 * 3.1 / 3.35 = 62.
// Attach then centres the box.
double RigCharacterPreview::BoxSize(const rig::Pack& pack, double size) {
  return pack.Rig == rig::RigKind::Face ? size * 3.1 / 3.35 : size;
}

// Returns null when the pack cannot be drawn now, and Draw falls back to the placeholder. Loaded
// packs are cached by folder and not by id, so an id that moves to another folder is loaded
// afresh.
std::shared_ptr<rig::Pack> RigCharacterPreview::Load(const std::string& id) {
  auto folder = shelf_.Folder(id);
  if (folder) {
    if (auto it = packs_.find(*folder); it != packs_.end()) return it->second;
    try {
      auto pack = rig::DrawingCheck::Load(*folder);
      packs_[*folder] = pack;
      // Forgets an earlier miss, so if the pack vanishes again later, that is logged again.
      missing_.erase(id);
      return pack;
    } catch (const rig::RoomHeldError& e) {
      // Not a verdict on the pack: it is loaded again when next drawn.
      log_("previews: pack " + id + " " + e.what());
      return nullptr;
    } catch (const rig::gfx::WorkEnded& e) {
      // Stopped, the program ending: no verdict either.
      log_("previews: pack " + id + " not checked: " + e.what());
      return nullptr;
    } catch (const std::exception& e) {
      log_("previews: pack " + id + " did not load: " + e.what());
      missing_.insert(id);
      return nullptr;
    }
  }
  // missing_ is read only when the shelf has no folder for the id. It keeps the line below from
  // being logged at each draw and does not stop a load once a folder turns up.
  if (missing_.count(id)) return nullptr;
  log_("previews: pack " + id + " is not in " + shelf_.RootFolder());
  missing_.insert(id);
  return nullptr;
}

// Never returns an empty handle: a failed load, an exception or a disposed preview ends in the
// placeholder. Only placeholders drawn before disposal are counted.
std::unique_ptr<PreviewHandle> RigCharacterPreview::Draw(const std::string& pack, int index,
                                                         double size, bool worn,
                                                         IPreviewHost& host) {
  if (!disposed_) {
    if (auto loaded = Load(pack)) {
      try {
        auto drawn = std::make_shared<Drawn>();
        drawn->owner = this;
        drawn->alive = alive_;
        drawn->host = &host;
        drawn->pack = loaded;
        drawn->size = size;
        // The index is wrapped first, so two indexes that wrap to the same character share a stack
        // of parked ones.
        drawn->key = {pack, loaded->Wrap(index), BoxSize(*loaded, size), rig::CharacterState::Idle};
        auto& stack = parked_[drawn->key];
        if (!stack.empty()) {
          auto character = std::move(stack.back());
          stack.pop_back();
          ++counts_.Reused;
          Attach(*drawn, std::move(character));
        } else if (host.Loaded()) {
          Enqueue(drawn);
        } else {
          // The host may finish loading after the handle or the preview is gone. Both are held
          // weakly and tested before the request is queued.
          std::weak_ptr<Drawn> later = drawn;
          std::weak_ptr<bool> alive = alive_;
          host.WhenLoaded([this, later, alive] {
            auto d = later.lock();
            if (alive.lock() && d && !d->disposed && !d->character) Enqueue(d);
          });
        }
        return std::make_unique<RigHandle>(drawn, [this](Drawn& d) { Park(d); });
      } catch (...) {
        Log::Error("preview " + pack + " #" + std::to_string(index), std::current_exception());
      }
    }
    ++counts_.Placeholders;
  }
  return placeholder_.Draw(pack, index, size, worn, host);
}

// At most one slice is posted at a time. While posted_ is set, new requests only join the queue
// and the pending slice picks them up.
void RigCharacterPreview::Enqueue(const std::shared_ptr<Drawn>& drawn) {
  queue_of_.push_back(drawn);
  if (posted_) return;
  posted_ = true;
  std::weak_ptr<bool> alive = alive_;
  UiQueue::Post(queue_, common::DispatchPriority::Low, [this, alive] {
    if (alive.lock()) Slice();
  });
}

// Builds queued characters until the time is used up, then posts itself again for the rest. The
// clock is read between builds, so a single long build can overrun the slice.
void RigCharacterPreview::Slice() {
  auto start = std::chrono::steady_clock::now();
  std::size_t taken = 0;
  while (taken < queue_of_.size() && !disposed_) {
    if (std::chrono::steady_clock::now() - start >= kSlice) break;
    auto drawn = queue_of_[taken++].lock();
    // Requests whose handle has ended, or that already have a character, are passed over without a
    // build.
    if (!drawn || drawn->disposed || drawn->character) continue;
    try {
      // The context is made with the first character, so a page showing only placeholders never
      // creates one. If creation throws, the pointer stays empty and the next request tries again.
      if (!context_) {
        rig::RigOptions options;
        options.FrameRate = 30;
        options.LinearLightFilters = true;
        options.BoilLevels = 13;
        options.BodyLight = false;
        context_ = rig::RigContext::Create(compositor_, queue_, options);
        context_->Log = log_;
        context_->SetScale(scale_);
        log_("previews: rig on the window's compositor, scale " +
             motion::formatDecimals(scale_, 3) + ", " + PreviewMode{false, motion_}.Text() +
             ", packs from " + shelf_.RootFolder());
      }
      // Animations start at the compositor's time: the queue's now.
      if (auto* retained = dynamic_cast<rig::comp::RetainedCompositor*>(&compositor_))
        retained->SetTime(queue_.Now());
      auto t0 = std::chrono::steady_clock::now();
      auto character = context_->CreateCharacter(
          drawn->pack, drawn->key.Index, rig::CharacterState::Idle, drawn->key.Size, motion_);
      counts_.BuildMs +=
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      ++counts_.Built;
      Attach(*drawn, std::move(character));
    } catch (...) {
      Log::Error("preview " + drawn->key.Pack + " #" + std::to_string(drawn->key.Index),
                 std::current_exception());
    }
  }
  queue_of_.erase(queue_of_.begin(), queue_of_.begin() + static_cast<std::ptrdiff_t>(taken));
  // posted_ stays set while another slice is due and is cleared only in Finish, which keeps
  // Enqueue from posting a second one.
  if (queue_of_.empty() || disposed_) return Finish();
  std::weak_ptr<bool> alive = alive_;
  UiQueue::Post(queue_, common::DispatchPriority::Low, [this, alive] {
    if (alive.lock()) Slice();
  });
}

void RigCharacterPreview::Finish() {
  posted_ = false;
  std::size_t playing = context_ ? context_->Characters().size() : 0;
  log_("previews: " + PreviewMode{false, motion_}.Text() + ": " + std::to_string(counts_.Built) +
       " built in " + motion::formatDecimals(counts_.BuildMs, 0) + " ms, " +
       std::to_string(counts_.Reused) + " reused, " + std::to_string(counts_.Placeholders) +
       " placeholders, " + std::to_string(Parked()) + " parked, clock playing " +
       std::to_string(playing) + "; process private " +
       ProcessMemory::Mib(ProcessMemory::Now().value_or(ProcessMemory{}).Private) + " MB");
  // The list is moved out before the calls because a waiter may call back into the preview and add
  // to waiters_ during the loop.
  auto waiters = std::move(waiters_);
  waiters_.clear();
  for (auto& w : waiters) w();
}

// Centres the character in the requested size: a box of 62 in a size of 67 is moved by 2.5 on each
// axis. The character is handed over last, after the host shows its visual.
void RigCharacterPreview::Attach(Drawn& drawn, std::unique_ptr<rig::Character> character) {
  auto box = character->BoxSize();
  character->Visual()->Set(rig::comp::prop::Offset,
                           rig::comp::Vector3{static_cast<float>((drawn.size - box.X) / 2),
                                              static_cast<float>((drawn.size - box.Y) / 2), 0});
  drawn.host->Show(character->Visual());
  drawn.character = std::move(character);
}

// Needs a request that has a character. It runs from the handle's destructor, so an exception from
// the host is caught and logged here and must not escape.
void RigCharacterPreview::Park(Drawn& drawn) {
  try {
    drawn.host->Clear();
  } catch (...) {
    Log::Error("preview detach", std::current_exception());
  }
  auto character = std::move(drawn.character);
  // A disposed preview keeps no characters, so this one is ended at once and not put on a stack
  // that nobody will empty.
  if (disposed_) {
    character->Dispose();
    return;
  }
  parked_[drawn.key].push_back(std::move(character));
}

std::size_t RigCharacterPreview::Parked() const {
  std::size_t n = 0;
  for (const auto& [key, stack] : parked_) n += stack.size();
  return n;
}

// The negated test also turns away NaN. Changes below a millionth are ignored, and without a
// context the new scale is kept for when one is created.
void RigCharacterPreview::SetScale(double scale) {
  if (!(scale > 0) || std::abs(scale - scale_) < 1e-6) return;
  scale_ = scale;
  if (context_) context_->SetScale(scale);
}

// Both tests are needed: the queue may be empty while a posted slice has yet to run and report.
bool RigCharacterPreview::Settled() const {
  return queue_of_.empty() && !posted_;
}

// Calls back at once if nothing is pending or the preview is disposed, as no later Finish can be
// counted on then.
void RigCharacterPreview::WhenSettled(std::function<void()> settled) {
  if (Settled() || disposed_) return settled();
  waiters_.push_back(std::move(settled));
}

// Runs once; the destructor's call after an explicit one does nothing. Parked characters are
// disposed before the context that made them. alive_ is then dropped, so late slices and handles
// no longer reach the preview. Waiters are called last, so no one is left waiting for a queue that
// will not be worked off.
void RigCharacterPreview::Dispose() {
  if (disposed_) return;
  disposed_ = true;
  queue_of_.clear();
  for (auto& [key, stack] : parked_)
    for (auto& c : stack) c->Dispose();
  parked_.clear();
  if (context_) context_->Dispose();
  alive_.reset();
  auto waiters = std::move(waiters_);
  waiters_.clear();
  for (auto& w : waiters) w();
}

}  // namespace oskel::settings
