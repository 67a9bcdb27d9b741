/*
 * Supplies what a picture run needs around the drawing itself: reading arguments and numbers, time
 * stamps, a log, folder creation, and the conditions under which a run or a set must fail. Both
 * clock texts come from one reading of the time in Now, and RenderLog starts its lines with the
 * shorter one. Folder creation goes through MakeBelow, which keeps a run from recreating a state
 * folder that has been removed. RunEndWatch has a thread of its own that can end the whole process
 * at any moment while the watch lives.
 */
#include "island/pictures/picture_run.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/file_io.h"
#include "base/local_time.h"
#include "common/kernel/named_objects.h"
#include "common/pictures/preview_cache.h"
#include "rig/rig_context.h"

namespace oskel::island {

std::optional<double> ReadPictureNumber(std::string_view text) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  // std::from_chars accepts a leading minus but no plus, so the plus is taken off here.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // Digits, one full stop, a sign and an exponent only: no group separators,
  // no "nan" or "inf", no hexadecimal.
  for (char c : text)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' ||
          c == 'e' || c == 'E'))
      return std::nullopt;
  double value = 0;
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // Parsing has to use up the whole text: "1.5.2" stops at the second full stop and is refused.
  // "1e999" is refused by the range error.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

PictureArguments ReadPictureArguments(const std::vector<std::string>& arguments,
                                      const std::vector<std::string_view>& known) {
  PictureArguments out;
  // Without a folder argument the result stays empty, and the caller can tell by the empty Folder.
  if (arguments.size() < 2) return out;
  out.Folder =
      std::filesystem::absolute(std::filesystem::path(arguments[1])).lexically_normal().string();
  // Steps over whole pairs, so the value after an unknown switch is never taken for a switch
  // itself.
  for (std::size_t i = 2; i + 1 < arguments.size(); i += 2) {
    const std::string& name = arguments[i];
    const std::string& value = arguments[i + 1];
    if (name == "--pack-dir") {
      // Only the first "=" divides, so "a=b=c" gives the id "a" and the folder "b=c".
      auto eq = value.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == value.size()) continue;
      out.PackDirs[value.substr(0, eq)] = value.substr(eq + 1);
    } else if (std::find(known.begin(), known.end(), name) != known.end()) {
      out.Values[name] = value;
    }
  }
  return out;
}

namespace {

// One moment, split up: calendar fields in local time, the fraction of its second, and the zone
// offset in seconds, negative when local time is behind UTC.
struct LocalNow {
  base::LocalCalendarFields Fields;
  long long Ticks;  // 100 ns within the second
  std::int64_t Offset;
};

LocalNow Now() {
  auto now = std::chrono::system_clock::now();
  auto ticks =
      std::chrono::duration_cast<std::chrono::duration<long long, std::ratio<1, 10000000>>>(
          now.time_since_epoch())
          .count();
  std::int64_t seconds = ticks / 10000000;
  long long within = ticks % 10000000;
  // Division rounds towards zero, so a time before the epoch leaves a negative remainder. For
  // ticks = -1 this turns second 0 and remainder -1 into second -1 and 9999999.
  if (within < 0) within += 10000000, --seconds;
  // Asked for this very instant, so the offset matches the fields across a daylight saving change.
  std::int64_t offset = base::localOffsetSecondsAt(seconds);
  return {base::localFieldsOf(seconds), within, offset};
}

}  // namespace

std::string LocalClockText() {
  LocalNow n = Now();
  char text[32];
  // Ticks are cut to milliseconds, not rounded: 9999999 gives 999, so the fraction never reaches a
  // fourth digit.
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03lld", n.Fields.hour, n.Fields.minute,
                n.Fields.second, n.Ticks / 10000);
  return text;
}

std::string LocalRoundTripText() {
  LocalNow n = Now();
  // The sign is printed separately, so hours and minutes are worked out from the absolute value:
  // -12600 seconds becomes "-03:30".
  std::int64_t off = n.Offset < 0 ? -n.Offset : n.Offset;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%07lld%c%02lld:%02lld",
                n.Fields.year, n.Fields.month, n.Fields.day, n.Fields.hour, n.Fields.minute,
                n.Fields.second, n.Ticks, n.Offset < 0 ? '-' : '+',
                static_cast<long long>(off / 3600), static_cast<long long>(off / 60 % 60));
  return text;
}

