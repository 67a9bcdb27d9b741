/*
 * Decodes one Zstandard frame from a byte range into a string and supplies the XXH64 hash used for
 * its checksum. `decodeFrame` parses the header, walks the block headers to find the frame's end,
 * and only then passes the blocks in order to a `FrameDecoder`. A compressed block goes through
 * literals, then three FSE tables, then the sequences, which mix literal runs with copies of
 * earlier output. Decoded bytes, the Huffman table and the repeat offsets carry over between
 * blocks, so none can be skipped or reordered. Faults travel as thrown `Fail` values that
 * `decodeFrame` turns into an `Outcome`, and a shared `Work` budget bounds the effort spent on one
 * frame.
 */
#include "engine/sources/deepseek/zstd_frame_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

namespace oskel::engine::Zstd {
namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

enum class Failure { corrupt, tooLarge };
// The one type thrown here on bad input. `strict` names the particular rule that was broken, and
// stays `none` where the refusal has no named rule.
struct Fail {
  Failure failure;
  Outcome::Strict strict = Outcome::Strict::none;
};

[[noreturn]] void corrupt() {
  throw Fail{Failure::corrupt};
}
[[noreturn]] void corrupt(Outcome::Strict strict) {
  throw Fail{Failure::corrupt, strict};
}
// A fault in the sequences: once they have read past their bitstream's start,
// every fault after it comes of the bits that were not there (read as
// zeros). Given the reader's state by value, so the reader never escapes
// the decoding loop.
[[noreturn]] void sequenceFault(bool overflowed) {
  corrupt(overflowed ? Outcome::Strict::sequencesPastBitstream : Outcome::Strict::none);
}
[[noreturn]] void tooLarge() {
  throw Fail{Failure::tooLarge};
}

// Assembles the value byte by byte, so neither alignment nor the host's byte order matters.
u32 le16(const u8* p) {
  return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8);
}
u32 le24(const u8* p) {
  return le16(p) | (static_cast<u32>(p[2]) << 16);
}
// Copying through `memcpy` allows an unaligned `p`. The bytes are taken in host order, so the
// result is the format's little-endian value on a little-endian host; the same holds for `le64`.
u32 le32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}
u64 le64(const u8* p) {
  u64 v;
  std::memcpy(&v, p, 8);
  return v;
}
// Index of the top set bit: 1 gives 0, 8 gives 3, 255 gives 7.
int highBit(u32 v) {
  return 31 - std::countl_zero(v);
}  // v > 0

// ---- Tables of the format -------------------------------------------------

