#pragma once
// Follows DeepSeek harness session logs incrementally: JSON lines, plain or
// as a sequence of Zstandard frames that each hold whole lines. Per path it
// keeps where it stopped, the session header and the folded turn state.
// Every read is bounded by the caller's per-scan budget of file bytes and
// decoded bytes; a log that cannot be followed is switched off with a reason
// until its size changes. One instance per source, one scan at a time.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "engine/sources/deepseek/deepseek_record.h"

namespace oskel::engine {

class DeepSeekSessionLogReader {
 public:
  struct Budget {
    std::int64_t bytes = 0;    // file bytes that may still be read
    std::int64_t decoded = 0;  // decoded bytes that may still be produced
  };
  enum class Encoding { zstd, raw };
  enum class Disabled { version, corrupt, oversize };

  struct FileState {
    std::int32_t device = 0;
    std::uint64_t inode = 0;
    Encoding encoding = Encoding::zstd;
    std::uint64_t offset = 0;
    std::int64_t nextSeq = 0;
    bool headerRead = false;
    std::optional<std::string> sessionID;
    std::optional<std::string> projectPath;
    bool subagent = false;
    DeepSeekTurnState turns;
    bool caughtUp = false;
    std::optional<Disabled> disabled;
    std::uint64_t disabledAtSize = 0;
    bool operator==(const FileState&) const = default;
  };

  static constexpr std::int64_t kVersion = 4;

  // The outcome of a step: switch the file off, stop for now, or start over.
  struct Advance {
    enum class Kind { disable, stop, restart };
    Kind kind = Kind::stop;
    Disabled reason = Disabled::corrupt;
  };

  explicit DeepSeekSessionLogReader(std::int64_t readCap = 8388608,
                                    std::int64_t maxFrameContent = 16777216)
      : readCap_(readCap), maxFrameContent_(maxFrameContent) {}

  std::optional<FileState> refresh(const std::string& path, Encoding encoding, Budget& budget);
  void retain(const std::set<std::string>& paths);

  std::uint64_t bytesRead() const { return bytesRead_; }
  std::uint64_t bytesDecoded() const { return bytesDecoded_; }
  std::uint64_t decodeWork() const { return decodeWork_; }
  bool deferredForBudget() const { return deferredForBudget_; }
  const std::map<std::string, FileState>& states() const { return states_; }

 private:
  FileState deferred(const std::string& path);
  Advance advance(int fd, std::uint64_t size, FileState& state, Budget& budget);
  std::optional<Advance> consumeFrames(std::string_view buffer, FileState& state, Budget& budget,
                                       std::size_t& consumed);
  std::optional<Advance> applyLine(std::string_view bytes, std::size_t begin, std::size_t end,
                                   FileState& state);

  std::int64_t readCap_;
  std::int64_t maxFrameContent_;
  std::map<std::string, FileState> states_;
  std::uint64_t bytesRead_ = 0;
  std::uint64_t bytesDecoded_ = 0;
  std::uint64_t decodeWork_ = 0;
  bool deferredForBudget_ = false;
  std::string scratch_;
};

std::string_view toString(DeepSeekSessionLogReader::Disabled reason);
std::optional<DeepSeekSessionLogReader::Disabled> parseDisabled(std::string_view text);

}  // namespace oskel::engine
