// Our LZFSE decoder beside zlib inflating the same data (compressed at level
// 6). Each reports bytes per second of decoded output. The bvx2 streams are
// the reference encoder's known-answer vectors and a 16 MiB text stream from
// the test encoder; the LZVN stream is the 4,095-byte vector's block repeated
// 256 times.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>

#include "shop/archive/lzfse.h"
#include "shop/archive/lzfse_encoder_test_support.h"

namespace {

using oskel::shop::Lzfse;
using oskel::shop::testing::Bytes;
namespace t = oskel::shop::testing;

Bytes readVector(const std::string& name) {
  std::ifstream in(std::string(OSKEL_LZFSE_VECTORS) + "/" + name + ".lzfse", std::ios::binary);
  if (!in) throw std::runtime_error("missing vector " + name);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes mixed1m() {
  Bytes out = t::textBytes(262144, 11);
  const auto add = [&](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); };
  add(t::randomBytes(131072, 12));
  add(Bytes(65536, 0));
  add(t::counterBytes(65536));
  add(t::dnaBytes(262144, 13));
  add(t::textBytes(65536, 14));
  return out;
}

struct Case {
  Bytes stream;  // LZFSE
  Bytes plain;
};

const Case& caseNamed(const std::string& name) {
  static std::map<std::string, Case> cases;
  auto it = cases.find(name);
  if (it != cases.end()) return it->second;
  Case c;
  if (name == "text-200k") {
    c = {readVector("text-200k"), t::textBytes(204800, 3)};
  } else if (name == "mixed-1m") {
    c = {readVector("mixed-1m"), mixed1m()};
  } else if (name == "lzvn-text-4095x256") {
    // The block without its end marker, 256 times, then the end.
    const Bytes one = readVector("lzvn-text-4095");
    const Bytes plain = t::textBytes(4095, 4);
    for (int i = 0; i < 256; ++i) {
      c.stream.insert(c.stream.end(), one.begin(), one.end() - 4);
      c.plain.insert(c.plain.end(), plain.begin(), plain.end());
    }
    t::appendEnd(c.stream);
  } else if (name == "text-16m") {
    c.plain = t::textBytes(16 << 20, 21);
    c.stream = t::encode(c.plain, t::BlockKind::v2);
  }
  if (Lzfse::Decode(c.stream, c.plain.size()) != c.plain)
    throw std::runtime_error("bad stream " + name);
  return cases.emplace(name, std::move(c)).first->second;
}

const char* kNames[] = {"text-200k", "mixed-1m", "lzvn-text-4095x256", "text-16m"};

void lzfse(benchmark::State& state) {
  const Case& c = caseNamed(kNames[state.range(0)]);
  for (auto _ : state) {
    Bytes out = Lzfse::Decode(c.stream, c.plain.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(kNames[state.range(0)]);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.plain.size()));
}

void zlibInflate(benchmark::State& state) {
  const Case& c = caseNamed(kNames[state.range(0)]);
  uLongf bound = compressBound(static_cast<uLong>(c.plain.size()));
  Bytes deflated(bound);
  if (compress2(deflated.data(), &bound, c.plain.data(), static_cast<uLong>(c.plain.size()), 6) !=
      Z_OK) {
    state.SkipWithError("compress2 failed");
    return;
  }
  deflated.resize(bound);
  for (auto _ : state) {
    // Like ours, a fresh output buffer of the known size each time.
    Bytes out(c.plain.size());
    uLongf size = static_cast<uLongf>(out.size());
    if (uncompress(out.data(), &size, deflated.data(), static_cast<uLong>(deflated.size())) !=
            Z_OK ||
        size != out.size()) {
      state.SkipWithError("inflate failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(kNames[state.range(0)]);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.plain.size()));
}

BENCHMARK(lzfse)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(zlibInflate)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