constexpr u32 kLLBase[36] = {0,  1,  2,   3,   4,   5,    6,    7,    8,    9,     10,    11,
                             12, 13, 14,  15,  16,  18,   20,   22,   24,   28,    32,    40,
                             48, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
// Extra bits read and added to the base of the same code. Code 20 has base 24 and 2 bits, so it
// covers 24 to 27, and code 21 starts at 28.
constexpr u8 kLLBits[36] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  1,  1,
                            1, 1, 2, 2, 3, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// Match lengths start at 3, the shortest match the format can express. Code 36 has base 43 and 2
// bits, so it covers 43 to 46.
constexpr u32 kMLBase[53] = {
    3,  4,  5,  6,  7,  8,  9,  10,  11,  12,  13,   14,   15,   16,   17,    18,    19,   20,
    21, 22, 23, 24, 25, 26, 27, 28,  29,  30,  31,   32,   33,   34,   35,    37,    39,   41,
    43, 47, 51, 59, 67, 83, 99, 131, 259, 515, 1027, 2051, 4099, 8195, 16387, 32771, 65539};
constexpr u8 kMLBits[53] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0, 0,
                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  1,  1,  1, 1,
                            2, 2, 3, 3, 4, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// Cell counts for a table of 64 cells. A count of -1 takes one cell, so the absolute values must
// add up to 64 or `buildFSE` refuses them.
constexpr short kLLPredefined[36] = {4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1,  1,  2,  2,
                                     2, 2, 2, 2, 2, 2, 2, 3, 2, 1, 1, 1, 1, 1, -1, -1, -1, -1};
// The absolute values add up to 32, matching the log of 5 this distribution is built with.
constexpr short kOFPredefined[29] = {1, 1, 1, 1, 1, 1, 2, 2, 2, 1,  1,  1,  1,  1, 1,
                                     1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1};
// Adds up to 64 in absolute values, for a log of 6.
constexpr short kMLPredefined[53] = {1,  4,  3,  2,  2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1,  1,   //
                                     1,  1,  1,  1,  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  1,   //
                                     1,  1,  1,  1,  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1,  //
                                     -1, -1, -1, -1, -1};

// ---- Bit readers ----------------------------------------------------------

// Reads a stream backwards from its end, as Huffman and sequence streams are
// written: bits below the stream's start read as zero.
class BackwardBits {
 public:
  BackwardBits(const u8* data, std::size_t size) : data_(data), size_(size) {
    // The highest set bit of the last byte is an end mark, not data. Without one there is no
    // telling where the data begins, so an empty stream or a zero last byte is refused.
    if (size == 0 || data[size - 1] == 0) corrupt();
    // Starts just below the end mark. With two bytes, the last being 0x05, the mark is bit 2 and
    // `pos_` becomes 8 + 2 = 10 unread bits.
    pos_ = static_cast<std::int64_t>(size - 1) * 8 + highBit(data[size - 1]);
  }
  // The `n` (0..32) bits just below the current position, without consuming.
  u32 peek(int n) const {
    if (n == 0) return 0;
    const std::int64_t low = pos_ - n;
    // `window` yields at least 57 valid bits, enough for the largest `n` of 32.
    if (low >= 0) return static_cast<u32>(window(low) & ((u64{1} << n) - 1));
    if (pos_ <= 0) return 0;
    // Part of the bits lie before the start: those read as zero (low bits).
    const int have = static_cast<int>(pos_);
    // With 3 bits left and `n` = 5, the 3 real bits move up by 2 and the two missing low bits are
    // zero.
    return static_cast<u32>((window(0) & ((u64{1} << have) - 1)) << (n - have));
  }
  // Does not throw when it runs past the start: `pos_` just goes negative. Callers must test
  // `overflowed` or `exhaustedExactly` afterwards, which lets tight loops defer the check.
  u32 read(int n) {
    const u32 v = peek(n);
    pos_ -= n;
    return v;
  }
  void skip(int n) { pos_ -= n; }
  bool overflowed() const { return pos_ < 0; }
  // True only when every data bit was consumed and none was invented; leftover bits and overreads
  // both make it false.
  bool exhaustedExactly() const { return pos_ == 0; }

 private:
  // 57 or more bits starting at bit `bit` (>= 0), zero past the end.
  u64 window(std::int64_t bit) const {
    const auto byte = static_cast<std::size_t>(bit >> 3);
    u64 v;
    // The eight-byte load is used only when it lies wholly inside the buffer. Near the end the
    // bytes are gathered one at a time, so nothing past `size_` is touched.
    if (byte + 8 <= size_) {
      v = le64(data_ + byte);
    } else {
      v = 0;
      for (std::size_t k = 0; byte + k < size_ && k < 8; ++k)
        v |= static_cast<u64>(data_[byte + k]) << (8 * k);
    }
    return v >> (bit & 7);
  }
  const u8* data_;
  std::size_t size_;
  std::int64_t pos_ = 0;  // bits still unread, counted from the stream's start
};

// Reads forwards, little-endian bit order; bytes past the end read as zero.
class ForwardBits {
 public:
  ForwardBits(const u8* data, std::size_t size) : data_(data), size_(size) {}
  u32 peek(int n) const {
    u64 v = 0;
    const std::size_t byte = static_cast<std::size_t>(pos_ >> 3);
    // Five bytes still hold 33 usable bits after a shift of up to 7, well above the 10 that
    // `readFSE` asks for at most.
    for (std::size_t k = 0; k < 5 && byte + k < size_; ++k)
      v |= static_cast<u64>(data_[byte + k]) << (8 * k);
    return static_cast<u32>((v >> (pos_ & 7)) & ((u64{1} << n) - 1));
  }
  void skip(int n) { pos_ += n; }
  // Rounds up, so a partly read byte counts as used. The count can exceed `size_` after an
  // overread, which is how `readFSE` notices one.
  std::size_t bytesUsed() const { return static_cast<std::size_t>((pos_ + 7) >> 3); }

 private:
  const u8* data_;
  std::size_t size_;
  std::int64_t pos_ = 0;
};

// ---- FSE -------------------------------------------------------------------

struct FSETable {
  // The table has `1 << log` cells, and a state is an index into the three parallel vectors.
  // Decoding emits `symbol[state]`, then moves to `newState[state]` plus the value of
  // `bits[state]` fresh bits.
  int log = 0;
  std::vector<u8> symbol;
  std::vector<u8> bits;
  std::vector<u16> newState;
};

// Effort counter for one frame. Reaching `limit` exactly is allowed; the first unit beyond it is
// reported as corruption, with `spent` already including the charge that failed.
struct Work {
  std::int64_t spent = 0;
  std::int64_t limit = 0;
  void charge(std::int64_t units) {
    spent += units;
    if (spent > limit) corrupt();
  }
};

// Builds a decoding table from a normalized distribution (counts of -1 stand
// for probabilities below one).
FSETable buildFSE(const short* norm, int symbols, int log, Work& work) {
  // A log of at most 9 keeps states well inside 16 bits, and 256 symbols is what `next` and the
  // 8-bit symbol cells can hold.
  if (log > 9 || symbols > 256 || symbols < 1) corrupt();
  const int size = 1 << log;
  work.charge(size);
  int total = 0;
  for (int s = 0; s < symbols; ++s) {
    if (norm[s] < -1 || norm[s] > size) corrupt();
    total += norm[s] == -1 ? 1 : norm[s];
  }
  // The counts must fill the table exactly, or the spreading below would leave cells empty or use
  // one twice.
  if (total != size) corrupt();
  FSETable t;
  t.log = log;
  t.symbol.assign(static_cast<std::size_t>(size), 0);
  t.bits.assign(static_cast<std::size_t>(size), 0);
  t.newState.assign(static_cast<std::size_t>(size), 0);
  std::array<u16, 256> next{};
  // Symbols with count -1 are placed from the last cell downwards. Afterwards `high` is the last
  // cell open to the ordinary symbols.
  int high = size - 1;
  for (int s = 0; s < symbols; ++s) {
    if (norm[s] == -1) {
      t.symbol[static_cast<std::size_t>(high--)] = static_cast<u8>(s);
      // One cell numbered 1 gives `highBit` 0, so leaving this state reads all `log` bits and may
      // land on any cell.
      next[static_cast<std::size_t>(s)] = 1;
    } else {
      next[static_cast<std::size_t>(s)] = static_cast<u16>(std::max<short>(norm[s], 0));
    }
  }
  // For the table sizes built here the step is odd, such as 32 + 8 + 3 = 43 for 64 cells. It
  // therefore shares no factor with the power-of-two size, and the walk visits each cell once
  // before returning to 0.
  const int step = (size >> 1) + (size >> 3) + 3;
  const int mask = size - 1;
  int pos = 0;
  for (int s = 0; s < symbols; ++s) {
    for (int i = 0; i < norm[s]; ++i) {
      t.symbol[static_cast<std::size_t>(pos)] = static_cast<u8>(s);
      // Steps over the cells above `high`, which already belong to symbols with count -1.
      do {
        pos = (pos + step) & mask;
      } while (pos > high);
    }
  }
  // A complete walk ends where it began.
  if (pos != 0) corrupt();
  for (int u = 0; u < size; ++u) {
    const u8 s = t.symbol[static_cast<std::size_t>(u)];
    // A symbol with count c numbers its cells c to 2c - 1 in table order. With 64 cells and c = 3,
    // states 3, 4 and 5 read 5, 4 and 4 bits and start at 32, 0 and 16, so together they reach
    // cells 0 to 63 without overlap.
    const u32 state = next[s]++;
    const int nb = log - highBit(state);
    t.bits[static_cast<std::size_t>(u)] = static_cast<u8>(nb);
    t.newState[static_cast<std::size_t>(u)] =
        static_cast<u16>((state << nb) - static_cast<u32>(size));
  }
  return t;
}

// A one-cell table: its log and bit count are 0, so the state stays 0 and the same symbol comes
// out each time without consuming input.
FSETable rleFSE(u8 symbol) {
  FSETable t;
  t.log = 0;
  t.symbol = {symbol};
  t.bits = {0};
  t.newState = {0};
  return t;
}

// Reads a distribution description; answers the table and the bytes used.
FSETable readFSE(const u8* data, std::size_t size, int maxLog, int maxSymbol, Work& work,
                 std::size_t& used) {
  if (size < 1) corrupt();
  ForwardBits in(data, size);
  // The stored four bits give logs from 5 to 20; the caller's `maxLog` then cuts off the upper
  // part.
  const int log = static_cast<int>(in.peek(4)) + 5;
  in.skip(4);
  if (log > maxLog) corrupt();
  std::array<short, 256> norm{};
  // Holds one more than the number of cells still unassigned, so the distribution is complete when
  // it reaches 1.
  int remaining = (1 << log) + 1;
  int threshold = 1 << log;
  int nbBits = log + 1;
  int symbol = 0;
  bool previous0 = false;
  while (remaining > 1 && symbol <= maxSymbol) {
    if (previous0) {
      int n0 = symbol;
      // After a zero count, two-bit values tell how many further symbols are zero too. A 3 means
      // three more and another value follows: 3 then 1 adds four zero symbols.
      while (in.peek(2) == 3) {
        n0 += 3;
        in.skip(2);
        // Checked inside the loop, so a long run of 3s cannot push `n0` far beyond the symbol
        // range.
        if (n0 > maxSymbol) corrupt();
      }
      n0 += static_cast<int>(in.peek(2));
      in.skip(2);
      if (n0 > maxSymbol) corrupt();
      while (symbol < n0) norm[static_cast<std::size_t>(symbol++)] = 0;
      if (in.bytesUsed() > size) corrupt();
    }
    // Values below `max` are stored one bit shorter. At log 5 the start is `remaining` 33 and
    // `threshold` 32, so `max` is 30: values 0 to 29 take 5 bits and the rest take 6. The six-bit
    // pattern 62 becomes 62 - 30 = 32.
    const int max = (2 * threshold - 1) - remaining;
    int count;
    const int low = static_cast<int>(in.peek(nbBits - 1));
    if (low < max) {
      count = low;
      in.skip(nbBits - 1);
    } else {
      count = static_cast<int>(in.peek(nbBits));
      if (count >= threshold) count -= max;
      in.skip(nbBits);
    }
    // The stored value is the count plus one, so 0 means -1, a probability below one that still
    // occupies a cell.
    --count;
    remaining -= count < 0 ? -count : count;
    if (symbol > maxSymbol) corrupt();
    norm[static_cast<std::size_t>(symbol++)] = static_cast<short>(count);
    previous0 = count == 0;
    // Keeps the field width in step with what can still occur. If a count of 20 takes `remaining`
    // from 33 to 13, `threshold` falls from 32 to 8 and `nbBits` from 6 to 4.
    while (remaining < threshold && threshold > 1) {
      --nbBits;
      threshold >>= 1;
    }
    if (in.bytesUsed() > size) corrupt();
  }
  // Running out of symbols before all cells are assigned leaves `remaining` above 1.
  if (remaining != 1 || in.bytesUsed() > size) corrupt();
  // Whole bytes, because whatever follows the description starts on a byte boundary.
  used = in.bytesUsed();
  return buildFSE(norm.data(), symbol, log, work);
}

// ---- Huffman ---------------------------------------------------------------

struct HuffmanTable {
  // Length of the longest code. The table is indexed by the next `log` bits of the stream, and a
  // shorter code fills every cell that begins with it; `bits` says how many bits really belong to
  // the code.
  int log = 0;
  std::vector<u8> symbol;
  std::vector<u8> bits;
};

// Reads a Huffman tree description; answers the table and the bytes used.
HuffmanTable readHuffman(const u8* data, std::size_t size, Work& work, std::size_t& used) {
  if (size < 1) corrupt();
  const u8 header = data[0];
  std::array<u8, 256> weights{};
  int count = 0;
  // Weights stored directly, four bits each with the high half first. A header of 130 means 3
  // weights in 2 bytes, and the low half of the second byte is ignored.
  if (header >= 128) {
    count = header - 127;
    const std::size_t bytes = static_cast<std::size_t>((count + 1) / 2);
    if (1 + bytes > size) corrupt();
    for (int i = 0; i < count; ++i) {
      const u8 b = data[1 + i / 2];
      weights[static_cast<std::size_t>(i)] =
          (i % 2 == 0) ? static_cast<u8>(b >> 4) : static_cast<u8>(b & 15);
    }
    used = 1 + bytes;
  } else {
    // Here the header byte is the size of an FSE-coded weight list: a table description followed
    // by a bitstream read from its end.
    const std::size_t compressed = header;
    if (compressed < 1 || 1 + compressed > size) corrupt();
    std::size_t tableBytes = 0;
    const FSETable fse = readFSE(data + 1, compressed, 6, 255, work, tableBytes);
    // At least one byte must remain for the bitstream that carries the weights.
    if (tableBytes >= compressed) corrupt();
    BackwardBits in(data + 1 + tableBytes, compressed - tableBytes);
    // Two states share one table and one bitstream and take turns producing weights.
    u32 s1 = in.read(fse.log);
    u32 s2 = in.read(fse.log);
    // Bits of zero stand in only for a state's update after a weight: a
    // writer flushes both initial states whole, so a stream that cannot hold
    // them is damaged, whatever weights its missing bits would name.
    if (in.overflowed()) corrupt(Outcome::Strict::weightStatesPastBitstream);
    const auto emit = [&](u32 state) {
      // The last weight is implied, so 255 is the most that can be listed for 256 symbols. The cap
      // also ends the loop when the states consume no bits and the stream would never run out.
      if (count >= 255) corrupt();
      weights[static_cast<std::size_t>(count++)] = fse.symbol[state];
    };
    const auto step = [&](u32& state) { state = fse.newState[state] + in.read(fse.bits[state]); };
    while (true) {
      emit(s1);
      step(s1);
      // Running out of bits while updating one state marks the end. The other state still holds a
      // weight decoded from real bits, so it is emitted before stopping.
      if (in.overflowed()) {
        emit(s2);
        break;
      }
      emit(s2);
      step(s2);
      if (in.overflowed()) {
        emit(s1);
        break;
      }
    }
    used = 1 + compressed;
  }
  if (count > 255) corrupt();
  u32 total = 0;
  bool weightOne = false;
  for (int i = 0; i < count; ++i) {
    const u8 w = weights[static_cast<std::size_t>(i)];
    // Keeps the shift below small. Together with the limit on `total`, it holds the longest code
    // to 11 bits.
    if (w >= 12) corrupt();
    if (w > 0) total += u32{1} << (w - 1);
    weightOne = weightOne || w == 1;
  }
  if (total < 1 || total >= 2048) corrupt();
  // A weight w claims 2^(w-1) cells, and the unlisted last symbol takes what is missing to the
  // next power of two. Weights 2 and 1 total 3, so `maxBits` is 2, `rest` is 1 and the last weight
  // is 1. A total of 4 goes on to 8, so `rest` is never zero.
  const int maxBits = highBit(total) + 1;
  const u32 rest = (u32{1} << maxBits) - total;
  // A single symbol must fill the gap, which works only if the gap is itself a power of two.
  if (!std::has_single_bit(rest)) corrupt();
  weights[static_cast<std::size_t>(count)] = static_cast<u8>(highBit(rest) + 1);
  const int symbols = count + 1;
  // The power of two the last weight completes is the tree's depth, and the
  // leaves at that depth are the symbols of weight 1 (two or more: the sum
  // makes their number even). A description with none names a depth its
  // codes never reach: a damaged one, whose codes read wrong literals. (The
  // last weight is 1 when it completes the sum by 1.)
  if (!weightOne && rest != 1) corrupt();

  HuffmanTable t;
  t.log = maxBits;
  const std::size_t size1 = std::size_t{1} << maxBits;
  work.charge(static_cast<std::int64_t>(size1));
  t.symbol.assign(size1, 0);
  t.bits.assign(size1, 0);
  std::size_t pos = 0;
  // Cells are handed out by rising weight, then by rising symbol value, so the longest codes get
  // the lowest indices. This order defines the codes and cannot change. For weights 2, 1, 1 the
  // cells are symbols 1, 2, 0, 0 with code lengths 2, 2, 1, 1.
  for (int w = 1; w <= maxBits; ++w) {
    const std::size_t span = std::size_t{1} << (w - 1);
    for (int s = 0; s < symbols; ++s) {
      if (weights[static_cast<std::size_t>(s)] != w) continue;
      if (pos + span > size1) corrupt();
      std::fill_n(t.symbol.begin() + static_cast<std::ptrdiff_t>(pos), span, static_cast<u8>(s));
      std::fill_n(t.bits.begin() + static_cast<std::ptrdiff_t>(pos), span,
                  static_cast<u8>(maxBits + 1 - w));
      pos += span;
    }
  }
  if (pos != size1) corrupt();
  return t;
}

// Decodes `count` literals from one stream, which they must use exactly:
// a stream that ends early, holds bits past its literals or lacks the end
// mark in its last byte is damaged. A single stream's refusal names no rule
// (libzstd refuses it as well); one of four names the rule, as libzstd's fast
// decoder of four streams checks only the count, and takes a last byte of
// zero for the stream's first bits.
void decodeHuffmanStream(const HuffmanTable& t, const u8* data, std::size_t size, u8* out,
                         std::size_t count, bool oneOfFour) {
  if (oneOfFour && size > 0 && data[size - 1] == 0)
    corrupt(Outcome::Strict::literalsWithoutEndMark);
  BackwardBits in(data, size);
  for (std::size_t i = 0; i < count; ++i) {
    // Looks at the full table width but consumes only the code's own length. Near the stream's
    // start the peek is padded with zeros, which does no harm if the code itself fits; the check
    // after the loop catches one that did not.
    const u32 index = in.peek(t.log);
    out[i] = t.symbol[index];
    in.skip(t.bits[index]);
  }
  if (in.exhaustedExactly()) return;
  if (!oneOfFour) corrupt();
  corrupt(in.overflowed() ? Outcome::Strict::literalsPastBitstream
                          : Outcome::Strict::bitsLeftAfterLiterals);
}

// ---- Frames ----------------------------------------------------------------

struct FrameHeader {
  std::size_t headerSize = 0;
  // For a single-segment frame this is the content size, since such a header carries no window
  // field.
  u64 windowSize = 0;
  // Empty when the header does not state the size, which is different from a stated size of 0.
  std::optional<u64> contentSize;
  bool hasChecksum = false;
};

constexpr u8 kMagic[4] = {0x28, 0xB5, 0x2F, 0xFD};

// An empty result means more input is needed. The magic bytes that are present are compared first,
// so a wrong prefix is refused even when fewer than five bytes have arrived.
std::optional<FrameHeader> parseHeader(const u8* p, std::size_t size) {
  for (std::size_t i = 0; i < 4 && i < size; ++i) {
    if (p[i] != kMagic[i]) corrupt();
  }
  if (size < 5) return std::nullopt;
  const u8 fhd = p[4];
  // A reserved bit that must be zero.
  if ((fhd & 0x08) != 0) corrupt();
  const int fcsFlag = fhd >> 6;
  const bool single = (fhd & 0x20) != 0;
  const int didFlag = fhd & 3;
  const std::size_t didSize = didFlag == 3 ? 4 : static_cast<std::size_t>(didFlag);
  // Flags 1, 2 and 3 mean 2, 4 and 8 bytes. Flag 0 means no field, except in a single-segment
  // frame, where it means one byte.
  const std::size_t fcsSize = fcsFlag == 0 ? (single ? 1 : 0) : (std::size_t{1} << fcsFlag);
  FrameHeader h;
  h.hasChecksum = (fhd & 0x04) != 0;
  // Five bytes for the magic number and descriptor, then the optional fields; the size check after
  // this covers all reads below.
  h.headerSize = 5 + (single ? 0 : 1) + didSize + fcsSize;
  if (size < h.headerSize) return std::nullopt;
  std::size_t at = 5;
  if (!single) {
    const u8 wd = p[at++];
    // The upper five bits are an exponent and the lower three add eighths. For 0x0A the exponent
    // is 1 and the eighths 2: 2048 + 2 * 256 = 2560 bytes.
    const int windowLog = 10 + (wd >> 3);
    const u64 base = u64{1} << windowLog;
    h.windowSize = base + (base / 8) * (wd & 7);
  }
  u32 dictionary = 0;
  if (didSize == 1) dictionary = p[at];
  if (didSize == 2) dictionary = le16(p + at);
  if (didSize == 4) dictionary = le32(p + at);
  at += didSize;
  // Decoding with a dictionary is not supported, so a frame naming one is refused; an explicit ID
  // of 0 names none.
  if (dictionary != 0) corrupt();
  if (fcsSize == 1) h.contentSize = p[at];
  // The two-byte form is offset by 256, so it covers 256 to 65791.
  if (fcsSize == 2) h.contentSize = le16(p + at) + 256;
  if (fcsSize == 4) h.contentSize = le32(p + at);
  if (fcsSize == 8) h.contentSize = le64(p + at);
  // A single-segment header has at least a one-byte size field, so `contentSize` is set here.
  if (single) h.windowSize = *h.contentSize;
  return h;
}

// Finds the frame's length by hopping over block headers without decoding anything. An empty
// result means the input stops short. Each size check precedes its advance, so `at` stays within
// `size` and the subtractions cannot wrap.
std::optional<std::size_t> frameEnd(const u8* p, std::size_t size, const FrameHeader& h) {
  std::size_t at = h.headerSize;
  while (true) {
    if (size - at < 3) return std::nullopt;
    const u32 bh = le24(p + at);
    at += 3;
    const u32 type = (bh >> 1) & 3;
    const std::size_t blockSize = bh >> 3;
    if (type == 3) corrupt();
    // A run-length block stores one byte, whatever length it expands to.
    const std::size_t bytes = type == 1 ? 1 : blockSize;
    if (size - at < bytes) return std::nullopt;
    at += bytes;
    if ((bh & 1) != 0) break;
  }
  if (h.hasChecksum) {
    if (size - at < 4) return std::nullopt;
    at += 4;
  }
  return at;
}

// `copyMatch` can write up to 15 bytes past a match, so this leaves ample room.
constexpr std::size_t kCopySlack = 32;

// Copies a match of `length` bytes from `offset` bytes back to `dst`. The
// buffer has at least kCopySlack bytes of room past `dst + length`.
void copyMatch(char* dst, std::size_t offset, std::size_t length) {
  const char* src = dst - offset;
  if (offset >= 16) {
    // Chunks of 16 never overlap their own source; the last may run past
    // the match into the slack, which later writes replace.
    for (std::size_t k = 0; k < length; k += 16) std::memcpy(dst + k, src + k, 16);
  } else if (offset >= length) {
    // With an offset below 16 but no shorter than the match, source and target do not overlap, so
    // one copy of the exact length will do.
    std::memcpy(dst, src, length);
  } else {
    // Source and target overlap, and the copy must read bytes it has just written. Offset 2 and
    // length 5 after "ab" yields "ababa", so `memcpy` or `memmove` would not do here.
    for (std::size_t k = 0; k < length; ++k) dst[k] = src[k];
  }
}

// Holds the state of one frame and appends each block to `out_`. Between blocks `out_` may be
// longer than the `size_` bytes that are real, so its own length means nothing until `finish` has
// run. The string and the budget are borrowed and must outlive the object.
class FrameDecoder {
 public:
  FrameDecoder(std::string& out, u64 windowSize, std::size_t blockMax, u64 contentLimit, Work& work)
      : out_(out),
        windowSize_(windowSize),
        blockMax_(blockMax),
        contentLimit_(contentLimit),
        work_(work) {}

  void raw(const u8* p, std::size_t size) {
    if (size > blockMax_) corrupt();
    // The limit is tested before `room`, so output that is too large is refused before the buffer
    // is enlarged for it.
    grow(size);
    work_.charge(static_cast<std::int64_t>(size));
    std::memcpy(room(size), p, size);
    size_ += size;
  }
  void rle(u8 byte, std::size_t size) {
    if (size > blockMax_) corrupt();
    grow(size);
    work_.charge(static_cast<std::int64_t>(size));
    std::memset(room(size), byte, size);
    size_ += size;
  }
  void compressed(const u8* p, std::size_t size);
  std::size_t size() const { return size_; }
  void finish() { out_.resize(size_); }

 private:
  // Enlarges nothing; it only refuses a size that would pass the content limit.
  void grow(std::size_t size) const {
    if (size_ + size > contentLimit_) tooLarge();
  }
  std::size_t literals(const u8* p, std::size_t size);
  const FSETable& table(int mode, const u8* p, std::size_t size, std::size_t& at, int which);
  void execute(const u8* p, std::size_t size, std::size_t count);

  // Room for `n` more bytes (and the copy slack) past the decoded size.
  // The buffer grows ahead of the decoded size so that bytes are filled
  // once, not zeroed again for every block; `finish` trims it.
  char* room(std::size_t n) {
    const std::size_t need = size_ + n + kCopySlack;
    if (need > out_.size()) {
      // At least doubles the capacity, so repeated growth stays cheap. The storage may move, which
      // makes pointers from an earlier `room` call invalid.
      if (need > out_.capacity()) out_.reserve(std::max(need, out_.capacity() * 2));
      out_.resize(need);
    }
    return out_.data() + size_;
  }

  std::string& out_;
  std::size_t size_ = 0;  // bytes decoded so far in this frame
  u64 windowSize_;
  std::size_t blockMax_;
  u64 contentLimit_;
  Work& work_;
  // Kept from block to block, because a literals section may reuse the previous tree instead of
  // sending its own.
  std::optional<HuffmanTable> huffman_;
  std::optional<FSETable> tables_[3];  // literal lengths, offsets, match lengths
  FSETable current_[3];
  // The three most recent match offsets, newest first, with the starting values the format
  // prescribes. They persist across the blocks of a frame.
  u32 reps_[3] = {1, 4, 8};
  // The block's literals: the first `literalCount_` bytes; the buffer only grows.
  u8* literalRoom(std::size_t n) {
    if (literals_.size() < n) literals_.resize(n);
    literalCount_ = n;
    return literals_.data();
  }
  std::vector<u8> literals_;
  std::size_t literalCount_ = 0;
};

// Decodes the literals section into `literals_` and returns its length in bytes, header included,
// so `compressed` knows where the sequences start. The low two bits of the first byte choose the
// kind: 0 raw, 1 a repeated byte, 2 Huffman with a new tree, 3 Huffman with the earlier tree.
std::size_t FrameDecoder::literals(const u8* p, std::size_t size) {
  if (size < 1) corrupt();
  const int type = p[0] & 3;
  const int format = (p[0] >> 2) & 3;
  if (type == 0 || type == 1) {
    std::size_t regenerated = 0;
    std::size_t header = 1;
    // The one-byte header has a five-bit size, whose lowest bit is the upper format bit. That is
    // why formats 0 and 2 mean the same here.
    if (format == 0 || format == 2) {
      regenerated = p[0] >> 3;
    } else if (format == 1) {
      if (size < 2) corrupt();
      regenerated = (p[0] >> 4) + (static_cast<std::size_t>(p[1]) << 4);
      header = 2;
    } else {
      if (size < 3) corrupt();
      regenerated = (p[0] >> 4) + (static_cast<std::size_t>(p[1]) << 4) +
                    (static_cast<std::size_t>(p[2]) << 12);
      header = 3;
    }
    if (regenerated > blockMax_) corrupt();
    work_.charge(static_cast<std::int64_t>(regenerated));
    if (type == 0) {
      if (size - header < regenerated) corrupt();
      if (regenerated > 0) std::memcpy(literalRoom(regenerated), p + header, regenerated);
      // Needed for an empty section, which skips `literalRoom` and would otherwise keep the
      // previous block's count.
      literalCount_ = regenerated;
      return header + regenerated;
    }
    if (size - header < 1) corrupt();
    if (regenerated > 0) std::memset(literalRoom(regenerated), p[header], regenerated);
    literalCount_ = regenerated;
    return header + 1;
  }
  std::size_t regenerated = 0;
  std::size_t compressedSize = 0;
  std::size_t header = 0;
  // Only format 0 uses a single stream; format 1 has the same field widths but four streams.
  const bool single = format == 0;
  if (format == 0 || format == 1) {
    if (size < 3) corrupt();
    const u32 h = le24(p);
    regenerated = (h >> 4) & 0x3FF;
    compressedSize = (h >> 14) & 0x3FF;
    header = 3;
  } else if (format == 2) {
    if (size < 4) corrupt();
    const u32 h = le32(p);
    regenerated = (h >> 4) & 0x3FFF;
    compressedSize = (h >> 18) & 0x3FFF;
    header = 4;
  } else {
    if (size < 5) corrupt();
    // Two 18-bit sizes and four flag bits make 40 bits, more than a 32-bit load can hold.
    const u64 h = static_cast<u64>(le32(p)) | (static_cast<u64>(p[4]) << 32);
    regenerated = static_cast<std::size_t>((h >> 4) & 0x3FFFF);
    compressedSize = static_cast<std::size_t>((h >> 22) & 0x3FFFF);
    header = 5;
  }
  if (regenerated > blockMax_ || compressedSize > size - header) corrupt();
  work_.charge(static_cast<std::int64_t>(regenerated));
  const u8* data = p + header;
  std::size_t streams = compressedSize;
  if (type == 2) {
    std::size_t used = 0;
    // The tree description counts towards the compressed size, so its bytes are taken off what is
    // left for the streams.
    huffman_ = readHuffman(data, compressedSize, work_, used);
    data += used;
    streams -= used;
  } else if (!huffman_) {
    corrupt();
  }
  literalRoom(regenerated);
  if (single) {
    decodeHuffmanStream(*huffman_, data, streams, literals_.data(), regenerated, false);
  } else {
    // Four streams begin with a table of three 16-bit sizes; the fourth size is whatever remains.
    if (streams < 6) corrupt();
    const std::size_t s1 = le16(data);
    const std::size_t s2 = le16(data + 2);
    const std::size_t s3 = le16(data + 4);
    if (s1 + s2 + s3 > streams - 6) corrupt();
    const std::size_t s4 = streams - 6 - s1 - s2 - s3;
    // The first three streams share the rounded-up quarter. Ten literals split into 3, 3, 3 and 1.
    // For 5 the share is 2 and three shares need 6, so the count is refused before the last
    // subtraction could wrap.
    const std::size_t per = (regenerated + 3) / 4;
    if (per * 3 > regenerated) corrupt();
    const u8* at = data + 6;
    u8* o = literals_.data();
    decodeHuffmanStream(*huffman_, at, s1, o, per, true);
    decodeHuffmanStream(*huffman_, at + s1, s2, o + per, per, true);
    decodeHuffmanStream(*huffman_, at + s1 + s2, s3, o + 2 * per, per, true);
    decodeHuffmanStream(*huffman_, at + s1 + s2 + s3, s4, o + 3 * per, regenerated - 3 * per, true);
  }
  return header + compressedSize;
}

const FSETable& FrameDecoder::table(int mode, const u8* p, std::size_t size, std::size_t& at,
                                    int which) {
  // Built once, on first use, and shared by all frames. Each gets its own unlimited budget, so
  // building them is not charged to the frame that happens to come first.
  static const FSETable predefined[3] = {
      [] {
        Work w{0, INT64_MAX};
        return buildFSE(kLLPredefined, 36, 6, w);
      }(),
      [] {
        Work w{0, INT64_MAX};
        return buildFSE(kOFPredefined, 29, 5, w);
      }(),
      [] {
        Work w{0, INT64_MAX};
        return buildFSE(kMLPredefined, 53, 6, w);
      }(),
  };
  // Highest valid code for literal lengths, offsets and match lengths. Keeping to these bounds
  // keeps the base and extra-bit lookups in `execute` inside their arrays.
  constexpr int maxSymbol[3] = {35, 31, 52};
  constexpr int maxLog[3] = {9, 8, 9};
  const auto k = static_cast<std::size_t>(which);
  switch (mode) {
    case 0:
      current_[k] = predefined[k];
      return current_[k];
    case 1: {
      if (at >= size) corrupt();
      // `at` belongs to the caller and moves past the bytes used, so the next table's description
      // is read from the right place.
      const u8 symbol = p[at++];
      if (symbol > maxSymbol[k]) corrupt();
      tables_[k] = rleFSE(symbol);
      current_[k] = *tables_[k];
      return current_[k];
    }
    case 2: {
      if (at >= size) corrupt();
      std::size_t used = 0;
      tables_[k] = readFSE(p + at, size - at, maxLog[k], maxSymbol[k], work_, used);
      at += used;
      current_[k] = *tables_[k];
      return current_[k];
    }
    default:
      if (!tables_[k]) corrupt();
      current_[k] = *tables_[k];
      return current_[k];
  }
}

void FrameDecoder::compressed(const u8* p, std::size_t size) {
  if (size > blockMax_) corrupt();
  std::size_t at = literals(p, size);
  if (at >= size) corrupt();
  std::size_t count = p[at++];
  // Only a count of 0 in one byte ends the section. Written in two bytes,
  // the count is followed by the compression modes as any other is, so
  // 0x80 0x00 ending the block is short (libzstd refuses it too); with more
  // after it, which libzstd reads as no sequences, ours refuses it as well.
  const bool twoBytes = count >= 128 && count < 255;
  // Counts below 128 fit in one byte. Two bytes hold larger ones, so 0x81 0x05 means 256 + 5 =
  // 261, and a first byte of 255 announces a 16-bit value added to 0x7F00.
  if (count >= 128) {
    if (count < 255) {
      if (at >= size) corrupt();
      count = ((count - 128) << 8) + p[at++];
    } else {
      if (size - at < 2) corrupt();
      count = le16(p + at) + 0x7F00;
      at += 2;
    }
  }
  if (count == 0) {
    if (twoBytes) corrupt(at != size ? Outcome::Strict::zeroCountWithMore : Outcome::Strict::none);
    if (at != size) corrupt();
    if (literalCount_ > blockMax_) corrupt();
    grow(literalCount_);
    work_.charge(static_cast<std::int64_t>(literalCount_));
    if (literalCount_ > 0) std::memcpy(room(literalCount_), literals_.data(), literalCount_);
    size_ += literalCount_;
    return;
  }
  // A match yields at least 3 bytes, so a higher count could not fit in a block.
  if (count > blockMax_ / 3) corrupt();
  if (at >= size) corrupt();
  const u8 modes = p[at++];
  if ((modes & 3) != 0) corrupt(Outcome::Strict::reservedModeBits);
  // Literal lengths, offsets, match lengths, in that order.
  table(modes >> 6, p, size, at, 0);
  table((modes >> 4) & 3, p, size, at, 1);
  table((modes >> 2) & 3, p, size, at, 2);
  execute(p + at, size - at, count);
}

void FrameDecoder::execute(const u8* p, std::size_t size, std::size_t count) {
  BackwardBits in(p, size);
  const FSETable& ll = current_[0];
  const FSETable& of = current_[1];
  const FSETable& ml = current_[2];
  // The initial states are stored in this order, which differs from the order of the updates in
  // the loop.
  u32 llState = in.read(ll.log);
  u32 ofState = in.read(of.log);
  u32 mlState = in.read(ml.log);
  // Room for the whole block and a little slack for the 16-byte copies, so
  // the loop writes through a pointer; the size is set right at the end.
  const std::size_t blockStart = size_;
  // Points at the start of the whole output, so `o + pos` works with positions in the frame. All
  // room is claimed here, because growing the string inside the loop could move it under the
  // pointer.
  char* const o = room(blockMax_) - size_;
  std::size_t pos = blockStart;
  std::size_t literalAt = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const u8 ofCode = of.symbol[ofState];
    const u8 llCode = ll.symbol[llState];
    const u8 mlCode = ml.symbol[mlState];
    if (ofCode > 31 || llCode > 35 || mlCode > 52) sequenceFault(in.overflowed());
    // Extra bits come in the order offset, match length, literal length. Code 4 with extra bits
    // 0101 gives 16 + 5 = 21, which means an offset of 18 because values 1 to 3 are reserved for
    // repeats.
    const u32 ofValue = (u32{1} << ofCode) + in.read(ofCode);
    const u32 matchLength = kMLBase[mlCode] + in.read(kMLBits[mlCode]);
    const u32 literalLength = kLLBase[llCode] + in.read(kLLBits[llCode]);
    u32 offset = 0;
    if (ofValue > 3) {
      offset = ofValue - 3;
      reps_[2] = reps_[1];
      reps_[1] = reps_[0];
      reps_[0] = offset;
    } else {
      // Values 1 to 3 pick a recent offset, shifted by one when there are no literals. With
      // offsets 1, 4, 8 and some literals, value 2 gives index 1: offset 4 is used and the list
      // becomes 4, 1, 8.
      const u32 index = ofValue - 1 + (literalLength == 0 ? 1 : 0);
      if (index == 0) {
        offset = reps_[0];
      } else {
        // Index 3 arises only from value 3 without literals, and means the newest offset less one.
        offset = index == 3 ? reps_[0] - 1 : reps_[index];
        if (index > 1) reps_[2] = reps_[1];
        reps_[1] = reps_[0];
        reps_[0] = offset;
      }
    }
    // Reached when the newest offset is 1 and one less is asked for.
    if (offset == 0) sequenceFault(in.overflowed());
    // No state follows the last sequence, so the stream holds no bits for an update; reading them
    // would break the exact-end check.
    if (i + 1 < count) {
      llState = ll.newState[llState] + in.read(ll.bits[llState]);
      mlState = ml.newState[mlState] + in.read(ml.bits[mlState]);
      ofState = of.newState[ofState] + in.read(of.bits[ofState]);
    }

    // All lengths are checked before any byte is written, which keeps the copies within the room
    // claimed above. `literalAt` never passes `literalCount_`, so the subtraction cannot wrap.
    if (literalLength > literalCount_ - literalAt || literalLength > blockMax_ ||
        matchLength > blockMax_ || (pos - blockStart) + literalLength + matchLength > blockMax_) {
      sequenceFault(in.overflowed());
    }
    if (pos + literalLength + matchLength > contentLimit_) tooLarge();
    // The extra unit makes each sequence cost something besides the bytes it produces.
    work_.charge(static_cast<std::int64_t>(literalLength) + matchLength + 1);
    if (literalLength > 0) std::memcpy(o + pos, literals_.data() + literalAt, literalLength);
    pos += literalLength;
    literalAt += literalLength;
    // Tested after the literals are in place, since a match may reach into them. The bound on
    // `pos` keeps the source from starting before the frame's first byte.
    if (offset > pos || offset > windowSize_) sequenceFault(in.overflowed());
    copyMatch(o + pos, offset, matchLength);
    pos += matchLength;
  }
  // Overreads are tolerated inside the loop and judged here, so a stream that ran short is refused
  // even if its zero bits made plausible sequences.
  if (in.overflowed()) corrupt(Outcome::Strict::sequencesPastBitstream);
  if (!in.exhaustedExactly()) corrupt(Outcome::Strict::bitsLeftAfterSequences);
  // Literals not claimed by a sequence are the tail of the block.
  const std::size_t rest = literalCount_ - literalAt;
  if ((pos - blockStart) + rest > blockMax_) corrupt();
  if (pos + rest > contentLimit_) tooLarge();
  if (rest > 0) {
    work_.charge(static_cast<std::int64_t>(rest));
    std::memcpy(o + pos, literals_.data() + literalAt, rest);
  }
  pos += rest;
  size_ = pos;
}

}  // namespace

