/*
 * Stamps each line, appends it to one log file under a lock, rolls that file aside at kMaxBytes
 * and carries on when it cannot be written. Line composes its text first, then locks and appends
 * through writer_; a failure goes to Drop, which notes the time in dropped_, and Reopen uses that
 * time to decide when a later line may try again. Reopen, Roll, Drop and MoveAside take no lock
 * themselves and rely on their caller holding lock_. The UiQueue part turns what a queued action
 * throws into text for a handler or for the log.
 */
#include "common/log/program_log.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <typeinfo>

#include "base/local_time.h"
#include "base/never_destroyed.h"

namespace oskel::common {
namespace fs = std::filesystem;
namespace {

// Falls back to the raw name when demangling fails. The demangled buffer comes from malloc, hence
// the free, which accepts null. Shortening "std::runtime_error" erases five characters and leaves
// "runtime_error"; a name with '<' stays whole, since its last "::" may lie inside the template
// arguments.
std::string logTypeName(const std::type_info& type, bool shortName) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string text = status == 0 && name ? name : type.name();
  std::free(name);
  if (shortName && text.find('<') == std::string::npos) {
    auto colon = text.rfind("::");
    if (colon != std::string::npos) text.erase(0, colon + 2);
  }
  return text;
}

}  // namespace

