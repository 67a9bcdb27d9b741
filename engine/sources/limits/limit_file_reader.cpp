/*
 * Opens a file once, reads a bounded span through that descriptor, and compares file metadata from
 * before and after to detect a change. read takes the first signature before any byte is fetched
 * and checks it against both the descriptor and the path at the end. completeLineRanges then works
 * on the returned bytes alone, and forEachCompleteLine passes its ranges on as views.
 */
#include "engine/sources/limits/limit_file_reader.h"

#include <algorithm>
#include <cerrno>

#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace {

// O_NOFOLLOW makes the open itself fail on a final link, and O_NONBLOCK keeps the open of a FIFO
// without a writer from hanging before the file type can be checked.
constexpr std::int32_t kPassiveOpenFlags =
    WinPosix::kORdonly | WinPosix::kONofollow | WinPosix::kOCloexec | WinPosix::kONonblock;
constexpr int kInterrupted = 4;

bool isRegular(const WinStat& st) {
  return (st.st_mode & WinPosix::kSIfmt) == WinPosix::kSIfreg;
}

// Going through uint32 keeps a negative device number from being sign-extended to 64 bits. The
// change time is included because a writer can set the modification time back.
LimitFileSignature signatureOf(const WinStat& st) {
  return LimitFileSignature{static_cast<std::uint64_t>(static_cast<std::uint32_t>(st.st_dev)),
                            st.st_ino,
                            st.st_size,
                            st.st_mtimespec.tv_sec,
                            st.st_mtimespec.tv_nsec,
                            st.st_ctimespec.tv_sec,
                            st.st_ctimespec.tv_nsec};
}

// Closes the file on every return path of read. A copy would close the same number twice.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) WinPosix::close(fd);
  }
};

}  // namespace

std::string_view LimitFileReader::toString(Failure failure) {
  switch (failure) {
    case Failure::unavailable:
      return "unavailable";
    case Failure::nonRegular:
      return "nonRegular";
    case Failure::oversized:
      return "oversized";
    case Failure::changed:
      return "changed";
    case Failure::shortRead:
      return "shortRead";
  }
  return "unavailable";
}

// Searches by toString so the names are spelled once. A new enumerator must be added to this list
// as well.
std::optional<LimitFileReader::Failure> LimitFileReader::parseFailure(std::string_view text) {
  for (auto f : {Failure::unavailable, Failure::nonRegular, Failure::oversized, Failure::changed,
                 Failure::shortRead})
    if (toString(f) == text) return f;
  return std::nullopt;
}

std::optional<LimitFileSignature> LimitFileReader::signature(const std::string& path) {
  WinStat st;
  if (WinPosix::stat(path, false, st) != 0 || !isRegular(st)) return std::nullopt;
  return signatureOf(st);
}

base::Expected<LimitFileRead, LimitFileReader::Failure> LimitFileReader::read(
    const std::string& path, bool tail, const std::function<void()>& afterOpen) {
  const Descriptor file{WinPosix::open(path, kPassiveOpenFlags)};
  if (file.fd < 0) return Failure::unavailable;
  WinStat first;
  // fstat looks at the file that was opened, whatever the path names by now.
  if (WinPosix::fstat(file.fd, first) != 0) return Failure::unavailable;
  if (!isRegular(first)) return Failure::nonRegular;
  const std::int64_t size = first.st_size;
  if (size < 0 || (!tail && size > kMaximumStateBytes)) return Failure::oversized;
  // A tail read of 2097153 bytes takes count 131072 from start 1966081. For a file of at most
  // 131072 bytes, start is 0 and the tail is the whole file.
  const std::int64_t count = std::min(size, tail ? kMaximumTailBytes : kMaximumStateBytes);
  const std::int64_t start = size - count;
  if (afterOpen) afterOpen();

  LimitFileRead out;
  out.data.resize(static_cast<std::size_t>(count));
  std::int64_t done = 0;
  // pread may return fewer bytes than asked, so the loop goes on from done. An interrupted call is
  // retried, while zero bytes before count means the file has shrunk.
  while (done < count) {
    const std::int64_t n =
        WinPosix::pread(file.fd, out.data.data() + done, count - done, start + done);
    if (n < 0 && errno == kInterrupted) continue;
    if (n <= 0) return Failure::shortRead;
    done += n;
  }
  WinStat after;
  WinStat atPath;
  // The descriptor reveals writes to the open file, and the path reveals another file renamed into
  // its place. A path that has vanished counts as changed too.
  if (WinPosix::fstat(file.fd, after) != 0 || WinPosix::stat(path, false, atPath) != 0)
    return Failure::changed;
  const auto same = [&](const WinStat& other) { return signatureOf(other) == signatureOf(first); };
  if (!same(after) || !same(atPath)) return Failure::changed;
  out.signature = signatureOf(first);
  out.bytesRead = done;
  out.startsMidFile = start > 0;
  return out;
}

// Empty lines are skipped and a carriage return stays in its line. For a mid-file read of
// "x\n\n\ny\r\nz\nrest" the result is [4,6) and [7,8).
std::vector<std::pair<std::size_t, std::size_t>> LimitFileReader::completeLineRanges(
    const LimitFileRead& read) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  const std::string_view data = read.data;
  std::size_t lineStart = 0;
  if (read.startsMidFile) {
    // Nothing tells whether the tail began exactly on a line start, so the text up to the first
    // line feed is given up in either case.
    const auto first = data.find('\n');
    if (first == std::string_view::npos) return ranges;
    lineStart = first + 1;  // the first line may be partial
  }
  for (std::size_t feed = data.find('\n', lineStart); feed != std::string_view::npos;
       feed = data.find('\n', lineStart)) {
    if (lineStart < feed) ranges.emplace_back(lineStart, feed);
    lineStart = feed + 1;
  }
  return ranges;
}

// The views point into read.data, so the body must copy what it wants to keep beyond the life of
// read.
bool LimitFileReader::forEachCompleteLine(const LimitFileRead& read,
                                          const std::function<bool(std::string_view)>& body) {
  const std::string_view data = read.data;
  for (const auto& [start, end] : completeLineRanges(read)) {
    if (!body(data.substr(start, end - start))) return false;
  }
  return true;
}

}  // namespace oskel::engine
