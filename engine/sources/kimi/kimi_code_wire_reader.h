#pragma once
// Brings the engine's view of each live Kimi Code session's wire journal up
// to date within a shared byte budget. Per journal path it keeps how far it
// has read and the folded turn state. Reading is incremental, starts from the
// last 8 MiB of a journal first seen larger than that, restarts when the
// file is replaced or truncated, and turns unreadable or skipped lines into
// losses instead of guesses. One instance per source, one thread.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "engine/sources/kimi/kimi_code_turn_state.h"

namespace oskel::engine {

class KimiCodeWireReader {
 public:
  struct FileState {
    std::uint32_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t offset = 0;   // just after the last line end consumed
    bool skippingLine = false;  // the bytes at `offset` belong to a line whose start was not read
    KimiCodeTurnState turns;
    bool boundaryKnown = false;  // `turns` can be trusted
    bool caughtUp = false;       // nothing but an unfinished last line is left unread
    bool headerPending = false;  // the header still has to be read completely
    bool operator==(const FileState&) const = default;
  };

  static constexpr std::uint64_t kHeaderBytes = 4096;

  explicit KimiCodeWireReader(std::uint64_t coldTailBytes = 8388608,
                              std::int64_t maxLineBytes = 4194304)
      : coldTailBytes_(coldTailBytes), maxLineBytes_(maxLineBytes) {}

  // The journal's state after reading what the budget allows (the budget is
  // reduced by the bytes read); nothing when it is absent or unreadable.
  std::optional<FileState> refresh(const std::string& path, std::uint64_t& budget);
  void retain(const std::set<std::string>& paths);

  bool lastReadFailed() const { return lastReadFailed_; }
  std::uint64_t bytesRead() const { return bytesRead_; }
  const std::map<std::string, FileState>& states() const { return states_; }

 private:
  enum class HeaderKind { complete, incomplete, failure };
  struct HeaderRead {
    HeaderKind kind = HeaderKind::failure;
    std::optional<std::string> version;
  };

  FileState deferred(const std::string& path);
  HeaderRead readHeader(int fd, std::int64_t size, std::uint64_t& budget);
  void handleLine(FileState& state, std::string_view bytes, std::size_t begin, std::size_t end);
  static void loseForKind(FileState& state, const std::optional<std::string>& kind);
  void count(std::int64_t bytes);

  std::uint64_t coldTailBytes_;
  std::int64_t maxLineBytes_;
  std::map<std::string, FileState> states_;
  std::uint64_t bytesRead_ = 0;
  bool lastReadFailed_ = false;
};

}  // namespace oskel::engine