// An empty argument selects the default. started_ calls clock_, so clock_ must stay declared
// before it in the class.
ProgramLog::ProgramLog(Opener opener, Clock clock, Complaint complaint)
    : opener_(opener ? std::move(opener) : Opener(&ProgramLog::Opened)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      complaint_(complaint ? std::move(complaint) : Complaint([](const std::string& text) {
        std::fprintf(stderr, "Oskel: %s\n", text.c_str());
      })),
      started_(clock_()) {}

void ProgramLog::SetStyle(Style style) {
  std::lock_guard<std::mutex> g(lock_);
  style_ = std::move(style);
}

bool ProgramLog::ShortTypeNames() const {
  std::lock_guard<std::mutex> g(lock_);
  return style_.ShortTypeNames;
}

std::string ProgramLog::RolledPath(const std::string& log) const {
  return (fs::path(log).parent_path() / (style_.Stem + ".1.log")).generic_string();
}

std::unique_ptr<LogFile> ProgramLog::Opened(const std::string& path, bool fresh, std::string& why) {
  return LogFile::Open(path, fresh, why);
}

// A false result has two meanings, told apart by `why`: left empty, the file is missing or could
// not be renamed and may be opened for appending; filled, something other than a regular file
// stands there and Open must not touch it. symlink_status looks at a link itself, so a link to a
// regular file is refused too. path_ must be set.
bool ProgramLog::MoveAside(std::string& why) {
  std::error_code ec;
  auto status = fs::symlink_status(*path_, ec);
  if (ec || status.type() == fs::file_type::not_found) return false;
  if (status.type() != fs::file_type::regular) {
    why = "it is not a regular file";
    return false;
  }
  // A rename replaces a link at the rolled name itself, never its target.
  fs::rename(*path_, RolledPath(*path_), ec);
  return !ec;
}

void ProgramLog::Open(const std::string& root) {
  std::lock_guard<std::mutex> g(lock_);
  fs::path file = fs::path(root) / "Logs" / (style_.Stem + ".log");
  // The path is kept even when the open fails: a later line tries again,
  // so a folder that was briefly unwritable does not cost the whole run's log.
  path_ = file.generic_string();
  dropped_.reset();
  // Closed before InUse asks below, so this log's own handle is not taken for another writer.
  writer_.reset();
  complained_ = false;
  std::string why;
  try {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    // When the earlier log cannot be moved aside it is appended to, never
    // emptied; so is a log another running launch still writes (a launch
    // that only hands over to an open window), whose lines would otherwise
    // go to the rolled file and be lost at the next launch.
    bool moved = !LogFile::InUse(file.generic_string()) && MoveAside(why);
    // After a successful move the name must be free, so the opener is asked for a new file;
    // otherwise it appends.
    if (why.empty()) writer_ = opener_(file.generic_string(), moved, why);
  } catch (const std::exception& e) {
    writer_.reset();
    why = e.what();
  }
  if (!writer_) {
    // Dated back by the whole wait, so the first line after a failed open tries again at once
    // instead of a minute later.
    dropped_ = clock_() - kReopenWait;
    complained_ = true;
    complaint_("no log at " + file.generic_string() + ": " +
               (why.empty() ? "it cannot be opened" : why));
  }
}

// Tries once the full wait has passed: 59 seconds after a drop is refused, 60 is not. A failed try
// restarts the wait. Close clears path_, which keeps a closed log closed.
bool ProgramLog::Reopen() {
  if (!style_.Reopens || !path_ || !dropped_ || clock_() - *dropped_ < kReopenWait) return false;
  std::string why;
  try {
    std::error_code ec;
    fs::create_directories(fs::path(*path_).parent_path(), ec);
    writer_ = opener_(*path_, false, why);
  } catch (...) {
    writer_.reset();
  }
  if (!writer_) {
    dropped_ = clock_();
    return false;
  }
  dropped_.reset();
  return true;
}

std::string ProgramLog::Compose(std::string_view text) const {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Rounds down before 1970 as well, so the millisecond part stays within 0 to 999: -1 ms gives
  // second -1 and 999 ms.
  std::int64_t seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  auto f = base::localFieldsOf(seconds);
  if (style_.TimeOfDay) {
    char head[32];
    std::snprintf(head, sizeof head, "%02d:%02d:%02d.%03d ", f.hour, f.minute, f.second,
                  static_cast<int>(ms - seconds * 1000));
    std::string line = head;
    line.append(text);
    line += "\n";
    return line;
  }
  double since = std::chrono::duration<double>(clock_() - started_).count();
  char head[64];
  std::snprintf(head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d.%03d %9.3f ", f.year, f.month,
                f.day, f.hour, f.minute, f.second, static_cast<int>(ms - seconds * 1000), since);
  std::string line = head;
  line.append(text);
  line += "\r\n";
  return line;
}

void ProgramLog::Line(std::string_view text) {
  std::string line = Compose(text);
  std::lock_guard<std::mutex> g(lock_);
  if (!writer_ && !Reopen()) return;
  std::string why;
  try {
    if (!writer_->Append(line))
      throw std::runtime_error("the system took less than the line (is the disk full?)");
    // Checked after the append, so the line that crosses the limit stays whole in the old file. A
    // throw from Roll is handled below like a failed write.
    if (writer_->Size() >= kMaxBytes) Roll();
    return;
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
    why = "an unknown failure";
  }
  Drop();
  // Said once a run: a disk that stays full would otherwise fill standard
  // error with one complaint a minute.
  if (complained_) return;
  complained_ = true;
  try {
    complaint_("the log at " + *path_ + " cannot be written: " + why +
               "; its lines are lost until a write succeeds");
  } catch (...) {
  }
}

void ProgramLog::Roll() {
  if (!path_) return;
  std::string why;
  // A log that cannot be moved aside grows on rather than losing its lines.
  if (!MoveAside(why)) return;
  writer_ = opener_(*path_, true, why);
  if (!writer_) throw std::runtime_error("reopen failed: " + why);
  if (!style_.RollNote) return;
  std::string line = Compose("");
  line.resize(line.size() - 3);  // the time and seconds field with its space
  line += " log rolled over at " + std::to_string(kMaxBytes) + " bytes (the earlier lines are in " +
          style_.Stem + ".1.log)\r\n";
  if (!writer_->Append(line)) throw std::runtime_error("write failed");
}

// Moving writer_ out leaves it null, which sends the next Line to Reopen.
void ProgramLog::Drop() {
  auto old = std::move(writer_);
  dropped_ = clock_();
  try {
    old.reset();
  } catch (...) {
  }
}

// Describe must finish before Line locks: for the program's own log it asks ShortTypeNames, which
// takes the same non-recursive mutex.
void ProgramLog::Error(std::string_view what, const std::exception_ptr& error) {
  Line(UiQueue::Describe(what, error));
}

void ProgramLog::Close() {
  std::lock_guard<std::mutex> g(lock_);
  try {
    writer_.reset();
  } catch (...) {
  }
  path_.reset();
  dropped_.reset();
}

std::optional<std::string> ProgramLog::FilePath() const {
  std::lock_guard<std::mutex> g(lock_);
  return path_;
}

ProgramLog& Log::Instance() {
  static base::NeverDestroyed<ProgramLog> log;
  return *log;
}

// Rethrowing is the way to reach the exception's real type and message. A null pointer is tested
// first because rethrowing it is undefined.
std::string UiQueue::Describe(std::string_view what, const std::exception_ptr& error) {
  std::string text = "error in " + std::string(what) + ": ";
  try {
    if (error) std::rethrow_exception(error);
    text += "unknown: no error";
  } catch (const std::exception& e) {
    text += logTypeName(typeid(e), Log::Instance().ShortTypeNames()) + ": " + e.what();
  } catch (...) {
    text += "unknown: a thrown value that is not an exception";
  }
  return text;
}

// An empty action does nothing. The inner try also covers a handler that throws, so the thread
// running the queue never sees an exception.
void UiQueue::Run(std::string_view what, const Action& action, const OnError& onError) {
  try {
    if (action) action();
  } catch (...) {
    std::string text = Describe(what, std::current_exception());
    try {
      if (onError)
        onError(text);
      else
        Log::Line(text);
    } catch (...) {
    }
  }
}

bool UiQueue::Post(DispatcherQueue& queue, std::string what, Action action, OnError onError) {
  return queue.TryEnqueue([what = std::move(what), action = std::move(action),
                           onError = std::move(onError)] { Run(what, action, onError); });
}

}  // namespace oskel::common
