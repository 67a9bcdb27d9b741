/*
 * Finds out which pictures the cache lacks and starts the program again to draw them. A preparing
 * call first looks at its earlier runs, drops those that ended or stalled, asks the cache for
 * missing work and hands the arguments to the starter. A watcher thread for each real run reports
 * its end to RunEnded and, for previews, to the owner. These reports come on the watcher's thread,
 * while the run pointers have no lock, so preparing calls must not overlap. EndRuns works apart
 * from this, through a named event.
 */
#include "island/pictures/preview_prep.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "base/file_io.h"
#include "common/kernel/named_objects.h"
#include "common/log/program_log.h"
#include "common/pictures/preview_cache.h"
#include "common/supervision/engine_process.h"
#include "island/pictures/picture_run.h"

namespace oskel::island {

namespace {

using common::BoardPictureCache;
using common::PreviewCache;

constexpr std::int64_t kStallMs = 300000;

std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A child made the way the engine is made (one creation at a time in the
// whole program). A watcher thread lets go of it as soon as it ends, which
// waits for it (an ended run the island holds is a zombie on Linux, a
// process object on Windows, until the island ends when nothing else asks),
// and reports its end with its exit code.
class ProcessChild final : public PreviewPrep::Child {
 public:
  ProcessChild(std::unique_ptr<common::EngineProcess> process, PreviewPrep::Ended ended)
      : process_(std::move(process)), pid_(process_->Pid()) {
    watcher_ = std::jthread([this, ended = std::move(ended)](std::stop_token stop) {
      // Only this thread lets go of the process while it runs: the wait
      // needs no lock.
      while (!stop.stop_requested())
        if (process_->WaitForExit(common::Millis(250))) {
          std::optional<std::uint32_t> code;
          {
            // The exit code has to be read before the process is let go. Under the lock, Exited
            // and Kill see either a process or none, and none means it has ended.
            std::lock_guard guard(lock_);
            code = process_->ExitCode();
            process_.reset();
          }
          // Called without the lock, so the callback may ask Exited. It must not destroy this
          // child, whose destructor joins this very thread.
          if (ended) ended(pid_, code);
          return;
        }
    });
  }
  ~ProcessChild() override {
    watcher_ = {};  // stops and joins the watcher first
    // The run outlives the island's interest in it, and the island: the
    // process is released, not ended.
    process_.reset();
  }
  std::int32_t Pid() const override { return pid_; }
  bool Exited() override {
    std::lock_guard guard(lock_);
    return !process_ || process_->WaitForExit(common::Millis(0));
  }
  void Kill() override {
    std::lock_guard guard(lock_);
    if (process_) process_->Terminate(137);
  }

 private:
  std::mutex lock_;
  std::unique_ptr<common::EngineProcess> process_;
  const std::int32_t pid_;
  std::jthread watcher_;
};

// The island's log while its file stands; else standard error.
void TellIslandLogOrStandardError(const std::string& line) {
  if (auto file = common::Log::FilePath(); file && base::fileExists(*file)) {
    common::Log::Line(line);
    return;
  }
  std::cerr << "Oskel: " << line << std::endl;
}

}  // namespace

std::unique_ptr<PreviewPrep::Child> PreviewPrep::StartProcess(
    const std::string& program, const std::vector<std::string>& arguments,
    const std::string& folder, Ended ended) {
  return std::make_unique<ProcessChild>(
      common::EngineProcess::StartPictureChild(program, arguments, folder), std::move(ended));
}

bool PreviewPrep::EndRuns(const std::string& stateRoot, std::chrono::milliseconds bound,
                          std::optional<std::string> programFile) {
  if (!programFile) programFile = base::executablePath();
  if (!programFile) return true;
  const std::string name =
      common::PreviewCache::RunsEventName(common::PreviewCache::For(stateRoot, *programFile));
  // Each run holds the event while it lives: it is found only while one does.
  {
    // This handle must be closed before the polling below: left open, it would itself keep the
    // event findable and the wait would run to its bound.
    auto event = common::NamedEvent::OpenExisting(name);
    if (!event) return true;
    event->Set();
  }
  const auto end = std::chrono::steady_clock::now() + bound;
  while (common::NamedEvent::OpenExisting(name)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The shelf is kept by reference and must outlive this object. An empty starter, tickMs or told is
// replaced here and later called unchecked; log and drawn may stay empty and are tested at each
// use.
PreviewPrep::PreviewPrep(std::string stateRoot, const common::PackShelf& shelf, LogLine log,
                         std::function<void()> drawn, std::optional<std::string> programFile,
                         Starter starter, std::function<std::int64_t()> tickMs, LogLine told)
    : stateRoot_(std::move(stateRoot)),
      shelf_(shelf),
      log_(std::move(log)),
      drawn_(std::move(drawn)),
      programFile_(std::move(programFile)),
      starter_(starter ? std::move(starter) : Starter(&PreviewPrep::StartProcess)),
      tickMs_(tickMs ? std::move(tickMs) : std::function<std::int64_t()>(&SteadyMs)),
      told_(told ? std::move(told) : LogLine(&TellIslandLogOrStandardError)) {}

// Members go in reverse order, so the runs are destroyed, and the watchers of real ones joined,
// while the callbacks and the state folder's path still exist.
PreviewPrep::~PreviewPrep() = default;

std::optional<std::string> PreviewPrep::ProgramFile() const {
  std::optional<std::string> file = programFile_ ? programFile_ : base::executablePath();
  if (!file || !base::fileExists(*file)) return std::nullopt;
  return file;
}

void PreviewPrep::RunEnded(const std::string& label, std::int32_t pid,
                           std::optional<std::uint32_t> code) {
  // A run finds the state folder gone, stops and fails; its own words went
  // with the folder (its log) or to the null device (its standard error).
  if (code != static_cast<std::uint32_t>(kPicturesFailed)) return;
  std::error_code error;
  if (std::filesystem::exists(stateRoot_, error) || error) return;
  // Taken last, so that failures with the folder in place do not use up the single message. The
  // exchange lets just one of two watchers ending together pass.
  if (goneTold_.exchange(true)) return;
  told_(label + ": the run (pid " + std::to_string(pid) + ") stopped: the state folder " +
        stateRoot_ + " is gone, and no picture is drawn into it again");
}

// The age counts from started: 299999 ms leaves the run alone, 300000 ends it. A run that throws
// when asked counts as stalled too, or it would keep blocking new ones.
bool PreviewPrep::Stalled(Child& process, std::int64_t started, const std::string& label) {
  try {
    if (process.Exited()) return false;
    if (static_cast<double>(tickMs_() - started) < static_cast<double>(kStallMs)) return false;
    Say(label + ": the run (pid " + std::to_string(process.Pid()) +
        ") has not ended in 5 minutes: ended");
    process.Kill();
    return true;
  } catch (const std::exception&) {
    return true;
  }
}

void PreviewPrep::Prepare(const std::string& reason, const std::string& wornPack,
                          const std::vector<std::string>& packs, double scale) {
  // While a run is going the call does nothing. Work that has come up since is found by a later
  // call, because the missing pictures are worked out afresh each time.
  if (preview_ && !preview_->Exited() && !Stalled(*preview_, previewStarted_, "previews")) return;
  std::optional<std::string> program = ProgramFile();
  if (!program) return;
  std::string cache = PreviewCache::For(stateRoot_, *program);
  if (!cleaned_) {
    // Set before the removal, so that it is tried once in this object's life, even if it throws.
    cleaned_ = true;
    if (int n = PreviewCache::RemoveOtherBuilds(cache); n > 0)
      Say("previews (" + reason + "): removed " + std::to_string(n) + " other builds' pictures");
  }
  std::vector<common::PreviewJob> jobs =
      PreviewCache::Missing(shelf_, cache, scale, wornPack, packs);
  if (jobs.empty()) return;
  std::vector<std::string> arguments =
      PreviewCache::ChildArguments(shelf_, PreviewCache::PercentFolder(cache, scale), scale, jobs);
  try {
    // The old run goes first: if the starter throws, preview_ is already empty and the next call
    // can try again.
    preview_.reset();
    preview_ = starter_(*program, arguments, std::filesystem::path(*program).parent_path().string(),
                        [this](std::int32_t pid, std::optional<std::uint32_t> code) {
                          RunEnded("previews", pid, code);
                          // For real children this is the watcher's thread. drawn_ must not call
                          // Prepare from here, since replacing the run would join that same
                          // thread.
                          if (drawn_) drawn_();
                        });
    if (!preview_) return;
    previewStarted_ = tickMs_();
    // Rounded, not cut: 1.15 × 100 is 114.99999999999999 as a double and should read 115%.
    double percent = std::nearbyint(scale * 100);
    Say("previews (" + reason + "): drawing " + std::to_string(jobs.size()) +
        " casts for the settings window in the background (pid " + std::to_string(preview_->Pid()) +
        ", " + std::to_string(static_cast<long long>(percent)) + "%)");
  } catch (const std::exception& e) {
    Say("previews (" + reason + "): not started: " + e.what());
    preview_.reset();
  }
}

void PreviewPrep::PrepareBoards(const std::string& reason, const std::string& pack,
                                common::Language language, bool cards,
                                const std::optional<common::BoardStyle>& ownBoard, double scale) {
  // boardsStarted_ is shared by the set and holds its latest start, so the five minutes count from
  // there for each run in it.
  std::erase_if(boards_, [&](const std::unique_ptr<Child>& run) {
    try {
      return run->Exited() || Stalled(*run, boardsStarted_, "boards");
    } catch (const std::exception&) {
      return true;
    }
  });
  // One run left over holds back the whole next set, which could otherwise draw the same missing
  // pictures a second time.
  if (!boards_.empty()) return;
  std::optional<std::string> program = ProgramFile();
  if (!program || !shelf_.Folder(pack)) return;
  std::string root = PreviewCache::For(stateRoot_, *program);
  for (const common::BoardJob& job :
       BoardPictureCache::Missing(shelf_, root, scale, pack, language, cards, ownBoard)) {
    // The try stands inside the loop, so that one run failing to start does not keep the others
    // from starting.
    try {
      std::vector<std::string> arguments =
          BoardPictureCache::ChildArguments(shelf_, job, scale, pack);
      auto run =
          starter_(*program, arguments, std::filesystem::path(*program).parent_path().string(),
                   [this](std::int32_t pid, std::optional<std::uint32_t> code) {
                     RunEnded("boards", pid, code);
                   });
      if (!run) continue;
      std::string part = "(own board)";
      for (std::size_t i = 0; i + 1 < job.Arguments.size(); ++i)
        if (job.Arguments[i] == "--part") part = job.Arguments.back();
      Say("boards (" + reason + "): drawing " +
          std::filesystem::path(job.Folder).filename().string() + " " + part +
          " in the background (pid " + std::to_string(run->Pid()) + ")");
      boards_.push_back(std::move(run));
      boardsStarted_ = tickMs_();
    } catch (const std::exception& e) {
      Say("boards (" + reason + "): not started: " + e.what());
    }
  }
}

}  // namespace oskel::island
