#include "shop/archive/lzfse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "shop/archive/lzfse_test_support.h"

namespace oskel::shop::testing {
namespace {

// ---- Hand-made blocks -----------------------------------------------------

// A "bvx2" block from its parts, written field by field, so that a test can
// state any header, table or payload, sound or not.
struct V2Spec {
  std::array<std::uint16_t, 20> l{};
  std::array<std::uint16_t, 20> m{};
  std::array<std::uint16_t, 64> d{};
  std::array<std::uint16_t, 256> literal{};
  std::uint32_t literalCount = 0;
  std::uint32_t matchCount = 0;
  std::array<std::uint32_t, 4> literalStates{};
  std::uint32_t lState = 0, mState = 0, dState = 0;
  Bytes literalPayload;
  unsigned literalField = 7;
  Bytes matchPayload = Bytes(8, 0);
  unsigned matchField = 7;
  // Changes applied after the table is known.
  std::int64_t headerSizeChange = 0;
  Bytes tableExtra;
  std::optional<std::uint32_t> literalPayloadSize, matchPayloadSize;
};

Bytes v2Block(const V2Spec& s) {
  Bytes table;
  ForwardBitWriter w(table);
  const auto put = [&](const auto& values) {
    for (auto v : values) {
      pushFrequency(w, v);
      w.flush();
    }
  };
  put(s.l);
  put(s.m);
  put(s.d);
  put(s.literal);
  w.finish();
  table.insert(table.end(), s.tableExtra.begin(), s.tableExtra.end());
  const std::uint64_t headerSize =
      static_cast<std::uint64_t>(static_cast<std::int64_t>(32 + table.size()) + s.headerSizeChange);
  const std::uint64_t literalSize =
      s.literalPayloadSize.value_or(static_cast<std::uint32_t>(s.literalPayload.size()));
  const std::uint64_t matchSize =
      s.matchPayloadSize.value_or(static_cast<std::uint32_t>(s.matchPayload.size()));
  Bytes out;
  putMagic(out, "bvx2");
  put32(out, 0);
  put64(out, std::uint64_t{s.literalCount} | (literalSize << 20) |
                 (std::uint64_t{s.matchCount} << 40) | (std::uint64_t{s.literalField} << 60));
  put64(out, std::uint64_t{s.literalStates[0]} | (std::uint64_t{s.literalStates[1]} << 10) |
                 (std::uint64_t{s.literalStates[2]} << 20) |
                 (std::uint64_t{s.literalStates[3]} << 30) | (matchSize << 40) |
                 (std::uint64_t{s.matchField} << 60));
  put64(out, headerSize | (std::uint64_t{s.lState} << 32) | (std::uint64_t{s.mState} << 42) |
                 (std::uint64_t{s.dState} << 52));
  out.insert(out.end(), table.begin(), table.end());
  out.insert(out.end(), s.literalPayload.begin(), s.literalPayload.end());
  out.insert(out.end(), s.matchPayload.begin(), s.matchPayload.end());
  return out;
}

// One-symbol tables for every stream: `count` triples of (l, m, d) that read
// no bits, after `literals` copies of `byte`.
V2Spec oneSymbol(std::uint8_t byte, std::uint32_t literals, std::uint32_t l, std::uint32_t m,
                 std::uint32_t d, std::uint32_t count = 1) {
  V2Spec s;
  s.l[l] = 64;
  s.m[m] = 64;
  s.d[d] = 256;
  s.literal[byte] = 1024;
  s.literalCount = literals;
  s.matchCount = count;
  return s;
}

Bytes stream(std::initializer_list<Bytes> blocks, bool end = true) {
  Bytes out;
  for (const auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
  if (end) appendEnd(out);
  return out;
}

Bytes lzvn(std::uint32_t decodedSize, const Bytes& payload) {
  Bytes out;
  appendLzvnBlock(out, decodedSize, payload);
  return out;
}

Bytes stored(std::string_view text) {
  Bytes out;
  appendStored(out, bytesOf(text));
  return out;
}

Bytes raw(std::string_view text) {
  return bytesOf(text);
}

std::string ok(std::string_view text) {
  return "ok " + sha256Of(bytesOf(text));
}

std::string failure(const char* detail) {
  return std::string("LZFSE: ") + detail;
}

const Bytes kEos = {0x06, 0, 0, 0, 0, 0, 0, 0};

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Case {
  const char* name;
  Bytes input;
  std::size_t size;
  std::string expected;
};

void expectCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(outcomeOf(c.input, c.size), c.expected) << c.name;
  }
}

// ---- Known answers --------------------------------------------------------

TEST(Lzfse, EveryVectorDecodesToItsDigest) {
  ASSERT_EQ(knownVectors().size(), 23u);
  for (const auto& v : knownVectors()) {
    EXPECT_EQ(outcomeOf(v.stream, v.decodedSize), "ok " + v.sha256) << v.name;
  }
}

TEST(Lzfse, EveryMalformedStreamFailsWithItsText) {
  const auto rows = readTable(testdata("malformed.tsv"));
  ASSERT_EQ(rows.size(), 15u);
  for (const auto& row : rows) {
    const Bytes input = readFile(testdata("vectors/malformed/" + row.at(0) + ".lzfse"));
    const std::size_t size = std::stoul(row.at(1));
    std::string expected = row.at(3);
    const std::string outcome = outcomeOf(input, size);
    if (expected.rfind("decodes", 0) == 0) {
      EXPECT_EQ(outcome.rfind("ok ", 0), 0u) << row.at(0) << ": " << outcome;
    } else {
      EXPECT_EQ("\"" + outcome + "\"", expected) << row.at(0);
    }
  }
}

// The stored decodings of the small vectors are their inputs, byte for byte.
TEST(Lzfse, StoredOutputsMatchByteForByte) {
  for (const auto& v : knownVectors()) {
    const std::string path = testdata("vectors/" + v.name + ".bin");
    if (!std::ifstream(path).good()) continue;
    EXPECT_EQ(Lzfse::Decode(v.stream, v.decodedSize), readFile(path)) << v.name;
  }
}

// ---- The edge list --------------------------------------------------------

TEST(Lzfse, EdgeCases) {
  V2Spec firstDZero = oneSymbol('a', 4, 4, 10, 0);
  expectCases({
      {"only the end, size 0", raw("bvx$"), 0, ok("")},
      {"only the end, size 1", raw("bvx$"), 1, failure("stream ended early")},
      {"stored then end", stream({stored("hello")}), 5, ok("hello")},
      {"stored, size one smaller", stream({stored("hello")}), 4, failure("stored block size")},
      {"bvx1", cat({raw("bvx1"), Bytes(800, 0)}), 10,
       failure("bvx1 blocks are not written by Apple's encoder and are not read")},
      {"cut inside a magic", cat({stored("x"), raw("bv")}), 1, failure("truncated")},
      {"lzvn distance 1 length 10 after one literal",
       stream({lzvn(11, cat({{0xE1, 'x', 0x38, 0x01}, kEos}))}), 11, ok("xxxxxxxxxxx")},
      {"lzvn end of stream with fewer than 7 bytes after it",
       stream({lzvn(3, {0xE3, 'a', 'b', 'c', 0x06, 0, 0})}, false), 3, failure("lzvn end")},
      {"lzvn small match before any distance", stream({lzvn(3, cat({{0xF3}, kEos}))}), 3,
       failure("lzvn match")},
      {"bvx2 whose first match has D = 0", stream({v2Block(firstDZero)}), 14,
       failure("match distance")},
  });
}

// ---- Every failure text ---------------------------------------------------

TEST(Lzfse, EachFailureHasItsText) {
  // Four 'a' literals, then a match of 10 at distance 1: "a" x 14.
  const V2Spec good = oneSymbol('a', 4, 4, 10, 1);
  ASSERT_EQ(outcomeOf(stream({v2Block(good)}), 14), ok("aaaaaaaaaaaaaa"));
  const auto with = [&](auto change) {
    V2Spec s = good;
    change(s);
    return stream({v2Block(s)});
  };
  Bytes text10k = readFile(testdata("vectors/text-10k.lzfse"));
  Bytes noLiteralPayload = text10k;  // literal payload size 0: the reader runs back into the header
  noLiteralPayload[8 + 2] &= 0x0F;
  noLiteralPayload[8 + 3] = 0;
  noLiteralPayload[8 + 4] = 0;

  expectCases({
      {"unknown magic", stream({raw("bvxZ")}), 0, failure("unknown block")},
      {"stored header cut after its magic", raw("bvx-\x01\x00"), 1, failure("truncated")},
      {"lzvn header cut after its magic", raw("bvxn\x01\x00\x00\x00"), 1, failure("truncated")},
      {"stored size of 2^31 and more", cat({raw("bvx-"), {0, 0, 0, 0x80}}), 5,
       failure("stored block size")},
      {"lzvn payload past the input", cat({raw("bvxn"), {3, 0, 0, 0, 100, 0, 0, 0}, {0xE3, 'a'}}),
       3, failure("lzvn block size")},
      {"lzvn size past the output", stream({lzvn(4, cat({{0xE3, 'a', 'b', 'c'}, kEos}))}), 3,
       failure("lzvn block size")},
      {"lzvn ends short of its size", stream({lzvn(4, cat({{0xE3, 'a', 'b', 'c'}, kEos}))}), 4,
       failure("lzvn size")},
      {"lzvn literals past the payload", stream({lzvn(5, {0xE5, 'a', 'b'})}), 5,
       failure("lzvn literal")},
      {"lzvn literals past the block", stream({lzvn(2, cat({{0xE3, 'a', 'b', 'c'}, kEos}))}), 2,
       failure("lzvn literal")},
      {"lzvn match past the block", stream({lzvn(4, cat({{0xE1, 'a', 0x10, 0x01}, kEos}))}), 4,
       failure("lzvn match")},
      {"lzvn distance past the output",
       stream({lzvn(12, cat({{0xE1, 'a', 0x07, 0x02, 0x00}, kEos}))}), 12, failure("lzvn match")},
      {"lzvn without an end", stream({lzvn(3, {0xE3, 'a', 'b', 'c'})}), 3,
       failure("lzvn truncated")},
      {"lzvn operand past the payload", stream({lzvn(3, {0xE3, 'a', 'b', 'c', 0xA0, 0x04})}), 3,
       failure("lzvn truncated")},
      {"lzvn undefined opcodes", stream({lzvn(1, cat({{0x1E}, kEos}))}), 1,
       failure("lzvn undefined op")},
      {"bvx2 header cut", cat({raw("bvx2"), Bytes(20, 0)}), 1, failure("truncated header")},
      {"bvx2 header size below 32", with([](V2Spec& s) { s.headerSizeChange = -100; }), 14,
       failure("header size")},
      {"bvx2 header size past the input", with([](V2Spec& s) { s.headerSizeChange = 1000; }), 14,
       failure("header size")},
      {"frequency code longer than the table",
       [&] {
         Bytes b = v2Block(good);
         b[24] = static_cast<std::uint8_t>(33);  // header size 33: one byte of table
         b[25] = b[26] = b[27] = 0;
         b[32] = 0xFF;  // a 14-bit code with 8 bits held
         return b;
       }(),
       14, failure("frequency table")},
      {"a byte left after the table", with([](V2Spec& s) { s.tableExtra = {0}; }), 14,
       failure("frequency table end")},
      {"L state 64", with([](V2Spec& s) { s.lState = 64; }), 14, failure("lmd state")},
      {"M state 64", with([](V2Spec& s) { s.mState = 64; }), 14, failure("lmd state")},
      {"D state 256", with([](V2Spec& s) { s.dState = 256; }), 14, failure("lmd state")},
      {"L frequencies above 64", with([](V2Spec& s) { s.l[0] = 1; }), 14, failure("frequencies")},
      {"literal frequencies above 1024", with([](V2Spec& s) { s.literal[0] = 1; }), 14,
       failure("frequencies")},
      {"40,004 literals", with([](V2Spec& s) { s.literalCount = 40004; }), 14,
       failure("literal count")},
      {"10,001 matches", with([](V2Spec& s) { s.matchCount = 10001; }), 14, failure("match count")},
      {"literal payload past the input", with([](V2Spec& s) { s.literalPayloadSize = 5000; }), 14,
       failure("literal payload")},
      {"match payload past the input", with([](V2Spec& s) { s.matchPayloadSize = 5000; }), 14,
       failure("lmd payload")},
      {"a run longer than the literals", with([](V2Spec& s) { s.literalCount = 3; }), 14,
       failure("literal run")},
      {"distance past the output", with([](V2Spec& s) {
         s.d = {};
         s.d[5] = 256;  // D = 6 > 0 + 4
       }),
       14, failure("match distance")},
      {"more than the output holds", with([](V2Spec&) {}), 13, failure("output overrun")},
      {"match payload under 8 bytes with extra bits", with([](V2Spec& s) {
         s.matchPayload = Bytes(3, 0);
         s.matchField = 0;
       }),
       14, failure("bit stream")},
      {"match payload under 7 bytes", with([](V2Spec& s) { s.matchPayload = Bytes(6, 0); }), 14,
       failure("bit stream")},
      {"bits set above the count", with([](V2Spec& s) {
         s.matchField = 6;
         s.matchPayload.back() = 0x80;
       }),
       14, failure("bit stream start")},
      {"literal reader runs before the input", stream({noLiteralPayload}, false), 10240,
       failure("bit stream underrun")},
  });
}

// ---- Bounds and the faults built soundly -----------------------------------

TEST(Lzfse, UnfilledStatesDecodeAsZeroEntries) {
  // The first block fills every literal state with 'z'; the second's literal
  // frequencies sum to 512, and its four streams start in states 600 to 603,
  // which that table leaves unfilled: they decode as zero bytes, not as the
  // 'z' entries the first block left there.
  V2Spec first = oneSymbol('z', 4, 4, 0, 1);
  V2Spec second = oneSymbol('a', 4, 4, 0, 1);
  second.literal['a'] = 512;
  second.literalStates = {600, 601, 602, 603};
  second.l = {};
  second.l[4] = 32;  // also below 64: the L state stays in filled states
  const std::string expected = std::string("zzzz") + std::string(4, '\0');
  EXPECT_EQ(outcomeOf(stream({v2Block(first), v2Block(second)}), 8), ok(expected));

  // Unfilled L/M/D states decode as all-zero value entries (L 0, M 0, D 0,
  // next state 0). Two triples after one stored byte; the L table fills
  // state 0 only, with L = 4 and a next state of 0.
  V2Spec third = oneSymbol('a', 4, 4, 0, 1, 2);
  third.l = {};
  third.l[4] = 1;
  third.lState = 0;  // L = 4 twice: more than the four literals
  EXPECT_EQ(outcomeOf(stream({stored("s"), v2Block(third)}), 5), failure("literal run"));
  third.lState = 40;  // unfilled: L = 0 first, then state 0 gives L = 4
  EXPECT_EQ(outcomeOf(stream({stored("s"), v2Block(third)}), 5), ok("saaaa"));
}

TEST(Lzfse, ExpectedSizeIsBounded) {
  EXPECT_THROW((void)Lzfse::Decode(raw("bvx$"), Lzfse::kMaxDecodedSize + 1), std::invalid_argument);
  // The largest size is taken; a stream that fills less of it ends early.
  EXPECT_EQ(outcomeOf(stream({stored("x")}), Lzfse::kMaxDecodedSize),
            failure("stream ended early"));
}

TEST(Lzfse, MatchesReachIntoEarlierBlocks) {
  // A stored block, then an LZVN block that copies from it.
  EXPECT_EQ(
      outcomeOf(stream({stored("abcdef"), lzvn(9, cat({{0x1F, 0x06, 0x00}, {0xF3}, kEos}))}), 15),
      ok("abcdefabcdefabc"));
  // The previous distance starts afresh in each block.
  EXPECT_EQ(
      outcomeOf(
          stream({lzvn(4, cat({{0xE1, 'a', 0x00, 0x01}, kEos})), lzvn(3, cat({{0xF3}, kEos}))}), 7),
      failure("lzvn match"));
}

// ---- Truncations and damage -----------------------------------------------

// Cuts inside a block fail before anything of that block is decoded, so the
// long vectors' cuts are made on the stream from the cut block's start, after
// an exact prefix of every block boundary.
struct BlockStart {
  std::size_t offset;
  std::size_t decodedBefore;
  std::size_t matchPayload = 0;  // where a "bvx2" block's match payload starts (0: none)
};

std::vector<BlockStart> blockStarts(const Bytes& s) {
  std::vector<BlockStart> out;
  std::size_t at = 0, decoded = 0;
  while (at + 4 <= s.size()) {
    out.push_back({at, decoded});
    const std::string magic(s.begin() + static_cast<std::ptrdiff_t>(at),
                            s.begin() + static_cast<std::ptrdiff_t>(at) + 4);
    const auto u32 = [&](std::size_t o) {
      return std::uint32_t{s[o]} | (std::uint32_t{s[o + 1]} << 8) |
             (std::uint32_t{s[o + 2]} << 16) | (std::uint32_t{s[o + 3]} << 24);
    };
    const auto u64 = [&](std::size_t o) {
      return std::uint64_t{u32(o)} | (std::uint64_t{u32(o + 4)} << 32);
    };
    if (magic == "bvx$") break;
    if (magic == "bvx-") {
      decoded += u32(at + 4);
      at += 8 + u32(at + 4);
    } else if (magic == "bvxn") {
      decoded += u32(at + 4);
      at += 12 + u32(at + 8);
    } else {
      const std::uint64_t w0 = u64(at + 8), w1 = u64(at + 16), w2 = u64(at + 24);
      decoded += u32(at + 4);
      out.back().matchPayload = at + (w2 & 0xFFFFFFFF) + ((w0 >> 20) & 0xFFFFF);
      at = out.back().matchPayload + ((w1 >> 40) & 0xFFFFF);
    }
  }
  return out;
}

// One test per vector, so that the runner can spread them.
class LzfseVector : public ::testing::TestWithParam<std::size_t> {
 protected:
  const KnownVector& vector() const { return knownVectors().at(GetParam()); }
  // Long vectors are cut and damaged one block at a time.
  bool isLong() const { return vector().decodedSize > 150000; }
};

TEST_P(LzfseVector, EveryTruncationFailsWithAText) {
  const auto& v = vector();
  const auto starts = blockStarts(v.stream);
  // Four workers share the cuts; each keeps its first bad outcome.
  constexpr std::size_t kWorkers = 4;
  std::array<std::string, kWorkers> bad;
  std::vector<std::thread> workers;
  for (std::size_t w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (std::size_t cut = w; cut < v.stream.size() && bad[w].empty(); cut += kWorkers) {
        std::span<const std::uint8_t> input(v.stream.data(), cut);
        std::size_t size = v.decodedSize;
        if (isLong()) {
          std::size_t k = 0;
          while (k + 1 < starts.size() && starts[k + 1].offset <= cut) ++k;
          // Inside a long block's match payload every cut decodes all of the
          // block's literals and then finds the payload short: every 16th
          // of those cuts is made, and the first and last 64.
          const std::size_t from = starts[k].matchPayload;
          const std::size_t to = k + 1 < starts.size() ? starts[k + 1].offset : v.stream.size();
          if (from != 0 && cut > from + 64 && cut + 64 < to && (cut - from) % 16 != 0) continue;
          // Exact prefixes at every block boundary and now and then; else the
          // cut block on its own, with its own decoded size.
          if (starts[k].offset != cut && cut % 4099 != 0) {
            input = input.subspan(starts[k].offset);
            size = (k + 1 < starts.size() ? starts[k + 1].decodedBefore : v.decodedSize) -
                   starts[k].decodedBefore;
          }
        }
        const std::string outcome = outcomeOf(input, size);
        if (!isFailureText(outcome)) bad[w] = "cut at " + std::to_string(cut) + ": " + outcome;
      }
    });
  }
  for (auto& t : workers) t.join();
  for (const auto& b : bad) EXPECT_EQ(b, "") << v.name;
}

