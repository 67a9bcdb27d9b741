/*
 * Collects the newest bytes of a log into a window by reading backwards, then turns windows into
 * whole lines and file offsets. Offsets are worked out as endOffset minus the window's size, which
 * is right only because read keeps whole chunks and stops at the first short one. Both reading
 * functions charge the budget for the file before opening it and for the bytes before reading
 * them, so a failed open or read has already been charged. Bytes that do arrive are also counted
 * in ScanWork.
 */
#include "engine/sources/tail/log_tail.h"

#include <algorithm>

#include "engine/core/access/polite_file.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace {

// Owns the PoliteFile by value, so the file stays usable after openPolite has returned.
class PoliteTailFile final : public TailFile {
 public:
  explicit PoliteTailFile(PoliteFile file) : file_(std::move(file)) {}
  std::optional<std::uint64_t> size() override { return file_.size(); }
  std::optional<std::string> read(std::uint64_t at, std::int64_t count) override {
    return file_.read(at, count);
  }

 private:
  PoliteFile file_;
};

// The stop predicate sees each new chunk plus up to this many bytes collected before it, so a
// marker cut in two by a chunk boundary can still be matched.
constexpr std::size_t kPredicateOverlap = 4096;

}  // namespace

std::unique_ptr<TailFile> LogTail::openPolite(const std::string& path) {
  auto file = PoliteFile::open(path);
  if (!file) return nullptr;
  return std::make_unique<PoliteTailFile>(std::move(*file));
}

void LogTail::countRead(std::size_t bytes) {
  ScanWork::add(ScanWork::Counter::bytesRead, static_cast<std::int64_t>(bytes));
  ScanWork::add(ScanWork::Counter::logBytesRead, static_cast<std::int64_t>(bytes));
}

std::optional<std::string> LogTail::readRegion(const std::string& path, std::uint64_t from,
                                               std::uint64_t length, ExecutionBudget& budget,
                                               const TailFileOpener& open) {
  if (!budget.chargeFile()) return std::nullopt;
  auto file = open(path);
  if (!file) return std::nullopt;
  auto size = file->size();
  // Besides rejecting an empty region, this keeps the unsigned subtraction below from wrapping.
  // With size 10, from 6 and length 100 the amount is 4.
  if (!size || *size <= from) return std::nullopt;
  const auto amount = static_cast<std::int64_t>(std::min(*size - from, length));
  if (!budget.chargeBytes(amount)) return std::nullopt;
  auto bytes = file->read(from, amount);
  if (!bytes) return std::nullopt;
  countRead(bytes->size());
  return bytes;
}

std::optional<LogTail::Stamp> LogTail::stamp(const std::string& path) {
  ScanWork::add(ScanWork::Counter::fileStats, 1);
  WinStat st;
  if (WinPosix::stat(path, true, st) != 0 || st.st_size < 0) return std::nullopt;
  return stampOf(st);
}

std::optional<LogTail::Stamp> LogTail::stamp(WatchedFileStatus& statuses, const std::string& path) {
  const auto st = statuses.stat(path, true);
  if (!st || st->st_size < 0) return std::nullopt;
  return stampOf(*st);
}

LogTail::Stamp LogTail::stampOf(const WinStat& st) {
  Stamp s;
  s.dev = static_cast<std::uint64_t>(static_cast<std::int64_t>(st.st_dev));
  s.ino = st.st_ino;
  s.size = static_cast<std::uint64_t>(st.st_size);
  // The seconds become unsigned before the multiplication, so a time before the epoch wraps in a
  // defined way instead of overflowing a signed number. 2 s and 5 ns give 2000000005.
  s.mtimeNanos = static_cast<std::uint64_t>(st.st_mtimespec.tv_sec) * 1'000'000'000ULL +
                 static_cast<std::uint64_t>(st.st_mtimespec.tv_nsec);
  return s;
}

