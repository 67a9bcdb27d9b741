#include "engine/sources/deepseek/zstd_frame_decoder.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/scratch_folder.h"

namespace oskel::engine {
namespace {

using OutcomeKind = Zstd::Outcome::Kind;
constexpr std::int64_t kLimit = 64 << 20;

struct Options {
  int level = 3;
  bool checksum = true;
  bool contentSize = true;
};

// The reference library's frame for `input`.
std::string compress(const std::string& input, Options o, const std::string& dictionary = {}) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, o.level);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, o.checksum ? 1 : 0);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, o.contentSize ? 1 : 0);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_dictIDFlag, 0);
  if (!dictionary.empty()) ZSTD_CCtx_loadDictionary(cctx, dictionary.data(), dictionary.size());
  std::string out(ZSTD_compressBound(input.size()), '\0');
  const std::size_t n = ZSTD_compress2(cctx, out.data(), out.size(), input.data(), input.size());
  ZSTD_freeCCtx(cctx);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

Zstd::Outcome decode(std::string_view frame, std::string& out, std::int64_t limit = kLimit,
                     bool checksum = false) {
  std::int64_t work = 0;
  const auto outcome = Zstd::decodeFrame(frame, limit, out, work, checksum);
  // Work stays within the bound the frame and the limit allow.
  const auto bound =
      4 * (static_cast<std::int64_t>(frame.size()) + std::min<std::int64_t>(limit, 134217728)) +
      4194304;
  EXPECT_LE(work, bound);
  return outcome;
}

std::string text(std::size_t size, unsigned seed) {
  static const char* words[] = {"turn",      "session", "approval",   "tool",       "result",
                                "assistant", "message", "{\"type\":", "\"seq\":",   "deepseek",
                                "the",       "a",       "of",         "and",        "\n",
                                "0",         "1",       "2",          "\"data\":{}"};
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < size) {
    out += words[rng() % (sizeof words / sizeof *words)];
    out += ' ';
  }
  out.resize(size);
  return out;
}

std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

TEST(ZstdTest, MatchesTheReferenceLibrary) {
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"empty", ""},
      {"byte", "x"},
      {"text", text(20000, 1)},
      {"random", randomBytes(70000, 2)},
      {"repetitive", std::string(300000, 'a') + std::string(1000, 'b') + std::string(200000, 'a')},
      {"large", text(1200000, 3) + randomBytes(5000, 4) + text(200000, 5)},
  };
  for (const auto& [name, input] : inputs) {
    for (int level : {-5, 1, 3, 9, 19}) {
      for (const Options o : {Options{level, true, true}, Options{level, false, false}}) {
        const std::string frame = compress(input, o);
        std::string out = "stale";
        const auto outcome = decode(frame, out);
        ASSERT_EQ(outcome.kind, OutcomeKind::frame)
            << name << " level " << level << " checksum " << o.checksum;
        EXPECT_EQ(outcome.consumed, frame.size());
        ASSERT_EQ(out.size(), input.size()) << name << " level " << level;
        EXPECT_TRUE(out == input) << name << " level " << level;
      }
    }
  }
}

TEST(ZstdTest, StreamsOfFramesDecodeOneAtATime) {
  std::vector<std::string> pieces{text(5000, 7), "", randomBytes(3000, 8), text(90000, 9)};
  std::string stream;
  for (std::size_t i = 0; i < pieces.size(); ++i)
    stream += compress(pieces[i], {static_cast<int>(i) * 3 + 1, i % 2 == 0, true});
  std::size_t at = 0;
  for (const auto& piece : pieces) {
    std::string out;
    const auto outcome = decode(std::string_view(stream).substr(at), out);
    ASSERT_EQ(outcome.kind, OutcomeKind::frame);
    EXPECT_TRUE(out == piece);
    at += outcome.consumed;
  }
  EXPECT_EQ(at, stream.size());
}

TEST(ZstdTest, EveryPrefixNeedsMore) {
  const std::string frame = compress(text(40000, 11), {3, true, true});
  for (std::size_t n = 0; n < frame.size(); ++n) {
    std::string out;
    ASSERT_EQ(decode(std::string_view(frame).substr(0, n), out).kind, OutcomeKind::needMore) << n;
    EXPECT_TRUE(out.empty());
  }
}

