/*
 * Keeps a reading position in a growing text file and turns its complete lines into per-run state.
 * advance checks that the file is still the one read before, lets seek choose a position when no
 * base time is set, then reads chunks that consume cuts into lines and ingest folds into runs_.
 * offset_, carry_, lastNewlineEnd_ and baseTime_ describe one file together, so reset clears them
 * all at once.
 */
#include "engine/sources/tail/opencode_log_follower.h"

#include <algorithm>

#include "base/owned_fd.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace {

constexpr std::int64_t kProbeBytes = 4096;

std::optional<std::string> readAt(int fd, std::uint64_t at, std::int64_t count) {
  std::string bytes(static_cast<std::size_t>(count), '\0');
  auto n = WinPosix::pread(fd, bytes.data(), count, static_cast<std::int64_t>(at));
  if (n < 0) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(n));
  return bytes;
}

// The first full line of a chunk read at `offset` (the chunk's start at
// offset 0) and its date, when it starts like a log line.
std::optional<std::pair<std::uint64_t, base::Instant>> stampAfterNewline(std::string_view chunk,
                                                                         std::uint64_t offset) {
  std::size_t lineStart = 0;
  if (offset != 0) {
    auto nl = chunk.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    lineStart = nl + 1;
  }
  // The 35 bytes are 10 for "timestamp=", 24 for the date and one more, so the date lies wholly
  // inside the chunk.
  if (chunk.size() < lineStart + 35 || chunk[lineStart] != 't') return std::nullopt;
  auto at = OpenCodeLog::parseStamp(chunk, lineStart + 10);
  if (!at) return std::nullopt;
  return std::pair{offset + lineStart, *at};
}

}  // namespace

void OpenCodeLogFollower::reset() {
  runs_.clear();
  baseTime_.reset();
  unrecognizedLines_ = 0;
  recognizedLines_ = 0;
  formatBroken_ = false;
  offset_ = 0;
  lastNewlineEnd_ = 0;
  fileID_.reset();
  carry_.clear();
}

std::uint64_t OpenCodeLogFollower::seek(int fd, std::uint64_t size, base::Instant to) {
  std::uint64_t lo = 0, hi = size;
  // lo is either 0 or a place whose next line is dated before `to`, so with ascending dates no
  // wanted line is passed over. A probe that fails or shows no date lowers hi, which at worst
  // means reading more.
  while (hi - lo > 8192) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    auto chunk = readAt(fd, mid, kProbeBytes);
    auto stamp = chunk ? stampAfterNewline(*chunk, mid) : std::nullopt;
    if (stamp && stamp->second < to)
      lo = mid;
    else
      hi = mid;
  }
  auto chunk = readAt(fd, lo, kProbeBytes);
  if (!chunk) return lo;
  auto stamp = stampAfterNewline(*chunk, lo);
  return stamp ? stamp->first : lo;
}

void OpenCodeLogFollower::advance(std::optional<base::Instant> earliestStart,
                                  base::Instant deadline) {
  if (!earliestStart) {
    reset();
    return;
  }
  WinStat st;
  // Checked before opening, because opening a FIFO, for one, can block until a writer comes.
  if (WinPosix::stat(url_, true, st) != 0 || (st.st_mode & WinPosix::kSIfmt) != WinPosix::kSIfreg) {
    reset();
    return;
  }
  const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(st.st_size, 0));
  const base::Instant target = *earliestStart - 10;
  const std::pair<std::int64_t, std::uint64_t> identity{st.st_dev, st.st_ino};
  // A later target keeps the state, but an earlier one starts over, since ingest has already
  // dropped the lines in between.
  if ((fileID_ && *fileID_ != identity) || size < offset_ || (baseTime_ && target < *baseTime_))
    reset();

  base::OwnedFd fd(WinPosix::open(url_, WinPosix::kORdonly));
  if (!fd.ok()) return;
  // A rewrite in place can pass the identity and size checks, so the last consumed line feed is
  // looked for again where it was.
  if (lastNewlineEnd_ != 0) {
    auto byte = readAt(fd.get(), lastNewlineEnd_ - 1, 1);
    if (!byte || *byte != "\n") reset();
  }
  if (!baseTime_) {
    fileID_ = identity;
    baseTime_ = target;
    offset_ = seek(fd.get(), size, target);
    carry_.clear();
  }
  callRecognized_ = 0;
  callUnrecognized_ = 0;
  std::int64_t allowance = kCallAllowance;
  while (offset_ < size) {
    if (!(base::now() < deadline)) break;
    const auto want =
        std::min<std::int64_t>({static_cast<std::int64_t>(size - offset_), allowance, kChunkBytes});
    auto bytes = readAt(fd.get(), offset_, want);
    if (!bytes || bytes->empty()) break;
    // The file position of carry_'s first byte, from which consume counts; it must be taken before
    // offset_ moves. With 50 bytes carried and offset_ at 50 it is 0.
    const std::uint64_t lineStart = offset_ - carry_.size();
    offset_ += bytes->size();
    if (auto end = consume(*bytes)) lastNewlineEnd_ = lineStart + *end;
    allowance -= static_cast<std::int64_t>(bytes->size());
    if (allowance <= 0) break;
  }
  // With nothing recognised and fewer than three lines unrecognised, the earlier verdict stands.
  if (callRecognized_ > 0)
    formatBroken_ = false;
  else if (callUnrecognized_ >= 3)
    formatBroken_ = true;
}

std::optional<std::uint64_t> OpenCodeLogFollower::consume(std::string_view bytes) {
  carry_.append(bytes);
  std::string_view all(carry_);
  std::size_t start = 0;
  std::optional<std::uint64_t> lastEnd;
  for (std::size_t nl = all.find('\n'); nl != std::string_view::npos; nl = all.find('\n', start)) {
    std::string_view lineBytes = all.substr(start, nl - start);
    if (lineBytes.size() <= kMaxLineBytes) {
      if (auto parsed = OpenCodeLog::parse(lineBytes)) {
        ++recognizedLines_;
        ++callRecognized_;
        ingest(std::move(*parsed));
      } else if (!lineBytes.empty()) {
        ++unrecognizedLines_;
        ++callUnrecognized_;
      }
    }
    start = nl + 1;
    lastEnd = start;
  }
  if (all.size() - start <= kMaxLineBytes)
    carry_.erase(0, start);
  else
    carry_.clear();
  return lastEnd;
}

void OpenCodeLogFollower::ingest(OpenCodeLog::Line line) {
  // Such older lines do arrive, because seek aims at or before the target; they still count as
  // recognised.
  if (baseTime_ && line.at < *baseTime_) return;
  auto it = runs_.find(line.run);
  if (it == runs_.end()) {
    it = runs_.emplace(line.run, OpenCodeLog::Run{line.at, line.at, std::nullopt, {}, {}}).first;
  }
  it->second.apply(line);
}

// A later line of a dropped run creates a new Run whose firstAt is that line's time, so `keep`
// must name each run still in use.
void OpenCodeLogFollower::prune(const std::set<std::string>& keep, base::Instant now) {
  std::erase_if(runs_, [&](const auto& r) {
    return !keep.contains(r.first) && now - r.second.firstAt >= 120;
  });
}

}  // namespace oskel::engine
