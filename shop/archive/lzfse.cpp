/*
 * Decodes an LZFSE stream into a buffer whose exact size the caller gives. The stream is a chain
 * of blocks, each opened by a four-byte magic: a loop picks the decoder for it, which checks the
 * block's sizes, appends to the output and moves the input position past the block, until the end
 * marker is met with the output exactly full. All blocks share one output buffer, so a match may
 * copy from bytes an earlier block wrote. The entropy-coded kind first turns its frequency table
 * into decoding tables, then decodes its literals into a side buffer, then the triples that weave
 * those literals and matches together. Faults in the stream end in an ArchiveFormatException.
 */
#include "shop/archive/lzfse.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "shop/archive/archive_format_exception.h"

namespace oskel::shop {
namespace {

constexpr std::uint32_t kEndMagic = 0x24787662;     // "bvx$"
constexpr std::uint32_t kStoredMagic = 0x2D787662;  // "bvx-"
constexpr std::uint32_t kV1Magic = 0x31787662;      // "bvx1"
constexpr std::uint32_t kV2Magic = 0x32787662;      // "bvx2"
constexpr std::uint32_t kLzvnMagic = 0x6E787662;    // "bvxn"

// State counts are powers of two: spreadStates takes their exact logarithm, and the decoders wrap
// a state with `count - 1` as a mask.
constexpr int kLiteralStates = 1024;
constexpr int kLStates = 64;
constexpr int kMStates = 64;
constexpr int kDStates = 256;
constexpr int kLSymbols = 20;
constexpr int kMSymbols = 20;
constexpr int kDSymbols = 64;
constexpr int kLiteralSymbols = 256;
// A multiple of four, so that a literal count rounded up to whole rounds of the four streams still
// fits the buffer.
constexpr std::size_t kMaxLiterals = 40000;
// No encoder puts more triples in one block; the cap keeps a small hostile
// block of zero-length triples from spinning a million times per block.
constexpr std::uint32_t kMaxMatches = 10000;

// A symbol stands for its base plus a number read from that many extra bits. The ranges join
// without gaps: length symbol 18 has base 28 and 5 bits, so 28 to 59, and symbol 19 goes on from
// 60 with 8 bits, up to 315.
constexpr std::array<std::uint8_t, kLSymbols> kLBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                        0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
constexpr std::array<std::int32_t, kLSymbols> kLBase = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                        10, 11, 12, 13, 14, 15, 16, 20, 28, 60};
constexpr std::array<std::uint8_t, kMSymbols> kMBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                        0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
constexpr std::array<std::int32_t, kMSymbols> kMBase = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                        10, 11, 12, 13, 14, 15, 16, 24, 56, 312};

// The extra bits grow by one every four symbols, from 0 to 15.
constexpr std::array<std::uint8_t, kDSymbols> dBits() {
  std::array<std::uint8_t, kDSymbols> bits{};
  for (int s = 0; s < kDSymbols; ++s) bits[s] = static_cast<std::uint8_t>(s / 4);
  return bits;
}
constexpr std::array<std::uint8_t, kDSymbols> kDBits = dBits();

// Each base follows the one before by that one's range of extra bits.
constexpr std::array<std::int32_t, kDSymbols> dBase() {
  std::array<std::int32_t, kDSymbols> base{0, 1, 2, 3};
  // Symbol 4 gets 3 + 1 = 4, symbol 5 gets 4 + 2 = 6, symbol 6 gets 8. The last symbol has 15
  // extra bits, so the largest distance is 229372 + 32767 = 262139.
  for (int s = 4; s < kDSymbols; ++s) base[s] = base[s - 1] + (1 << kDBits[s - 1]);
  return base;
}
constexpr std::array<std::int32_t, kDSymbols> kDBase = dBase();
static_assert(kDBase[63] == 229372 && kDBase[24] == 252);

// Being noreturn, it may end a switch case without a break. Kept out of line, it leaves the string
// building and the throw out of the force-inlined bit reader and decoders.
[[noreturn, gnu::cold, gnu::noinline]] void fail(const char* detail) {
  throw ArchiveFormatException(std::string("LZFSE: ") + detail);
}