std::optional<LogTail::Window> LogTail::read(const std::string& path, std::int64_t chunk,
                                             std::int64_t maxBytes, ExecutionBudget& budget,
                                             const StopPredicate& stop,
                                             const TailFileOpener& open) {
  if (!budget.chargeFile()) return std::nullopt;
  auto file = open(path);
  if (!file) return std::nullopt;
  auto size = file->size();
  if (!size) return std::nullopt;
  Window w;
  w.endOffset = *size;
  if (*size == 0) {
    w.reachedStart = true;
    return w;
  }
  // The bytes are filled from the back of one buffer sized for the most the
  // read may collect; the unused front is dropped at the end.
  const std::uint64_t most = std::min<std::uint64_t>(
      *size, static_cast<std::uint64_t>(std::max<std::int64_t>(maxBytes, 0)));
  std::string buffer(static_cast<std::size_t>(most), '\0');
  std::size_t front = buffer.size();  // first collected byte
  // File offset where the collected bytes begin. At the top of each pass, position plus the
  // collected count equals the file size.
  std::uint64_t position = *size;
  for (;;) {
    const std::int64_t collected = static_cast<std::int64_t>(buffer.size() - front);
    // The smallest of the chunk size, the bytes still unread and the room left under maxBytes. Ten
    // bytes read in chunks of 4 give 4, 4 and 2. A chunk or maxBytes of zero or less gives no
    // amount, and the loop ends before anything is charged.
    const std::int64_t amount = std::min<std::int64_t>(
        {chunk, static_cast<std::int64_t>(std::min<std::uint64_t>(position, INT64_MAX)),
         maxBytes - collected});
    if (amount <= 0) break;
    // A refusal here keeps what earlier chunks brought, while a refused file above gives no
    // window.
    if (!budget.chargeBytes(amount)) break;
    auto bytes = file->read(position - static_cast<std::uint64_t>(amount), amount);
    if (!bytes || bytes->empty()) break;
    countRead(bytes->size());
    // A short chunk (the file shrank under us) does not end at `position`:
    // keeping it would shift every offset below it, so the read ends here.
    if (static_cast<std::int64_t>(bytes->size()) != amount) break;
    // Cannot pass below zero: the amount is limited by both the unread bytes and maxBytes, and the
    // buffer has the size of the smaller limit.
    front -= static_cast<std::size_t>(amount);
    std::copy(bytes->begin(), bytes->end(), buffer.begin() + static_cast<std::ptrdiff_t>(front));
    const bool stopNow =
        stop &&
        stop(std::string_view(buffer).substr(
            front, std::min<std::size_t>(static_cast<std::size_t>(amount) + kPredicateOverlap,
                                         buffer.size() - front)));
    // Moves after the predicate has run, so the chunk that stopped the read stays in the window
    // and reachedStart is right even if it was the file's first.
    position -= static_cast<std::uint64_t>(amount);
    if (position == 0 || stopNow) break;
  }
  buffer.erase(0, front);
  w.data = std::move(buffer);
  w.reachedStart = position == 0;
  return w;
}

std::vector<std::string_view> LogTail::splitLines(std::string_view bytes,
                                                  bool omittingEmptySubsequences) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    auto nl = bytes.find('\n', start);
    if (nl == std::string_view::npos) break;
    if (nl > start || !omittingEmptySubsequences) out.push_back(bytes.substr(start, nl - start));
    start = nl + 1;
  }
  if (start < bytes.size() || !omittingEmptySubsequences) out.push_back(bytes.substr(start));
  return out;
}

// A window that begins inside the file loses everything up to its first newline, even if it
// happens to begin exactly at a line, since the bytes cannot show that. An unfinished last line is
// kept; completeEnd tells where the finished ones stop.
std::vector<std::string_view> LogTail::lines(const Window& window) {
  std::string_view data = window.data;
  if (window.reachedStart) return splitLines(data, true);
  auto nl = data.find('\n');
  if (nl == std::string_view::npos) return {};
  return splitLines(data.substr(nl + 1), true);
}

std::uint64_t LogTail::firstCompleteLineStart(const Window& window) {
  if (window.reachedStart) return 0;
  const std::uint64_t first = window.endOffset - window.data.size();
  auto nl = window.data.find('\n');
  if (nl == std::string::npos) return first;
  return first + nl + 1;
}

// File offset just past the last newline. With no newline in the window nothing in it is known to
// be complete, so its own start is returned.
std::uint64_t LogTail::completeEnd(const Window& window) {
  const auto& d = window.data;
  if (d.empty() || d.back() == '\n') return window.endOffset;
  auto nl = d.rfind('\n');
  if (nl == std::string::npos) return window.endOffset - d.size();
  return window.endOffset - (d.size() - nl - 1);
}

// Blank lines do not count towards the cap. The returned end is relative to the given bytes, not
// to the file, and stays 0 when no line is left out.
LogTail::Capped LogTail::cappedNewestLines(std::string_view bytes, std::size_t cap) {
  auto all = splitLines(bytes, true);
  Capped out;
  if (all.size() <= cap) {
    out.lines = std::move(all);
    return out;
  }
  const std::size_t drop = all.size() - cap;
  const auto& newestLeftOut = all[drop - 1];
  // The + 1 steps over the newline. With a cap of 0 the newest line left out may be an unfinished
  // last one, and the minimum then keeps the end inside the bytes.
  out.unevaluatedEnd = static_cast<std::int64_t>(
      std::min(offsetIn(bytes, newestLeftOut) + newestLeftOut.size() + 1, bytes.size()));
  out.lines.assign(all.begin() + static_cast<std::ptrdiff_t>(drop), all.end());
  return out;
}

}  // namespace oskel::engine
