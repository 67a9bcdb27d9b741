// The island's splitter of the engine's output into lines. Input: a byte
// choosing the line limit, a byte choosing the read size, then the stream.
// Property: fed in reads of any size, the splitter hands out the lines and
// skips the over-long ones exactly as it does fed all at once, and every
// line fits the limit.

#include "common/link/line_splitter.h"
#include "fuzz/fuzz_check.h"

using namespace oskel;

namespace {

struct Seen {
  std::vector<std::string> lines;
  std::uint64_t overlong = 0;
  bool unfinished = false;
  bool operator==(const Seen&) const = default;
};

Seen Split(std::string_view stream, std::size_t limit, std::size_t read) {
  common::LineSplitter splitter(limit);
  Seen seen;
  for (std::size_t at = 0; at < stream.size(); at += read)
    splitter.Feed(stream.substr(at, read), [&](std::string_view line) {
      fuzz::Check(line.size() <= limit, "a line fits the limit");
      seen.lines.emplace_back(line);
    });
  seen.overlong = splitter.Overlong();
  seen.unfinished = splitter.DropUnfinished();
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  std::size_t limit = common::LineSplitter::kMinLineBytes + in.Byte();
  std::size_t read = 1 + in.Byte() % 97;
  std::string_view stream = in.Rest();
  if (stream.empty()) return 0;
  fuzz::Check(Split(stream, limit, read) == Split(stream, limit, stream.size()),
              "reads of any size split alike");
  return 0;
}