// Binary mode keeps the CR LF that Say writes as it is. If the file cannot be opened, file_ is
// null and the log silently does nothing.
RenderLog::RenderLog(const std::string& path) : file_(std::fopen(path.c_str(), "ab")) {}

RenderLog::~RenderLog() {
  Close();
}

void RenderLog::Say(const std::string& text) {
  if (!file_) return;
  std::string line = LocalClockText() + " " + text + "\r\n";
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

void RenderLog::Close() {
  // Clearing the pointer lets the destructor call Close again after an explicit one, and turns a
  // later Say into a no-op.
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

PictureStateFolder::PictureStateFolder(const std::string& outputFolder, std::string run)
    : run_(std::move(run)), root_(common::PreviewCache::StateRootOf(outputFolder)) {}

namespace {

// Below the state folder when there is one, else parents and all.
base::Status MakeBelow(const std::optional<std::string>& root, const std::string& folder) {
  return root ? base::createDirectoriesBelow(*root, folder) : base::createDirectories(folder);
}

}  // namespace

base::Status MakePictureFolder(const std::string& outputFolder, const std::string& folder) {
  return MakeBelow(common::PreviewCache::StateRootOf(outputFolder), folder);
}

base::Status PictureStateFolder::Make(const std::string& folder) {
  base::Status made = MakeBelow(root_, folder);
  // Called only so that a missing state folder is reported; the caller gets the failed status
  // either way.
  if (!made) (void)Gone();
  return made;
}

bool PictureStateFolder::Gone() {
  if (!root_) return false;
  // Through a link (a state folder may be one); a folder that cannot be
  // examined just now is not gone.
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(*root_, error);
  // not_found is tested before the error code, so a missing folder counts as gone whatever that
  // code says. Something other than a folder at this path counts as gone too.
  if (status.type() != std::filesystem::file_type::not_found &&
      (error || std::filesystem::is_directory(status)))
    return false;
  if (!said_) {
    said_ = true;
    // In the system's own form, as the run's other messages name folders.
    const std::string shown = std::filesystem::path(*root_).lexically_normal().string();
    const std::string line = "Oskel " + run_ + ": the state folder " + shown +
                             " is gone, and this run's log with it: the run stops, and makes "
                             "nothing of it again\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }
  return true;
}

LeftOut::LeftOut(std::function<const rig::RigContext*()> rig) : rig_(std::move(rig)) {
  // Remembers which context the starting count belongs to, since the rig may be made or replaced
  // later.
  counted_ = rig_ ? rig_() : nullptr;
  before_ = counted_ ? counted_->MissedCount() : 0;
}

std::optional<std::string> LeftOut::Why() const {
  const rig::RigContext* rig = rig_ ? rig_() : nullptr;
  if (!rig) return std::nullopt;
  // The starting count is subtracted only for the same context. If it went from 3 to 5, 2 were
  // missed in this set; a different context with a count of 1 gives 1.
  const std::int64_t missed = rig->MissedCount() - (rig == counted_ ? before_ : 0);
  if (missed <= 0) return std::nullopt;
  return std::string("a character drawn with less than it asked; the rig's lines above say which");
}

// The watcher is declared after the event, so it is destroyed first and never waits on an event
// that has gone.
struct RunEndWatch::Impl {
  common::NamedEvent event;
  std::jthread watcher;
};

RunEndWatch::RunEndWatch(const std::optional<std::string>& buildFolder) {
  if (!buildFolder) return;
  auto event = common::NamedEvent::Create(common::PreviewCache::RunsEventName(*buildFolder),
                                          common::EventReset::Manual, false);
  if (!event) return;
  // impl_ must be filled before the thread starts, because the thread reaches the event through
  // it.
  impl_.reset(new Impl{std::move(*event), {}});
  impl_->watcher = std::jthread([this](std::stop_token stop) {
    while (!stop.stop_requested())
      // Nothing of the run's is cleaned up: what it finished is on disk with
      // its markers, and the rest is drawn again.
      if (impl_->event.Wait(std::chrono::milliseconds(250))) std::_Exit(kPicturesFailed);
  });
}

// Stops the thread while impl_ still points at the event it uses. The join can take as long as one
// wait, about 250 ms.
RunEndWatch::~RunEndWatch() {
  if (impl_) impl_->watcher = {};  // stops and joins the watcher before the event goes
}

}  // namespace oskel::island