// The stream is little-endian and its fields may lie at any address, hence the memcpy and the swap
// on big-endian machines. The caller must have checked that eight bytes are there.
std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

// Copies `length` bytes from `distance` bytes back to `out[at]`, with the
// result of a byte-by-byte copy: an overlapping copy repeats the pattern.
// Wide copies may write past the match, never past `outEnd`; whatever they
// write there is overwritten by the bytes that follow.
[[gnu::always_inline]] inline void copyMatch(std::uint8_t* out, std::size_t at,
                                             std::size_t distance, std::size_t length,
                                             std::size_t outEnd) {
  std::uint8_t* to = out + at;
  const std::uint8_t* from = to - distance;
  // The source ends at or before the target's first byte, so the two ranges cannot overlap and
  // memcpy is allowed.
  if (distance >= length) {
    std::memcpy(to, from, length);
    return;
  }
  // The 8-byte pieces can write up to 7 bytes past the match, so close to the end of the output
  // the bytes go one at a time.
  if (outEnd - at < length + 8) {
    for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
    return;
  }
  // From `period` bytes on, a byte equals the one `period` back (a multiple
  // of the distance of at least 8), so 8-byte pieces never overlap.
  std::size_t period = distance;
  while (period < 8) period += distance;
  // For distance 3 and length 20 the period is 9. Six bytes go singly, after which the source 9
  // back starts at the first byte of the pattern; then pieces at 6 and 14 finish the match,
  // running 2 bytes over.
  std::size_t i = 0;
  for (; i < period - distance && i < length; ++i) to[i] = from[i];
  for (; i < length; i += 8) std::memcpy(to + i, to + i - period, 8);
}

// The backward bit reader: the payload is read from its end towards the start
// of the input, each byte's high bit first.
class BitReader {
 public:
  // `end` is the payload's end in `input`; the first bytes must lie at or
  // after `lowest`. `bitsField` is the header's field (the extra bits plus 7).
  BitReader(const std::uint8_t* input, std::size_t end, std::size_t lowest, unsigned bitsField)
      : input_(input) {
    // The field is 0 to 7, so `extra` is -7 to 0: the number of unused high bits in the last byte,
    // negated. A field of 4 loads eight bytes and counts 61 bits as valid. A field of 7 loads just
    // seven whole bytes, because a count of 64 would break the shifts, which need a count below
    // 64.
    const int extra = static_cast<int>(bitsField) - 7;
    if (extra != 0) {
      if (end < lowest || end - lowest < 8) fail("bit stream");
      pos_ = end - 8;
      acc_ = load64(input + pos_);
      count_ = 64 + extra;
    } else {
      if (end < lowest || end - lowest < 7) fail("bit stream");
      pos_ = end - 7;
      count_ = 56;
      for (int i = 6; i >= 0; --i) acc_ = (acc_ << 8) | input[pos_ + static_cast<unsigned>(i)];
    }
    // The unused high bits must be zero. From here on the count stays at 63 or less.
    if (count_ < 56 || count_ > 63 || (acc_ >> count_) != 0) fail("bit stream start");
  }

  // Adds whole bytes until the count would pass 63.
  [[gnu::always_inline]] void refill() {
    // With 20 bits held, (63 - 20) >> 3 = 5 bytes come in and the count becomes 60. After a refill
    // at least 56 bits are held, which covers four literals (10 bits each at most) or one L, M, D
    // triple (14 + 17 + 23 = 54 at most), so the decoding loops refill once per round.
    const int bytes = (63 - count_) >> 3;
    if (bytes == 0) return;
    if (pos_ < static_cast<std::size_t>(bytes)) fail("bit stream underrun");
    pos_ -= static_cast<std::size_t>(bytes);
    const int bits = bytes * 8;
    // The byte at pos_ + 7 exists: at least seven bytes were read above pos_.
    const std::uint64_t fresh = load64(input_ + pos_) & ((std::uint64_t{1} << bits) - 1);
    acc_ = (acc_ << bits) | fresh;
    count_ += bits;
  }

