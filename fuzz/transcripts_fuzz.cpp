// Claude Code and Codex transcripts as the task detail follows them: the
// tail reader over a file that grows, and the line cutting of file tails.
// Input: a byte choosing the agent, a byte choosing how much of the file is
// there at the first look, then the file. Properties: a look sees the file's
// size; a second look at an unchanged file sees what the first saw; the
// lines cut from a tail lie inside it, in order, without line feeds.

#include "base/scratch_folder.h"
#include "engine/sources/tail/log_tail.h"
#include "engine/sources/tail/session_transcript_reader.h"
#include "fuzz/fuzz_check.h"

using namespace oskel;
using namespace oskel::engine;

namespace {

void CheckLines(std::string_view bytes) {
  std::size_t after = 0;
  for (bool omit : {false, true})
    for (auto line : LogTail::splitLines(bytes, omit)) {
      std::size_t at = LogTail::offsetIn(bytes, line);
      fuzz::Check(at <= bytes.size() && line.size() <= bytes.size() - at, "a line lies inside");
      fuzz::Check(line.find('\n') == std::string_view::npos, "without a line feed");
      if (omit) {
        fuzz::Check(at >= after, "in order");
        after = at + line.size();
      }
    }
  auto capped = LogTail::cappedNewestLines(bytes, 7);
  fuzz::Check(capped.lines.size() <= 7, "no more lines than the cap");
  for (auto line : capped.lines) {
    std::size_t at = LogTail::offsetIn(bytes, line);
    fuzz::Check(at <= bytes.size() && line.size() <= bytes.size() - at, "a kept line lies inside");
    fuzz::Check(static_cast<std::int64_t>(at) >= capped.unevaluatedEnd, "after what was left out");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static base::testing::ScratchFolder folder("oskel-fuzz-transcripts-");
  fuzz::FuzzInput in(data, size);
  AgentKind kind = in.Byte() % 2 ? AgentKind::codex : AgentKind::claude;
  std::size_t split = in.Byte();
  std::string_view file = in.Rest();
  CheckLines(file);
  split = file.empty() ? 0 : split * file.size() / 255;
  std::string path = folder.write("session.jsonl", std::string(file.substr(0, split)));
  auto reader = SessionTranscriptReader::forKind(path, kind);
  fuzz::Check(reader.has_value(), "Claude Code and Codex have readers");
  reader->refresh();
  folder.write("session.jsonl", std::string(file));
  auto seen = reader->refresh();
  if (!seen) return 0;
  fuzz::Check(seen->fileSize == file.size(), "a look sees the file's size");
  auto again = reader->refresh();
  fuzz::Check(again && again->entries == seen->entries && again->task == seen->task,
              "an unchanged file looks the same");
  return 0;
}
