/*
 * Keeps an engine process running and turns its output into frames and status changes for
 * listeners. Each launch creates a Run with a hang timer and two threads, one per output stream;
 * the output thread parses lines, and when the stream ends it waits for the exit and decides
 * whether the engine is stopped, too new, restarted after a delay or given up. Methods whose names
 * end in Locked expect lock_ to be held and return a status, which the caller raises after
 * releasing it. Log lines may be written with lock_ held, so a log callback must not wait for a
 * thread that needs that lock.
 */
#include "common/link/engine_supervisor.h"

#include <cxxabi.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <typeinfo>

#include "base/current_thread.h"
#include "base/utf8.h"
#include "common/link/frame_parser.h"
#include "common/link/line_splitter.h"
#include "common/supervision/engine_process.h"

namespace oskel::common {

namespace {

using Clock = std::chrono::steady_clock;

// A missing code prints as 0, just like a real exit code 0. The digits are upper case without the
// prefix, which callers add: 139 gives "8B".
std::string hex(std::optional<std::uint32_t> code) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", code.value_or(0));
  return text;
}

// The demangler allocates its result with malloc, so it is freed here; if it fails, the mangled
// name is used.
std::string typeName(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string text = (status == 0 && name) ? name : type.name();
  std::free(name);
  return text;
}

// The name of the exception being handled, and its message when it has one.
std::pair<std::string, std::string> currentError() {
  // Rethrows to find out the type, so this may only be called while an exception is being handled:
  // a bare throw without one ends the program.
  try {
    throw;
  } catch (const std::exception& e) {
    return {typeName(typeid(e)), e.what()};
  } catch (...) {
    // An object that is not a std::exception has a type but no message: throw 5 gives "int" and an
    // empty text.
    const std::type_info* type = abi::__cxa_current_exception_type();
    return {type ? typeName(*type) : "unknown", ""};
  }
}

// The first `count` characters of valid UTF-8 text.
std::string firstCharacters(const std::string& text, std::size_t count) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Counts only bytes that start a character and cuts before the first one too many. For "aéb"
    // with a count of 2, the cut comes at "b", after three bytes, so é is not split.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && characters++ == count)
      return text.substr(0, i);
  }
  return text;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (const auto& part : parts) {
    // The separator depends on the text so far, so empty parts at the front leave no separator
    // behind: "" and "x" give "x".
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

// Seconds with exactly one decimal, whatever the C locale says.
std::string oneDecimal(Clock::duration elapsed) {
  // Cuts rather than rounds: 1990 ms is 19 tenths and prints as "1.9".
  long long tenths = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// True for 1, 2, 3, 100, 200 and so on, so an engine that repeats one mistake does not flood the
// log.
bool loggedCount(std::int64_t k) {
  return k <= 3 || k % 100 == 0;
}

}  // namespace

// Counts timer callbacks in flight, so that the supervisor can wait for
// them before it goes; a callback that starts after that does nothing.
class EngineSupervisor::CallbackGate {
 public:
  // Each call that returns true must be matched by one Leave, or Close waits forever.
  bool Enter() {
    std::lock_guard guard(lock_);
    if (closed_) return false;
    ++inside_;
    return true;
  }
  void Leave() {
    std::lock_guard guard(lock_);
    if (--inside_ == 0) idle_.notify_all();
  }
  void Close() {
    // Closing comes before waiting, so no new callback can slip in while the count falls to zero.
    // Called from inside a callback, this would wait for itself.
    std::unique_lock guard(lock_);
    closed_ = true;
    idle_.wait(guard, [&] { return inside_ == 0; });
  }

 private:
  std::mutex lock_;
  std::condition_variable idle_;
  int inside_ = 0;
  bool closed_ = false;
};

// Everything that belongs to one engine process. The supervisor and both threads share it, and
// runs_ keeps it until the threads are joined, because destroying a thread that is still joinable
// ends the program. Code that holds doneLock must not take the supervisor's lock_, since other
// paths take them in the opposite order.
struct EngineSupervisor::Run {
  std::int32_t Number = 0;
  std::shared_ptr<EngineProcess> Process;
  std::thread Reader;
  std::thread ErrorReader;
  std::unique_ptr<OneShotTimer> HangTimer;  // re-armed only by the reader thread
  Clock::time_point LaunchedAt;
  std::atomic<std::int64_t> Frames{0};
  std::atomic<std::int64_t> InvalidLines{0};
  std::atomic<std::int32_t> UnhandledLines{0};
  // Set before the process is terminated, so the end of the run is reported as silence and not by
  // its exit code.
  std::atomic<bool> Hung{false};
  std::atomic<bool> SawOutput{false};
  std::atomic<bool> Mismatched{false};
  bool Ended = false;                     // under the supervisor's lock
  std::optional<std::uint32_t> ExitCode;  // under the supervisor's lock

  std::mutex doneLock;
  std::condition_variable doneChanged;
  bool readerDone = false;
  bool errorReaderDone = false;
  std::string LastError;  // under doneLock

  // The flag must be one of this run's two done flags; it changes under doneLock so that a waiter
  // cannot miss the notice.
  void MarkDone(bool& flag) {
    std::lock_guard guard(doneLock);
    flag = true;
    doneChanged.notify_all();
  }
  // Returns false if the time runs out first. The flag is passed by reference so that each wake-up
  // reads its present value.
  bool WaitDone(const bool& flag, Millis wait) {
    std::unique_lock guard(doneLock);
    return doneChanged.wait_for(guard, wait, [&] { return flag; });
  }
  bool Finished() {
    std::lock_guard guard(doneLock);
    return readerDone && errorReaderDone;
  }
};

// The gate is shared with the timer callbacks, so one that starts after the supervisor has gone
// can still ask it and turn back.
EngineSupervisor::EngineSupervisor(EngineOptions options, TimerService& timers)
    : options_(std::move(options)),
      timers_(timers),
      gate_(std::make_shared<CallbackGate>()),
      status_(EngineStatus::Initial()) {}

// Neither a listener nor a timer callback may destroy the supervisor: the destructor waits for
// callbacks in flight and joins the reader threads, so it would wait for itself.
EngineSupervisor::~EngineSupervisor() {
  Dispose();
  // Waits without lock_, because a callback already inside may need that lock to finish.
  gate_->Close();
  std::vector<std::shared_ptr<Run>> runs;
  {
    std::lock_guard guard(lock_);
    pendingTimer_.reset();
    // The runs are taken out under the lock but joined outside it, since a reader thread needs
    // lock_ to record the end of its run.
    runs.swap(runs_);
  }
  for (auto& run : runs) {
    // Wakes reads that something outside the engine's group still holds open.
    run->Process->Dispose();
    if (run->Reader.joinable()) run->Reader.join();
    if (run->ErrorReader.joinable()) run->ErrorReader.join();
    run->HangTimer.reset();
  }
}

std::uint64_t EngineSupervisor::AddFrameReceived(FrameListener listener) {
  std::lock_guard guard(listenersLock_);
  frameListeners_.emplace_back(nextToken_, std::move(listener));
  return nextToken_++;
}

// An unknown token does nothing. A listener may still get a frame just after its removal, because
// the reader thread calls a copy of the list.
void EngineSupervisor::RemoveFrameReceived(std::uint64_t token) {
  std::lock_guard guard(listenersLock_);
  std::erase_if(frameListeners_, [&](const auto& entry) { return entry.first == token; });
}

void EngineSupervisor::AddStatusChanged(StatusListener listener) {
  std::lock_guard guard(listenersLock_);
  statusListeners_.push_back(std::move(listener));
}

// The counters are read afresh, because status_ holds them as they were at the last state change.
EngineStatus EngineSupervisor::Status() const {
  std::lock_guard guard(lock_);
  EngineStatus status = status_;
  status.Frames = frames_.load();
  status.InvalidLines = invalidLines_.load();
  status.IgnoredLines = ignoredLines_.load();
  return status;
}

void EngineSupervisor::Start() {
  MaybeStatus status;
  {
    std::lock_guard guard(lock_);
    if (disposed_) throw std::logic_error("the engine supervisor is disposed");
    // A live run or a waiting restart makes this call a no-op, so the failure count and the
    // backoff under way are kept.
    if (current_ || status_.State == EngineState::Restarting) return;
    stopAsked_ = false;
    failures_ = 0;
    status = LaunchLocked();
  }
  Raise(status);
}

// Returns true when an attempt was made, even if the engine then failed to start. The failure
// count begins again at zero, so the attempt gets the full number of restarts.
bool EngineSupervisor::Retry(const std::string& reason) {
  MaybeStatus status;
  {
    std::lock_guard guard(lock_);
    if (disposed_ || stopAsked_ || current_) return false;
    if (status_.State != EngineState::Unavailable && status_.State != EngineState::TooNew)
      return false;
    pendingTimer_.reset();
    failures_ = 0;
    Log("trying again (" + reason + ")");
    status = LaunchLocked();
  }
  Raise(status);
  return true;
}

StopResult EngineSupervisor::Stop(std::optional<Millis> wait) {
  std::shared_ptr<Run> run;
  MaybeStatus status;
  {
    std::lock_guard guard(lock_);
    // Set before the engine is told to stop, so the reader thread reports the exit as Stopped
    // instead of scheduling a restart. Later timer callbacks see it too and give up.
    stopAsked_ = true;
    pendingTimer_.reset();
    run = current_;
    EngineState state = status_.State;
    // Without a run no reader thread will report the stop, so it is done here. Unavailable and
    // TooNew are left as they are, which keeps their explanation visible.
    if (!run && (state == EngineState::Starting || state == EngineState::Running ||
                 state == EngineState::Restarting)) {
      status = ChangeLocked(EngineState::Stopped, std::nullopt, std::nullopt, std::nullopt, false,
                            std::nullopt);
    }
  }
  Raise(status);
  if (!run) return StopResult{StopOutcome::NotRunning, Millis{0}, std::nullopt};

  auto started = Clock::now();
  // A negative wait becomes 0, which means the engine is terminated at once unless it has already
  // exited.
  Millis w = std::clamp(wait.value_or(options_.StopWait), Millis{0}, Millis{2147483647});
  run->Process->SendStop();
  StopOutcome outcome = StopOutcome::Clean;
  if (!run->Process->WaitForExit(w)) {
    run->Process->Terminate(1);
    run->Process->WaitForExit(Millis{2000});
    outcome = StopOutcome::Terminated;
  }
  // A listener may call Stop on the reader thread itself. That thread cannot finish before this
  // call returns, so waiting for it would only waste the three seconds.
  if (run->Reader.get_id() != std::this_thread::get_id())
    run->WaitDone(run->readerDone, Millis{3000});
  auto elapsed = std::chrono::duration_cast<Millis>(Clock::now() - started);
  std::optional<std::uint32_t> exitCode;
  {
    std::lock_guard guard(lock_);
    exitCode = run->ExitCode;
  }
  // The reader thread may not have stored the code yet, above all when it is the caller, so the
  // process is asked directly.
  if (!exitCode) exitCode = run->Process->ExitCode();
  Log("run " + std::to_string(run->Number) + ": stopped (" + std::string(toString(outcome)) +
      ") in " + std::to_string(elapsed.count()) + " ms, exit 0x" + hex(exitCode));
  return StopResult{outcome, elapsed, exitCode};
}

void EngineSupervisor::Dispose() {
  {
    std::lock_guard guard(lock_);
    if (disposed_) return;
  }
  // Called without lock_, which both Stop and the ending run need to take.
  Stop();
  std::lock_guard guard(lock_);
  disposed_ = true;
  pendingTimer_.reset();
  if (job_) job_->Close();
}

// The text starts with a space so that it can follow the code directly: 139 is 128 + 11 and gives
// "0x8B (segmentation fault)". A missing or unlisted code adds nothing.
std::string EngineSupervisor::ExitMeaning(std::optional<std::uint32_t> code) {
  if (!code) return "";
  switch (*code) {
    case 0x80000003u:
      return " (the engine's runtime stopped at a breakpoint trap)";
    case 0xC0000005u:
      return " (access violation)";
    case 0xC000001Du:
      return " (illegal instruction, for instance a trap of the engine's runtime)";
    case 0xC000007Bu:
      return " (a DLL it loads is for another architecture)";
    case 0xC00000FDu:
      return " (stack overflow)";
    case 0xC0000135u:
      return " (a DLL it needs is missing: the engine folder is incomplete)";
    case 0xC0000139u:
      return " (a DLL it loads lacks an entry point: the engine's runtime libraries do not match)";
    // Deaths by signal on Linux, written as 128 + the signal's number.
    case 128 + 4:
      return " (illegal instruction, for instance a trap of the engine's runtime)";
    case 128 + 5:
      return " (the engine's runtime stopped at a breakpoint trap)";
    case 128 + 6:
      return " (aborted)";
    case 128 + 7:
      return " (bus error)";
    case 128 + 8:
      return " (arithmetic error)";
    case 128 + 9:
      return " (killed)";
    case 128 + 11:
      return " (segmentation fault)";
    default:
      return "";
  }
}

// Launches one run, or records why it could not. The caller must have checked that there is no
// current run. An engine that is not found goes straight to Unavailable, while a failed start
// counts as a failed run and may be retried with backoff.
EngineSupervisor::MaybeStatus EngineSupervisor::LaunchLocked() {
  std::vector<std::string> tried;
  std::optional<std::string> path = options_.FindEngine(tried);
  if (!path) {
    Log("engine not found (looked at " + joined(tried, ", ") + ")");
    return UnavailableLocked("engine not found", std::nullopt);
  }
  // Counted before the start is tried, so a run that fails to start uses up a number too.
  std::int32_t n = ++runCount_;
  JoinFinishedRunsLocked();

  std::optional<EngineStartError> failed;
  // One job serves all runs. If it cannot be created, this launch fails and the next one tries
  // again.
  if (!job_) {
    auto job = EngineJob::Create();
    if (job.ok()) {
      job_ = std::move(job.value());
    } else {
      failed = job.error();
    }
  }
  std::shared_ptr<EngineProcess> process;
  if (!failed) {
    std::string folder = std::filesystem::path(*path).parent_path().generic_string();
    auto started = EngineProcess::Start(*path, options_.Arguments, options_.EnvironmentChanges(),
                                        folder, job_.get());
    if (started.ok()) {
      process = std::move(started.value());
    } else {
      failed = started.error();
    }
  }
  if (failed) {
    std::string code = std::to_string(failed->Code);
    Log("run " + std::to_string(n) + ": could not start the engine (Win32 error " + code + ")");
    return FailedRunLocked(std::nullopt, "could not start (Win32 error " + code + ")", false);
  }

  auto run = std::make_shared<Run>();
  run->Number = n;
  run->Process = std::move(process);
  run->LaunchedAt = Clock::now();
  // The run owns the timer, so a shared pointer in the timer's callback would form a cycle and
  // keep both alive.
  std::weak_ptr<Run> weak = run;
  run->HangTimer = GuardedTimer("the hang timer", [this, weak] {
    if (auto hung = weak.lock()) Hang(hung);
  });
  // Until the first line arrives, the limit for an engine that has shown no output applies;
  // HandleLine re-arms with the ordinary one.
  run->HangTimer->Arm(options_.Silence(false));
  // Set before the threads exist, because they compare their run with current_ to decide whether
  // they may change the state.
  current_ = run;
  runs_.push_back(run);
  Log("run " + std::to_string(n) + ": started pid " + std::to_string(run->Process->Pid()) + " (" +
      std::filesystem::path(*path).filename().string() + (options_.Arguments.empty() ? "" : " ") +
      joined(options_.Arguments, " ") + ")");
  // Made before the reader thread starts, so Starting gets a lower version than the Running which
  // that thread may soon report.
  EngineStatus status =
      ChangeLocked(EngineState::Starting, std::nullopt, path, std::nullopt, false, std::nullopt);
  // Nothing may escape a thread's body: it would end the program.
  run->Reader = std::thread([this, run] {
    base::setCurrentThreadName("oskel.engine.stdout");
    try {
      ReadOutput(run);
    } catch (...) {
      LogFailure("run " + std::to_string(run->Number) + ": reading its output failed: ");
    }
    // Outside the try block, so the flag is set even after a failure and those waiting for it need
    // not run into their timeout.
    run->MarkDone(run->readerDone);
  });
  run->ErrorReader = std::thread([this, run] {
    base::setCurrentThreadName("oskel.engine.stderr");
    try {
      ReadErrors(run);
    } catch (...) {
      LogFailure("run " + std::to_string(run->Number) + ": reading its errors failed: ");
    }
    run->MarkDone(run->errorReaderDone);
  });
  return status;
}

void EngineSupervisor::JoinFinishedRunsLocked() {
  std::erase_if(runs_, [&](const std::shared_ptr<Run>& run) {
    // An unfinished run stays for a later launch or the destructor. Joining it here could block
    // forever, as its thread may be waiting for the lock held now.
    if (run == current_ || !run->Finished()) return false;
    // Both threads have passed their last step: the joins return at once.
    if (run->Reader.joinable() && run->Reader.get_id() != std::this_thread::get_id())
      run->Reader.join();
    if (run->ErrorReader.joinable()) run->ErrorReader.join();
    return !run->Reader.joinable();
  });
}

// Counts a failure, then either arms a restart or gives up. With MaxFailures at 3, failures 1 and
// 2 restart and the third ends in Unavailable. The onePass flag changes only the log line.
EngineSupervisor::MaybeStatus EngineSupervisor::FailedRunLocked(
    std::optional<std::uint32_t> exitCode, const std::string& reason, bool onePass) {
  std::int32_t f = ++failures_;
  if (f < options_.MaxFailures) {
    const auto& backoff = options_.Backoff;
    // Failure 1 takes the first delay, and counts beyond the list stay on the last: with two
    // delays, failure 3 gives min(3, 2) - 1 = 1, the second entry.
    Millis delay =
        backoff.empty() ? Millis{1000} : backoff[std::min<std::size_t>(f, backoff.size()) - 1];
    pendingTimer_ = GuardedTimer("the restart timer", [this] { Relaunch(); });
    pendingTimer_->Arm(delay);
    Log("restarting in " + secondsText(delay) + " s (failure " + std::to_string(f) + ")");
    // Counted when the restart is planned, so a stop during the delay leaves it counted.
    ++restarts_;
    return ChangeLocked(EngineState::Restarting, reason, std::nullopt, exitCode, true,
                        std::nullopt);
  }
  Log(onePass ? "the scene ended (one pass): not started again"
              : "giving up after " + std::to_string(f) + " failed runs in a row");
  return UnavailableLocked("failed " + std::to_string(f) + " times in a row; last: " + reason,
                           exitCode);
}

EngineSupervisor::MaybeStatus EngineSupervisor::UnavailableLocked(
    const std::string& detail, std::optional<std::uint32_t> exitCode) {
  ScheduleRetryLocked("the unavailable engine's retry");
  return ChangeLocked(EngineState::Unavailable, detail, std::nullopt, exitCode, true, std::nullopt);
}

void EngineSupervisor::ScheduleRetryLocked(const std::string& name) {
  pendingTimer_.reset();
  // After a stop or disposal no retry may be armed, or the engine would come back by itself.
  if (!options_.RetryUnavailable || stopAsked_ || disposed_) return;
  pendingTimer_ = GuardedTimer(name, [this, name] { Retry(name); });
  pendingTimer_->Arm(options_.RetryAfter);
  Log("trying again in " + secondsText(options_.RetryAfter) + " s");
}

// Builds on the last status: an exit code or path that is not given keeps its old value, while the
// detail is replaced and so cleared when none is given.
EngineStatus EngineSupervisor::ChangeLocked(EngineState state, std::optional<std::string> detail,
                                            std::optional<std::string> path,
                                            std::optional<std::uint32_t> exitCode, bool runEnded,
                                            std::optional<std::int64_t> protocol) {
  EngineStatus status = status_;
  status.Version = ++statusVersion_;
  status.State = state;
  status.Detail = std::move(detail);
  status.RunNumber = runCount_;
  // An ended run must not show a pid, since the system may give that number to another process.
  status.Pid = (!runEnded && current_) ? std::optional<std::int32_t>(current_->Process->Pid())
                                       : std::nullopt;
  if (exitCode) status.LastExitCode = exitCode;
  if (path) status.EnginePath = std::move(path);
  // The engine's protocol lasts while the state stays TooNew, so the end of such a run need not
  // pass it again; a change to another state clears it.
  if (protocol) {
    status.EngineProtocol = protocol;
  } else if (state != EngineState::TooNew) {
    status.EngineProtocol.reset();
  }
  status.Restarts = restarts_;
  status.Frames = frames_.load();
  status.InvalidLines = invalidLines_.load();
  status.IgnoredLines = ignoredLines_.load();
  status_ = status;
  return status;
}

std::unique_ptr<OneShotTimer> EngineSupervisor::GuardedTimer(std::string name,
                                                             std::function<void()> work) {
  return timers_.Create([this, gate = gate_, name = std::move(name), work = std::move(work)] {
    // Must come before any use of the supervisor, which may be gone by now. Leave comes after the
    // catch, so a failing callback still gives its place back.
    if (!gate->Enter()) return;
    try {
      work();
    } catch (...) {
      LogFailure(name + " failed: ");
    }
    gate->Leave();
  });
}

void EngineSupervisor::Relaunch() {
  MaybeStatus status;
  {
    std::lock_guard guard(lock_);
    // The timer may have fired just before a stop took the lock, so everything is checked again
    // here.
    if (disposed_ || stopAsked_ || current_ || status_.State != EngineState::Restarting) return;
    pendingTimer_.reset();
    status = LaunchLocked();
  }
  Raise(status);
}

std::string EngineSupervisor::SilenceText(const Run& run) const {
  bool saw = run.SawOutput.load();
  return "no output for " + secondsText(options_.Silence(saw)) + " s" +
         (saw ? "" : " since it started");
}

void EngineSupervisor::Hang(const std::shared_ptr<Run>& run) {
  {
    std::lock_guard guard(lock_);
    // A mismatched engine has been told to stop and its lines no longer re-arm the timer, so its
    // silence is expected and not a hang.
    if (run != current_ || run->Ended || run->Mismatched.load()) return;
    run->Hung = true;
  }
  Log("run " + std::to_string(run->Number) + ": " + SilenceText(*run) + "; terminating it as hung");
  run->Process->Terminate(kHungExitCode);
}

// Body of the output thread: reads to the end, makes sure the process has exited, stores its code
// and then ends the run. A failure while reading only leaves the loop, so the later steps still
// happen.
void EngineSupervisor::ReadOutput(const std::shared_ptr<Run>& run) {
  const std::string prefix = "run " + std::to_string(run->Number) + ": ";
  std::vector<char> buffer(16384);
  std::optional<LineSplitter> splitter;
  try {
    splitter.emplace(static_cast<std::size_t>(std::max(options_.MaxLineBytes, 0)));
  } catch (...) {
    LogFailure(prefix + "reading its output failed: ");
  }
  while (splitter) {
    StreamRead read = run->Process->ReadOutput(buffer.data(), buffer.size());
    if (read.End) {
      if (read.Failure) Log(prefix + "reading its output failed: " + *read.Failure);
      break;
    }
    try {
      splitter->Feed(std::string_view(buffer.data(), read.Bytes),
                     [&](std::string_view line) { HandleLine(*run, line); });
    } catch (...) {
      LogFailure(prefix + "reading its output failed: ");
      break;
    }
  }
  if (splitter) {
    if (splitter->Overlong() > 0)
      Log(prefix + std::to_string(splitter->Overlong()) + " overlong line(s) skipped");
    if (splitter->DropUnfinished()) Log(prefix + "an unterminated last line was dropped");
  }
  // An engine can close its output and live on. Nothing more could be read from it, so it is
  // terminated rather than left as the current run.
  if (!run->Process->WaitForExit(kExitAfterOutputEnds)) {
    Log(prefix + "closed its output but did not exit; terminating");
    run->Process->Terminate(1);
    run->Process->WaitForExit(Millis{2000});
  }
  auto exitCode = run->Process->ExitCode();
  {
    std::lock_guard guard(lock_);
    // Must be stored before the run is ended, because that step chooses the next state from it.
    run->ExitCode = exitCode;
  }
  EndRun(run);
}

void EngineSupervisor::ReadErrors(const std::shared_ptr<Run>& run) {
  std::vector<char> buffer(4096);
  LineSplitter splitter(16384);
  for (;;) {
    StreamRead read = run->Process->ReadErrors(buffer.data(), buffer.size());
    if (read.End) break;
    splitter.Feed(std::string_view(buffer.data(), read.Bytes), [&](std::string_view bytes) {
      // Cleaned first, because cutting by characters relies on valid UTF-8.
      std::string text = base::sanitizeUtf8(bytes);
      {
        std::lock_guard guard(run->doneLock);
        run->LastError = firstCharacters(text, 300);
      }
      if (options_.ErrorLine) {
        // A failing callback must not end this loop: with nobody reading, the pipe could fill up
        // and block the engine.
        try {
          options_.ErrorLine(text);
        } catch (...) {
        }
      }
    });
  }
}

// Runs on the output thread. Errors are caught for each line, so one bad line or failing listener
// does not end the run.
void EngineSupervisor::HandleLine(Run& run, std::string_view line) {
  const std::string prefix = "run " + std::to_string(run.Number) + ": ";
  try {
    if (run.Mismatched.load()) return;
    run.SawOutput = true;
    // Blank and invalid lines count as signs of life too, so the timer is re-armed before the line
    // is parsed.
    if (run.HangTimer) run.HangTimer->Arm(options_.SilenceLimit);
    ParsedLine parsed = FrameParser::Parse(line);
    switch (parsed.Kind) {
      case LineKind::Frame: {
        ++frames_;
        if (++run.Frames == 1) {
          MaybeStatus status;
          {
            std::lock_guard guard(lock_);
            // A first frame that arrives after a stop was asked for must not report Running.
            if (current_.get() == &run && !stopAsked_) {
              status = ChangeLocked(EngineState::Running, std::nullopt, std::nullopt, std::nullopt,
                                    false, std::nullopt);
            }
          }
          // Raised before the frame is handed out, so listeners learn of Running ahead of the
          // first frame.
          Raise(status);
        }
        std::vector<FrameListener> listeners;
        {
          std::lock_guard guard(listenersLock_);
          // Copied so that no lock is held during the calls: a listener may add or remove
          // listeners, or stop the engine.
          for (const auto& entry : frameListeners_) listeners.push_back(entry.second);
        }
        // Listeners are not guarded one by one: if one throws, those after it miss this frame and
        // the line is counted as not handled.
        for (const auto& listener : listeners) listener(run.Number, *parsed.Frame);
        break;
      }
      case LineKind::Blank:
        break;
      case LineKind::Ignored:
        ++ignoredLines_;
        break;
      case LineKind::Mismatch: {
        // Set first, so that later lines are dropped and the coming exit is not counted as a
        // failure.
        run.Mismatched = true;
        std::int64_t v = parsed.Protocol.value_or(0);
        MaybeStatus status;
        {
          std::lock_guard guard(lock_);
          status = ChangeLocked(EngineState::TooNew,
                                "engine speaks protocol v" + std::to_string(v) + ", this app v" +
                                    std::to_string(kProtocol),
                                std::nullopt, std::nullopt, false, v);
        }
        Log(prefix + "engine too new (protocol v" + std::to_string(v) +
            "); its frames are not read, stopping the engine");
        Raise(status);
        run.Process->SendStop();
        break;
      }
      case LineKind::Invalid: {
        ++invalidLines_;
        std::int64_t k = ++run.InvalidLines;
        if (loggedCount(k)) {
          Log(prefix + "invalid line #" + std::to_string(k) + " (" + std::to_string(line.size()) +
              " bytes): " + parsed.Reason.value_or(""));
        }
        break;
      }
    }
  } catch (...) {
    std::int32_t k = ++run.UnhandledLines;
    if (loggedCount(k)) {
      // Building the message can throw as well, and that must not leave the handler.
      try {
        // C++ errors carry no stack trace: the place is "?".
        Log(prefix + "a line was not handled (#" + std::to_string(k) + ", " +
            std::to_string(line.size()) + " bytes): " + currentError().first + " at ?");
      } catch (...) {
      }
    }
  }
}

// Last step of the output thread. A requested stop wins over a protocol mismatch, and a mismatch
// over a failure; any other exit counts as a failed run, even one with code 0.
void EngineSupervisor::EndRun(const std::shared_ptr<Run>& run) {
  // The process has ended, so its error stream ends too: wait for its last
  // line before the run's end is written, or a crash message that was still
  // in the pipe would be missing from the log.
  run->WaitDone(run->errorReaderDone, Millis{1000});
  MaybeStatus status;
  {
    std::lock_guard guard(lock_);
    run->Ended = true;
    run->HangTimer.reset();
    if (run == current_) {
      // Cleared before the status is raised, so a listener may start the engine again at once. The
      // run itself stays in runs_ until its threads are joined.
      current_.reset();
      auto elapsed = Clock::now() - run->LaunchedAt;
      std::optional<std::uint32_t> exitCode = run->ExitCode;
      std::string reason = run->Hung.load()
                               ? SilenceText(*run)
                               : "exited with code 0x" + hex(exitCode) + ExitMeaning(exitCode);
      if (stopAsked_) {
        status = ChangeLocked(EngineState::Stopped, std::nullopt, std::nullopt, exitCode, true,
                              std::nullopt);
      } else if (run->Mismatched.load()) {
        ScheduleRetryLocked("the too-new engine's retry");
        // The detail is passed on by hand because ChangeLocked would otherwise clear it.
        status = ChangeLocked(EngineState::TooNew, status_.Detail, std::nullopt, exitCode, true,
                              std::nullopt);
      } else {
        std::int64_t frames = run->Frames.load();
        // Forgets earlier failures before this one is counted, so a long run with frames that then
        // ends is failure 1 and gets the first delay.
        if (frames > 0 && elapsed >= options_.HealthyRun) failures_ = 0;
        bool onePass = options_.OnePass && !run->Hung.load() && exitCode == 0u && frames > 0;
        status = FailedRunLocked(exitCode, reason, onePass);
      }
      std::string tail;
      {
        std::lock_guard errorGuard(run->doneLock);
        if (!run->LastError.empty() && !stopAsked_ && !run->Mismatched.load()) {
          tail = "; last stderr line: " + run->LastError;
        }
      }
      Log("run " + std::to_string(run->Number) + ": ended after " + oneDecimal(elapsed) + " s, " +
          std::to_string(run->Frames.load()) + " frames; " + reason + tail);
    }
  }
  Raise(status);
  run->Process->Dispose();
}

// Must be called without lock_, as listeners may call back in. Two threads can raise at the same
// time, so Running may arrive before Starting; the version tells which is newer.
void EngineSupervisor::Raise(const MaybeStatus& status) {
  if (!status) return;
  Log(toString(*status));
  std::vector<StatusListener> listeners;
  {
    std::lock_guard guard(listenersLock_);
    listeners = statusListeners_;
  }
  for (const auto& listener : listeners) {
    // Each listener is guarded on its own, so a failing one does not keep the status from the
    // rest.
    try {
      listener(*status);
    } catch (...) {
      LogFailure("a status listener failed: ");
    }
  }
}

void EngineSupervisor::LogFailure(const std::string& prefix) const {
  try {
    auto [type, message] = currentError();
    Log(prefix + type + ": " + message);
  } catch (...) {
  }
}

// Swallows errors from the callback, because it is called from catch blocks and in the middle of
// state changes that must be completed.
void EngineSupervisor::Log(const std::string& line) const {
  if (!options_.LogLine) return;
  try {
    options_.LogLine(line);
  } catch (...) {
  }
}

}  // namespace oskel::common