  // Takes the top `n` of the held bits, so the bits nearest the payload's end come out first. `n`
  // may be 0, which gives 0 and consumes nothing.
  [[gnu::always_inline]] std::uint32_t pull(int n) {
    if (n > count_) [[unlikely]]
      fail("bit stream exhausted");
    // Bits above the count are left in place: every pull masks them off,
    // and refills shift them out.
    count_ -= n;
    return static_cast<std::uint32_t>((acc_ >> count_) & ((std::uint64_t{1} << n) - 1));
  }

 private:
  const std::uint8_t* input_;
  std::size_t pos_ = 0;
  std::uint64_t acc_ = 0;
  int count_ = 0;
};

// The frequency of each symbol, in table order: L, M, D, literals.
struct Frequencies {
  std::array<std::uint16_t, kLSymbols> l{};
  std::array<std::uint16_t, kMSymbols> m{};
  std::array<std::uint16_t, kDSymbols> d{};
  std::array<std::uint16_t, kLiteralSymbols> literal{};
};

// Reads one value of the variable-length frequency code from the low bits of
// `bits`; returns its length in bits.
int frequencyCode(std::uint32_t bits, std::uint16_t& value) {
  // The low bits tell the length, and the value ranges follow one another: 2 bits for 0 and 1, 3
  // bits for 2 and 3, 5 bits for 4 to 7, 8 bits for 8 to 23 and 14 bits for 24 to 1047. The two
  // longest share the low bits 111, so they are sorted out first; the tests after the switch rely
  // on that.
  switch (bits & 31) {
    case 7:
    case 23:
      value = static_cast<std::uint16_t>(8 + ((bits >> 4) & 15));
      return 8;
    case 15:
    case 31:
      value = static_cast<std::uint16_t>(24 + ((bits >> 4) & 1023));
      return 14;
    default:
      break;
  }
  if ((bits & 1) == 0) {
    value = static_cast<std::uint16_t>((bits >> 1) & 1);
    return 2;
  }
  if ((bits & 2) == 0) {
    value = static_cast<std::uint16_t>(2 + ((bits >> 2) & 1));
    return 3;
  }
  value = static_cast<std::uint16_t>(4 + ((bits >> 3) & 3));
  return 5;
}

// Fills the four tables in turn from one run of bits that does not realign between them. The codes
// must use up the table's bytes exactly.
void readFrequencies(const std::uint8_t* table, std::size_t size, Frequencies& out) {
  std::uint16_t* values[4] = {out.l.data(), out.m.data(), out.d.data(), out.literal.data()};
  const int counts[4] = {kLSymbols, kMSymbols, kDSymbols, kLiteralSymbols};
  std::uint32_t acc = 0;
  int held = 0;
  std::size_t next = 0;
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < counts[t]; ++i) {
      // Tops up to at least 25 bits while bytes remain, more than the longest code of 14 bits
      // needs.
      while (next < size && held + 8 <= 32) {
        acc |= static_cast<std::uint32_t>(table[next++]) << held;
        held += 8;
      }
      const int length = frequencyCode(acc, values[t][i]);
      // Past the last byte the accumulator reads as zeros, which would pass for valid codes;
      // comparing with the bits really held catches a table that is cut short.
      if (length > held) fail("frequency table");
      acc = length == 32 ? 0 : acc >> length;
      held -= length;
    }
  }
  // Less than a byte may be left as padding, and no byte may remain unread.
  if (held > 7 || next != size) fail("frequency table end");
}

template <std::size_t N>
int sum(const std::array<std::uint16_t, N>& f) {
  int total = 0;
  for (const auto v : f) total += v;
  return total;
}

// `v` must be above zero; spreadStates skips zero frequencies before it asks.
int log2Floor(int v) {
  return 31 - std::countl_zero(static_cast<std::uint32_t>(v));
}

