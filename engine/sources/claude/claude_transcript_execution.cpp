/*
 * Finds a session's transcript and works out the current turn while reading as little as it can.
 * evaluate picks the file and compares its stamp with the cursor, then returns the stored result,
 * runs one catch-up step, reads the appended bytes or reads the tail afresh. Unfinished work is
 * kept in the cursor as file offsets: pendingFrom to pendingTo is a range still owed, and while
 * resolved is false the search for the prompt goes on below seenFrom. The reads share one budget,
 * and a rise of refusedCount during a read marks it as cut short.
 */
#include "engine/sources/claude/claude_transcript_execution.h"

#include <algorithm>

#include "engine/sources/claude/claude_paths.h"

namespace oskel::engine {
namespace {

using CTE = ClaudeTranscriptExecution;

// Offsets are unsigned, so the subtraction stops at 0: below(3, 4) gives 0 and does not wrap to a
// huge offset.
std::uint64_t below(std::uint64_t value, std::uint64_t amount) {
  return value > amount ? value - amount : 0;
}

// A session id becomes part of a file name: one that could name another
// folder (a separator, "..", a NUL) is not an id.
bool usableSessionId(const std::string& id) {
  // The explicit length 3 keeps the NUL in the set; without it the string would end there and hold
  // only the two separators.
  return !id.empty() && id != "." && id != ".." &&
         id.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

void clearRange(CTE::Cursor& c) {
  c.pendingFrom = 0;
  c.pendingTo = 0;
}

// Bytes from the first complete line of a region that may start mid-line.
struct Region {
  std::string_view body;
  std::uint64_t first = 0;  // file offset of `body`
};

// With start 100 and the first newline at index 4, the body starts at 105. A region without a
// newline gives an empty body whose offset is the region's end.
Region skipCutLine(std::string_view bytes, std::uint64_t start, bool skip) {
  if (!skip) return {bytes, start};
  auto nl = bytes.find('\n');
  std::size_t dropped = nl == std::string_view::npos ? bytes.size() : nl + 1;
  return {bytes.substr(dropped), start + dropped};
}

// End of what was examined: the larger of the capped end (when lines were
// left out) and the interpretation's early stop, or the first line.
std::uint64_t examinedEnd(std::uint64_t first, const LogTail::Capped& capped,
                          const CTE::Interpretation& interp) {
  std::optional<std::uint64_t> end;
  if (capped.unevaluatedEnd > 0) end = first + static_cast<std::uint64_t>(capped.unevaluatedEnd);
  if (interp.unevaluatedEnd)
    end = std::max(end.value_or(0), first + static_cast<std::uint64_t>(*interp.unevaluatedEnd));
  return end.value_or(first);
}

// Same end as examinedEnd, but nullopt when no line was left out, so a caller can tell a gap from
// full coverage. With first 1000 and ends 300 and 500, the gap runs from 1000 to 1500.
std::optional<std::uint64_t> unexaminedEnd(std::uint64_t first, const LogTail::Capped& capped,
                                           const CTE::Interpretation& interp) {
  std::optional<std::uint64_t> end;
  if (capped.unevaluatedEnd > 0) end = first + static_cast<std::uint64_t>(capped.unevaluatedEnd);
  if (interp.unevaluatedEnd)
    end = std::max(end.value_or(0), first + static_cast<std::uint64_t>(*interp.unevaluatedEnd));
  return end;
}

// Meant for bytes older than those behind sawActivity: the activity already seen wins, and the
// interpretation only fills it when absent. A boundary supplies the turn start.
void merge(CTE::Cursor& c, const CTE::Interpretation& interp) {
  if (!c.sawActivity) c.sawActivity = interp.result.activity;
  if (interp.foundBoundary) {
    CTE::Result fresh;
    fresh.turnStart = interp.result.turnStart;
    fresh.activity = c.sawActivity;
    c.result = fresh.mergingNotification(interp.result).mergingNotification(c.result);
  } else {
    c.result = c.result.mergingNotification(interp.result);
  }
}

CTE::Evaluation fullRead(const std::string& sessionId, const std::string& url,
                         const LogTail::Stamp& stamp, const std::optional<CTE::Cursor>& cached,
                         ExecutionBudget& budget) {
  const auto refused0 = budget.refusedCount;
  auto window = LogTail::read(url, CTE::fullReadChunk, CTE::fullReadMaxBytes, budget,
                              CTE::chunkHoldsUserRecord);
  if (!window) return {cached && cached->url == url ? cached : std::nullopt, std::nullopt};
  const std::uint64_t first = LogTail::firstCompleteLineStart(*window);
  std::string_view body = window->data;
  if (!window->reachedStart) {
    auto nl = body.find('\n');
    body = nl == std::string_view::npos ? std::string_view() : body.substr(nl + 1);
  }
  auto capped = LogTail::cappedNewestLines(body, CTE::maxLinesPerFile);
  auto interp = CTE::interpret(body, capped.lines, std::nullopt, sessionId, first, budget);
  auto end = unexaminedEnd(first, capped, interp);
  const bool refused = budget.refusedCount != refused0;

  CTE::Cursor c;
  c.url = url;
  c.stamp = stamp;
  // The size is where the read ended, not what the earlier stat said, so bytes written after the
  // read show up as a change in the next scan.
  c.stamp.size = window->endOffset;
  // A plain stat: the time must be the file's after this read, which a
  // status remembered before it need not be.
  if (auto now = LogTail::stamp(url)) c.stamp.mtimeNanos = now->mtimeNanos;
  // An unfinished last line stays outside processedTo and is read again once its newline arrives.
  c.processedTo = LogTail::completeEnd(*window);
  // Reaching the file's start settles the search only if the budget refused nothing on the way.
  c.resolved = interp.foundBoundary || (window->reachedStart && !refused);
  c.seenFrom = c.resolved ? 0 : first;
  if (end && *end > first && !interp.foundBoundary) {
    c.pendingFrom = first;
    c.pendingTo = *end;
  }
  c.sawActivity = interp.result.activity;
  c.result = interp.result;
  c.phase = 0;
  c.sessionId = sessionId;
  if (!interp.foundBoundary && refused) return {c, std::nullopt};
  return {c, c.settledResult()};
}

// Expects the same file, grown by at most maxAppendBytes past processedTo; evaluate checks both
// before the call.
CTE::Evaluation appendRead(const std::string& sessionId, const LogTail::Stamp& stamp,
                           const CTE::Cursor& cached, ExecutionBudget& budget) {
  CTE::Cursor working = cached;
  if (cached.hasOutstandingWork()) {
    const auto before = budget.refusedCount;
    working = CTE::catchUpStep(cached, budget);
    // The cursor still has its old stamp here, so the next scan sees the file as grown and reads
    // the new lines then.
    if (budget.refusedCount != before) return {working, std::nullopt};
  }
  const auto refused0 = budget.refusedCount;
  const std::uint64_t old = working.processedTo;
  auto bytes = LogTail::readRegion(working.url, old, CTE::maxAppendBytes, budget);
  if (!bytes) return {cached, std::nullopt};
  auto lastNewline = bytes->rfind('\n');
  // Only part of a line has arrived. The new stamp prevents a reread until the file changes, and
  // processedTo stays at the line's start.
  if (lastNewline == std::string::npos) {
    working.stamp = stamp;
    return {working, working.settledResult()};
  }
  std::string_view complete = std::string_view(*bytes).substr(0, lastNewline + 1);
  auto capped = LogTail::cappedNewestLines(complete, CTE::maxLinesPerFile);
  auto interp = CTE::interpret(complete, capped.lines, working.result, sessionId, old, budget);

  CTE::Cursor c = working;
  c.stamp = stamp;
  c.processedTo = old + complete.size();
  // The reverse of merge: appended bytes are newer, so their activity replaces the one held.
  if (interp.result.activity) c.sawActivity = interp.result.activity;
  c.result = interp.result;
  // A prompt in the new lines opens a new turn, so work owed on older bytes is dropped.
  if (interp.foundBoundary) {
    c.seenFrom = 0;
    clearRange(c);
    c.resolved = true;
    return {c, interp.result};
  }
  if (auto end = unexaminedEnd(old, capped, interp)) {
    // The cursor holds one range, so two are joined: 100 to 200 owed and 500 to 700 left out
    // become 100 to 700. An empty range is not joined, since its 0 would pull the start down to
    // the beginning of the file.
    const bool hadRange = !working.rangeEmpty();
    c.pendingFrom = hadRange ? std::min(working.pendingFrom, old) : old;
    c.pendingTo = std::max(working.pendingTo, *end);
  }
  if (budget.refusedCount != refused0) return {c, std::nullopt};
  return {c, c.settledResult()};
}

}  // namespace

CTE::Evaluation ClaudeTranscriptExecution::evaluate(
    const std::string& sessionId, const std::optional<std::string>& cwd,
    const std::string& projectsDir, std::optional<Cursor> cached, ExecutionBudget& budget,
    const FileSystemFacade& fm, WatchedFileStatus* statuses) {
  if (!usableSessionId(sessionId)) return {};
  // From the watched statuses when there are some.
  const auto stampAt = [statuses](const std::string& path) {
    return statuses != nullptr ? LogTail::stamp(*statuses, path) : LogTail::stamp(path);
  };
  if (!budget.chargeEntries(1)) return {std::move(cached), std::nullopt};

  // The transcript read last time is taken again while it is there and the
  // registration's folder does not name another one: one stat a scan, not
  // a listing of the projects folder with a test of each folder in it.
  std::optional<std::string> url;
  std::optional<LogTail::Stamp> stamp;
  std::optional<std::string> candidate;
  if (cwd && !cwd->empty()) {
    candidate = joinPath(joinPath(projectsDir, ClaudePaths::escapedProjectDirectoryName(*cwd)),
                         sessionId + ".jsonl");
  }
  const bool cachedUnderProjects = cached && liesInFolder(cached->url, projectsDir);
  if (cachedUnderProjects && (!candidate || *candidate == cached->url)) {
    if ((stamp = stampAt(cached->url))) url = cached->url;
  }
  if (!url && candidate && *candidate != (cached ? cached->url : std::string()) &&
      fm.fileExists(*candidate))
    url = candidate;
  // The folder names another file that is not there, so the transcript read last time still
  // serves.
  if (!url && cachedUnderProjects && candidate && *candidate != cached->url) {
    if ((stamp = stampAt(cached->url))) url = cached->url;
  }
  if (!url) {
    stamp.reset();
    url = ClaudePaths::findTranscript(sessionId, projectsDir, fm, maxProjectDirs);
  }
  if (!url) return {std::move(cached), std::nullopt};

  const bool sameLocation = cached && cached->url == *url;
  if (!budget.chargeEntries(1))
    return {sameLocation ? std::move(cached) : std::nullopt, std::nullopt};
  if (!stamp) stamp = stampAt(*url);
  if (!stamp) return {sameLocation ? std::move(cached) : std::nullopt, std::nullopt};

  // A new device or inode at the same path is another file, to which the stored offsets do not
  // apply.
  if (!sameLocation || cached->stamp.dev != stamp->dev || cached->stamp.ino != stamp->ino) {
    return fullRead(sessionId, *url, *stamp, cached, budget);
  }
  if (cached->stamp.size == stamp->size && cached->stamp.mtimeNanos == stamp->mtimeNanos) {
    if (cached->hasOutstandingWork()) {
      auto stepped = catchUpStep(*cached, budget);
      return {stepped, stepped.settledResult()};
    }
    // The cursor goes back as it came, moved rather than copied.
    Result result = cached->result;
    return {std::move(cached), std::move(result)};
  }
  // The first test also keeps the unsigned subtraction from wrapping. A file cut back below
  // processedTo, or grown by more than 8 MiB past it, falls through to a full read.
  if (stamp->size > cached->processedTo && stamp->size - cached->processedTo <= maxAppendBytes) {
    return appendRead(sessionId, *stamp, *cached, budget);
  }
  return fullRead(sessionId, *url, *stamp, cached, budget);
}

// Takes turns so that neither a long range nor a deep search holds up the other. With both owed
// the list is top, deep, bottom; phase goes from 0 to 1 first, so the order run is deep, bottom,
// top.
CTE::Cursor ClaudeTranscriptExecution::catchUpStep(const Cursor& c, ExecutionBudget& budget) {
  std::vector<Step> steps;
  if (!c.rangeEmpty()) steps.push_back(Step::top);
  if (c.seenFrom != 0 && !c.resolved) steps.push_back(Step::deep);
  if (!c.rangeEmpty()) steps.push_back(Step::bottom);
  if (steps.empty()) return c;
  Cursor next = c;
  // Raised before the step: a step whose read fails returns this cursor, so the next call still
  // moves on in turn.
  next.phase = static_cast<std::uint8_t>(c.phase + 1);
  switch (steps[next.phase % steps.size()]) {
    case Step::top:
      return drainPending(next, budget);
    case Step::deep:
      return deepStep(next, budget);
    case Step::bottom:
      return drainBottom(next, budget);
  }
  return next;
}

// Examines the newest part of the owed range and moves pendingTo down to where the examined lines
// begin.
CTE::Cursor ClaudeTranscriptExecution::drainPending(const Cursor& cursor, ExecutionBudget& budget) {
  Cursor c = cursor;
  const std::uint64_t oldTo = c.pendingTo;
  std::uint64_t start = std::max(c.pendingFrom, below(c.pendingTo, stepReadBytes));
  // When the range starts where the search stopped, the bytes below it are unread too, so a short
  // range takes in some of them: 10 to 11 MiB is read from 7 MiB.
  if (!c.resolved && c.pendingFrom == c.seenFrom) start = below(c.pendingTo, stepReadBytes);
  const auto refused0 = budget.refusedCount;
  auto bytes =
      LogTail::readRegion(c.url, start, c.pendingTo - std::min(start, c.pendingTo), budget);
  if (!bytes) return cursor;
  // pendingFrom and offset 0 are line starts; elsewhere the first line is cut and stays in the
  // range for a later step.
  auto region = skipCutLine(*bytes, start, start != c.pendingFrom && start != 0);
  auto capped = LogTail::cappedNewestLines(region.body, maxLinesPerFile);
  const std::uint64_t cappedEnd =
      region.first +
      (capped.unevaluatedEnd > 0 ? static_cast<std::uint64_t>(capped.unevaluatedEnd) : 0);

  if (!anyMarker(capped.lines)) {
    if (region.first < c.pendingFrom) {
      c.seenFrom = c.pendingFrom = region.first;
      c.pendingTo = cappedEnd;
      if (cappedEnd == 0) c.resolved = true;
    } else {
      c.pendingTo = cappedEnd;
    }
    const std::uint64_t f = c.pendingFrom;
    const std::uint64_t e = c.pendingTo;
    if (f >= e) {
      clearRange(c);
    } else if (e >= oldTo) {
      // No progress was made, as when one line fills the whole region. Going down to start passes
      // over it; otherwise the same bytes would be read again and again.
      c.pendingTo = std::min(e, start);
      if (f >= c.pendingTo) clearRange(c);
    }
    return c;
  }

  auto interp =
      interpret(region.body, capped.lines, std::nullopt, c.sessionId, region.first, budget);
  merge(c, interp);
  if (interp.foundBoundary) {
    c.seenFrom = 0;
    clearRange(c);
    c.resolved = true;
    return c;
  }
  const std::uint64_t end = examinedEnd(region.first, capped, interp);
  c.pendingTo = end;
  if (region.first < c.pendingFrom) c.seenFrom = c.pendingFrom = region.first;
  // What was examined before the refusal is kept, and the rest stays owed.
  if (budget.refusedCount != refused0) return c;
  if (start == 0) c.resolved = true;
  if (!(end < oldTo && end > c.pendingFrom)) {
    c.pendingTo = c.pendingFrom >= end ? c.pendingFrom : std::min(end, start);
    if (c.pendingFrom >= c.pendingTo) clearRange(c);
  }
  return c;
}

CTE::Cursor ClaudeTranscriptExecution::deepStep(const Cursor& cursor, ExecutionBudget& budget) {
  Cursor c = cursor;
  const std::uint64_t oldSeen = c.seenFrom;
  const std::uint64_t start = below(c.seenFrom, stepReadBytes);
  const auto refused0 = budget.refusedCount;
  auto bytes = LogTail::readRegion(c.url, start, c.seenFrom - start, budget);
  if (!bytes) return cursor;
  auto region = skipCutLine(*bytes, start, start != 0);
  auto capped = LogTail::cappedNewestLines(region.body, maxLinesPerFile);
  auto interp =
      interpret(region.body, capped.lines, std::nullopt, c.sessionId, region.first, budget);
  merge(c, interp);
  if (interp.foundBoundary) {
    c.resolved = true;
    c.seenFrom = region.first;
    // The owed range lies above this region and may hold a newer prompt, so it is kept; only an
    // empty one ends the work.
    if (c.rangeEmpty()) {
      c.seenFrom = 0;
      clearRange(c);
    }
    return c;
  }
  const std::uint64_t end = examinedEnd(region.first, capped, interp);
  const bool refused = budget.refusedCount != refused0;
  if (refused) {
    c.seenFrom = end;
  } else {
    // The end of the cut line becomes the new seenFrom, so that line is read whole next time: from
    // 10 MiB, with the first newline at index 99 of the region, it is 6 MiB + 100. If nothing
    // could be examined, start is taken to get past a line that long.
    c.seenFrom = end < oldSeen ? end : start;
    if (c.seenFrom == 0) c.resolved = true;
  }
  return c;
}

CTE::Cursor ClaudeTranscriptExecution::drainBottom(const Cursor& cursor, ExecutionBudget& budget) {
  Cursor c = cursor;
  const std::uint64_t from = c.pendingFrom;
  const std::uint64_t to = std::min(from + stepReadBytes, c.pendingTo);
  const auto refused0 = budget.refusedCount;
  auto bytes = LogTail::readRegion(c.url, from, to - std::min(from, to), budget);
  if (!bytes) return cursor;
  // The complete lines from the start: through the 8,192nd newline, or the last.
  std::size_t taken = 0;
  std::size_t newlines = 0;
  for (std::size_t i = 0; i < bytes->size() && newlines < maxLinesPerFile; ++i) {
    if ((*bytes)[i] == '\n') {
      ++newlines;
      taken = i + 1;
    }
  }
  std::string_view prefix = std::string_view(*bytes).substr(0, taken);
  auto lines = LogTail::splitLines(prefix, true);
  // Bytes "ab\ncd" read from 100 give 103; the cut line waits for a later step.
  std::uint64_t newBottom = from + taken;

  auto advance = [&] {
    const std::uint64_t moved = std::max(newBottom, c.pendingFrom);
    // seenFrom moves along when the two were equal, which keeps the equality drainPending tests.
    if (from == c.seenFrom) c.seenFrom = moved;
    c.pendingFrom = moved;
  };
  if (!anyMarker(lines)) {
    advance();
  } else {
    auto interp = interpret(prefix, lines, std::nullopt, c.sessionId, from, budget);
    merge(c, interp);
    if (interp.foundBoundary) {
      // boundaryEnd stops before the newline, hence the 1: from 1000 and boundaryEnd 49 give 1050.
      // Lines after the prompt stay owed, since a newer prompt may be among them.
      newBottom = from + static_cast<std::uint64_t>(*interp.boundaryEnd) + 1;
      c.resolved = true;
      c.pendingFrom = std::max(c.pendingFrom, newBottom);
      if (c.seenFrom < newBottom) c.seenFrom = newBottom;
    } else if (budget.refusedCount == refused0) {
      // Only a prefix examined without a refusal moves the bottom up; after one, the same lines
      // are tried again.
      advance();
    }
  }
  if (c.rangeEmpty()) clearRange(c);
  return c;
}

}  // namespace oskel::engine