// Decodes the frame at the start of `input`. On success it returns the bytes the frame occupies,
// so the caller can continue after it. An incomplete frame gives `needMore` with `out` empty and
// `work` left as it was; a refusal empties `out` but does report the work spent.
Outcome decodeFrame(std::string_view input, std::int64_t maxContent, std::string& out,
                    std::int64_t& work, bool requireChecksum) {
  out.clear();
  const auto* p = reinterpret_cast<const u8*>(input.data());
  const std::size_t size = input.size();
  const u64 limit = maxContent < 0 ? 0 : static_cast<u64>(maxContent);
  Work budget;
  try {
    const auto header = parseHeader(p, size);
    if (!header) return Outcome{Outcome::Kind::needMore, 0};
    if (requireChecksum && !header->hasChecksum) corrupt();
    // Size refusals that the header alone can justify come before any buffer is reserved.
    if (header->windowSize > kMaxWindow) tooLarge();
    if (header->contentSize && *header->contentSize > limit) tooLarge();
    // Decoding starts only once the whole frame is present, so there is no partial state to resume
    // later.
    const auto end = frameEnd(p, size, *header);
    if (!end) return Outcome{Outcome::Kind::needMore, 0};

    // The budget allows four units per input byte and per permitted output byte, plus a fixed
    // allowance for small frames. The cap keeps the input's share of the product below 2^62.
    const u64 frameLength = std::min<u64>(*end, (u64{1} << 60) - 1);
    budget.limit =
        static_cast<std::int64_t>(4 * (frameLength + std::min<u64>(limit, kMaxWindow)) + 4194304);
    // A block may be no larger than the window, even where the general block limit is higher.
    const std::size_t blockMax =
        static_cast<std::size_t>(std::min<u64>(header->windowSize, kMaxBlock));
    // With a stated size one allocation is enough while the output stays within it: the extra
    // covers the full block of room that `execute` claims, plus the slack.
    if (header->contentSize)
      out.reserve(static_cast<std::size_t>(*header->contentSize) + blockMax + kCopySlack);
    FrameDecoder frame(out, header->windowSize, blockMax, limit, budget);

    std::size_t at = header->headerSize;
    while (true) {
      if (size - at < 3) corrupt();
      const u32 bh = le24(p + at);
      at += 3;
      const bool last = (bh & 1) != 0;
      const u32 type = (bh >> 1) & 3;
      const std::size_t blockSize = bh >> 3;
      switch (type) {
        case 0:
          if (blockSize > blockMax || size - at < blockSize) corrupt();
          frame.raw(p + at, blockSize);
          at += blockSize;
          break;
        case 1:
          if (blockSize > blockMax || size - at < 1) corrupt();
          frame.rle(p[at], blockSize);
          at += 1;
          break;
        case 2:
          if (blockSize > blockMax || size - at < blockSize) corrupt();
          // A compressed block of size 0 has no room for the literals
          // section's header, nor the sequences section's: a damaged block
          // (an empty block is a raw one), not one to pass over.
          if (blockSize == 0) corrupt(Outcome::Strict::emptyCompressedBlock);
          frame.compressed(p + at, blockSize);
          at += blockSize;
          break;
        default:
          corrupt();
      }
      if (frame.size() > limit) tooLarge();
      if (last) break;
    }
    // Must come before the checksum and size tests, which rely on the string having its true
    // length.
    frame.finish();
    if (header->hasChecksum) {
      if (size - at < 4) corrupt();
      budget.charge(static_cast<std::int64_t>(out.size()));
      const u32 expected = le32(p + at);
      at += 4;
      // The frame stores only the low 32 bits of the hash, taken over the decoded bytes with seed
      // 0.
      if (expected != static_cast<u32>(xxh64(out.data(), out.size(), 0))) corrupt();
    }
    if (header->contentSize && out.size() != *header->contentSize) corrupt();
    // The decoding walk must stop exactly where `frameEnd` did.
    if (at != *end) corrupt();
    work = budget.spent;
    return Outcome{Outcome::Kind::frame, *end};
  } catch (const Fail& f) {
    out.clear();
    work = budget.spent;
    return Outcome{
        f.failure == Failure::tooLarge ? Outcome::Kind::tooLarge : Outcome::Kind::corrupt, 0,
        f.strict};
  }
}