// Calls entry(index, symbol, bits, delta) for each state a symbol takes;
// states past the frequencies' sum are left to the caller.
template <std::size_t Symbols, typename Entry>
std::size_t spreadStates(int states, const std::array<std::uint16_t, Symbols>& frequencies,
                         Entry entry) {
  // A symbol of frequency f owns f consecutive states, whose successor ranges together cover every
  // state once. With 64 states and f = 5, k is 4 and j0 is 3: the first three states read 4 bits
  // and lead to 16-31, 32-47 and 48-63, the last two read 3 bits and lead to 0-7 and 8-15. The
  // frequencies must not sum to more than `states`, or the index runs off the caller's table;
  // v2Block checks this first.
  const int n = log2Floor(states);
  int index = 0;
  for (std::size_t symbol = 0; symbol < Symbols; ++symbol) {
    const int f = frequencies[symbol];
    if (f == 0) continue;
    const int k = n - log2Floor(f);
    const int j0 = ((2 * states) >> k) - f;
    for (int j = 0; j < f; ++j, ++index) {
      if (j < j0) {
        entry(index, static_cast<int>(symbol), k, ((f + j) << k) - states);
      } else {
        entry(index, static_cast<int>(symbol), k - 1, (j - j0) << (k - 1));
      }
    }
  }
  return static_cast<std::size_t>(index);
}

// Zeroes the states from `filled` on. `zeroFrom` is where the table's zero
// tail starts, kept from block to block so that a table of empty blocks is
// not cleared again and again.
template <typename Table>
void clearTail(Table& table, std::size_t filled, std::size_t& zeroFrom) {
  // If one block filled 64 states and the next fills 40, states 40 to 63 are cleared here. A later
  // block that fills 50 clears nothing, as everything from 40 on was zero and its own entries
  // replaced the first ten.
  for (std::size_t i = filled; i < zeroFrom; ++i) table[i] = {};
  zeroFrom = filled;
}

// Builds the literal table. Unfilled states (a sum below the state count)
// decode as zero entries, never as what an earlier block left.
void DecoderTable(const std::array<std::uint16_t, kLiteralSymbols>& frequencies,
                  std::array<Lzfse::Entry, kLiteralStates>& table, std::size_t& zeroFrom) {
  const std::size_t filled =
      spreadStates(kLiteralStates, frequencies, [&](int index, int symbol, int bits, int delta) {
        table[static_cast<std::size_t>(index)] = {static_cast<std::uint8_t>(bits),
                                                  static_cast<std::uint8_t>(symbol),
                                                  static_cast<std::int16_t>(delta)};
      });
  clearTail(table, filled, zeroFrom);
}

// Like the literal table, but each entry also carries its symbol's base and extra bits, so that
// decodeValue needs no second lookup and takes state bits and extra bits in a single pull.
template <std::size_t Symbols, std::size_t States>
void ValueTable(const std::array<std::uint16_t, Symbols>& frequencies,
                const std::array<std::uint8_t, Symbols>& valueBits,
                const std::array<std::int32_t, Symbols>& valueBase,
                std::array<Lzfse::ValueEntry, States>& table, std::size_t& zeroFrom) {
  const std::size_t filled = spreadStates(
      static_cast<int>(States), frequencies, [&](int index, int symbol, int bits, int delta) {
        const auto s = static_cast<std::size_t>(symbol);
        table[static_cast<std::size_t>(index)] = {static_cast<std::uint8_t>(bits + valueBits[s]),
                                                  valueBits[s], static_cast<std::int16_t>(delta),
                                                  valueBase[s]};
      });
  clearTail(table, filled, zeroFrom);
}

template <std::size_t States>
[[gnu::always_inline]] inline std::uint32_t decodeValue(
    const std::array<Lzfse::ValueEntry, States>& table, std::uint32_t& state, BitReader& reader) {
  const Lzfse::ValueEntry& e = table[state];
  // The pulled bits hold the state's part on top and the value's extra bits below. With 3 state
  // bits and 5 extra bits, pulled 10100110 moves the state by 5 and adds 6 to the base. The mask
  // keeps the state inside the table for the next lookup.
  const std::uint32_t bits = reader.pull(e.TotalBits);
  state = (static_cast<std::uint32_t>(e.Delta) + (bits >> e.ValueBits)) & (States - 1);
  return static_cast<std::uint32_t>(e.VBase) + (bits & ((1u << e.ValueBits) - 1));
}