TEST_P(LzfseVector, ByteFlipsNeverBreakTheBounds) {
  const auto& v = vector();
  const auto starts = blockStarts(v.stream);
  std::vector<Bytes> windows;  // the output before each block, as far back as a flip needs
  if (isLong()) {
    const Bytes whole = Lzfse::Decode(v.stream, v.decodedSize);
    for (const auto& b : starts) {
      const std::size_t from = b.decodedBefore - std::min<std::size_t>(b.decodedBefore, 48 << 10);
      windows.emplace_back(whole.begin() + static_cast<std::ptrdiff_t>(from),
                           whole.begin() + static_cast<std::ptrdiff_t>(b.decodedBefore));
    }
  }
  std::mt19937 random(static_cast<std::uint32_t>(52 + GetParam()));
  Bytes damaged = v.stream;
  Bytes rebased;
  for (int i = 0; i < 10000; ++i) {
    const std::size_t at = random() % damaged.size();
    const std::uint8_t original = damaged[at];
    damaged[at] = static_cast<std::uint8_t>(original ^ (1 + random() % 255));
    std::span<const std::uint8_t> input(damaged);
    std::size_t size = v.decodedSize;
    if (isLong()) {
      // The damaged block after the last 48 KiB of the output before it, as
      // a stored block: most distances still reach what they reached.
      std::size_t k = 0;
      while (k + 1 < starts.size() && starts[k + 1].offset <= at) ++k;
      const bool last = k + 1 == starts.size();
      const std::size_t blockEnd = last ? damaged.size() : starts[k + 1].offset;
      rebased.clear();
      appendStored(rebased, windows[k]);
      rebased.insert(rebased.end(), damaged.begin() + static_cast<std::ptrdiff_t>(starts[k].offset),
                     damaged.begin() + static_cast<std::ptrdiff_t>(blockEnd));
      if (!last) appendEnd(rebased);
      const std::size_t blockSize =
          (last ? v.decodedSize : starts[k + 1].decodedBefore) - starts[k].decodedBefore;
      size = windows[k].size() + blockSize;
      input = rebased;
    }
    const std::string outcome = outcomeOf(input, size);
    ASSERT_TRUE(outcome.rfind("ok ", 0) == 0 || isFailureText(outcome))
        << v.name << " byte " << at << ": " << outcome;
    damaged[at] = original;
  }
}

INSTANTIATE_TEST_SUITE_P(Vectors, LzfseVector, ::testing::Range<std::size_t>(0, 23),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           std::string name = knownVectors().at(info.param).name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace oskel::shop::testing
