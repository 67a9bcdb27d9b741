#pragma once
// Following an agent's append-only JSON-lines file for task details: read
// cold from the end, then the appended bytes, and backwards in the
// background until the activity strip covers enough history. The Claude
// Code transcript and Codex rollout collectors share it; each interprets
// the lines its own way through a line handler.
//
// Offsets record exactly what was handled, so a refused budget charge or a
// failed read simply leaves the rest for the next refresh.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/time.h"
#include "engine/core/model/task_details.h"
#include "engine/core/sources_api/execution_budget.h"
#include "engine/sources/tail/log_tail.h"
#include "engine/sources/taskdetail/activity_strip.h"

namespace oskel::engine {

// A tool call begun and not yet ended.
struct OpenToolCall {
  std::string id;
  base::Instant at;
  std::optional<AgentOperationKind> operation;
  std::optional<std::string> detail;
  bool operator==(const OpenToolCall&) const = default;
};

// The tool calls begun and not yet ended, by call id. A transcript can hold
// thousands that never end; the newest is asked for every refresh, so the
// calls are kept in time order as well.
class OpenToolCalls {
 public:
  using ByID = std::map<std::string, OpenToolCall>;

  // Opens `call`, replacing an open call with its id.
  void put(OpenToolCall call);
  void erase(const std::string& id);
  void clear();

  std::size_t size() const { return byID_.size(); }
  bool empty() const { return byID_.empty(); }
  std::size_t count(const std::string& id) const { return byID_.count(id); }
  const OpenToolCall& at(const std::string& id) const { return byID_.at(id); }
  ByID::const_iterator begin() const { return byID_.begin(); }
  ByID::const_iterator end() const { return byID_.end(); }

  // The newest, the smaller id first among equal times; null when none is
  // open.
  const OpenToolCall* newest() const;

  bool operator==(const OpenToolCalls& other) const { return byID_ == other.byID_; }

 private:
  // Newest first, then by id; a total order even for times that are not
  // numbers.
  struct NewestFirst {
    bool operator()(const std::pair<base::Instant, std::string>& a,
                    const std::pair<base::Instant, std::string>& b) const {
      const auto byTime = std::strong_order(b.first.sinceReference, a.first.sinceReference);
      if (byTime != 0) return byTime < 0;
      return a.second < b.second;
    }
  };
  ByID byID_;
  std::set<std::pair<base::Instant, std::string>, NewestFirst> byTime_;
};

// The call that gives the current operation (`OpenToolCalls::newest`).
inline const OpenToolCall* newestOpenCall(const OpenToolCalls& calls) {
  return calls.newest();
}

// What a follower keeps of one file between refreshes.
struct FollowedFile {
  std::string url;
  LogTail::Stamp stamp;           // at the last read
  std::string headSample;         // the file's first bytes, at most 64
  std::uint64_t processedTo = 0;  // forward reading handled every line ending before this
  std::uint64_t seenFrom = 0;     // backward reading continues here; 0 at the file start
  ActivityStrip strip;
  bool operator==(const FollowedFile&) const = default;
};

struct TranscriptFollower {
  static constexpr std::int64_t kColdChunk = 262'144;
  static constexpr std::int64_t kColdMaxBytes = 4'194'304;
  static constexpr std::uint64_t kAppendMaxBytes = 8'388'608;
  static constexpr std::uint64_t kCatchupBytes = 1'048'576;
  static constexpr std::size_t kMaxLinesPerRead = 8'192;
  static constexpr std::size_t kHeadSampleBytes = 64;
  static constexpr double kStripHistory = 1'800;  // seconds the strip wants covered

  // Interprets one line; returns its record time. `stateUpdates` is off for
  // backward reads.
  using LineHandler =
      std::function<std::optional<base::Instant>(std::string_view line, bool stateUpdates)>;

  enum class Continuity {
    same,     // keep following from where the reading stopped
    changed,  // another file, shrunk, or other first bytes: read it cold
    unknown,  // cannot tell now: leave everything as it is this time
  };
  // Whether a kept cursor still follows the file that has `stamp` now. A
  // cursor without a head sample cannot be checked once the file changed
  // and is read cold, rather than kept for good with a stamp that never moves.
  static Continuity continuity(const FollowedFile& file, const std::string& url,
                               const LogTail::Stamp& stamp, ExecutionBudget& budget);

  // A new cursor from the file's last 4 MiB, or absent when it cannot be read.
  // `into` arrives empty but for the caller's own fields and is filled.
  static bool cold(FollowedFile& into, const std::string& url, const LogTail::Stamp& stamp,
                   base::Instant now, ExecutionBudget& budget, const LineHandler& handle);
  // The complete lines appended since `processedTo` (at most 8 MiB).
  static void append(FollowedFile& file, const LogTail::Stamp& stamp, base::Instant now,
                     ExecutionBudget& budget, const LineHandler& handle);
  // Up to 1 MiB before `seenFrom`, newest line first, with state updates off.
  static void catchup(FollowedFile& file, ExecutionBudget& budget, const LineHandler& handle);
  // Whether the strip still wants older history and the budget allows it.
  static bool wantsCatchup(const FollowedFile& file, base::Instant now,
                           const ExecutionBudget& budget);

  // Brings a kept cursor up to date with the file that has `stamp` now: kept
  // while it follows the same file, else read cold into `fresh()`; then the
  // appended lines and, while the strip wants history, one step back.
  // `handlerFor(cursor)` interprets lines into that cursor. False when
  // nothing can be read this time; the caller then keeps what it stored.
  template <class Cursor, class MakeFresh, class HandlerFor>
  static bool advance(std::optional<Cursor>& cursor, const std::string& url,
                      const LogTail::Stamp& stamp, base::Instant now, ExecutionBudget& budget,
                      MakeFresh fresh, HandlerFor handlerFor) {
    if (cursor) {
      switch (continuity(*cursor, url, stamp, budget)) {
        case Continuity::same:
          break;
        case Continuity::changed:
          cursor.reset();
          break;
        case Continuity::unknown:
          return false;
      }
    }
    if (!cursor) {
      Cursor made = fresh();
      if (!cold(made, url, stamp, now, budget, handlerFor(made))) return false;
      cursor = std::move(made);
    } else if (cursor->processedTo < stamp.size) {
      append(*cursor, stamp, now, budget, handlerFor(*cursor));
    }
    if (wantsCatchup(*cursor, now, budget)) catchup(*cursor, budget, handlerFor(*cursor));
    return true;
  }
};

}  // namespace oskel::engine