// A last raw block holding `bytes`.
std::string rawBlock(const std::string& bytes) {
  const std::uint32_t h = 1 | (0 << 1) | (static_cast<std::uint32_t>(bytes.size()) << 3);
  return std::string{static_cast<char>(h & 0xFF), static_cast<char>((h >> 8) & 0xFF),
                     static_cast<char>(h >> 16)} +
         bytes;
}

// A last compressed block holding `body`.
std::string compressedBlock(const std::string& body) {
  const std::uint32_t h = 1 | (2 << 1) | (static_cast<std::uint32_t>(body.size()) << 3);
  return std::string{static_cast<char>(h & 0xFF), static_cast<char>((h >> 8) & 0xFF),
                     static_cast<char>(h >> 16)} +
         body;
}

const std::string kMagic = "\x28\xB5\x2F\xFD";
// Frame header: no single segment, no checksum, no content size, 1 KiB window.
const std::string kPlainHeader = kMagic + std::string("\x00\x00", 2);

TEST(ZstdTest, HeaderRefusals) {
  std::string out;
  EXPECT_EQ(decode(kMagic, out).kind, OutcomeKind::needMore);
  EXPECT_EQ(decode("\x28\xB5\x2F\xFE", out).kind, OutcomeKind::corrupt);
  EXPECT_EQ(decode(std::string("\x50\x2A\x4D\x18\x04\x00\x00\x00", 8) + "abcd", out).kind,
            OutcomeKind::corrupt);  // skippable frame
  // Dictionary id 0 in a one-byte field is fine; 7 is not.
  EXPECT_EQ(decode(kMagic + std::string("\x01\x00\x00", 3) + rawBlock("hi"), out).kind,
            OutcomeKind::frame);
  EXPECT_EQ(out, "hi");
  EXPECT_EQ(decode(kMagic + std::string("\x01\x00\x07", 3) + rawBlock("hi"), out).kind,
            OutcomeKind::corrupt);
  EXPECT_TRUE(out.empty());
  // A compressed block of size 0 has no literals section: damaged, last or
  // not (an empty raw block is the empty block).
  EXPECT_EQ(decode(kPlainHeader + std::string("\x04\x00\x00", 3) + rawBlock("hi"), out).kind,
            OutcomeKind::corrupt);
  EXPECT_EQ(decode(kPlainHeader + compressedBlock(""), out).kind, OutcomeKind::corrupt);
  EXPECT_EQ(decode(kPlainHeader + rawBlock(""), out).kind, OutcomeKind::frame);
  EXPECT_EQ(out, "");
  // Reserved bit.
  EXPECT_EQ(decode(kMagic + std::string("\x08\x00", 2) + rawBlock("hi"), out).kind,
            OutcomeKind::corrupt);
  // A checksum is required but absent.
  EXPECT_EQ(decode(kPlainHeader + rawBlock("hi"), out, kLimit, true).kind, OutcomeKind::corrupt);
  // A 256 MiB window, whatever the content.
  EXPECT_EQ(decode(kMagic + std::string("\x00\x90", 2) + rawBlock("hi"), out).kind,
            OutcomeKind::tooLarge);
  // A declared content size over the caller's limit, before any block.
  const std::string declared = compress(text(2000, 12), {3, false, true});
  EXPECT_EQ(decode(declared, out, 1999).kind, OutcomeKind::tooLarge);
  EXPECT_EQ(decode(declared, out, 2000).kind, OutcomeKind::frame);
  // Without a declared size the output itself is held to the limit.
  const std::string undeclared = compress(text(2000, 12), {3, false, false});
  EXPECT_EQ(decode(undeclared, out, 1999).kind, OutcomeKind::tooLarge);
  EXPECT_TRUE(out.empty());
}

