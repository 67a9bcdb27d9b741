/*
 * Shows characters as picture files from a cache and has a child process draw the sets that are
 * lacking. A draw either shows its file at once or joins the pending places and posts one `Start`,
 * which gathers the wanted sets into a single run. `Poll` shows sets as they complete; the child's
 * exit leads through `Exited` to `Finish`, which asks for another run or lets the waiters go. One
 * child runs at a time, and the asked and retried keys bound how often a set is drawn. Nothing is
 * locked, so calls belong on the queue's thread.
 */
#include "settings/logic/previews/picture_preview.h"

#include <cmath>
#include <filesystem>

#include "rig/character_state.h"
#include "settings/logic/settings_log.h"
#include "settings/logic/ui_queue.h"

namespace oskel::settings {
namespace fs = std::filesystem;
namespace {

// For a place with no character to draw: it has nothing to clear, and `Undrawn` stays false.
class NothingHandle final : public PreviewHandle {};

bool exists(const std::string& path) {
  std::error_code ec;
  // With an error code, a path that cannot be read counts as absent instead of throwing.
  return fs::exists(path, ec);
}

}  // namespace

// Shared by the page's handle and the pending list. The host is a bare pointer, so it must outlive
// the handle, and `disposed` has to be tested before the host is touched.
struct PictureCharacterPreview::Drawn final : PreviewHandle {
  std::weak_ptr<bool> alive;
  IPreviewHost* host = nullptr;
  std::string pack;
  int index = 0;
  double size = 0;
  std::optional<std::string> state;
  bool disposed = false;
  bool showing = false;
  // Its picture was not drawn by the runs asked for it.
  bool undrawn = false;
};

namespace {

class PictureHandle final : public PreviewHandle {
 public:
  explicit PictureHandle(std::shared_ptr<PictureCharacterPreview::Drawn> drawn)
      : drawn_(std::move(drawn)) {}
  ~PictureHandle() override {
    drawn_->disposed = true;
    // A place that never showed leaves its host alone, and so does a handle that outlives the
    // preview.
    if (drawn_->showing && drawn_->alive.lock()) drawn_->host->Clear();
  }
  // A place given up on stays pending, so a later run can still show it and turn this false again.
  bool Undrawn() const override { return drawn_->undrawn && !drawn_->showing; }