// The kinds of LZVN opcodes.
enum class Op : std::uint8_t {
  smallDistance,
  mediumDistance,
  largeDistance,
  previousDistance,
  smallLiteral,
  largeLiteral,
  smallMatch,
  largeMatch,
  endOfStream,
  noOperation,
  undefined,
};

// Builds the opcode map from broad rules to narrow ones; later assignments override earlier ones,
// so their order matters. 0xA6, for example, first matches the previous-distance pattern and ends
// up as a medium distance.
constexpr std::array<Op, 256> lzvnOps() {
  std::array<Op, 256> ops{};
  for (int o = 0; o < 256; ++o) {
    Op op = Op::smallDistance;
    if ((o & 7) == 6) op = Op::previousDistance;
    if ((o & 7) == 7) op = Op::largeDistance;
    if (o >= 0x70 && o <= 0x7F) op = Op::undefined;
    if (o >= 0xD0 && o <= 0xDF) op = Op::undefined;
    if (o >= 0xA0 && o <= 0xBF) op = Op::mediumDistance;
    if (o >= 0xE0 && o <= 0xEF) op = o == 0xE0 ? Op::largeLiteral : Op::smallLiteral;
    if (o >= 0xF0) op = o == 0xF0 ? Op::largeMatch : Op::smallMatch;
    ops[static_cast<std::size_t>(o)] = op;
  }
  ops[0x06] = Op::endOfStream;
  ops[0x0E] = Op::noOperation;
  ops[0x16] = Op::noOperation;
  for (const int o : {0x1E, 0x26, 0x2E, 0x36, 0x3E})
    ops[static_cast<std::size_t>(o)] = Op::undefined;
  return ops;
}
constexpr std::array<Op, 256> kLzvnOps = lzvnOps();

// Holds plain pointers into the caller's input and output, so both must outlive it and the output
// must not be resized meanwhile. Between blocks `pos_` and `outPos_` never pass their sizes, which
// is why the remaining room can be had by plain subtraction.
class Decoder {
 public:
  Decoder(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output)
      : in_(input.data()), inSize_(input.size()), out_(output.data()), outSize_(output.size()) {}

  void run() {
    for (;;) {
      if (inSize_ - pos_ < 4) fail("truncated");
      switch (load32(in_ + pos_)) {
        case kEndMagic:
          // The end marker alone is not enough: the output must be filled to the byte. An expected
          // size of 0 is met by a stream that holds only this marker.
          if (outPos_ != outSize_) fail("stream ended early");
          return;
        case kStoredMagic:
          storedBlock();
          break;
        case kV1Magic:
          fail("bvx1 blocks are not written by Apple's encoder and are not read");
        case kV2Magic:
          v2Block();
          break;
        case kLzvnMagic:
          lzvnBlock();
          break;
        default:
          fail("unknown block");
      }
    }
  }

 private:
  std::size_t inLeft() const { return inSize_ - pos_; }
  std::size_t outRoom() const { return outSize_ - outPos_; }

  void storedBlock() {
    if (inLeft() < 8) fail("truncated");
    std::uint32_t n = load32(in_ + pos_ + 4);
    if (n >= 0x80000000u) n = 0x7FFFFFFF;
    // Subtracting from what is left, rather than adding to the position, keeps a huge size from
    // overflowing the check.
    if (n > inLeft() - 8 || n > outRoom()) fail("stored block size");
    // Skipped for an empty block, since an empty output vector may have a null data pointer, which
    // memcpy does not accept.
    if (n > 0) std::memcpy(out_ + outPos_, in_ + pos_ + 8, n);
    outPos_ += n;
    pos_ += 8 + std::size_t{n};
  }