// Hashes 32-byte stripes through four independent lanes, folds them together, then mixes in the
// tail. The constants, rotations and order are fixed by XXH64; changing one would make valid
// checksums fail. Unsigned overflow is intended throughout.
std::uint64_t xxh64(const void* data, std::size_t size, std::uint64_t seed) {
  constexpr u64 P1 = 11400714785074694791ULL;
  constexpr u64 P2 = 14029467366897019727ULL;
  constexpr u64 P3 = 1609587929392839161ULL;
  constexpr u64 P4 = 9650029242287828579ULL;
  constexpr u64 P5 = 2870177450012600261ULL;
  const auto round = [](u64 acc, u64 lane) {
    acc += lane * P2;
    acc = std::rotl(acc, 31);
    return acc * P1;
  };
  const auto merge = [&](u64 acc, u64 v) {
    acc ^= round(0, v);
    return acc * P1 + P4;
  };
  const auto* p = static_cast<const u8*>(data);
  const u8* const end = p + size;
  u64 h;
  if (size >= 32) {
    u64 v1 = seed + P1 + P2;
    u64 v2 = seed + P2;
    u64 v3 = seed;
    u64 v4 = seed - P1;
    // Last position with a full stripe left. It is formed only for inputs of 32 bytes or more,
    // where it cannot fall before the buffer.
    const u8* const limit = end - 32;
    do {
      v1 = round(v1, le64(p));
      v2 = round(v2, le64(p + 8));
      v3 = round(v3, le64(p + 16));
      v4 = round(v4, le64(p + 24));
      p += 32;
    } while (p <= limit);
    h = std::rotl(v1, 1) + std::rotl(v2, 7) + std::rotl(v3, 12) + std::rotl(v4, 18);
    h = merge(h, v1);
    h = merge(h, v2);
    h = merge(h, v3);
    h = merge(h, v4);
  } else {
    h = seed + P5;
  }
  h += static_cast<u64>(size);
  // The tail goes in pieces of eight bytes, then at most one of four, then single bytes: 47 bytes
  // are one stripe, then 8, 4 and 3 single bytes.
  while (p + 8 <= end) {
    h ^= round(0, le64(p));
    h = std::rotl(h, 27) * P1 + P4;
    p += 8;
  }
  if (p + 4 <= end) {
    h ^= static_cast<u64>(le32(p)) * P1;
    h = std::rotl(h, 23) * P2 + P3;
    p += 4;
  }
  while (p < end) {
    h ^= static_cast<u64>(*p) * P5;
    h = std::rotl(h, 11) * P1;
    ++p;
  }
  // The closing shifts and multiplications spread each input bit over the whole result, which
  // matters because the frame keeps only the low half.
  h ^= h >> 33;
  h *= P2;
  h ^= h >> 29;
  h *= P3;
  h ^= h >> 32;
  return h;
}

}  // namespace oskel::engine::Zstd
