#pragma once
// Reading the ends of append-only line logs that other programs are writing
// (Claude Code transcripts, Codex rollouts): a cheap stamp that tells whether
// a file changed, a backward read of its newest bytes in budgeted chunks,
// and the line arithmetic the evaluators share. Every read goes through the
// polite file reader, so the writer is never locked out.
//
// A line is the bytes between two newlines (0x0A); a carriage return before
// a newline stays part of the line. Lines are views into the caller's bytes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/access/watched_file_status.h"
#include "engine/core/access/win_posix.h"
#include "engine/core/sources_api/execution_budget.h"

namespace oskel::engine {

// One open file as the tail reader needs it; tests hand in fakes.
class TailFile {
 public:
  virtual ~TailFile() = default;
  virtual std::optional<std::uint64_t> size() = 0;
  // Up to `count` bytes at `at`; fewer at the end of the file; absent when
  // the read failed (the owner wanted its file back).
  virtual std::optional<std::string> read(std::uint64_t at, std::int64_t count) = 0;
};
using TailFileOpener = std::function<std::unique_ptr<TailFile>(const std::string& path)>;

struct LogTail {
  struct Stamp {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::uint64_t size = 0;
    std::uint64_t mtimeNanos = 0;  // seconds × 10^9 + nanoseconds, wrapping
    bool operator==(const Stamp&) const = default;
  };

  struct Window {
    std::string data;  // the last bytes of the file, ending at `endOffset`
    bool reachedStart = false;
    std::uint64_t endOffset = 0;  // the file's size when it was opened
    bool operator==(const Window&) const = default;
  };

  struct Capped {
    std::vector<std::string_view> lines;  // oldest first
    std::int64_t unevaluatedEnd = 0;      // bytes before this were left out
  };

  using StopPredicate = std::function<bool(std::string_view chunkWithOverlap)>;

  // Opens with the polite file reader.
  static std::unique_ptr<TailFile> openPolite(const std::string& path);

  // Absent when the file cannot be stat'ed, or reports a negative size.
  static std::optional<Stamp> stamp(const std::string& path);
  // The same from a status cache its owner has caught up: a remembered
  // status, or a stat where it has none.
  static std::optional<Stamp> stamp(WatchedFileStatus& statuses, const std::string& path);
  // The stamp of a status already read (its size must not be negative).
  static Stamp stampOf(const WinStat& status);

  // Reads backwards from the end in chunks until `maxBytes` are collected,
  // the stop predicate holds, the budget refuses or the file's start is
  // reached. Absent when the budget refuses the file, or the file cannot be
  // opened or sized. A short or failed chunk ends the read without adding
  // that chunk, so the window's bytes always end exactly at `endOffset`.
  static std::optional<Window> read(const std::string& path, std::int64_t chunk,
                                    std::int64_t maxBytes, ExecutionBudget& budget,
                                    const StopPredicate& stop,
                                    const TailFileOpener& open = openPolite);

  // The bytes [from, from + length) of the file, fewer when it ends first,
  // charging the budget one file and the bytes asked for. Absent when the
  // budget refuses, the file cannot be opened or sized, nothing lies at or
  // beyond `from`, or the read fails.
  static std::optional<std::string> readRegion(const std::string& path, std::uint64_t from,
                                               std::uint64_t length, ExecutionBudget& budget,
                                               const TailFileOpener& open = openPolite);

  static std::vector<std::string_view> splitLines(std::string_view bytes,
                                                  bool omittingEmptySubsequences);
  static std::vector<std::string_view> lines(const Window& window);
  static std::uint64_t firstCompleteLineStart(const Window& window);
  static std::uint64_t completeEnd(const Window& window);
  static Capped cappedNewestLines(std::string_view bytes, std::size_t cap);

  // Where `line` (a view into `bytes`) starts within `bytes`.
  static std::size_t offsetIn(std::string_view bytes, std::string_view line) {
    return static_cast<std::size_t>(line.data() - bytes.data());
  }
  // Counts a read's bytes in the scan work counters.
  static void countRead(std::size_t bytes);
};

}  // namespace oskel::engine
