#pragma once
// Follows one OpenCode log across scans: each call reads only what was
// appended since the last one (within a deadline and 4 MiB), starting near
// the time that matters rather than at the file's beginning, starts over
// when the file is replaced, truncated or rewritten, and tells whether the
// file still looks like an OpenCode log. One thread at a time.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/time.h"
#include "engine/sources/tail/opencode_log.h"

namespace oskel::engine {

class OpenCodeLogFollower {
 public:
  static constexpr std::size_t kMaxLineBytes = 65'536;
  static constexpr std::int64_t kCallAllowance = 4 * 1024 * 1024;
  static constexpr std::int64_t kChunkBytes = 1024 * 1024;

  explicit OpenCodeLogFollower(std::string url) : url_(std::move(url)) {}

  // Without `earliestStart` (no OpenCode process waits for a run) the
  // follower forgets everything. Lines dated more than 10 s before it are
  // ignored.
  void advance(std::optional<base::Instant> earliestStart, base::Instant deadline);
  // Forgets runs outside `keep` whose first line is 120 s or more old.
  void prune(const std::set<std::string>& keep, base::Instant now);
  void reset();

  // The offset of the first line dated at or after `to` (near it), found by
  // bisection with 4096-byte probes of the open descriptor.
  static std::uint64_t seek(int fd, std::uint64_t size, base::Instant to);

  const std::string& url() const { return url_; }
  const std::map<std::string, OpenCodeLog::Run>& runs() const { return runs_; }
  bool formatBroken() const { return formatBroken_; }
  std::int64_t recognizedLines() const { return recognizedLines_; }
  std::int64_t unrecognizedLines() const { return unrecognizedLines_; }
  std::uint64_t offset() const { return offset_; }
  std::optional<base::Instant> baseTime() const { return baseTime_; }

 private:
  std::optional<std::uint64_t> consume(std::string_view bytes);
  void ingest(OpenCodeLog::Line line);

  std::string url_;
  std::map<std::string, OpenCodeLog::Run> runs_;
  std::optional<base::Instant> baseTime_;
  std::int64_t unrecognizedLines_ = 0;
  std::int64_t recognizedLines_ = 0;
  bool formatBroken_ = false;
  std::uint64_t offset_ = 0;
  std::uint64_t lastNewlineEnd_ = 0;
  std::optional<std::pair<std::int64_t, std::uint64_t>> fileID_;  // dev, ino
  std::string carry_;
  // Lines recognised and not recognised by the current call.
  std::int64_t callRecognized_ = 0;
  std::int64_t callUnrecognized_ = 0;
};

}  // namespace oskel::engine
