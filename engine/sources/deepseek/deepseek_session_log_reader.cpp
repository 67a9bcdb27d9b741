/*
 * Reads what was added to a session log since the last scan and folds it into per-path state. A
 * refresh opens the file, decides whether the stored state still fits it, and lets advance read
 * chunks from the stored offset; compressed chunks go through consumeFrames, and each whole line
 * ends in applyLine. Those steps report stop, restart or disable, and only refresh acts on the
 * last two. The offset moves past whole lines or frames only, so an unfinished tail is read again
 * next time.
 */
#include "engine/sources/deepseek/deepseek_session_log_reader.h"

#include <algorithm>

#include "base/json.h"
#include "base/owned_fd.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/access/win_posix.h"
#include "engine/sources/deepseek/zstd_frame_decoder.h"
#include "engine/sources/kimi/kimi_session_folder.h"

namespace oskel::engine {
namespace {

using Advance = DeepSeekSessionLogReader::Advance;

}  // namespace

// These words and the ones parseDisabled accepts must stay the same, or a reason written as text
// no longer reads back.
std::string_view toString(DeepSeekSessionLogReader::Disabled reason) {
  switch (reason) {
    case DeepSeekSessionLogReader::Disabled::version:
      return "version";
    case DeepSeekSessionLogReader::Disabled::corrupt:
      return "corrupt";
    case DeepSeekSessionLogReader::Disabled::oversize:
      return "oversize";
  }
  // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
  // about an unhandled new reason.
  return "corrupt";
}

std::optional<DeepSeekSessionLogReader::Disabled> parseDisabled(std::string_view text) {
  if (text == "version") return DeepSeekSessionLogReader::Disabled::version;
  if (text == "corrupt") return DeepSeekSessionLogReader::Disabled::corrupt;
  if (text == "oversize") return DeepSeekSessionLogReader::Disabled::oversize;
  return std::nullopt;
}

// Answers without touching the file. The stored progress is kept, but caughtUp is cleared because
// the file may have grown unseen; an unknown path gets an empty state that is not stored.
DeepSeekSessionLogReader::FileState DeepSeekSessionLogReader::deferred(const std::string& path) {
  const auto it = states_.find(path);
  if (it == states_.end()) return FileState{};
  it->second.caughtUp = false;
  return it->second;
}

// A path left out loses its offset and turns, so a later refresh of it reads from the start.
void DeepSeekSessionLogReader::retain(const std::set<std::string>& paths) {
  std::erase_if(states_, [&](const auto& e) { return !paths.contains(e.first); });
}

// Returns nothing when the path cannot be opened or is no regular file, and its state is dropped.
// Otherwise the returned state is also what is stored for the next call.
std::optional<DeepSeekSessionLogReader::FileState> DeepSeekSessionLogReader::refresh(
    const std::string& path, Encoding encoding, Budget& budget) {
  if (budget.bytes < 1 || budget.decoded < 1) return deferred(path);
  base::OwnedFd fd(
      WinPosix::open(path, WinPosix::kORdonly | WinPosix::kONofollow | WinPosix::kOCloexec));
  if (!fd.ok()) {
    states_.erase(path);
    return std::nullopt;
  }
  WinStat st;
  if (WinPosix::fstat(fd.get(), st) != 0 || (st.st_mode & WinPosix::kSIfmt) != WinPosix::kSIfreg) {
    states_.erase(path);
    std::string().swap(scratch_);
    return std::nullopt;
  }
  // Taken once and used for the whole call: bytes appended meanwhile wait for the next refresh.
  const std::uint64_t size = static_cast<std::uint64_t>(std::max<std::int64_t>(st.st_size, 0));
  const auto fresh = [&] {
    FileState s;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.encoding = encoding;
    return s;
  };
  FileState state = fresh();
  // Resuming needs the same inode, device and encoding, and a size not below the stored offset. A
  // replaced file fails the first two, a truncated one the last; either is then read from zero.
  if (const auto stored = states_.find(path);
      stored != states_.end() && stored->second.inode == st.st_ino &&
      stored->second.device == st.st_dev && stored->second.encoding == encoding &&
      size >= stored->second.offset) {
    state = stored->second;
  }
  // While the size is unchanged, the verdict stands and nothing is read. Any other size, smaller
  // or larger, earns a fresh attempt from the start.
  if (state.disabled) {
    if (size == state.disabledAtSize) {
      state.caughtUp = true;
      states_.insert_or_assign(path, state);
      std::string().swap(scratch_);
      return state;
    }
    state = fresh();
  }
  // Must be taken before advance, which moves the offset.
  const bool resumed = state.offset > 0;
  Advance outcome = advance(fd.get(), size, state, budget);
  if (outcome.kind == Advance::Kind::restart) {
    // A mismatch after resuming may only mean that the file was rewritten, so it gets one pass
    // from zero on what is left of the budget. A mismatch on a pass that began at zero is in the
    // file itself and switches it off.
    if (resumed) {
      state = fresh();
      outcome = advance(fd.get(), size, state, budget);
      if (outcome.kind == Advance::Kind::restart)
        outcome = Advance{Advance::Kind::disable, Disabled::corrupt};
    } else {
      outcome = Advance{Advance::Kind::disable, Disabled::corrupt};
    }
  }
  // The turns are cleared so that a log no longer followed cannot go on showing an open turn. It
  // counts as caught up because nothing more will be read at this size.
  if (outcome.kind == Advance::Kind::disable) {
    state.disabled = outcome.reason;
    state.disabledAtSize = size;
    state.turns = DeepSeekTurnState{};
    state.caughtUp = true;
  }
  states_.insert_or_assign(path, state);
  // Swapping with an empty string releases the memory; clear() would keep the capacity of the
  // largest frame decoded.
  std::string().swap(scratch_);
  return state;
}

Advance DeepSeekSessionLogReader::advance(int fd, std::uint64_t size, FileState& state,
                                          Budget& budget) {
  state.caughtUp = false;
  if (state.offset >= size) {
    state.caughtUp = true;
    return Advance{Advance::Kind::stop};
  }
  while (true) {
    if (budget.bytes < 1 || budget.decoded < 1) return Advance{Advance::Kind::stop};
    // With 50 bytes left in the file, a cap of 64 and a budget of 1000, this asks for 50.
    const std::uint64_t want =
        std::min({static_cast<std::uint64_t>(budget.bytes), static_cast<std::uint64_t>(readCap_),
                  size - state.offset});
    std::string buffer(static_cast<std::size_t>(want), '\0');
    const std::int64_t n = WinPosix::pread(fd, buffer.data(), static_cast<std::int64_t>(want),
                                           static_cast<std::int64_t>(state.offset));
    // A failed or empty read leaves caughtUp false, so the next scan tries again from the same
    // offset.
    if (n <= 0) return Advance{Advance::Kind::stop};
    buffer.resize(static_cast<std::size_t>(n));
    bytesRead_ += static_cast<std::uint64_t>(n);
    ScanWork::add(ScanWork::Counter::bytesRead, n);
    ScanWork::add(ScanWork::Counter::logBytesRead, n);
    budget.bytes -= n;
    deferredForBudget_ = false;

    std::size_t consumed = 0;
    if (state.encoding == Encoding::zstd) {
      if (auto outcome = consumeFrames(buffer, state, budget, consumed)) return *outcome;
    } else {
      std::size_t start = 0;
      for (auto at = buffer.find('\n'); at != std::string::npos; at = buffer.find('\n', start)) {
        // Leaving here skips the offset update although earlier lines of the chunk are already
        // applied. That half-advanced state must not be resumed; refresh replaces it or disables
        // it.
        if (auto outcome = applyLine(buffer, start, at, state)) return *outcome;
        start = at + 1;
      }
      // For "a\nbc" this is 2: "bc" stays unread until its line end arrives.
      consumed = start;
    }
    state.offset += consumed;
    // Must come before the checks on consumed: a deferred first frame consumes nothing and would
    // otherwise pass for an unfinished tail or an oversized line.
    if (deferredForBudget_) return Advance{Advance::Kind::stop};
    if (consumed > 0) {
      if (state.offset < size) continue;
      state.caughtUp = true;
      return Advance{Advance::Kind::stop};
    }
    if (state.offset + static_cast<std::uint64_t>(n) >= size) {
      state.caughtUp = true;  // an unfinished line or frame at the end
      return Advance{Advance::Kind::stop};
    }
    // A read cut short by the budget proves nothing about line length. Only a full readCap_ chunk
    // without one whole line or frame, and with more file behind it, is oversize.
    if (n < readCap_) return Advance{Advance::Kind::stop};
    return Advance{Advance::Kind::disable, Disabled::oversize};
  }
}

// Returns nothing when advance should carry on with what consumed says, and an outcome when the
// file must be restarted or disabled.
std::optional<Advance> DeepSeekSessionLogReader::consumeFrames(std::string_view buffer,
                                                               FileState& state, Budget& budget,
                                                               std::size_t& consumed) {
  while (consumed < buffer.size()) {
    if (budget.decoded < 1) return std::nullopt;
    const std::int64_t limit = std::min(budget.decoded, maxFrameContent_);
    std::int64_t work = 0;
    const auto outcome = Zstd::decodeFrame(buffer.substr(consumed), limit, scratch_, work, true);
    decodeWork_ += static_cast<std::uint64_t>(std::max<std::int64_t>(work, 0));
    if (outcome.kind == Zstd::Outcome::Kind::frame) {
      const auto d = static_cast<std::int64_t>(scratch_.size());
      bytesDecoded_ += static_cast<std::uint64_t>(d);
      // An empty frame still costs 1, so a long run of them uses up the budget too.
      budget.decoded -= d == 0 ? 1 : d;
      // Frames must hold whole lines. This also ensures that the loop below leaves no remainder
      // behind.
      if (d > 0 && scratch_.back() != '\n') return Advance{Advance::Kind::restart};
      std::size_t start = 0;
      for (auto at = scratch_.find('\n'); at != std::string::npos;
           at = scratch_.find('\n', start)) {
        if (auto result = applyLine(scratch_, start, at, state)) {
          scratch_.clear();
          return result;
        }
        start = at + 1;
      }
      scratch_.clear();
      consumed += outcome.consumed;
      continue;
    }
    // Without a finished frame the decoder's work is charged instead, so repeated attempts at a
    // partial frame are not free.
    budget.decoded -= work;
    switch (outcome.kind) {
      case Zstd::Outcome::Kind::needMore:
        return std::nullopt;
      case Zstd::Outcome::Kind::corrupt:
        scratch_.clear();
        return Advance{Advance::Kind::restart};
      default:
        // If the limit was already the largest frame allowed, more budget cannot help. With 1000
        // left of a 16777216 maximum it can, so the frame waits for a later scan.
        if (limit >= maxFrameContent_) return Advance{Advance::Kind::disable, Disabled::oversize};
        scratch_.clear();
        // Later refresh calls with this same budget now go straight to deferred.
        budget.decoded = 0;
        deferredForBudget_ = true;
        return std::nullopt;
    }
  }
  return std::nullopt;
}

// The first line must be a header of the supported version with a session id. Each later line must
// carry exactly the next seq, counted from 0; the header takes none.
std::optional<Advance> DeepSeekSessionLogReader::applyLine(std::string_view bytes,
                                                           std::size_t begin, std::size_t end,
                                                           FileState& state) {
  const auto record = DeepSeekRecord::parse(bytes, KimiJSONScan::Range{begin, end});
  if (!record) return Advance{Advance::Kind::restart};
  using Kind = DeepSeekRecord::Kind;
  if (!state.headerRead) {
    if (record->kind != Kind::header) return Advance{Advance::Kind::disable, Disabled::corrupt};
    if (record->version != static_cast<double>(kVersion))
      return Advance{Advance::Kind::disable, Disabled::version};
    if (!record->sessionID || record->sessionID->empty())
      return Advance{Advance::Kind::disable, Disabled::corrupt};
    state.headerRead = true;
    state.sessionID = record->sessionID;
    // The working folder is read by the general JSON reader; only the header carries it.
    const auto header = base::parseJson(bytes.substr(begin, end - begin));
    // A missing or unusable folder is no failure: projectPath just stays empty.
    if (header && header->is_object()) {
      const auto cwd = header->find("cwd");
      if (cwd != header->end() && cwd->is_string()) {
        if (auto folder = KimiSessionFolder::absolute(cwd->get<std::string>()))
          state.projectPath = std::move(folder);
      }
    }
    state.subagent = record->subagent;
    return std::nullopt;
  }
  // A second header suggests that the file was begun anew, so it is treated as a mismatch and not
  // as a record.
  if (record->kind == Kind::header) return Advance{Advance::Kind::restart};
  if (record->kind == Kind::unknownRequired)
    return Advance{Advance::Kind::disable, Disabled::version};
  // After seq 0 the next must be 1; a 2 or a repeated 0 means lines were lost or rewritten, and
  // the folded turns cannot be relied on.
  if (record->seq != state.nextSeq) return Advance{Advance::Kind::restart};
  ++state.nextSeq;
  state.turns.apply(*record);
  return std::nullopt;
}

}  // namespace oskel::engine