TEST(ZstdTest, HostileBlocks) {
  std::string out;
  {
    // Huffman weights 11 and 11 sum to 2048: no valid code.
    // Literals: type 2, size format 0, regenerated 1, compressed 3 (2 tree bytes + 1 stream byte).
    const std::uint32_t h = 2 | (0 << 2) | (1 << 4) | (3 << 14);
    std::string body{static_cast<char>(h & 0xFF), static_cast<char>((h >> 8) & 0xFF),
                     static_cast<char>(h >> 16)};
    body += std::string("\x82\xBB\x01", 3);  // two direct weights: 11, 11; then a stream
    body += std::string("\x00", 1);          // no sequences
    EXPECT_EQ(decode(kPlainHeader + compressedBlock(body), out).kind, OutcomeKind::corrupt);
  }
  {
    // An FSE description whose accuracy log (20) is above what literal lengths allow.
    std::string body = std::string("\x00", 1);  // raw literals, none
    body += std::string("\x01\x80\x0F\x01",
                        4);  // one sequence, literal lengths FSE-described, log 5+15
    EXPECT_EQ(decode(kPlainHeader + compressedBlock(body), out).kind, OutcomeKind::corrupt);
  }
  {
    // Four literal streams for a single literal.
    const std::uint32_t h = 2 | (1 << 2) | (1 << 4) | (9 << 14);
    std::string body{static_cast<char>(h & 0xFF), static_cast<char>((h >> 8) & 0xFF),
                     static_cast<char>(h >> 16)};
    body += std::string("\x81\x10", 2);                  // one direct weight
    body += std::string("\x00\x00\x00\x00\x00\x00", 6);  // jump table
    body += std::string("\x01\x00", 2);
    EXPECT_EQ(decode(kPlainHeader + compressedBlock(body), out).kind, OutcomeKind::corrupt);
  }
  {
    // A wrong checksum.
    std::string frame = compress(text(5000, 13), {3, true, true});
    frame.back() = static_cast<char>(frame.back() ^ 1);
    EXPECT_EQ(decode(frame, out).kind, OutcomeKind::corrupt);
    EXPECT_TRUE(out.empty());
  }
  {
    // Matches into history the frame does not have (content of a dictionary).
    const std::string dictionary = text(30000, 14);
    const std::string frame = compress(dictionary.substr(1000, 8000), {3, false, true}, dictionary);
    EXPECT_EQ(decode(frame, out).kind, OutcomeKind::corrupt);
    EXPECT_TRUE(out.empty());
  }
}

std::string fromHex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return bytes;
}

// The reference library's readings of the frame at the start of `input`,
// in one call and streamed (which hold a frame to different rules); none
// where it refuses the frame or its content passes `limit`.
struct Reference {
  std::optional<std::string> oneShot;
  std::optional<std::string> streamed;
  std::size_t consumed = 0;  // the frame's length, as the reference finds it
};

Reference referenceReads(std::string_view input, std::int64_t limit = 1 << 20) {
  Reference r;
  const std::size_t length = ZSTD_findFrameCompressedSize(input.data(), input.size());
  if (ZSTD_isError(length)) return r;
  r.consumed = length;
  const std::string_view frame = input.substr(0, length);
  std::string out(static_cast<std::size_t>(limit), '\0');
  const std::size_t n = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
  if (!ZSTD_isError(n)) r.oneShot = out.substr(0, n);

  ZSTD_DCtx* stream = ZSTD_createDCtx();
  ZSTD_DCtx_setParameter(stream, ZSTD_d_windowLogMax, 27);
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  std::string streamed;
  while (streamed.size() <= static_cast<std::size_t>(limit)) {
    ZSTD_outBuffer to{out.data(), 1 << 16, 0};
    const std::size_t left = ZSTD_decompressStream(stream, &to, &in);
    if (ZSTD_isError(left)) break;
    streamed.append(out.data(), to.pos);
    if (left == 0) {
      r.streamed = std::move(streamed);
      break;
    }
    if (in.pos == in.size && to.pos == 0) break;  // the frame ends early
  }
  ZSTD_freeDCtx(stream);
  return r;
}

bool referenceRefuses(const std::string& frame) {
  const Reference r = referenceReads(frame);
  return !r.oneShot && !r.streamed;
}

