/*
 * Works out from a rollout file what its Codex thread is doing, carrying a Cursor from scan to
 * scan so that earlier reading is not repeated. evaluateLocated reuses a settled cursor, sends
 * small growth to appendPath, and otherwise reads the file's tail through fullEval. What could not
 * be examined is kept as two debts: the owed range from pendingFrom to pendingTo, and the bytes
 * before seenFrom. catchUpStep pays them off in turns through drainPending, deepStep and
 * drainBottom. A result is handed out once no owed range remains, because newer unexamined lines
 * could still overturn it.
 */
#include <algorithm>

#include "engine/sources/codex/codex_rollout_execution.h"
#include "engine/sources/tail/transcript_line.h"

namespace oskel::engine {
namespace {

using CRE = CodexRolloutExecution;

// Subtraction that stops at 0 instead of wrapping round: below(100, 40) is 60, below(30, 40) is 0.
std::uint64_t below(std::uint64_t value, std::uint64_t amount) {
  return value > amount ? value - amount : 0;
}

// A line without a backslash, a decisive marker or a work type: nothing in
// it can change a decision, so it is passed over without decoding.
bool inert(std::string_view line) {
  // A backslash alone makes a line count as not inert, because JSON escapes can spell a marker in
  // a form that a plain text search misses.
  return line.find('\\') == std::string_view::npos && !CRE::holdsDecisiveMarker(line) &&
         !CRE::holdsResumeMarker(line);
}

// A region of the rollout; an empty read counts as no read.
std::optional<std::string> readRegion(const std::string& path, std::uint64_t from,
                                      std::uint64_t length, ExecutionBudget& budget) {
  auto bytes = LogTail::readRegion(path, from, length, budget);
  // deepStep calls back() on the bytes without testing for emptiness, so it relies on this.
  if (bytes && bytes->empty()) return std::nullopt;
  return bytes;
}

// Whole lines of a read, with `first` the file offset of the body's first byte. Offsets found
// inside the body become file offsets by adding `first`.
struct Region {
  std::string_view body;
  std::uint64_t first = 0;
};

// Drops the partial line at the head of a read that began mid-line. "ab\ncd\n" read at 100 becomes
// "cd\n" at 103; with no newline the body is empty and `first` is the end of the read.
Region skipCutLine(std::string_view bytes, std::uint64_t start, bool skip) {
  if (!skip) return {bytes, start};
  auto nl = bytes.find('\n');
  const std::size_t dropped = nl == std::string_view::npos ? bytes.size() : nl + 1;
  return {bytes.substr(dropped), start + dropped};
}

// The bytes of the capped lines: from the first kept line to the body's end.
std::string_view cappedBytes(std::string_view body, const LogTail::Capped& capped) {
  if (capped.lines.empty()) return body.substr(body.size());
  return body.substr(LogTail::offsetIn(body, capped.lines.front()));
}

// File offset below which lines are still unexamined, or nothing when all were examined. Lines can
// be left out by the line cap or by the scan itself, and the later end wins: with first 1000, cap
// end 200 and scan end 350 it is 1350.
std::optional<std::uint64_t> unexaminedEnd(std::uint64_t first, const LogTail::Capped& capped,
                                           const CRE::SliceScan& scan) {
  std::optional<std::uint64_t> end;
  if (capped.unevaluatedEnd > 0) end = first + static_cast<std::uint64_t>(capped.unevaluatedEnd);
  if (scan.unevaluatedEnd)
    end = std::max(end.value_or(0), first + static_cast<std::uint64_t>(*scan.unevaluatedEnd));
  return end;
}

void clearRange(CRE::Cursor& c) {
  c.pendingFrom = 0;
  c.pendingTo = 0;
}

void clearIfEmpty(CRE::Cursor& c) {
  if (c.rangeEmpty()) clearRange(c);
}

// Records what a catch-up step saw, whether or not it decided. These steps read older parts of the
// file, so newestWorkAt may only rise and an activity already known is kept. `resumes` is false
// for deepStep, whose bytes lie before those already searched and so cannot resume a result.
void keepBooks(CRE::Cursor& c, std::uint64_t first, const CRE::SliceScan& scan, bool resumes) {
  if (scan.newestWorkEnd)
    c.newestWorkAt =
        std::max(c.newestWorkAt, first + static_cast<std::uint64_t>(*scan.newestWorkEnd));
  if (!c.sawActivity) c.sawActivity = scan.activity;
  if (resumes && scan.sawWork) c.result = CRE::resumedResult(c.result);
}

// After a refusal the scan may have missed lines, so its result counts only if it also met a
// boundary.
bool decided(const CRE::SliceScan& scan, bool refused) {
  return scan.res && (!refused || scan.boundary);
}

// Adds the unexamined part of an append to the owed range.
void owe(CRE::Cursor& c, const CRE::Cursor& old, std::uint64_t end) {
  // `old` must be the cursor from before the append, since its processedTo is where the append
  // began. One range has to cover both debts, so bytes between them are read again: a range 100 to
  // 200, processedTo 500 and end 800 give 100 to 800.
  if (old.processedTo < end) {
    c.pendingFrom =
        !old.rangeEmpty() && old.pendingFrom < old.processedTo ? old.pendingFrom : old.processedTo;
    c.pendingTo = std::max(old.pendingTo, end);
  }
}

// Reads the lines added since the cursor's processedTo, after one catch-up step if the cursor
// still owes any. The held result is passed to interpret as the state before the append, so that
// lines which only continue a turn can be judged.
CRE::Evaluation appendPath(const CRE::Cursor& cached, const LogTail::Stamp& stamp,
                           base::Instant ownerStart, ExecutionBudget& budget) {
  CRE::Cursor working = cached;
  if (cached.unresolved()) {
    const auto before = budget.refusedCount;
    auto stepped = CRE::catchUpStep(cached, ownerStart, budget);
    // The stamp is still the old one here, so the next scan sees the growth again and nothing of
    // the append is lost.
    if (budget.refusedCount != before) return {stepped.cursor, std::nullopt};
    working = *stepped.cursor;
  }
  const auto refused0 = budget.refusedCount;
  const std::uint64_t old = working.processedTo;
  auto bytes = readRegion(working.url, old, CRE::maxAppendBytes, budget);
  if (!bytes) return {working, std::nullopt};
  const auto lastNewline = bytes->rfind('\n');
  // The last line is still being written. The stamp moves on, so an unchanged file is not read
  // again, but processedTo stays, so the line is later read whole from its start.
  if (lastNewline == std::string::npos) {
    working.stamp = stamp;
    return {working, working.rangeEmpty() ? working.result : std::nullopt};
  }
  // Only what was really read counts: a short read moves `processedTo` no
  // further than its own last newline.
  std::string_view complete = std::string_view(*bytes).substr(0, lastNewline + 1);
  auto capped = LogTail::cappedNewestLines(complete, CRE::maxLinesPerFile);
  auto scan =
      CRE::interpret(complete, capped.lines, false, working.result, false, ownerStart, budget);
  auto unevaluated = unexaminedEnd(old, capped, scan);

  CRE::Cursor c = working;
  c.stamp = stamp;
  c.processedTo = old + complete.size();
  if (scan.newestWorkEnd)
    c.newestWorkAt =
        std::max(c.newestWorkAt, old + static_cast<std::uint64_t>(*scan.newestWorkEnd));
  // Unlike in keepBooks, the new activity replaces the old one, because an append is newer than
  // anything seen before.
  if (scan.activity) c.sawActivity = scan.activity;
  const bool refused = budget.refusedCount != refused0;

  // A new activity alone is no change. Running t1 followed by running t2 is one, and so is running
  // t1 followed by idle.
  const bool changed = scan.res && (!working.result || scan.res->state != working.result->state ||
                                    scan.res->taskID != working.result->taskID);
  // The append settles the matter by itself, so older bytes, owed or not yet searched, no longer
  // matter and both debts are dropped.
  if ((refused && scan.res && scan.boundary) || (!refused && changed)) {
    c.seenFrom = 0;
    clearRange(c);
    c.result = scan.res;
    return {c, c.result};
  }
  // The budget ran out before a boundary. The held result stays in the cursor but is not answered;
  // if the scan names no unexamined end, the whole append is owed.
  if (refused) {
    owe(c, working, unevaluated.value_or(c.processedTo));
    return {c, std::nullopt};
  }
  c.result = scan.res;
  if (!unevaluated) return {c, c.rangeEmpty() ? c.result : std::nullopt};
  owe(c, working, *unevaluated);
  return {c, std::nullopt};
}

}  // namespace

// Chooses the cheapest way to an answer. A cursor is reused only for the same path, file and
// owner; a file replaced under the same name has another ino and is read afresh, as is one that
// shrank to processedTo or below, or grew too far past it.
CRE::Evaluation CodexRolloutExecution::evaluateLocated(
    const std::optional<Cursor>& cached, const std::string& url, const LogTail::Stamp& stamp,
    const std::string& ownerKey, base::Instant ownerStart, ExecutionBudget& budget) {
  if (cached && cached->url == url && cached->stamp.dev == stamp.dev &&
      cached->stamp.ino == stamp.ino && cached->ownerKey == ownerKey) {
    if (cached->stamp.size == stamp.size && cached->stamp.mtimeNanos == stamp.mtimeNanos) {
      if (!cached->unresolved()) return {cached, cached->result};
      return catchUpStep(*cached, ownerStart, budget);
    }
    if (cached->processedTo < stamp.size && stamp.size - cached->processedTo <= maxAppendBytes) {
      return appendPath(*cached, stamp, ownerStart, budget);
    }
  }
  const auto refused0 = budget.refusedCount;
  auto fe = fullEval(url, ownerStart, budget);
  // A failed read does not throw away the progress kept for this path.
  if (!fe.window) return {cached && cached->url == url ? cached : std::nullopt, std::nullopt};
  const bool isDecided = decided(fe.scan, budget.refusedCount != refused0);
  const std::uint64_t first = LogTail::firstCompleteLineStart(*fe.window);

  Cursor c;
  c.url = url;
  c.stamp = stamp;
  // The size is where the read really ended, not what the caller measured. If the file grows
  // during the read, the next scan sees a larger size and picks up the rest, even though the time
  // is taken again afterwards.
  c.stamp.size = fe.window->endOffset;
  if (auto now = LogTail::stamp(url)) c.stamp.mtimeNanos = now->mtimeNanos;
  c.processedTo = LogTail::completeEnd(*fe.window);
  // 0 means that nothing older needs searching; otherwise deepStep walks back from the first
  // complete line of this window.
  c.seenFrom = isDecided ? 0 : first;
  if (!isDecided && fe.pendingEnd && *fe.pendingEnd > first) {
    c.pendingFrom = first;
    c.pendingTo = *fe.pendingEnd;
  }
  c.newestWorkAt = fe.newestWorkAt.value_or(0);
  c.sawActivity =
      fe.scan.activity ? fe.scan.activity : (fe.scan.res ? fe.scan.res->activity : std::nullopt);
  c.ownerKey = ownerKey;
  if (isDecided) c.result = fe.scan.res;
  c.phase = 0;
  return {c, c.result};
}

// Reads and interprets the newest part of the file without building a cursor. `first` and the
// start of `body` must name the same byte, because the offsets from the cap and the scan are
// counted from `body`.
CRE::FullEval CodexRolloutExecution::fullEval(const std::string& url, base::Instant ownerStart,
                                              ExecutionBudget& budget) {
  FullEval out;
  out.window = LogTail::read(url, fullReadChunk, fullReadMaxBytes, budget, chunkHoldsDecisiveLine);
  if (!out.window) return out;
  const std::uint64_t first = LogTail::firstCompleteLineStart(*out.window);
  std::string_view body = out.window->data;
  if (!out.window->reachedStart) {
    auto nl = body.find('\n');
    body = nl == std::string_view::npos ? std::string_view() : body.substr(nl + 1);
  }
  auto capped = LogTail::cappedNewestLines(body, maxLinesPerFile);
  // The window counts as reaching the file's start only if the line cap left nothing out;
  // otherwise an unread older line could be overlooked.
  out.scan = interpret(body, capped.lines, out.window->reachedStart && capped.unevaluatedEnd == 0,
                       std::nullopt, false, ownerStart, budget);
  out.pendingEnd = unexaminedEnd(first, capped, out.scan);
  if (out.scan.newestWorkEnd)
    out.newestWorkAt = first + static_cast<std::uint64_t>(*out.scan.newestWorkEnd);
  return out;
}

// Does one step of the outstanding work, so that a large backlog is spread over several scans. An
// owed range is worked from both ends, and the search below seenFrom takes its turn while no
// result is known.
CRE::Evaluation CodexRolloutExecution::catchUpStep(const Cursor& c, base::Instant ownerStart,
                                                   ExecutionBudget& budget) {
  std::vector<Step> steps;
  if (!c.rangeEmpty()) steps.push_back(Step::top);
  if (!c.result && c.seenFrom != 0) steps.push_back(Step::deep);
  if (!c.rangeEmpty()) steps.push_back(Step::bottom);
  if (steps.empty()) return {c, c.result};
  Cursor next = c;
  // With all three steps open, phases 1, 2, 3 give deep, bottom, top. The phase wraps from 255 to
  // 0, which then gives top twice in a row and does no harm.
  next.phase = static_cast<std::uint8_t>(c.phase + 1);
  Evaluation e;
  switch (steps[next.phase % steps.size()]) {
    case Step::top:
      e = drainPending(next, ownerStart, budget);
      break;
    case Step::deep:
      e = deepStep(next, ownerStart, budget);
      break;
    case Step::bottom:
      e = drainBottom(next, ownerStart, budget);
      break;
  }
  // drainBottom returns no result of its own, so a range it has just emptied is answered here from
  // the cursor.
  if (e.result) return e;
  const Cursor& after = *e.cursor;
  return {after, !after.rangeEmpty() || !after.result ? std::nullopt : after.result};
}

// Works the owed range from its newest end down. Newer bytes have by then been passed without a
// decision, so the first decision found here is final and drops everything older.
CRE::Evaluation CodexRolloutExecution::drainPending(const Cursor& cursor, base::Instant ownerStart,
                                                    ExecutionBudget& budget) {
  Cursor c = cursor;
  const std::uint64_t oldTo = c.pendingTo;
  // With no result and nothing read below the range, the step may go on past its lower end. For a
  // range 50 to 90 and a step of 100 bytes it starts at 0; otherwise it starts at 50.
  const std::uint64_t lower = !c.result && c.pendingFrom == c.seenFrom ? 0 : c.pendingFrom;
  const std::uint64_t start = std::max(lower, below(c.pendingTo, stepReadBytes));
  const auto refused0 = budget.refusedCount;
  auto bytes = readRegion(c.url, start, c.pendingTo - std::min(start, c.pendingTo), budget);
  if (!bytes) return {cursor, std::nullopt};
  auto region = skipCutLine(*bytes, start, start != 0 && start != c.pendingFrom);
  auto capped = LogTail::cappedNewestLines(region.body, maxLinesPerFile);
  const std::string_view kept = cappedBytes(region.body, capped);
  const std::uint64_t keptBase = region.first + (region.body.size() - kept.size());

  // Newest lines that cannot matter are cut off undecoded, and the step ends there; the line that
  // stopped the run is left for a later step.
  if (auto a = inertSuffixStart(kept, keptBase, budget)) {
    if (region.first >= c.pendingFrom) {
      c.pendingTo = *a;
    } else {
      c.seenFrom = c.pendingFrom = region.first;
      c.pendingTo = *a;
      if (*a == 0) {
        c.result = Result{};
        c.seenFrom = 0;
        clearRange(c);
        return {c, c.result};
      }
    }
    if (c.rangeEmpty()) {
      clearRange(c);
    } else if (*a >= oldTo) {
      // Nothing was gained, as when one line is longer than the whole step. Moving the end back to
      // `start` keeps later steps from reading the same bytes for ever.
      c.pendingTo = std::min(start, *a);
      clearIfEmpty(c);
    }
    return {c, std::nullopt};
  }

  const bool reachedStart =
      start == 0 && !bytes->empty() && bytes->back() == '\n' && capped.unevaluatedEnd == 0;
  auto scan = interpret(region.body, capped.lines, reachedStart, std::nullopt,
                        c.newestWorkAt >= c.pendingTo, ownerStart, budget);
  const bool refused = budget.refusedCount != refused0;
  keepBooks(c, region.first, scan, true);
  if (decided(scan, refused)) {
    c.result = adopted(*scan.res, c);
    c.seenFrom = 0;
    clearRange(c);
    return {c, c.result};
  }
  const std::uint64_t end = unexaminedEnd(region.first, capped, scan).value_or(region.first);
  c.pendingTo = end;
  if (region.first < c.pendingFrom) c.seenFrom = c.pendingFrom = region.first;
  // The same guard after decoding. After a refusal the end stays, since a later scan with a new
  // budget can still examine these lines.
  if (!refused && !(end < oldTo) && !c.rangeEmpty()) c.pendingTo = std::min(start, end);
  clearIfEmpty(c);
  return {c, std::nullopt};
}

// Walks back from seenFrom in search of the newest decision. Inert regions are passed in a loop
// within one call, while a region that had to be decoded ends the step.
CRE::Evaluation CodexRolloutExecution::deepStep(const Cursor& cursor, base::Instant ownerStart,
                                                ExecutionBudget& budget) {
  Cursor c = cursor;
  for (;;) {
    const std::uint64_t end = c.seenFrom;
    const std::uint64_t start = below(end, stepReadBytes);
    const auto refused0 = budget.refusedCount;
    auto bytes = readRegion(c.url, start, end - start, budget);
    if (!bytes) return {c, std::nullopt};
    auto region = skipCutLine(*bytes, start, start != 0);
    if (auto a = inertSuffixStart(region.body, region.first, budget)) {
      // A region without one complete line (a line longer than a step) is
      // passed over, so that the walk always moves back.
      c.seenFrom = *a < end ? *a : start;
      if (c.seenFrom > 0) {
        if (budget.refusedCount != refused0) return {c, std::nullopt};
        continue;
      }
      // The file's start was reached with nothing decisive, so the default result holds. It is
      // kept but not answered while a newer range is still owed.
      c.result = Result{};
      if (c.rangeEmpty()) {
        clearRange(c);
        return {c, c.result};
      }
      return {c, std::nullopt};
    }
    auto capped = LogTail::cappedNewestLines(region.body, maxLinesPerFile);
    const bool reachedStart = start == 0 && bytes->back() == '\n' && capped.unevaluatedEnd == 0;
    auto scan = interpret(region.body, capped.lines, reachedStart, std::nullopt,
                          c.newestWorkAt >= end, ownerStart, budget);
    const bool refused = budget.refusedCount != refused0;
    keepBooks(c, region.first, scan, false);
    if (decided(scan, refused)) {
      c.result = adopted(*scan.res, c);
      // The owed range is not cleared, as drainPending would do, because it is newer than this
      // region and may still overturn the result.
      c.seenFrom = region.first;
      return {c, c.rangeEmpty() ? c.result : std::nullopt};
    }
    auto unexamined = unexaminedEnd(region.first, capped, scan);
    c.seenFrom = unexamined.value_or(region.first);
    if (!refused && !(c.seenFrom < end)) c.seenFrom = start;
    return {c, std::nullopt};
  }
}

// Works the owed range from its oldest end up, in whole lines. Newer lines remain after it, so a
// decision is stored and the range shortened, not dropped. A line longer than a step gives no
// prefix and leaves the range as it is; drainPending gets past it from the other end.
CRE::Evaluation CodexRolloutExecution::drainBottom(const Cursor& cursor, base::Instant ownerStart,
                                                   ExecutionBudget& budget) {
  Cursor c = cursor;
  const std::uint64_t from = c.pendingFrom;
  const std::uint64_t to = std::min(c.pendingTo, from + stepReadBytes);
  const auto refused0 = budget.refusedCount;
  auto bytes = readRegion(c.url, from, to - std::min(from, to), budget);
  if (!bytes) return {cursor, std::nullopt};
  std::size_t taken = 0;
  std::size_t newlines = 0;
  for (std::size_t i = 0; i < bytes->size() && newlines < maxLinesPerFile; ++i) {
    if ((*bytes)[i] == '\n') {
      ++newlines;
      taken = i + 1;
    }
  }
  const std::string_view prefix = std::string_view(*bytes).substr(0, taken);
  const std::uint64_t prefixEnd = from + taken;
  auto advanceTo = [&](std::uint64_t position) {
    const std::uint64_t moved = std::max(from, position);
    // While the two are equal they must move together, because drainPending tests that equality
    // before it reads below the range.
    if (c.seenFrom == c.pendingFrom) c.seenFrom = moved;
    c.pendingFrom = moved;
  };

  if (!prefix.empty()) {
    if (auto b = inertPrefixEnd(prefix, from, budget)) {
      advanceTo(*b);
      clearIfEmpty(c);
      return {c, std::nullopt};
    }
  }
  auto lines = LogTail::splitLines(prefix, true);
  const bool cut = newlines >= maxLinesPerFile && taken < bytes->size();
  auto scan = interpret(prefix, lines, from == 0 && !cut, std::nullopt,
                        c.newestWorkAt >= c.pendingTo, ownerStart, budget);
  const bool refused = budget.refusedCount != refused0;
  keepBooks(c, from, scan, true);
  if (decided(scan, refused)) {
    c.result = adopted(*scan.res, c);
    // Continues just past the boundary line: with from 1000 and boundaryEnd 249 the range now
    // starts at 1250.
    const std::uint64_t position =
        scan.boundaryEnd ? from + static_cast<std::uint64_t>(*scan.boundaryEnd) + 1 : prefixEnd;
    c.pendingFrom = std::max(from, position);
    if (c.seenFrom < position) c.seenFrom = position;
  } else if (!refused) {
    advanceTo(prefixEnd);
  }
  clearIfEmpty(c);
  return {c, std::nullopt};
}

// Walks back line by line and returns the file offset where the closing run of inert lines starts,
// or nothing if the last line is not inert. For one decisive line "A" and then "b" and "c", as
// "A\nb\nc\n" at base 1000, it is 1002. Empty input gives `base`.
std::optional<std::uint64_t> CodexRolloutExecution::inertSuffixStart(std::string_view bytes,
                                                                     std::uint64_t base,
                                                                     ExecutionBudget& budget) {
  if (bytes.empty()) return base;
  std::size_t lineEnd = bytes.size();
  if (bytes.back() == '\n') --lineEnd;
  std::optional<std::size_t> suffix;
  std::size_t passed = 0;
  for (;;) {
    const std::size_t nl = lineEnd == 0 ? std::string_view::npos : bytes.rfind('\n', lineEnd - 1);
    const std::size_t lineStart = nl == std::string_view::npos ? 0 : nl + 1;
    // Passing lines is cheap but not free, so each full batch costs one parse. If that is refused,
    // the lines passed so far still count.
    if (passed > 0 && passed % inertLinesPerParse == 0 && !budget.chargeParse()) break;
    if (!inert(bytes.substr(lineStart, lineEnd - lineStart))) break;
    suffix = lineStart;
    ++passed;
    if (lineStart == 0) break;
    lineEnd = lineStart - 1;
  }
  if (!suffix) return std::nullopt;
  return base + *suffix;
}

// The forward counterpart of inertSuffixStart: returns the offset just past the opening run of
// inert lines. A last line without its newline is not passed, since its rest is unknown.
std::optional<std::uint64_t> CodexRolloutExecution::inertPrefixEnd(std::string_view bytes,
                                                                   std::uint64_t base,
                                                                   ExecutionBudget& budget) {
  if (bytes.empty()) return base;
  std::optional<std::size_t> end;
  std::size_t passed = 0;
  std::size_t position = 0;
  for (;;) {
    const std::size_t nl = bytes.find('\n', position);
    if (nl == std::string_view::npos) break;
    if (passed > 0 && passed % inertLinesPerParse == 0 && !budget.chargeParse()) break;
    if (!inert(bytes.substr(position, nl - position))) break;
    end = nl + 1;
    ++passed;
    position = nl + 1;
  }
  if (!end) return std::nullopt;
  return base + *end;
}

}  // namespace oskel::engine
