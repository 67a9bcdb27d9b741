#include "common/log/program_log.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <typeinfo>

#include "base/local_time.h"
#include "base/never_destroyed.h"

namespace oskel::common {
namespace fs = std::filesystem;
namespace {

std::string typeName(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string text = status == 0 && name ? name : type.name();
  std::free(name);
  return text;
}

fs::path rolledPath(const fs::path& log) {
  return log.parent_path() / "oskel.1.log";
}

}  // namespace

ProgramLog::ProgramLog(Opener opener, Clock clock)
    : opener_(opener ? std::move(opener) : Opener(&ProgramLog::Opened)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      started_(clock_()) {}

std::unique_ptr<std::ostream> ProgramLog::Opened(const std::string& path, bool create) {
  if (create) {
    std::ofstream empty(path, std::ios::binary | std::ios::trunc);
    if (!empty) return nullptr;
  }
  auto stream = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::app);
  if (!*stream) return nullptr;
  return stream;
}

void ProgramLog::Open(const std::string& root) {
  std::lock_guard<std::mutex> g(lock_);
  fs::path file = fs::path(root) / "Logs" / "oskel.log";
  // The path is kept even when the open fails: a later line tries again,
  // so a folder that was briefly unwritable does not cost the whole run's log.
  path_ = file.string();
  dropped_.reset();
  writer_.reset();
  try {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (fs::exists(file, ec))
      fs::copy_file(file, rolledPath(file), fs::copy_options::overwrite_existing, ec);
    writer_ = opener_(file.string(), true);
  } catch (...) {
    writer_.reset();
  }
  if (!writer_) dropped_ = clock_() - kReopenWait;
}

bool ProgramLog::Reopen() {
  if (!path_ || !dropped_ || clock_() - *dropped_ < kReopenWait) return false;
  try {
    std::error_code ec;
    fs::create_directories(fs::path(*path_).parent_path(), ec);
    writer_ = opener_(*path_, false);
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
  std::int64_t seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  auto f = base::localFieldsOf(seconds);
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
  try {
    *writer_ << line;
    writer_->flush();
    if (!*writer_) throw std::runtime_error("write failed");
    std::error_code ec;
    auto size = fs::file_size(*path_, ec);
    if (!ec && size >= kMaxBytes) Roll();
  } catch (...) {
    Drop();
  }
}

void ProgramLog::Roll() {
  if (!path_) return;
  fs::copy_file(*path_, rolledPath(*path_), fs::copy_options::overwrite_existing);
  fs::resize_file(*path_, 0);
  std::string line = Compose("");
  line.resize(line.size() - 3);  // the time and seconds field with its space
  line += " log rolled over at " + std::to_string(kMaxBytes) +
          " bytes (the earlier lines are in oskel.1.log)\r\n";
  *writer_ << line;
  writer_->flush();
  if (!*writer_) throw std::runtime_error("write failed");
}

void ProgramLog::Drop() {
  auto old = std::move(writer_);
  dropped_ = clock_();
  try {
    old.reset();
  } catch (...) {
  }
}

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

std::string UiQueue::Describe(std::string_view what, const std::exception_ptr& error) {
  std::string text = "error in " + std::string(what) + ": ";
  try {
    if (error) std::rethrow_exception(error);
    text += "unknown: no error";
  } catch (const std::exception& e) {
    text += typeName(typeid(e)) + ": " + e.what();
  } catch (...) {
    text += "unknown: a thrown value that is not an exception";
  }
  return text;
}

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