 private:
  std::shared_ptr<PictureCharacterPreview::Drawn> drawn_;
};

}  // namespace

PictureCharacterPreview::PictureCharacterPreview(const common::PackShelf& shelf,
                                                 const std::string& stateRoot,
                                                 const std::string& islandExe,
                                                 common::DispatcherQueue& queue, LogLine log,
                                                 Starter starter)
    : shelf_(shelf),
      cacheRoot_(common::PreviewCache::For(stateRoot, islandExe)),
      queue_(queue),
      log_(log ? std::move(log) : [](const std::string& l) { Log::Line(l); }),
      starter_(starter ? std::move(starter) : Starter(&PictureCharacterPreview::StartProcess)) {
  // Only `Start` needs the program; pictures already in the cache show without it.
  if (exists(islandExe)) islandExe_ = islandExe;
}

PictureCharacterPreview::~PictureCharacterPreview() {
  Dispose();
}

std::string PictureCharacterPreview::ScaleFolder() const {
  return common::PreviewCache::PercentFolder(cacheRoot_, scale_);
}

std::string PictureCharacterPreview::SetFolder(const std::string& pack, double size,
                                               const std::optional<std::string>& state) const {
  return (fs::path(ScaleFolder()) /
          common::PreviewCache::FolderName(shelf_.CacheName(pack), size, state))
      .string();
}

PictureCharacterPreview::AskKey PictureCharacterPreview::KeyOf(
    const std::string& pack, const std::optional<std::string>& state, double size) const {
  // These are the values that make up `SetFolder`'s path, so the same pack at another scale is a
  // new set to ask for.
  return {shelf_.CacheName(pack), state.value_or(""), size, scale_};
}

std::unique_ptr<PreviewHandle> PictureCharacterPreview::Draw(const std::string& pack, int index,
                                                             double size, bool worn,
                                                             IPreviewHost& host) {
  return DrawState(pack, index, size, worn, host, std::nullopt);
}

std::unique_ptr<PreviewHandle> PictureCharacterPreview::DrawState(
    const std::string& pack, int index, double size, bool worn, IPreviewHost& host,
    const std::optional<std::string>& stateWord) {
  int count = shelf_.Folder(pack) ? shelf_.Characters(pack) : 0;
  auto state = stateWord ? rig::ParseState(*stateWord) : std::nullopt;
  rig::CharacterState pose = rig::CastRules::Guard(state.value_or(rig::CharacterState::Idle), worn);
  std::optional<std::string> word;
  // Idle carries no word, so a plain `Draw` and a pose that `Guard` turns into Idle share one set.
  if (pose != rig::CharacterState::Idle) word = std::string(rig::StateName(pose));
  if (disposed_ || count <= 0) {
    ++empty_;
    host.Clear();
    return std::make_unique<NothingHandle>();
  }
  auto drawn = std::make_shared<Drawn>();
  drawn->alive = alive_;
  drawn->host = &host;
  drawn->pack = pack;
  // In C++ the remainder keeps the sign: of five, -1 gives -1, then 4; 7 gives 2.
  drawn->index = ((index % count) + count) % count;
  drawn->size = size;
  drawn->state = word;
  if (TryShow(*drawn)) return std::make_unique<PictureHandle>(drawn);
  host.Clear();
  pending_.push_back(drawn);
  common::PreviewJob job{pack, word, size};
  // A run draws a whole set, so many characters of one pack and size need a single job.
  if (std::find(wanted_.begin(), wanted_.end(), job) == wanted_.end()) wanted_.push_back(job);
  // A set asked for before posts nothing, so redrawing a place cannot start run after run.
  if (!asked_.count(KeyOf(pack, word, size))) Request();
  return std::make_unique<PictureHandle>(drawn);
}

bool PictureCharacterPreview::TryShow(Drawn& drawn) {
  std::string file = (fs::path(SetFolder(drawn.pack, drawn.size, drawn.state)) /
                      (std::to_string(drawn.index) + ".png"))
                         .string();
  if (!exists(file)) return false;
  // The size is in DIPs and the decode width in pixels: 92 at scale 1.5 is 138.
  drawn.host->ShowPicture(file, drawn.size, static_cast<int>(std::lround(drawn.size * scale_)));
  drawn.showing = true;
  ++shown_;
  return true;
}

void PictureCharacterPreview::Request() {
  // Draws made before the posted `Start` runs all fall into that one run.
  if (posted_ || disposed_) return;
  posted_ = true;
  std::weak_ptr<bool> alive = alive_;
  UiQueue::Post(queue_, common::DispatchPriority::Low, [this, alive] {
    if (alive.lock()) Start();
  });
}

void PictureCharacterPreview::Start() {
  // Cleared first, so that a `Finish` reached from here can post again.
  posted_ = false;
  // Sets wanted while a child runs are not lost: `Finish` finds their keys unasked and requests
  // the next run.
  if (child_ || disposed_) return;
  std::vector<common::PreviewJob> run;
  // Jobs carry no scale, so after a scale change everything wanted so far is looked at again under
  // new keys.
  for (const auto& job : wanted_) {
    try {
      auto key = KeyOf(job.Pack, job.State, job.Size);
      if (asked_.count(key)) continue;
      asked_.insert(key);
      std::string set = SetFolder(job.Pack, job.Size, job.State);
      // A finished set is drawn again only if a waiting place lacks its file, such as index 5 in a
      // set holding 0 to 4.
      if (common::PreviewCache::Done(set)) {
        bool lacking = false;
        for (const auto& d : pending_)
          if (!d->disposed && d->pack == job.Pack && d->size == job.Size && d->state == job.State &&
              !exists((fs::path(set) / (std::to_string(d->index) + ".png")).string()))
            lacking = true;
        if (!lacking) continue;
        // The old mark has to go, or `Poll` and `Exited` would take the set for finished before
        // the new run has drawn it.
        fs::remove(fs::path(set) / "done.txt");
        log_("previews: " + job.Pack + " " + common::PreviewCache::FormatNumber(job.Size) + " " +
             job.State.value_or("idle") + " was drawn but a picture is missing: drawn again");
      }
      run.push_back(job);
    } catch (...) {
      Log::Error("previews: a damaged cast", std::current_exception());
    }
  }
  if (run.empty()) return Finish();
  if (!islandExe_) {
    log_("previews: Oskel is not beside this window; the characters' places stay empty");
    // The keys are already in `asked_`, so `Finish` gives the places up instead of requesting
    // again.
    return Finish();
  }
  // Each argument its own element: no shell ever sees a pack's name.
  auto arguments = common::PreviewCache::ChildArguments(shelf_, ScaleFolder(), scale_, run);
  try {
    child_ = starter_(*islandExe_, arguments, fs::path(*islandExe_).parent_path().string());
  } catch (...) {
    Log::Error("previews: Oskel", std::current_exception());
    child_.reset();
  }
  // A failed start is not tried again: its keys stay asked, and `Finish` marks the waiting places
  // undrawn.
  if (!child_) return Finish();
  running_ = run;
  started_ = queue_.Now();
  log_("previews: drawing " + std::to_string(run.size()) + " casts in Oskel (pid " +
       std::to_string(child_->Pid()) + ")");
  if (!poll_) poll_ = PictureChild::PollTimer(queue_, kPollSeconds, alive_, [this] { Poll(); });
  poll_->Start();
}

void PictureCharacterPreview::Poll() {
  if (!child_ || disposed_) {
    if (poll_) poll_->Stop();
    return;
  }
  // Each set shows as soon as the child has finished it.
  auto copy = pending_;
  // Loops over a copy because entries are erased from `pending_` on the way.
  for (const auto& d : copy) {
    bool gone = d->disposed ||
                (common::PreviewCache::Done(SetFolder(d->pack, d->size, d->state)) && TryShow(*d));
    if (gone) pending_.erase(std::find(pending_.begin(), pending_.end(), d));
  }
  if (child_->ExitCode()) Exited();
}

void PictureCharacterPreview::Exited() {
  if (poll_) poll_->Stop();
  auto code = child_->ExitCode();
  auto ms = std::llround((queue_.Now() - started_) * 1000);
  log_("previews: Oskel drew them in " + std::to_string(ms) + " ms (exit " +
       (code ? std::to_string(*code) : std::string("?")) + ")");
  // The child must be gone before `Finish`, since `Start` does nothing while one is held.
  child_.reset();
  // A run that failed leaves its sets undrawn: each is asked once more.
  for (const auto& job : running_) {
    auto key = KeyOf(job.Pack, job.State, job.Size);
    // The first failure frees the key for one more run; after the second it stays asked, and
    // `Finish` gives the set up.
    if (!common::PreviewCache::Done(SetFolder(job.Pack, job.Size, job.State)) &&
        !retried_.count(key)) {
      retried_.insert(key);
      asked_.erase(key);
    }
  }
  running_.clear();
  Finish();
}

void PictureCharacterPreview::Finish() {
  auto copy = pending_;
  // Only the file is checked here, so a run that died halfway still fills the places it had
  // reached.
  for (const auto& d : copy)
    if (d->disposed || TryShow(*d)) pending_.erase(std::find(pending_.begin(), pending_.end(), d));
  // Catches freed retries as well as sets asked for during the run. The waiters stay until no such
  // set is left.
  for (const auto& d : pending_)
    if (!asked_.count(KeyOf(d->pack, d->state, d->size))) return Request();
  for (const auto& d : pending_) d->undrawn = true;
  log_("previews: idle stills: " + std::to_string(shown_) + " pictures shown, " +
       std::to_string(pending_.size()) + " not drawn, " + std::to_string(empty_) +
       " empty places for packs not here");
  // Moved out first, so a waiter that calls `WhenSettled` does not change the list being run.
  auto waiters = std::move(waiters_);
  waiters_.clear();
  for (auto& w : waiters) w();
}

void PictureCharacterPreview::SetScale(double scale) {
  // Changes the folder, key and pixel width of later lookups; zero and negative scales are
  // ignored.
  if (scale > 0) scale_ = scale;
}

bool PictureCharacterPreview::Settled() const {
  return !child_ && !posted_;
}

void PictureCharacterPreview::WhenSettled(std::function<void()> settled) {
  // After disposal no `Finish` will come, so the callback runs at once.
  if (Settled() || disposed_) return settled();
  waiters_.push_back(std::move(settled));
}

void PictureCharacterPreview::Dispose() {
  if (disposed_) return;
  disposed_ = true;
  if (poll_) poll_->Stop();
  // From here a posted `Start`, a timer tick and a handle's end all do nothing, and pictures
  // already shown stay.
  alive_.reset();
  child_.reset();  // released: the child goes on filling the cache
  // Nothing will settle any more, so whoever waits is released now.
  auto waiters = std::move(waiters_);
  waiters_.clear();
  for (auto& w : waiters) w();
}

}  // namespace oskel::settings