  void lzvnBlock() {
    if (inLeft() < 12) fail("truncated");
    const std::uint32_t decoded = load32(in_ + pos_ + 4);
    const std::uint32_t payload = load32(in_ + pos_ + 8);
    if (payload > inLeft() - 12 || decoded > outRoom()) fail("lzvn block size");
    const std::size_t start = pos_ + 12;
    LzvnBlock(in_ + start, in_ + start + payload, outPos_ + decoded);
    // The next block starts where the header says the payload ends, wherever in it the end opcode
    // stood.
    pos_ = start + payload;
  }

  void LzvnBlock(const std::uint8_t* p, const std::uint8_t* end, std::size_t blockEnd) {
    // Starts anew for each block. Zero means no distance yet, so a match that reuses the distance
    // before one was given is refused below.
    std::size_t previous = 0;
    for (;;) {
      if (p >= end) fail("lzvn truncated");
      const std::uint32_t o = *p;
      std::size_t length = 1;  // the opcode's own bytes
      std::size_t literals = 0;
      std::size_t match = 0;
      std::size_t distance = previous;
      const std::size_t left = static_cast<std::size_t>(end - p);
      switch (kLzvnOps[o]) {
        case Op::smallDistance:
          if (left < 2) fail("lzvn truncated");
          // Bytes 0x48 0x05 mean 1 literal, then a match of 4 bytes from 5 back.
          length = 2;
          literals = o >> 6;
          match = ((o >> 3) & 7) + 3;
          distance = ((o & 7) << 8) | p[1];
          break;
        case Op::largeDistance:
          if (left < 3) fail("lzvn truncated");
          length = 3;
          literals = o >> 6;
          match = ((o >> 3) & 7) + 3;
          distance = p[1] | (std::size_t{p[2]} << 8);
          break;
        case Op::previousDistance:
          literals = o >> 6;
          match = ((o >> 3) & 7) + 3;
          break;
        case Op::mediumDistance:
          if (left < 3) fail("lzvn truncated");
          // The match length is split over two bytes. 0xA9 0x0A 0x00 gives 1 literal, a match of
          // ((1 << 2) | 2) + 3 = 9 and a distance of 10 >> 2 = 2.
          length = 3;
          literals = (o >> 3) & 3;
          match = (((o & 7) << 2) | (p[1] & 3u)) + 3;
          distance = (p[1] | (std::size_t{p[2]} << 8)) >> 2;
          break;
        case Op::smallLiteral:
          literals = o & 15;
          break;
        case Op::largeLiteral:
          if (left < 2) fail("lzvn truncated");
          length = 2;
          // Starts where the one-byte form stops: that form reaches 15, this one covers 16 to 271.
          // The large match does the same.
          literals = std::size_t{p[1]} + 16;
          break;
        case Op::smallMatch:
          match = o & 15;
          break;
        case Op::largeMatch:
          if (left < 2) fail("lzvn truncated");
          length = 2;
          match = std::size_t{p[1]} + 16;
          break;
        case Op::endOfStream:
          // The end opcode takes eight bytes in all, and the block must have produced exactly the
          // size its header promised.
          if (left < 8) fail("lzvn end");
          if (outPos_ != blockEnd) fail("lzvn size");
          return;
        case Op::noOperation:
          ++p;
          continue;
        case Op::undefined:
          fail("lzvn undefined op");
      }
      p += length;
      // Literals go out before the match, because the match's distance counts back from the
      // position after them.
      if (literals > 0) {
        if (literals > static_cast<std::size_t>(end - p) || literals > blockEnd - outPos_) {
          fail("lzvn literal");
        }
        std::memcpy(out_ + outPos_, p, literals);
        p += literals;
        outPos_ += literals;
      }
      if (match > 0) {
        if (distance == 0 || distance > outPos_ || match > blockEnd - outPos_) fail("lzvn match");
        // The limit handed over is the end of the whole output, not of this block: spilling into
        // the next block's room is harmless, as nothing has been written there yet.
        copyMatch(out_, outPos_, distance, match, outSize_);
        outPos_ += match;
        previous = distance;
      }
    }
  }

