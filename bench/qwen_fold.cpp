// Folding 8 MiB of a Qwen Code transcript from a fresh cursor: every line
// scanned for its fifteen members, the turn's start, assistant lines with
// model and token counts, and the turn's result.
#include <benchmark/benchmark.h>

#include <fstream>

#include "base/scratch_folder.h"
#include "engine/sources/qwen/qwen_transcript.h"

namespace {

using namespace oskel::engine;

void BM_QwenFold8MiB(benchmark::State& state) {
  oskel::base::testing::ScratchFolder dir("oskel-bench-qwen");
  const std::string path = dir / "s1.jsonl";
  {
    // The inner scope closes the stream, so its buffered bytes are flushed before the reader first
    // opens the path.
    std::ofstream out(path, std::ios::binary);
    std::size_t written = 0;
    int turn = 0;
    // The size is tested only between turns, so the file ends on a whole turn_result line, a
    // little to either side of 8 MiB.
    while (written < (8u << 20) - 4096) {
      // Turn 1 gives "p1": its user line carries daemonPromptId p1 and promptId hp1, the eight
      // assistant lines repeat hp1, and the result names p1 again. Keep the three kinds in step,
      // or the lines no longer describe one turn.
      const std::string prompt = "p" + std::to_string(++turn);
      std::string lines =
          R"({"version":"0.27.1","sessionId":"s1","type":"user","timestamp":"2026-01-01T10:00:00.000Z","daemonPromptId":")" +
          prompt + R"(","promptId":"h)" + prompt + R"(","uuid":"u)" + prompt +
          R"(","cwd":"/work/app","message":{"parts":[{"text":")" + std::string(400, 'q') +
          "\"}]}}\n";
      for (int i = 0; i < 8; ++i) {
        lines +=
            R"({"version":"0.27.1","sessionId":"s1","type":"assistant","promptId":"h)" + prompt +
            R"(","model":"qwen3-coder","usageMetadata":{"totalTokenCount":1200,"candidatesTokenCount":80,"thoughtsTokenCount":20},"message":{"parts":[{"text":")" +
            std::string(600, 'a') + "\"}]}}\n";
      }
      lines +=
          R"({"version":"0.27.1","sessionId":"s1","type":"system","subtype":"turn_result","systemPayload":{"promptId":")" +
          prompt +
          R"(","state":"completed","endedAt":1767261700000}})"
          "\n";
      out << lines;
      written += lines.size();
    }
  }
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    QwenTranscriptCursor cursor;
    std::int64_t budget = std::int64_t{1} << 30;
    auto status = QwenTranscriptReader::advance(cursor, path, "s1", budget,
                                                oskel::base::now() + 3600, oskel::base::now);
    benchmark::DoNotOptimize(status);
    // The rate is based on what the cursor reports as read, not on the file's size, so a pass that
    // stopped early is not credited with the whole file.
    bytes = cursor.bytesRead;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_QwenFold8MiB)->Unit(benchmark::kMillisecond);

}  // namespace
