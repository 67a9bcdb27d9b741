// The Zstandard frame decoder, against the reference library. Input: one
// byte choosing the mode, then either a frame (even modes) or content that
// the reference library compresses at a level the next byte chooses (odd
// modes). Properties: a frame the reference library decodes within our
// limits decodes to the same bytes and length with ours; content
// compressed by it comes back whole. Ours refuses nine things that the
// reference's streaming decoder (1.5.4) reads on, each of which ours names
// when it refuses a frame for it: a sequence count of zero written in two
// bytes with more bytes after it in the block, a compression-modes byte
// with its reserved bits set, sequences that need bits from before their
// bitstream's start (the reference takes them from the bytes before it), a
// sequence bitstream with bits left over after its last sequence, a
// compressed block of size 0 (which the reference's one-shot decoder
// refuses too), one of four Huffman literal streams that needs bits from
// before its start or has bits left after its literals (the reference's
// fast decoder of four streams counts only the literals), one of those
// streams ending in a zero byte, with no end mark, and a stream of
// Huffman weights too short for its two initial states. A frame refused for
// one of these is allowed; every other frame the reference decodes, ours
// decodes to the same bytes.

#include <zstd.h>

#include "engine/sources/deepseek/zstd_frame_decoder.h"
#include "fuzz/fuzz_check.h"

using namespace oskel;
using Kind = engine::Zstd::Outcome::Kind;

namespace {

constexpr std::int64_t kMaxContent = 1 << 20;

// The reference library's decoding of the first frame; none when it fails
// or the content passes `kMaxContent`.
std::optional<std::string> Reference(std::string_view frame, std::size_t& consumed) {
  consumed = ZSTD_findFrameCompressedSize(frame.data(), frame.size());
  if (ZSTD_isError(consumed)) return std::nullopt;
  ZSTD_DCtx* d = ZSTD_createDCtx();
  ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, 27);
  std::string out;
  std::string chunk(64 * 1024, '\0');
  ZSTD_inBuffer in{frame.data(), consumed, 0};
  bool ok = false;
  while (true) {
    ZSTD_outBuffer o{chunk.data(), chunk.size(), 0};
    std::size_t r = ZSTD_decompressStream(d, &o, &in);
    if (ZSTD_isError(r)) break;
    out.append(chunk.data(), o.pos);
    if (out.size() > static_cast<std::size_t>(kMaxContent)) break;
    if (r == 0) {
      ok = in.pos == consumed;
      break;
    }
    if (in.pos == consumed && o.pos == 0) break;  // the frame ends early
  }
  ZSTD_freeDCtx(d);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  std::uint8_t mode = input.Byte();
  std::string out;
  std::int64_t work = 0;
  if (mode & 1) {
    int level = input.Byte() % 19 + 1;
    std::string_view content = input.Rest();
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, (mode & 2) ? 1 : 0);
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, (mode & 4) ? 1 : 0);
    std::string frame(ZSTD_compressBound(content.size()), '\0');
    std::size_t n = ZSTD_compress2(c, frame.data(), frame.size(), content.data(), content.size());
    ZSTD_freeCCtx(c);
    fuzz::Check(!ZSTD_isError(n), "the reference library compresses anything");
    frame.resize(n);
    auto outcome = engine::Zstd::decodeFrame(frame, kMaxContent, out, work, (mode & 2) != 0);
    if (content.size() <= static_cast<std::size_t>(kMaxContent)) {
      fuzz::Check(outcome.kind == Kind::frame, "a reference frame decodes");
      fuzz::Check(outcome.consumed == frame.size(), "all of it");
      fuzz::Check(out == content, "to what was compressed");
    }
    return 0;
  }
  std::string_view frame = input.Rest();
  auto outcome = engine::Zstd::decodeFrame(frame, kMaxContent, out, work);
  fuzz::Check(outcome.kind == Kind::frame || out.empty(), "only a whole frame leaves output");
  fuzz::Check(outcome.consumed <= frame.size(), "a frame lies inside the input");
  std::size_t consumed = 0;
  bool standard = frame.size() >= 4 && static_cast<unsigned char>(frame[0]) == 0x28 &&
                  static_cast<unsigned char>(frame[1]) == 0xB5 &&
                  static_cast<unsigned char>(frame[2]) == 0x2F &&
                  static_cast<unsigned char>(frame[3]) == 0xFD;
  // Ours refuses by the declared size or window, whatever the blocks hold.
  if (!standard || outcome.kind == Kind::tooLarge) return 0;
  if (auto reference = Reference(frame, consumed)) {
    // The reference passes over the declared content size when the last
    // block is empty; ours holds every frame to the size it declares.
    const unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR &&
        declared != reference->size()) {
      fuzz::Check(outcome.kind == Kind::corrupt, "a frame short of its declared size is corrupt");
      return 0;
    }
    if (outcome.kind == Kind::corrupt && outcome.strict != engine::Zstd::Outcome::Strict::none)
      return 0;
    fuzz::Check(outcome.kind == Kind::frame, "what the reference library decodes, ours decodes");
    fuzz::Check(out == *reference, "to the same bytes");
    fuzz::Check(outcome.consumed == consumed, "over the same length");
  }
  return 0;
}