  // Decodes one block in an order the format dictates: fixed header, frequencies, tables, the
  // whole literal payload, then the triples. The block states no output size that is used here;
  // what it writes is bounded by the room in the output.
  void v2Block() {
    const std::size_t start = pos_;
    const std::size_t left = inLeft();
    if (left < 32) fail("truncated header");
    const std::uint64_t w0 = load64(in_ + start + 8);
    const std::uint64_t w1 = load64(in_ + start + 16);
    const std::uint64_t w2 = load64(in_ + start + 24);
    const auto field = [](std::uint64_t word, int at, int bits) {
      return static_cast<std::uint32_t>((word >> at) & ((std::uint64_t{1} << bits) - 1));
    };
    const std::uint32_t literalCount = field(w0, 0, 20);
    const std::uint32_t literalPayload = field(w0, 20, 20);
    const std::uint32_t matchCount = field(w0, 40, 20);
    const std::uint32_t literalBits = field(w0, 60, 3);
    std::uint32_t literalStates[4] = {field(w1, 0, 10), field(w1, 10, 10), field(w1, 20, 10),
                                      field(w1, 30, 10)};
    const std::uint32_t matchPayload = field(w1, 40, 20);
    const std::uint32_t matchBits = field(w1, 60, 3);
    const std::uint32_t headerSize = field(w2, 0, 32);
    std::uint32_t lState = field(w2, 32, 10);
    std::uint32_t mState = field(w2, 42, 10);
    std::uint32_t dState = field(w2, 52, 10);

    if (headerSize < 32 || headerSize > left) fail("header size");
    Frequencies f;
    // A header of exactly 32 bytes has no frequency table; all frequencies then stay zero and
    // every state decodes as a zero entry.
    if (headerSize > 32) readFrequencies(in_ + start + 32, headerSize - 32, f);
    for (const auto s : literalStates) {
      if (s >= kLiteralStates) fail("literal state");
    }
    if (lState >= kLStates || mState >= kMStates || dState >= kDStates) fail("lmd state");
    // Must come before the tables are built, since spreadStates writes one entry per unit of
    // frequency without a bounds check.
    if (sum(f.l) > kLStates || sum(f.m) > kMStates || sum(f.d) > kDStates ||
        sum(f.literal) > kLiteralStates) {
      fail("frequencies");
    }
    if (literalCount > kMaxLiterals) fail("literal count");
    if (matchCount > kMaxMatches) fail("match count");

    // make_unique value-initializes the state, so the tables start zeroed, as the `zeroFrom` marks
    // of 0 claim. Later blocks reuse the same memory.
    if (!v2_) v2_ = std::make_unique<V2State>();
    V2State& t = *v2_;
    DecoderTable(f.literal, t.literalTable, t.zeroFrom[0]);
    ValueTable(f.l, kLBits, kLBase, t.lTable, t.zeroFrom[1]);
    ValueTable(f.m, kMBits, kMBase, t.mTable, t.zeroFrom[2]);
    ValueTable(f.d, kDBits, kDBase, t.dTable, t.zeroFrom[3]);

    // Literals, four interleaved streams sharing one reader.
    const std::size_t literalStart = start + headerSize;
    if (literalPayload > left - headerSize) fail("literal payload");
    const std::size_t literalEnd = literalStart + literalPayload;
    {
      BitReader reader(in_, literalEnd, 0, literalBits);
      // The streams run in whole rounds of four, so 5 literals are decoded as 8; the surplus lands
      // in the buffer but the count check on literal runs never lets it out.
      const std::size_t padded = (std::size_t{literalCount} + 3) & ~std::size_t{3};
      for (std::size_t i = 0; i < padded; i += 4) {
        reader.refill();
        const auto one = [&](std::size_t k) {
          const Lzfse::Entry e = t.literalTable[literalStates[k]];
          const std::uint32_t bits = reader.pull(e.K);
          literalStates[k] = (static_cast<std::uint32_t>(e.Delta) + bits) & (kLiteralStates - 1);
          t.literals[i + k] = e.Symbol;
        };
        // The four share one bit sequence, so they must be decoded in this order.
        one(0);
        one(1);
        one(2);
        one(3);
      }
    }

    // The L, M, D triples.
    if (matchPayload > left - headerSize - literalPayload) fail("lmd payload");
    const std::size_t matchEnd = literalEnd + matchPayload;
    BitReader reader(in_, matchEnd, literalEnd, matchBits);
    std::size_t distance = 0;  // none yet
    std::size_t used = 0;      // literals copied out
    // Locals, not members: the byte writes below may alias any member.
    std::uint8_t* const out = out_;
    const std::size_t outSize = outSize_;
    const std::uint8_t* const literals = t.literals.data();
    std::size_t at = outPos_;
    for (std::uint32_t i = 0; i < matchCount; ++i) {
      reader.refill();
      // L, M and D must be pulled in this order, as they lie one after another in the same bits.
      const std::size_t l = decodeValue(t.lTable, lState, reader);
      const std::size_t m = decodeValue(t.mTable, mState, reader);
      const std::size_t d = decodeValue(t.dTable, dState, reader);
      // A decoded distance of 0 means the last one again.
      if (d != 0) distance = d;
      if (l > literalCount - used) fail("literal run");
      // Measured after this triple's literals, which the match may reach into. The check applies
      // even when the match length is 0.
      if (distance == 0 || distance > at + l) fail("match distance");
      const std::size_t room = outSize - at;
      if (l + m > room) fail("output overrun");
      std::uint8_t* to = out + at;
      const std::uint8_t* literal = literals + used;
      used += l;
      // A 16-byte piece may run up to 15 bytes over, in the output and when reading the literal
      // buffer. With l = 5 and m = 20 the literals write 16 bytes and the match 32 from offset 5,
      // ending at 37, within the 41 asked for.
      if (room >= l + m + 16 && used + 16 <= kMaxLiterals) {
        // Room for pieces that run past the end: what they write there is
        // overwritten by the bytes that follow.
        for (std::size_t j = 0; j < l; j += 16) std::memcpy(to + j, literal + j, 16);
        to += l;
        at += l;
        // At 16 or more back a piece never overlaps its source, and a match longer than its
        // distance still repeats, because later pieces read what earlier ones wrote.
        if (distance >= 16) {
          for (std::size_t j = 0; j < m; j += 16) std::memcpy(to + j, to + j - distance, 16);
        } else {
          copyMatch(out, at, distance, m, outSize);
        }
        at += m;
        continue;
      }
      // Near the end of either buffer exactly `l` bytes are copied, and copyMatch picks a method
      // that stays inside the output.
      std::memcpy(to, literal, l);
      at += l;
      if (m > 0) {
        copyMatch(out, at, distance, m, outSize);
        at += m;
      }
    }
    // The local position goes back to the member only here; a failure in the loop throws, and the
    // half-written output is dropped with it.
    outPos_ = at;
    pos_ = matchEnd;
  }

