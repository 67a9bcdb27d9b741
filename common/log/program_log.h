#pragma once
// The island program's one text log ("Logs/oskel.log" in the state folder)
// and the guarded way from any thread onto the UI thread. The log never
// stops the program: a failed write drops the file and a later line opens it
// again a minute after; a file past 8 MiB is rolled into "oskel.1.log". The
// earlier log is moved there by renaming (no copy that a full disk could cut
// short), and the log is never written through a link or into a FIFO.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "common/dispatch/dispatcher_queue.h"
#include "common/log/log_file.h"

namespace oskel::common {

// One log file with its roll-over and reopening. `Log` below is the
// program's instance; tests make their own.
class ProgramLog {
 public:
  // Opens the file for appending; `fresh`: it must not exist yet. None on
  // failure, with the reason in `why`.
  using Opener = std::function<std::unique_ptr<LogFile>(const std::string& path, bool fresh,
                                                        std::string& why)>;
  // Where a log that cannot be kept is reported (standard error unless set).
  using Complaint = std::function<void(const std::string&)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::uintmax_t kMaxBytes = 8'388'608;
  static constexpr std::chrono::seconds kReopenWait{60};

  // How a program's log is named and written.
  struct Style {
    std::string Stem = "oskel";   // "<stem>.log", rolled into "<stem>.1.log"
    bool TimeOfDay = false;       // lines "HH:mm:ss.fff text" and a line feed
    bool ShortTypeNames = false;  // errors name the exception type without namespaces
    bool Reopens = true;          // a failed file is tried again a minute later
    bool RollNote = true;         // a rolled file starts with a line saying so
    // The settings program's log.
    static Style Settings() { return Style{"settings", true, true, false, false}; }
  };

  explicit ProgramLog(Opener opener = nullptr, Clock clock = nullptr,
                      Complaint complaint = nullptr);

  // Before `Open`.
  void SetStyle(Style style);
  bool ShortTypeNames() const;

  void Open(const std::string& root);
  void Line(std::string_view text);
  void Error(std::string_view what, const std::exception_ptr& error);
  void Close();
  std::optional<std::string> FilePath() const;

  // The line as written: local time, the seconds since the log's clock
  // started right-aligned in nine characters, the text, CR LF.
  std::string Compose(std::string_view text) const;
  static std::unique_ptr<LogFile> Opened(const std::string& path, bool fresh, std::string& why);

 private:
  bool Reopen();
  void Roll();
  void Drop();
  std::string RolledPath(const std::string& log) const;
  // Moves the log to "<stem>.1.log" when it is a regular file; false when it
  // stays where it is.
  bool MoveAside(std::string& why);

  Opener opener_;
  Clock clock_;
  Complaint complaint_;
  std::chrono::steady_clock::time_point started_;
  mutable std::mutex lock_;
  std::unique_ptr<LogFile> writer_;
  bool complained_ = false;
  std::optional<std::string> path_;
  std::optional<std::chrono::steady_clock::time_point> dropped_;
  Style style_;
};

// The program's log, callable from any thread, before `Open` and after
// `Close` (the line is then lost).
struct Log {
  static ProgramLog& Instance();
  static void Open(const std::string& root) { Instance().Open(root); }
  static void Line(std::string_view text) { Instance().Line(text); }
  static void Error(std::string_view what, const std::exception_ptr& error) {
    Instance().Error(what, error);
  }
  static void Close() { Instance().Close(); }
  static std::optional<std::string> FilePath() { return Instance().FilePath(); }
};

struct UiQueue {
  using Action = std::function<void()>;
  using OnError = std::function<void(const std::string&)>;
  // Queues a guarded run of `action`; false when the queue takes no more
  // work. Never blocks.
  static bool Post(DispatcherQueue& queue, std::string what, Action action,
                   OnError onError = nullptr);
  // Runs `action`; a failure becomes `Describe`'s text for `onError`, else a
  // log line. Nothing escapes.
  static void Run(std::string_view what, const Action& action, const OnError& onError = nullptr);
  // "error in <what>: <type>: <message>"; the type as the process log's
  // style names it.
  static std::string Describe(std::string_view what, const std::exception_ptr& error);
};

}  // namespace oskel::common
