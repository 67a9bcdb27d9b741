// The JSON-lines reader of files other programs still append to. Input: a
// byte choosing the line limit, a byte choosing where a first read stops,
// then the file's bytes. Properties: lines go out in order, each starting
// where the one before ended and holding its own bytes; a final line without
// a line feed goes out only when it is one JSON value (nlohmann decides);
// two reads, the second resuming the first, hand out what one read does; a
// resume state written as JSON reads back as itself.

#include "base/scratch_folder.h"
#include "engine/core/tokens/token_usage_jsonl.h"
#include "fuzz/fuzz_check.h"

using namespace oskel;
using namespace oskel::engine;
using Jsonl = TokenUsageJsonl;

namespace {

struct Seen {
  std::string bytes;
  bool truncated;
  std::int64_t start, end;
  bool operator==(const Seen&) const = default;
};

Jsonl::ScanProgress Scan(const std::string& path, Jsonl::Options options, std::vector<Seen>& out) {
  auto r = Jsonl::scanBounded(path, options, [&](const Jsonl::Line& l) {
    out.push_back({std::string(l.bytes), l.truncated, l.startOffset, l.endOffset});
  });
  fuzz::Check(r.ok(), "a readable file reads");
  return *r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static base::testing::ScratchFolder folder("oskel-fuzz-jsonl-");
  fuzz::FuzzInput in(data, size);
  std::int64_t maxLine = 64 + in.Byte() * 4;
  std::uint8_t split = in.Byte();
  std::string content(in.Rest());
  std::string path = folder.write("log.jsonl", content);
  const auto n = static_cast<std::int64_t>(content.size());

  Jsonl::Options options;
  options.maxLineBytes = maxLine;
  options.prefixBytes = maxLine;
  std::vector<Seen> whole;
  auto progress = Scan(path, options, whole);
  fuzz::Check(progress.readOffset == n, "one read reaches the end");
  std::int64_t at = 0;
  for (const auto& l : whole) {
    // Empty lines are passed over: only line feeds lie between two lines.
    fuzz::Check(l.start >= at && l.end > l.start && l.end <= n, "lines follow each other");
    fuzz::Check(content.find_first_not_of('\n', at) >= static_cast<std::size_t>(l.start),
                "with nothing but empty lines between them");
    std::string_view own = std::string_view(content).substr(l.start, l.end - l.start);
    bool fed = !own.empty() && own.back() == '\n';
    if (fed) own.remove_suffix(1);
    fuzz::Check(own.substr(0, l.bytes.size()) == l.bytes, "a line holds its own bytes");
    if (!l.truncated) fuzz::Check(own == l.bytes, "an untruncated line holds all of them");
    if (!fed && !l.truncated)
      fuzz::Check(l.bytes.find('\0') == std::string::npos && base::Json::accept(l.bytes),
                  "a final line without a line feed is one JSON value");
    at = l.end;
  }
  // Empty lines after the last one handed out are passed over and committed too.
  fuzz::Check(progress.committedOffset >= at &&
                  content.find_first_not_of('\n', static_cast<std::size_t>(at)) >=
                      static_cast<std::size_t>(progress.committedOffset),
              "the committed offset follows the last line and the empty lines after it");

  if (progress.resumeState) {
    auto written = base::encodeJson(*progress.resumeState);
    fuzz::Check(written.ok(), "a resume state writes");
    auto back = base::decodeJson<Jsonl::ResumeState>(*written);
    fuzz::Check(back.ok() && *back == *progress.resumeState, "and reads back as itself");
  }

  if (n == 0) return 0;
  std::vector<Seen> parts;
  Jsonl::Options first = options;
  first.maxBytesToRead = 1 + split % n;
  auto p1 = Scan(path, first, parts);
  Jsonl::Options second = options;
  second.offset = p1.committedOffset;
  second.resumeState = p1.resumeState;
  auto p2 = Scan(path, second, parts);
  fuzz::Check(parts == whole, "a resumed read hands out what one read does");
  fuzz::Check(p2.committedOffset == progress.committedOffset, "and commits as far");
  return 0;
}