  const std::uint8_t* in_;
  std::size_t inSize_;
  std::size_t pos_ = 0;
  std::uint8_t* out_;
  std::size_t outSize_;
  std::size_t outPos_ = 0;
  // The tables and the literal buffer of "bvx2" blocks (about 50 KiB),
  // made for the first such block.
  struct V2State {
    std::array<Lzfse::Entry, kLiteralStates> literalTable;
    std::array<Lzfse::ValueEntry, kLStates> lTable;
    std::array<Lzfse::ValueEntry, kMStates> mTable;
    std::array<Lzfse::ValueEntry, kDStates> dTable;
    std::array<std::uint8_t, kMaxLiterals> literals;  // written before it is read
    std::array<std::size_t, 4> zeroFrom{};            // the tables start all zero
  };
  std::unique_ptr<V2State> v2_;
};

}  // namespace

// An oversized request is the caller's mistake, not the archive's, so it raises a different
// exception, before anything is allocated. On success the vector holds exactly `size` decoded
// bytes.
std::vector<std::uint8_t> Lzfse::Decode(std::span<const std::uint8_t> input, std::size_t size) {
  if (size > kMaxDecodedSize) throw std::invalid_argument("LZFSE: expected size above 64 MiB");
  std::vector<std::uint8_t> output(size);
  Decoder decoder(input, output);
  decoder.run();
  return output;
}

}  // namespace oskel::shop
