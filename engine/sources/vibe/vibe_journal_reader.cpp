/*
 * Reads a journal in chunks from where the last refresh stopped, cuts it at line feeds and applies
 * the parsed lines to a fold. refresh works on a copy of the cached FileState and stores it back
 * when it is done, or erases it when the journal must be started over. lineStart moves only past
 * applied or empty lines, so work cut short by the budget, the deadline or a failed read is picked
 * up there next time. A line that began in an earlier chunk has its head and tail read again from
 * the file.
 */
#include "engine/sources/vibe/vibe_journal_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/owned_fd.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace {

// The largest read still allowed once the byte budget is spent.
constexpr std::uint64_t kExcessChunk = 65536;

// Up to `count` bytes at `offset`; nothing when the read fails.
std::optional<std::string> readAt(int fd, std::uint64_t offset, std::uint64_t count) {
  if (count < 1) return std::string();
  std::string out(static_cast<std::size_t>(count), '\0');
  const std::int64_t got = WinPosix::pread(fd, out.data(), static_cast<std::int64_t>(count),
                                           static_cast<std::int64_t>(offset));
  if (got < 0) return std::nullopt;
  // A short read gives a shorter string, not a failure, so callers must compare the size with what
  // they asked for.
  out.resize(static_cast<std::size_t>(got));
  return out;
}

}  // namespace

// A path dropped here and watched again later starts from a new state, with the seed and first
// sequence of that later call.
void VibeJournalReader::retain(const std::set<std::string>& paths) {
  std::erase_if(states, [&](const auto& item) { return !paths.contains(item.first); });
}

