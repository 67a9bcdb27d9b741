#pragma once
// Cuts a byte stream, fed one read at a time, into lines ended by a line
// feed. A line longer than the limit is skipped whole and counted, so a
// writer that never ends its lines cannot make us hold unbounded memory.
// One reader thread per splitter; no lock.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace oskel::common {

class LineSplitter {
 public:
  // Gets one line without its line feed, one trailing carriage return and a
  // leading byte-order mark; the view lives only during the call.
  using LineHandler = std::function<void(std::string_view line)>;

  static constexpr std::size_t kMinLineBytes = 64;
  static constexpr std::size_t kInitialBuffer = 16384;
  static constexpr std::size_t kKeepBufferUpTo = 65536;

  // Throws std::out_of_range naming "maxLineBytes" below `kMinLineBytes`.
  explicit LineSplitter(std::size_t maxLineBytes);

  // Calls `handler` for every line completed in `bytes`, in order. A line that
  // lies whole inside one read is handed out without a copy.
  void Feed(std::string_view bytes, const LineHandler& handler);

  // Drops the gathered bytes and shrinks a grown buffer.
  void Release();

  std::size_t MaxLineBytes() const { return maxLineBytes_; }
  std::size_t Pending() const { return pending_; }
  bool Skipping() const { return skipping_; }
  std::uint64_t Overlong() const { return overlong_; }

  // At the end of a stream: drops an unfinished last line. True when there
  // was one.
  bool DropUnfinished();

 private:
  static void Deliver(std::string_view line, const LineHandler& handler);

  std::size_t maxLineBytes_;
  std::vector<char> buffer_;
  std::size_t pending_ = 0;
  bool skipping_ = false;
  std::uint64_t overlong_ = 0;
};

}  // namespace oskel::common
