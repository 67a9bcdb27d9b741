#pragma once
// Reads files other programs own and may rewrite at any moment: an agent's
// whole rate-limit state file, or the last part of an append-only rollout.
// A read is bounded, refuses anything but a regular file (a final link
// included), and is rejected when the file changed while it was read, so no
// caller decodes a torn copy. Tail reads split into complete lines, dropping
// a partial first line and an unterminated last one. Stateless.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"

namespace oskel::engine {

struct LimitFileSignature {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  std::int64_t changedSeconds = 0;
  std::int64_t changedNanoseconds = 0;
  bool operator==(const LimitFileSignature&) const = default;
};

struct LimitFileRead {
  std::string data;
  LimitFileSignature signature;  // as the file was opened
  std::int64_t bytesRead = 0;
  bool startsMidFile = false;  // a tail of a larger file
};

struct LimitFileReader {
  LimitFileReader() = delete;

  static constexpr std::int64_t kMaximumStateBytes = 2'097'152;
  static constexpr std::int64_t kMaximumTailBytes = 131'072;

  enum class Failure { unavailable, nonRegular, oversized, changed, shortRead };
  static std::string_view toString(Failure failure);
  static std::optional<Failure> parseFailure(std::string_view text);

  // Absent when the path is no regular file (a link is not followed).
  static std::optional<LimitFileSignature> signature(const std::string& path);
  // The whole file (at most 2 MiB) or its last 128 KiB. `afterOpen` runs
  // once the file is open and checked, before any byte is read.
  [[nodiscard]] static base::Expected<LimitFileRead, Failure> read(
      const std::string& path, bool tail, const std::function<void()>& afterOpen = {});
  // [start, end) of each complete line of `read.data`, in file order.
  static std::vector<std::pair<std::size_t, std::size_t>> completeLineRanges(
      const LimitFileRead& read);
  // Stops at the first line the body refuses (returns false); false then.
  static bool forEachCompleteLine(const LimitFileRead& read,
                                  const std::function<bool(std::string_view)>& body);
};

}  // namespace oskel::engine
