// Our Zstandard decoder beside the reference library, on the same frames:
// session-log-like text compressed at levels 3 and 19. Both report bytes per
// second of decoded output.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <random>
#include <string>

#include "engine/sources/deepseek/zstd_frame_decoder.h"

namespace {

// Appends pairs of lines, an assistant message and a tool call, until `size` is reached. The
// result therefore ends on a whole line and may run past `size` by part of the last pair. The
// fixed seed keeps the random choices the same from run to run.
std::string sessionLog(std::size_t size) {
  std::mt19937 rng(42);
  std::string out;
  std::uint64_t seq = 0;
  static const char* tools[] = {"read_file", "run_command", "edit_file", "search", "list_dir"};
  while (out.size() < size) {
    // Taken before `seq` moves on. `seq` grows by 2 per pass, so twenty passes share a turn: 0 to
    // 38 give turn 0, and 40 starts turn 1.
    const auto turn = std::to_string(seq / 40);
    ++seq;
    out +=
        R"({"type":"assistant/message","seq":)" + std::to_string(seq) + R"(,"time":)" +
        std::to_string(1700000000000 + seq * 137) + R"(,"data":{"turn":)" + turn +
        R"(,"message":{"source":{"kind":"model","model":"deepseek-v4"},"text":"Looking at the )" +
        tools[rng() % 5] + " output, the next step is " + std::to_string(rng() % 100000) +
        R"("},"usage":{"inputTokens":)" + std::to_string(rng() % 20000) + R"(,"outputTokens":)" +
        std::to_string(rng() % 2000) + "}}}\n";
    ++seq;
    out += R"({"type":"tool/call","seq":)" + std::to_string(seq) + R"(,"time":)" +
           std::to_string(1700000000000 + seq * 137) + R"(,"data":{"name":")" + tools[rng() % 5] +
           R"(","arguments":{"path":"/home/user/project/src/module)" + std::to_string(rng() % 50) +
           ".ts\"}}}\n";
  }
  return out;
}

// Built on the first call and kept, so both decoders and the size checks below refer to the same 8
// MiB text.
const std::string& input() {
  static const std::string text = sessionLog(8 << 20);
  return text;
}

std::string frameAt(int level) {
  // The bound is the largest size the compressor can need for this input, so one call is enough;
  // the returned size then trims the string to the frame.
  std::string out(ZSTD_compressBound(input().size()), '\0');
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
  // The frame carries a checksum of its content, which libzstd verifies while decoding, so that
  // work is part of its measured time.
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  out.resize(ZSTD_compress2(cctx, out.data(), out.size(), input().data(), input().size()));
  ZSTD_freeCCtx(cctx);
  return out;
}

void ours(benchmark::State& state) {
  const std::string frame = frameAt(static_cast<int>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    std::int64_t work = 0;
    const auto outcome = oskel::engine::Zstd::decodeFrame(frame, 64 << 20, out, work, false);
    // Compares the length only, not the bytes.
    if (outcome.kind != oskel::engine::Zstd::Outcome::Kind::frame || out.size() != input().size()) {
      state.SkipWithError("decode failed");
      // SkipWithError does not leave the loop by itself.
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input().size()));
}

void libzstd(benchmark::State& state) {
  const std::string frame = frameAt(static_cast<int>(state.range(0)));
  std::string out(input().size(), '\0');
  // Context and output buffer are made once, outside the timed loop, so an iteration measures
  // decoding alone.
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  for (auto _ : state) {
    const std::size_t n =
        ZSTD_decompressDCtx(dctx, out.data(), out.size(), frame.data(), frame.size());
    // An error comes back as a very large size_t, so this one comparison catches failures as well
    // as short output.
    if (n != input().size()) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  ZSTD_freeDCtx(dctx);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input().size()));
}

}  // namespace

// Arg is the compression level that the benchmark reads back through `state.range(0)`.
BENCHMARK(ours)->Arg(3)->Arg(19)->Unit(benchmark::kMillisecond);
BENCHMARK(libzstd)->Arg(3)->Arg(19)->Unit(benchmark::kMillisecond);
