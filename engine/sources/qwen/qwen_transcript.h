#pragma once
// Qwen Code transcripts (one JSON object per line), read incrementally: a
// cursor remembers the file's identity and position, the reader advances it
// through new bytes under a byte budget and a deadline, the gates refuse
// unknown formats and versions, and the fold keeps the current turn's facts.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "engine/core/access/win_posix.h"
#include "engine/sources/qwen/qwen_json_scan.h"

namespace oskel::engine {

struct QwenTurnFold {
  std::optional<base::Instant> start;
  std::optional<std::string> promptID;
  std::optional<std::string> sequence;
  std::optional<std::string> historyID;
  std::optional<base::Instant> end;
  std::optional<std::string> reason;
  std::optional<std::string> model;
  std::optional<std::int64_t> total;
  std::optional<std::int64_t> output;
  std::optional<std::string> folder;
  bool uncertain = false;
  bool usageLost = false;
  bool operator==(const QwenTurnFold&) const = default;

  static const QwenJSONScan::Names& fields();
  // A string member of 1 to 4096 bytes.
  static std::optional<std::string> string(const QwenJSONScan::Fields& fields,
                                           std::string_view name);
  void apply(const QwenJSONScan::Fields& fields, std::string_view bytes,
             const std::string& sessionID);
};

struct QwenTranscriptCursor {
  enum class Disabled { version, managedFormat };
  std::int32_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t offset = 0;
  std::uint64_t scanned = 0;
  WinTimespec modified;
  WinTimespec changed;
  bool skippingToNewline = false;
  QwenTurnFold fold;
  std::optional<Disabled> disabled;
  std::uint64_t bytesRead = 0;
  std::int64_t resets = 0;
  std::int64_t opens = 0;
  std::int64_t chunks = 0;
  std::uint64_t size = 0;
};

struct QwenTranscriptReader {
  enum class Status { done, stopped, missing, unreadable, disabled };
  using Clock = std::function<base::Instant()>;

  static constexpr std::uint64_t kWindow = 0x800000;  // kept at a reset
  static constexpr std::uint64_t kChunk = 0x40000;
  static constexpr std::uint64_t kMaxLine = 0x100000;

  static Status advance(QwenTranscriptCursor& cursor, const std::string& path,
                        const std::string& sessionID, std::int64_t& budget, base::Instant deadline,
                        const Clock& clock);
  static void reset(QwenTranscriptCursor& cursor, std::uint64_t size);
  static void line(std::string_view data, QwenTranscriptCursor& cursor,
                   const std::string& sessionID);
  // Versions 0.27.0 and every later 0.x.y.
  static bool isVerifiedVersion(std::string_view text);
  static std::optional<base::Instant> timestamp(std::string_view text);
};

}  // namespace oskel::engine
