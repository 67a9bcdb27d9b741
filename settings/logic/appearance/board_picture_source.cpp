/*
 * Turns requests for board pictures into child processes and reports their progress. Set and Mine
 * work out a cache folder, add it to the watched ones and pass what is not yet finished to Ask,
 * which starts a child and the shared poll timer. Poll hands ended children to Exited, raises
 * Drawn when the picture count changes, and stops the timer and calls the waiters once no child
 * runs. The finished markers in the cache, not the exit codes, decide whether a part is drawn.
 */
#include "settings/logic/appearance/board_picture_source.h"

#include <cmath>
#include <filesystem>

#include "common/pictures/preview_cache.h"
#include "settings/logic/settings_log.h"

namespace oskel::settings {
namespace fs = std::filesystem;

// The header only declares this type, so the destructor has to stay in this file, where the
// unique_ptrs in running_ can see it whole.
struct BoardPictureSource::Child {
  std::unique_ptr<PictureChild> Child;
  std::string Key;  // folder "|" part
  std::string Label;
  double Started = 0;  // the queue's clock
};

BoardPictureSource::BoardPictureSource(const common::PackShelf& shelf, std::string cacheRoot,
                                       const std::string& islandExe, common::DispatcherQueue& queue,
                                       LogLine log, PictureChild::Starter starter)
    : shelf_(shelf),
      cacheRoot_(std::move(cacheRoot)),
      queue_(queue),
      log_(log ? std::move(log) : [](const std::string& l) { Log::Line(l); }),
      starter_(starter ? std::move(starter) : PictureChild::Starter(&PictureChild::StartProcess)) {
  std::error_code ec;
  if (!islandExe.empty() && fs::is_regular_file(islandExe, ec)) islandExe_ = islandExe;
}

BoardPictureSource::~BoardPictureSource() {
  alive_.reset();
  if (poll_) {
    poll_->Stop();
    poll_->SetTick({});
  }
  running_.clear();  // released: a child left behind still fills the cache
  // Waiters are called even with pictures unfinished, so that nobody waits for good; the call is
  // no proof that the pictures exist.
  auto waiters = std::move(waiters_);
  for (auto& w : waiters) w();
}

std::string BoardPictureSource::Set(const std::string& pack, common::Language language, bool cards,
                                    double scale, const std::vector<std::string>& first) {
  std::string word(common::BoardPictureCache::LanguageWord(language));
  std::string folder = common::BoardPictureCache::SetFolder(
      cacheRoot_, scale, shelf_.CacheName(pack), language, cards);
  watched_.insert(folder);
  for (const char* part : {"styles", "widgets"}) {
    if (common::BoardPictureCache::PartDone(folder, part)) continue;
    std::vector<std::string> arguments{"--pack",          pack,     "--lang", word, "--cards",
                                       cards ? "1" : "0", "--part", part};
    // The string_view compares the text; two const char pointers would compare addresses.
    if (std::string_view(part) == "styles" && !first.empty()) {
      std::string names;
      for (const auto& name : first) names += (names.empty() ? "" : ",") + name;
      arguments.insert(arguments.end(), {"--first", names});
    }
    Ask(folder, part, arguments, pack, scale);
  }
  return folder;
}

std::string BoardPictureSource::Mine(const std::string& pack, common::Language language,
                                     const common::BoardStyle& style, double scale) {
  std::string word(common::BoardPictureCache::LanguageWord(language));
  std::string folder = common::BoardPictureCache::MineFolder(
      cacheRoot_, scale, shelf_.CacheName(pack), language, style);
  watched_.insert(folder);
  if (common::BoardPictureCache::Done(folder)) return folder;
  Ask(folder, "style", {"--pack", pack, "--lang", word, "--style", style.Text()}, pack, scale);
  return folder;
}

void BoardPictureSource::Ask(const std::string& folder, const std::string& part,
                             const std::vector<std::string>& arguments, const std::string& pack,
                             double scale) {
  if (!islandExe_) return;
  std::string key = folder + "|" + part;
  // The key is recorded before the start, so a start that throws or returns null also counts as
  // asked and later requests stop here. Exited alone takes a key out again.
  if (!asked_.insert(key).second) return;
  auto all = common::BoardPictureCache::ChildArguments(shelf_, {folder, arguments}, scale, pack);
  std::unique_ptr<PictureChild> child;
  try {
    child = starter_(*islandExe_, all, fs::path(*islandExe_).parent_path().string());
  } catch (...) {
    Log::Error("boards: Oskel", std::current_exception());
    return;
  }
  if (!child) return;
  auto running = std::make_unique<Child>();
  running->Label = fs::path(folder).filename().string() + " " + part;
  running->Key = key;
  running->Started = queue_.Now();
  log_("boards: drawing " + running->Label + " in Oskel (pid " + std::to_string(child->Pid()) +
       ")");
  running->Child = std::move(child);
  running_.push_back(std::move(running));
  if (!poll_) poll_ = PictureChild::PollTimer(queue_, kPollSeconds, alive_, [this] { Poll(); });
  if (!poll_->Running()) poll_->Start();
}

int BoardPictureSource::Pictures(const std::string& folder) {
  int count = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return 0;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code fileEc;
    if (it->path().extension() == ".png" && it->is_regular_file(fileEc)) ++count;
  }
  return count;
}

void BoardPictureSource::Poll() {
  // Exits first: each is one more chance for the page to look.
  for (std::size_t i = 0; i < running_.size();) {
    // Exited erases entry i and the next child moves into its place, so i must not advance after
    // it.
    auto code = running_[i]->Child->ExitCode();
    if (code) {
      Exited(i, code);
      continue;
    }
    ++i;
  }
  if (!alive_) return;
  int count = 0;
  for (const auto& folder : watched_) count += Pictures(folder);
  // The initial -1 matches no real count, so the first poll raises Drawn even for 0 pictures.
  if (count != lastCount_) {
    lastCount_ = count;
    Drawn.Raise();
  }
  if (running_.empty() && poll_) {
    poll_->Stop();
    // The list is emptied before the calls, so a waiter may call WhenSettled again without
    // changing the list being walked.
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (auto& w : waiters) w();
  }
}

void BoardPictureSource::Exited(std::size_t at, std::optional<int> code) {
  auto running = std::move(running_[at]);
  running_.erase(running_.begin() + static_cast<long>(at));
  auto ms = std::llround((queue_.Now() - running->Started) * 1000);
  log_("boards: " + running->Label + " drawn in " + std::to_string(ms) + " ms (exit " +
       (code ? std::to_string(*code) : std::string("?")) + ")");
  // A part the child left undrawn is asked once more in this run.
  auto bar = running->Key.rfind('|');
  // Split at the last bar: a folder path may contain one, the part names do not.
  std::string folder = running->Key.substr(0, bar), part = running->Key.substr(bar + 1);
  bool done = part == "style" ? common::BoardPictureCache::Done(folder)
                              : common::BoardPictureCache::PartDone(folder, part);
  // The insert succeeds once per key, which limits the retries to one. Nothing restarts here: the
  // next Set or Mine for the key does, and a Drawn handler may already make that call.
  if (!done && retried_.insert(running->Key).second) asked_.erase(running->Key);
  running.reset();
  // Makes the count in the same poll differ again, so Drawn is raised once more after the exits.
  lastCount_ = -1;
  Drawn.Raise();
}

void BoardPictureSource::WhenSettled(std::function<void()> settled) {
  if (Settled()) return settled();
  waiters_.push_back(std::move(settled));
}

}  // namespace oskel::settings
