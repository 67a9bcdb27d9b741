/*
 * Reads the log piecewise: each refresh takes at most one chunk from where the last one stopped,
 * cuts it into lines and passes the first 512 bytes of each ended line through record to parse.
 * lineStart marks the line still without an end and scanned how far line ends have been sought;
 * both hold only for the file named by device and inode. Callers repeat refresh until caughtUp is
 * set. The failures collected survive a change of file.
 */
#include "engine/sources/vibe/vibe_failure_log.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "base/owned_fd.h"
#include "engine/core/access/win_posix.h"
#include "engine/sources/vibe/vibe_session_records.h"

namespace oskel::engine {
namespace {

bool isDigitRun(std::string_view t) {
  if (t.empty()) return false;
  return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The next space-ended token from `pos`; nothing when no space follows.
std::optional<std::string_view> token(std::string_view line, std::size_t& pos) {
  const std::size_t space = line.find(' ', pos);
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view out = line.substr(pos, space - pos);
  pos = space + 1;
  return out;
}

}  // namespace

std::optional<std::int64_t> VibeFailureLog::timestampMs(std::string_view t) {
  // Two lengths are accepted: 32 with six fraction digits, 25 without a fraction.
  // "2025-01-02T03:04:05.123456+00:00" has 32 characters.
  if (t.size() != 32 && t.size() != 25) return std::nullopt;
  if (t.substr(t.size() - 6) != "+00:00") return std::nullopt;
  std::string utc(t.substr(0, 19));
  utc += ".000Z";
  const std::optional<std::int64_t> ms = VibeLease::timestampMs(utc);
  if (!ms) return std::nullopt;
  if (t.size() == 25) return ms;
  if (t[19] != '.' || !isDigitRun(t.substr(20, 6))) return std::nullopt;
  // Adds the first three fraction digits and drops the rest: .123456 adds 123 ms.
  return *ms + (t[20] - '0') * 100 + (t[21] - '0') * 10 + (t[22] - '0');
}

std::optional<std::pair<std::int32_t, std::int64_t>> VibeFailureLog::parse(std::string_view line) {
  std::size_t pos = 0;
  const std::optional<std::string_view> stamp = token(line, pos);
  if (!stamp || stamp->empty()) return std::nullopt;
  const std::optional<std::int64_t> ms = timestampMs(*stamp);
  if (!ms) return std::nullopt;
  const std::optional<std::string_view> second = token(line, pos);
  if (!second || !isDigitRun(*second)) return std::nullopt;
  const std::optional<std::string_view> pidText = token(line, pos);
  // The largest id accepted below has ten digits. The limit also keeps the sum in pid far from
  // overflow before its range is checked.
  if (!pidText || pidText->size() > 10 || !isDigitRun(*pidText)) return std::nullopt;
  const std::optional<std::string_view> level = token(line, pos);
  if (!level || *level != "ERROR") return std::nullopt;
  // Both words are optional but have a fixed order. After "channel=" has been taken, a following
  // "run=" stays in the rest and fails the message check.
  for (std::string_view prefix : {std::string_view("run="), std::string_view("channel=")}) {
    if (line.substr(pos).starts_with(prefix) && !token(line, pos)) return std::nullopt;
  }
  const std::string_view rest = line.substr(pos);
  // The message has to end the line or be followed by a space, so a longer word that merely starts
  // the same is refused.
  if (!rest.starts_with(message) || (rest.size() > message.size() && rest[message.size()] != ' ')) {
    return std::nullopt;
  }
  std::int64_t pid = 0;
  for (char c : *pidText) pid = pid * 10 + (c - '0');
  if (pid < 1 || pid > 2147483647) return std::nullopt;
  return std::make_pair(static_cast<std::int32_t>(pid), *ms);
}

void VibeFailureLog::record(std::string_view head) {
  const auto parsed = parse(head);
  if (!parsed) return;
  const auto [pid, ms] = *parsed;
  const auto it = failures.find(pid);
  // Lines may come out of time order; an earlier or equal time never replaces a later one.
  if (it != failures.end() && it->second >= ms) return;
  failures[pid] = ms;
  // Drops the process whose failure is earliest, which can be the one just added.
  if (failures.size() > kMaxProcesses) {
    const auto oldest =
        std::min_element(failures.begin(), failures.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    failures.erase(oldest);
  }
}

void VibeFailureLog::refresh(const std::string& path, VibeScanBudget& budget) {
  base::OwnedFd fd(
      WinPosix::open(path, WinPosix::kORdonly | WinPosix::kONofollow | WinPosix::kOCloexec));
  if (!fd.ok()) {
    const int e = errno;
    // A missing file or, with no-follow, a symbolic link counts as having no log and not as a
    // failed read. The position is kept in either case.
    lastReadFailed = e != WinPosix::kENoEnt && e != WinPosix::kENotDir && e != WinPosix::kELoop;
    caughtUp = false;
    return;
  }
  WinStat st;
  if (WinPosix::fstat(fd.get(), st) != 0) {
    caughtUp = false;
    lastReadFailed = true;
    return;
  }
  if ((st.st_mode & WinPosix::kSIfmt) != WinPosix::kSIfreg) {
    caughtUp = false;
    lastReadFailed = false;
    return;
  }
  const std::int64_t size = std::max<std::int64_t>(st.st_size, 0);
  const std::uint32_t dev = static_cast<std::uint32_t>(st.st_dev);
  // Starts over on the first call, on another file, or when the file has shrunk below the open
  // line. A log of 3 MiB is taken up at 2 MiB; that point may lie inside a line, so everything up
  // to the first line break is skipped.
  if (!started || dev != device || st.st_ino != inode || size < lineStart) {
    started = true;
    device = dev;
    inode = st.st_ino;
    const std::int64_t start = size > kTakeUpBytes ? size - kTakeUpBytes : 0;
    lineStart = scanned = start;
    skippingFirst = start != 0;
  }
  const std::int64_t position = std::max(scanned, lineStart);
  if (position >= size) {
    caughtUp = true;
    lastReadFailed = false;
    return;
  }
  const std::int64_t granted = budget.grantChunk(std::min(size - position, kChunkBytes));
  // Nothing was read, so lastReadFailed keeps its earlier value.
  if (granted < 1) {
    caughtUp = false;
    return;
  }
  std::string chunk(static_cast<std::size_t>(granted), '\0');
  const std::int64_t got = WinPosix::pread(fd.get(), chunk.data(), granted, position);
  budget.charge(got);
  if (got <= 0) {
    caughtUp = false;
    if (got < 0) lastReadFailed = true;
    return;
  }
  const std::string_view view(chunk.data(), static_cast<std::size_t>(got));
  std::size_t from = 0;
  std::string head;
  while (true) {
    const std::size_t nl = view.find('\n', from);
    if (nl == std::string_view::npos) break;
    from = nl + 1;
    const std::int64_t c = position + static_cast<std::int64_t>(nl);
    if (skippingFirst) {
      skippingFirst = false;
    } else {
      const std::int64_t want =
          std::min<std::int64_t>(c - lineStart, static_cast<std::int64_t>(kHeadBytes));
      // The line starts inside this chunk, so its head is at hand. Otherwise it began in an
      // earlier chunk, which is not kept, and the head is read again from the file.
      if (lineStart >= position) {
        record(view.substr(static_cast<std::size_t>(lineStart - position),
                           static_cast<std::size_t>(want)));
      } else {
        head.assign(static_cast<std::size_t>(want), '\0');
        const std::int64_t read = headReadForTesting
                                      ? headReadForTesting(fd.get(), head.data(), want, lineStart)
                                      : WinPosix::pread(fd.get(), head.data(), want, lineStart);
        budget.charge(read);
        if (read < want) {
          // Stops on the line break itself with lineStart unchanged, so the next refresh meets the
          // same break first and tries this head again.
          scanned = c;
          lastReadFailed = read < 0;
          caughtUp = false;
          return;
        }
        record(head);
      }
    }
    lineStart = c + 1;
  }
  // A last line without a break leaves lineStart at its beginning and is recorded once its end
  // arrives.
  scanned = position + got;
  lastReadFailed = false;
  caughtUp = scanned >= size;
}

}  // namespace oskel::engine
