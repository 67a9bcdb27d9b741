/*
 * Reads a journal in chunks, splits them at line feeds and folds each complete line into the state
 * stored for that path. refresh() checks the file, then goes on from the stored offset or starts
 * again by way of readHeader(). Its loop passes lines to handleLine(), which turns unparsable ones
 * into losses through loseForKind(). The offset moves past line feeds or past bytes given up as
 * over-long, so an unfinished line is read, and charged, again.
 */
#include "engine/sources/kimi/kimi_code_wire_reader.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "base/owned_fd.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace {

// Has to stay above the line limit (8 MiB against the default 4 MiB): a full chunk without a line
// feed but within the limit would pass for an unfinished line and be reread without progress.
constexpr std::uint64_t kMaxChunk = 8388608;

}  // namespace

void KimiCodeWireReader::count(std::int64_t bytes) {
  if (bytes <= 0) return;
  bytesRead_ += static_cast<std::uint64_t>(bytes);
  ScanWork::add(ScanWork::Counter::bytesRead, bytes);
  ScanWork::add(ScanWork::Counter::logBytesRead, bytes);
}

// Keeps what earlier calls learned and marks it as behind. A new path gets a default entry with
// inode 0, which normally differs from the file's, so a later call still starts at the header.
KimiCodeWireReader::FileState KimiCodeWireReader::deferred(const std::string& path) {
  FileState& state = states_[path];
  state.caughtUp = false;
  return state;
}

