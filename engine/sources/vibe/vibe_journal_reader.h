#pragma once
// Follows the journal segments of the watched Vibe sessions: each scan reads
// only what was appended since the last one, cuts it into lines, checks that
// the sequence numbers follow each other, and applies each record to the
// session's fold. Lines longer than 1 MiB are never held whole: their
// first 512 bytes and last 1 MiB are read again by positioned reads. All
// reading is charged to the scan's budget; work cut short resumes next scan.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "engine/sources/vibe/vibe_scan_budget.h"
#include "engine/sources/vibe/vibe_session_fold.h"

namespace oskel::engine {

class VibeJournalReader {
 public:
  struct FileState {
    std::uint32_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t lineStart = 0;  // first byte of the first line not yet applied
    std::uint64_t scanned = 0;    // searched in vain for a line feed up to here (long partial line)
    std::optional<std::int64_t> expectedSequence;
    VibeSessionFold fold;
    bool rejected = false;  // a line the engine does not understand, or a file over 64 MiB
    bool restart = false;   // cannot be continued: the caller starts over
    bool caughtUp = false;  // the last refresh reached the end of the file
    bool operator==(const FileState&) const = default;
  };

  static constexpr std::uint64_t kMaxJournalBytes = 64ULL * 1024 * 1024;
  static constexpr std::uint64_t kLongLine = 1024 * 1024;

  explicit VibeJournalReader(std::int64_t chunkBytes = 1024 * 1024) : chunkBytes(chunkBytes) {}

  // Brings one journal up to date. The first sequence, seed and callbacks
  // are used only when the path's state is created. Nothing when the journal
  // cannot be opened or is not a regular file (`lastReadFailed` tells a
  // failure from a journal that is not there).
  std::optional<FileState> refresh(const std::string& path, std::int64_t firstSequence,
                                   const std::optional<VibeEnvelope>& seed,
                                   const std::optional<VibeSessionFold::Callbacks>& callbacks,
                                   VibeScanBudget& budget);
  // Keeps the states of exactly these paths.
  void retain(const std::set<std::string>& paths);

  std::int64_t chunkBytes;
  std::map<std::string, FileState> states;
  std::uint64_t bytesRead = 0;
  bool lastReadFailed = false;
};

}  // namespace oskel::engine
