#pragma once
// Follows one Claude Code transcript or Codex rollout and, on request, gives
// its recent steps and its task. Only bounded pieces are read: on a (re)start
// the file's last bytes (a wider window when they hold too few steps) and, when
// that window misses the file's start, its first bytes for the task; after that
// only what was appended since the last call. Complete lines go to the
// format's parser; a line still being written waits for its line feed.
//
// One reader per file, used by one thread at a time. No file is held open
// between calls.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/model/agent_kind.h"
#include "engine/sources/tail/log_tail.h"
#include "engine/sources/tail/transcript_entries.h"

namespace oskel::engine {

class SessionTranscriptReader {
 public:
  enum class Format { claude, codex };

  // Process-wide sizes, read at each use. Change them only while no reader
  // is refreshing.
  struct Settings {
    std::int64_t headBytes = 1'048'576;        // searched from the start for the task
    std::int64_t tailBytes = 2'097'152;        // first window from the end
    std::int64_t wideTailBytes = 16'777'216;   // when the first window held too few steps
    std::uint64_t maxAppendBytes = 8'388'608;  // more appended than this restarts
    std::size_t maxEntries = 400;              // the builder's capacity
    std::size_t minEntries = 80;               // fewer after the first window widen it
  };
  static Settings& settings();

  struct Identity {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    bool operator==(const Identity&) const = default;
  };

  SessionTranscriptReader(std::string url, Format format,
                          TailFileOpener open = LogTail::openPolite);
  // A reader for Claude Code or Codex; none for another agent.
  static std::optional<SessionTranscriptReader> forKind(const std::string& path, AgentKind kind);

  // The current steps; absent when the file cannot be examined or read.
  std::optional<TranscriptSnapshot> refresh();

  const std::string& url() const { return url_; }
  Format format() const { return format_; }
  std::uint64_t offset() const { return offset_; }
  const std::optional<Identity>& identity() const { return identity_; }
  bool startedAtZero() const { return startedAtZero_; }

 private:
  void reset(std::uint64_t size);
  void reset(std::uint64_t size, std::int64_t window);
  std::optional<std::string> read(std::uint64_t from, std::int64_t count) const;
  void consume(std::string_view bytes, std::uint64_t base, bool dropFirstPartial);
  static void parse(Format format, std::string_view line, const std::string& id,
                    TranscriptBuilder& into, bool& sawItems);

  std::string url_;
  Format format_;
  TailFileOpener open_;
  TranscriptBuilder builder_;
  bool sawItems_ = false;
  std::uint64_t offset_ = 0;
  std::optional<Identity> identity_;
  bool startedAtZero_ = false;
  std::optional<TranscriptSnapshot> last_;
};

}  // namespace oskel::engine