std::optional<KimiCodeWireReader::FileState> KimiCodeWireReader::refresh(const std::string& path,
                                                                         std::uint64_t& budget) {
  lastReadFailed_ = false;
  if (budget == 0) return deferred(path);

  base::OwnedFd fd(
      WinPosix::open(path, WinPosix::kORdonly | WinPosix::kONofollow | WinPosix::kOCloexec));
  if (!fd.ok()) {
    // Absence is a normal answer, not a failed read. The state is dropped either way.
    if (errno != WinPosix::kENoEnt && errno != WinPosix::kENotDir) lastReadFailed_ = true;
    states_.erase(path);
    return std::nullopt;
  }
  WinStat st;
  if (WinPosix::fstat(fd.get(), st) != 0 || (st.st_mode & WinPosix::kSIfmt) != WinPosix::kSIfreg) {
    lastReadFailed_ = true;
    states_.erase(path);
    return std::nullopt;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(std::max<std::int64_t>(st.st_size, 0));
  const auto device = static_cast<std::uint32_t>(st.st_dev);

  FileState state;
  if (const auto stored = states_.find(path); stored != states_.end()) state = stored->second;
  // Another inode or device means a replaced file; an offset of 500 in a file of 200 bytes means a
  // truncated one.
  const bool restart = states_.find(path) == states_.end() || state.headerPending ||
                       state.inode != st.st_ino || state.device != device || state.offset > size;
  if (restart) {
    if (budget < kHeaderBytes) return deferred(path);
    const HeaderRead header = readHeader(fd.get(), static_cast<std::int64_t>(size), budget);
    if (header.kind != HeaderKind::complete) {
      if (header.kind == HeaderKind::failure) lastReadFailed_ = true;
      // The old fold stays visible, while this flag makes the next call read the header again.
      state.headerPending = true;
      state.caughtUp = false;
      states_[path] = state;
      return state;
    }
    state = FileState{};
    state.device = device;
    state.inode = st.st_ino;
    state.turns.protocolVersion = header.version;
    // The tail may begin inside a line, so bytes up to its first line feed are dropped.
    // boundaryKnown stays false until a turn record is read, as a turn may have begun earlier.
    if (size > coldTailBytes_) {
      state.offset = size - coldTailBytes_;
      state.skippingLine = true;
    } else {
      state.boundaryKnown = true;
    }
  }

  bool endedOnUnfinishedLine = false;
  while (state.offset < size && budget > 0) {
    const std::uint64_t want = std::min({size - state.offset, budget, kMaxChunk});
    std::string chunk(static_cast<std::size_t>(want), '\0');
    const std::int64_t n = WinPosix::pread(fd.get(), chunk.data(), static_cast<std::int64_t>(want),
                                           static_cast<std::int64_t>(state.offset));
    if (n <= 0) {
      if (n < 0) lastReadFailed_ = true;
      break;
    }
    count(n);
    budget -= std::min<std::uint64_t>(budget, static_cast<std::uint64_t>(n));
    chunk.resize(static_cast<std::size_t>(n));

    std::size_t lineStart = 0;
    std::size_t lastFeed = std::string::npos;
    for (std::size_t at = chunk.find('\n'); at != std::string::npos;
         at = chunk.find('\n', at + 1)) {
      if (state.skippingLine) {
        state.skippingLine = false;
      } else if (at > lineStart) {
        handleLine(state, chunk, lineStart, at);
      }
      lineStart = at + 1;
      lastFeed = at;
    }
    if (lastFeed != std::string::npos) {
      // With a 100-byte chunk whose last line feed is at index 79, the offset moves by 80 and the
      // other 20 bytes are read again.
      state.offset += lastFeed + 1;
      continue;
    }
    if (state.skippingLine || static_cast<std::int64_t>(chunk.size()) > maxLineBytes_) {
      // Part of an over-long line: its kind decides what may have been lost.
      if (!state.skippingLine) {
        // Just the first part of the line shows its type, so the loss is recorded once, before
        // skippingLine is set.
        loseForKind(state,
                    KimiCodeRecord::leadingType(chunk, KimiJSONScan::Range{0, chunk.size()}));
      }
      state.offset += chunk.size();
      state.skippingLine = true;
      continue;
    }
    // An unfinished line: read again once its line feed arrives.
    endedOnUnfinishedLine = state.offset + chunk.size() >= size;
    break;
  }
  // An unfinished line counts as caught up if the chunk reached the end of the file, not if the
  // budget cut it short.
  state.caughtUp = state.offset >= size || endedOnUnfinishedLine;
  state.headerPending = false;
  states_[path] = state;
  return state;
}

KimiCodeWireReader::HeaderRead KimiCodeWireReader::readHeader(int fd, std::int64_t size,
                                                              std::uint64_t& budget) {
  std::string bytes(kHeaderBytes, '\0');
  const std::int64_t n =
      WinPosix::pread(fd, bytes.data(), static_cast<std::int64_t>(kHeaderBytes), 0);
  if (n < 0) return HeaderRead{HeaderKind::failure, std::nullopt};
  count(n);
  budget -= std::min<std::uint64_t>(budget, static_cast<std::uint64_t>(n));
  if (n < std::min<std::int64_t>(size, static_cast<std::int64_t>(kHeaderBytes))) {
    return HeaderRead{HeaderKind::incomplete, std::nullopt};
  }
  bytes.resize(static_cast<std::size_t>(n));
  const auto feed = bytes.find('\n');
  if (feed == std::string::npos) return HeaderRead{HeaderKind::complete, std::nullopt};
  const auto record = KimiCodeRecord::parse(bytes, KimiJSONScan::Range{0, feed});
  if (record && record->kind == KimiCodeRecord::Kind::metadata) {
    return HeaderRead{HeaderKind::complete, record->protocolVersion};
  }
  return HeaderRead{HeaderKind::complete, std::nullopt};
}

void KimiCodeWireReader::handleLine(FileState& state, std::string_view bytes, std::size_t begin,
                                    std::size_t end) {
  const KimiJSONScan::Range line{begin, end};
  const auto record = KimiCodeRecord::parse(bytes, line);
  if (!record) {
    loseForKind(state, KimiCodeRecord::leadingType(bytes, line));
    return;
  }
  using Kind = KimiCodeRecord::Kind;
  // A prompt or an end settles where the turns stand, whatever was missed before it.
  if (record->kind == Kind::turnPrompt || record->kind == Kind::turnEnded) {
    state.boundaryKnown = true;
  } else if (record->kind == Kind::unreadable &&
             KimiCodeRecord::loss(record->type) == KimiCodeRecord::Loss::boundary) {
    state.boundaryKnown = false;
  }
  state.turns.apply(*record);
}

void KimiCodeWireReader::loseForKind(FileState& state, const std::optional<std::string>& kind) {
  const auto loss = KimiCodeRecord::loss(kind);
  if (!loss) return;
  if (*loss == KimiCodeRecord::Loss::boundary) state.boundaryKnown = false;
  state.turns.lose(*loss);
}

void KimiCodeWireReader::retain(const std::set<std::string>& paths) {
  std::erase_if(states_, [&](const auto& e) { return !paths.contains(e.first); });
}

}  // namespace oskel::engine