// Where ours holds a frame to the format and the reference library reads on,
// the refusal names the rule, so that a comparison with the reference can
// allow exactly these; every other fault names none, and the reference
// refuses it too.
TEST(ZstdTest, RefusalsStricterThanTheReferenceNameTheirRule) {
  using Strict = Zstd::Outcome::Strict;
  const struct {
    const char* what;
    const char* frame;
    Strict strict;
  } cases[] = {
      {"zero sequences in two bytes, more after", "28b52ffd0000350000008000000000",
       Strict::zeroCountWithMore},
      {"the same after an empty block", "28b52ffd010000000000000000350000008000000000",
       Strict::zeroCountWithMore},
      {"reserved compression-mode bits", "28b52ffd00000205000325000000030303",
       Strict::reservedModeBits},
      {"sequences past their bitstream",
       "28b52ffd01000000000030000000800000000000000000000035000000030000008000000000",
       Strict::sequencesPastBitstream},
      // One sequence that leaves six bits of its bitstream unread.
      {"bits left after the last sequence",
       "28b52ffd003000000080000000000000000001ffffff0c000004000035000000010000008000000000",
       Strict::bitsLeftAfterSequences},
      {"an empty compressed block", "28b52ffd0000040000010000", Strict::emptyCompressedBlock},
      {"zero sequences in one byte, more after", "28b52ffd00002d0000000000000000", Strict::none},
      // In two bytes the count needs the compression modes after it.
      {"zero sequences in two bytes ending the block", "28b52ffd00001d0000008000", Strict::none},
      {"the same after a literal", "28b52ffd000025000008618000", Strict::none},
      {"a wrong magic number", "28b52ffe00000100000000", Strict::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    const std::string frame = fromHex(c.frame);
    const auto outcome = decode(frame, out);
    EXPECT_EQ(outcome.kind, OutcomeKind::corrupt);
    EXPECT_EQ(static_cast<int>(outcome.strict), static_cast<int>(c.strict));
    if (c.strict == Strict::none) {
      EXPECT_TRUE(referenceRefuses(frame));
    }
  }
}

// Frames of libzstd with one byte changed, which its one-shot decoder
// refuses as corrupt: five hold a compressed block of size 0 (corrupt-2 as
// its fourth block), which its streaming decoder passes over; four a Huffman
// description without a symbol of weight 1 (corrupt-3, -5, -6, -7), which
// read as 24 to 104 bytes of wrong literals.
TEST(ZstdTest, DamagedFramesTheReferenceRefusesAreCorrupt) {
  using Strict = Zstd::Outcome::Strict;
  for (int n = 1; n <= 9; ++n) {
    const std::string name = "corrupt-" + std::to_string(n) + ".zst";
    SCOPED_TRACE(name);
    const std::string frame =
        base::testing::Slurp(std::string(OSKEL_TESTDATA_DIR) + "/testdata/zstd-corrupt/" + name);
    ASSERT_FALSE(frame.empty());
    std::string reference(1 << 16, '\0');
    EXPECT_TRUE(
        ZSTD_isError(ZSTD_decompress(reference.data(), reference.size(), frame.data(),
                                     ZSTD_findFrameCompressedSize(frame.data(), frame.size()))));
    std::string out;
    const auto outcome = decode(frame, out);
    EXPECT_EQ(outcome.kind, OutcomeKind::corrupt);
    const bool emptyBlock = n != 3 && n != 5 && n != 6 && n != 7;
    EXPECT_EQ(static_cast<int>(outcome.strict),
              static_cast<int>(emptyBlock ? Strict::emptyCompressedBlock : Strict::none));
    EXPECT_TRUE(out.empty());
  }
}

// Damaged Huffman coding, refused for a rule the refusal names: one of four
// literal streams that ends early, keeps bits after its literals or ends in
// a zero byte (no end mark), which libzstd 1.5.4 decodes to their content
// (its fast decoder of four streams checks only how many literals each
// yields, and reads a zero last byte as bits), and a stream of weights too
// short for its two initial states, whose missing bits ours read as zeros
// and decoded (libzstd takes them from other bytes, and refuses this one).
TEST(ZstdTest, DamagedHuffmanCodingNamesItsRule) {
  using Strict = Zstd::Outcome::Strict;
  const struct {
    const char* file;
    Strict strict;
  } cases[] = {
      {"literals-past-bitstream.zst", Strict::literalsPastBitstream},
      {"bits-left-after-literals.zst", Strict::bitsLeftAfterLiterals},
      {"weight-states-past-bitstream.zst", Strict::weightStatesPastBitstream},
      {"literals-without-end-mark.zst", Strict::literalsWithoutEndMark},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string frame =
        base::testing::Slurp(std::string(OSKEL_TESTDATA_DIR) + "/testdata/zstd-corrupt/" + c.file);
    ASSERT_FALSE(frame.empty());
    std::string out;
    const auto outcome = decode(frame, out);
    EXPECT_EQ(outcome.kind, OutcomeKind::corrupt);
    EXPECT_EQ(static_cast<int>(outcome.strict), static_cast<int>(c.strict));
    EXPECT_TRUE(out.empty());
  }
  // The last frame with its weights' stream one byte longer, room for both
  // initial states: it decodes, to the bytes libzstd gives.
  const std::string whole = fromHex("28b52ffd00007d000042c10207e094003046000500041000");
  std::string out;
  ASSERT_EQ(decode(whole, out).kind, OutcomeKind::frame);
  const auto reference = referenceReads(whole);
  ASSERT_TRUE(reference.oneShot.has_value());
  EXPECT_EQ(out, *reference.oneShot);
}

// One-byte changes of libzstd's frames, 3,000 of them, on frames of one to
// four literal streams, with and without a checksum: where the reference
// reads a changed frame, ours reads it to the same bytes over the same
// length, or refuses it for a rule it names; where the reference refuses
// it, so does ours. Where libzstd's two decoders differ, ours agrees with
// one of them.
TEST(ZstdTest, OneByteChangesAgreeWithTheReference) {
  std::vector<std::string> frames;
  for (const auto& [input, options] : std::vector<std::pair<std::string, Options>>{
           {text(150, 21), {3, false, true}},
           {text(9000, 22) + randomBytes(300, 23) + std::string(2000, 'q'), {3, true, true}},
           {text(60000, 24), {19, false, false}},
           {text(30000, 25), {-3, true, false}},
       }) {
    frames.push_back(compress(input, options));
  }
  std::mt19937 rng(98);
  int named = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string frame = frames[rng() % frames.size()];
    const std::size_t at = rng() % frame.size();
    const auto was = static_cast<unsigned char>(frame[at]);
    auto now = static_cast<unsigned char>(rng());
    if (now == was) now ^= 1;
    frame[at] = static_cast<char>(now);
    SCOPED_TRACE(::testing::Message() << "frame of " << frame.size() << " bytes, byte " << at << " "
                                      << int{was} << " -> " << int{now});

    constexpr std::int64_t limit = 1 << 20;
    std::string out;
    const auto outcome = decode(frame, out, limit);
    if (outcome.kind == OutcomeKind::tooLarge) continue;  // a size past the limits
    const Reference reference = referenceReads(frame, limit);
    const bool read = outcome.kind == OutcomeKind::frame;
    const bool ruleNamed = outcome.strict != Zstd::Outcome::Strict::none;
    if (ruleNamed) ++named;
    if (!reference.oneShot && !reference.streamed) {
      EXPECT_FALSE(read) << "read what the reference refuses";
      continue;
    }
    if (!read) {
      // Refused where both readings accept: only for a named rule.
      EXPECT_TRUE(ruleNamed || !reference.oneShot || !reference.streamed)
          << "refused with no rule named what the reference reads";
      continue;
    }
    EXPECT_EQ(outcome.consumed, reference.consumed);
    EXPECT_TRUE((reference.oneShot && out == *reference.oneShot) ||
                (reference.streamed && out == *reference.streamed))
        << "read to other bytes than the reference's";
  }
  // The changes meet the rules that libzstd does not hold.
  EXPECT_GT(named, 0);
}

TEST(ZstdTest, FlippedBytesNeverBreakTheDecoder) {
  const std::string input = text(6000, 15) + randomBytes(500, 16) + std::string(3000, 'q');
  for (const Options o :
       {Options{3, true, true}, Options{19, false, false}, Options{-5, true, false}}) {
    const std::string frame = compress(input, o);
    for (std::size_t at = 0; at < frame.size(); ++at) {
      for (unsigned char flip : {0x01, 0xFF}) {
        std::string damaged = frame;
        damaged[at] = static_cast<char>(damaged[at] ^ flip);
        std::string out;
        const auto outcome = decode(damaged, out);
        if (outcome.kind != OutcomeKind::frame) {
          EXPECT_TRUE(out.empty());
        }
      }
    }
  }
}

TEST(ZstdTest, XXH64KnownValues) {
  EXPECT_EQ(Zstd::xxh64("", 0, 0), 0xEF46DB3751D8E999ULL);
  EXPECT_EQ(Zstd::xxh64("abc", 3, 0), 0x44BC2CF5AD770999ULL);
  // Longer inputs are checked against the reference through every checksummed frame above.
}

}  // namespace
}  // namespace oskel::engine