std::optional<VibeJournalReader::FileState> VibeJournalReader::refresh(
    const std::string& path, std::int64_t firstSequence, const std::optional<VibeEnvelope>& seed,
    const std::optional<VibeSessionFold::Callbacks>& callbacks, VibeScanBudget& budget) {
  lastReadFailed = false;
  base::OwnedFd fd(
      WinPosix::open(path, WinPosix::kORdonly | WinPosix::kONofollow | WinPosix::kOCloexec));
  if (!fd.ok()) {
    const int e = errno;
    // A missing file or folder is an ordinary absence; other errors count as failed reads. In both
    // cases the cached state goes.
    lastReadFailed = e != WinPosix::kENoEnt && e != WinPosix::kENotDir;
    states.erase(path);
    return std::nullopt;
  }
  WinStat st;
  if (WinPosix::fstat(fd.get(), st) != 0 || (st.st_mode & WinPosix::kSIfmt) != WinPosix::kSIfreg) {
    lastReadFailed = true;
    states.erase(path);
    return std::nullopt;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(std::max<std::int64_t>(st.st_size, 0));
  const std::uint32_t device = static_cast<std::uint32_t>(st.st_dev);

  FileState state;
  const auto cached = states.find(path);
  // The cached state is continued only for the same file, and only while that file still reaches
  // lineStart. With lineStart at 300 and a size of 200, applied bytes are gone, so a new fold is
  // started.
  if (cached != states.end() && cached->second.inode == st.st_ino &&
      cached->second.device == device && size >= cached->second.lineStart) {
    state = cached->second;
  } else {
    state.device = device;
    state.inode = st.st_ino;
    state.fold = VibeSessionFold(seed, callbacks);
    state.expectedSequence = firstSequence;
  }
  if (size > kMaxJournalBytes) state.rejected = true;
  // Rejection is stored with the state, so later refreshes that reuse this state return here
  // without reading.
  if (state.rejected) {
    states.insert_or_assign(path, state);
    return state;
  }

  // Erasing the cached state makes the next refresh build a new one. The returned copy still shows
  // how far this one got.
  auto dropForRestart = [&]() {
    states.erase(path);
    state.restart = true;
    state.caughtUp = false;
    return state;
  };

  // The file became shorter than what was searched: the applied lines are
  // intact only when a line feed still ends them.
  if (state.lineStart < state.scanned && size < state.scanned) {
    if (state.lineStart == 0) {
      state.scanned = 0;
    } else {
      if (budget.grantChunk(1) < 1) {
        state.caughtUp = false;
        states.insert_or_assign(path, state);
        return state;
      }
      // Reads the byte just before the first unapplied line, which was a line feed when the
      // previous line was applied.
      const std::optional<std::string> b = readAt(fd.get(), state.lineStart - 1, 1);
      if (!b) {
        lastReadFailed = true;
        state.caughtUp = false;
        states.insert_or_assign(path, state);
        return state;
      }
      bytesRead += b->size();
      budget.charge(static_cast<std::int64_t>(b->size()));
      if (b->size() == 1 && (*b)[0] == '\n') {
        // The unfinished line may have changed, so it is searched again from its start.
        state.scanned = state.lineStart;
      } else {
        return dropForRestart();
      }
    }
  }

  // For a long unfinished line the search resumes one byte before scanned, not at the start of the
  // line. pos still stays past lineStart, because scanned is kept apart only when it is more than
  // 1 MiB further on.
  std::uint64_t pos = state.lineStart < state.scanned ? state.scanned - 1 : state.lineStart;
  // The lower limit of 1 keeps a zero or negative chunkBytes from giving empty or huge reads.
  const std::uint64_t chunkCap = static_cast<std::uint64_t>(std::max<std::int64_t>(chunkBytes, 1));
  bool stop = false;
  std::string chunk;
  while (pos < size && !stop) {
    if (budget.deadlinePassed()) break;
    std::uint64_t want = 0;
    const std::int64_t remaining = budget.limits.bytes - budget.bytes;
    if (remaining >= 1) {
      want = std::min({size - pos, static_cast<std::uint64_t>(remaining), chunkCap});
    } else {
      // One small chunk is allowed after the bytes run out, so a scan can still make progress. The
      // flag is held in the budget, so journals sharing a budget share this one chunk.
      if (budget.exceptionUsed) {
        ++budget.refusals;
        break;
      }
      budget.exceptionUsed = true;
      want = std::min(size - pos, kExcessChunk);
    }
    chunk.resize(static_cast<std::size_t>(want));
    const std::int64_t got = WinPosix::pread(
        fd.get(), chunk.data(), static_cast<std::int64_t>(want), static_cast<std::int64_t>(pos));
    budget.charge(got);
    // The file ended before the size seen by fstat. pos stays below size, so caughtUp becomes
    // false.
    if (got == 0) break;
    if (got < 0) {
      lastReadFailed = true;
      break;
    }
    bytesRead += static_cast<std::uint64_t>(got);
    const std::string_view view(chunk.data(), static_cast<std::size_t>(got));

    std::size_t searchFrom = 0;
    while (!stop) {
      const std::size_t nl = view.find('\n', searchFrom);
      if (nl == std::string_view::npos) break;
      searchFrom = nl + 1;
      const std::uint64_t e = pos + nl;
      const std::uint64_t len = e - state.lineStart;
      const std::uint64_t headLen = std::min<std::uint64_t>(len, VibeJournalLine::kHeadBytes);
      const std::uint64_t tailLen = std::min<std::uint64_t>(len, VibeJournalLine::kTailBytes);
      const bool whole = len <= VibeJournalLine::kTailBytes;
      // These own the bytes of a line read again; head and tail are only views, so the strings
      // must outlive the parse below.
      std::string headStore;
      std::string tailStore;
      std::string_view head;
      std::string_view tail;
      // The line lies wholly in this chunk, so head and tail are cut from it without another read.
      if (state.lineStart >= pos) {
        if (len == 0) {
          state.lineStart = e + 1;
          continue;
        }
        const std::size_t at = static_cast<std::size_t>(state.lineStart - pos);
        head = view.substr(at, static_cast<std::size_t>(headLen));
        tail =
            view.substr(static_cast<std::size_t>(nl - tailLen), static_cast<std::size_t>(tailLen));
      } else {
        // The line began in an earlier chunk. Completing a 3 MiB line costs 512 + 1,048,576 bytes;
        // a budget lets one such completion go over its limit.
        const std::int64_t cost = static_cast<std::int64_t>(headLen + tailLen);
        if (budget.bytes + cost > budget.limits.bytes) {
          if (budget.completionUsed) {
            ++budget.refusals;
            // pos stays on the line feed, so caughtUp is false and the next refresh finds this
            // line's end again.
            pos = e;
            stop = true;
            break;
          }
          budget.completionUsed = true;
        }
        if (len == 0) {
          state.lineStart = e + 1;
          continue;
        }
        const std::optional<std::string> h = readAt(fd.get(), state.lineStart, headLen);
        const std::optional<std::string> t =
            h ? readAt(fd.get(), e - tailLen, tailLen) : std::nullopt;
        if (!h || !t) {
          lastReadFailed = true;
          stop = true;
          pos = e;
          break;
        }
        bytesRead += h->size() + t->size();
        budget.charge(static_cast<std::int64_t>(h->size() + t->size()));
        // The file shrank while it was being read, so its lines can no longer be relied on.
        if (h->size() < headLen || t->size() < tailLen) {
          state.restart = true;
          stop = true;
          break;
        }
        headStore = std::move(*h);
        tailStore = std::move(*t);
        head = headStore;
        tail = tailStore;
      }
      const std::optional<VibeJournalLine> line = VibeJournalLine::parse(head, tail, whole);
      if (!line) {
        state.rejected = true;
        stop = true;
        break;
      }
      if (state.expectedSequence && *state.expectedSequence != line->sequence) {
        state.restart = true;
        stop = true;
        break;
      }
      // The line is applied before lineStart passes it, and both are stored together, so a later
      // refresh does not apply it twice.
      state.expectedSequence = line->sequence + 1;
      state.fold.apply(line->kind);
      state.lineStart = e + 1;
    }
    if (!stop) pos += static_cast<std::uint64_t>(got);
  }

  if (state.restart) return dropForRestart();
  // With lineStart at 0 and pos at 3,000,000 the searched part is remembered. An unfinished line
  // of 1 MiB or less is simply read again from its start.
  state.scanned =
      pos > state.lineStart && pos - state.lineStart > kLongLine ? pos : state.lineStart;
  // Measured against the size taken at the start; an unfinished last line still counts as caught
  // up.
  state.caughtUp = pos >= size;
  states.insert_or_assign(path, state);
  return state;
}

}  // namespace oskel::engine
