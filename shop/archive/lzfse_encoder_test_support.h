/*
 * Turns a byte span into a complete LZFSE stream, and makes repeatable inputs to feed it. encode
 * cuts the input into blocks: stored ones copy it, LZVN ones pass matches from a MatchFinder
 * straight to an opcode writer, and "bvx2" ones first buffer literals and triples, then
 * entropy-code them once the symbol counts are known. Everything is appended to a caller's byte
 * vector; the writers hold a reference to it and the finder holds a view of the input, so both
 * must outlive them. A finder must see positions in rising order, because it remembers only the
 * newest one per hash.
 */
#pragma once
// A small LZFSE encoder for tests and benchmarks: stored blocks, LZVN blocks
// that use every opcode kind, and FSE ("bvx2") blocks with normalised counts,
// the frequency code, the backward bit writer and one-symbol tables where a
// stream has one symbol. It aims at coverage, not at the best ratio: a greedy
// parse with one hash slot per position.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace oskel::shop::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Little-endian on any host, since the bytes come from shifts: 0x01020304 goes out as 04 03 02 01.
inline void put32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void put64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Byte by byte: GCC 12 at -O2 takes a range insert into an empty vector for
// an overflow (a false -Wstringop-overflow).
inline void putMagic(Bytes& out, const char* magic) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(magic[i]));
}

inline void appendEnd(Bytes& out) {
  putMagic(out, "bvx$");
}

inline void appendStored(Bytes& out, std::span<const std::uint8_t> data) {
  putMagic(out, "bvx-");
  put32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

// A "bvxn" block around a ready payload.
inline void appendLzvnBlock(Bytes& out, std::uint32_t decodedSize,
                            std::span<const std::uint8_t> payload) {
  putMagic(out, "bvxn");
  put32(out, decodedSize);
  put32(out, static_cast<std::uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
}

// Greedy match finder over a whole input: at each position the longest match
// that the last position with the same four-byte hash offers.
class MatchFinder {
 public:
  MatchFinder(std::span<const std::uint8_t> data, std::size_t window)
      : data_(data), window_(window), heads_(std::size_t{1} << 16, kNone) {}

  // Length and distance of a match at `at` of at least `minimum` bytes (0 when none).
  std::pair<std::size_t, std::size_t> find(std::size_t at, std::size_t minimum) {
    // The hash reads four bytes, so the last three positions can't start a match; they end up as
    // literals or as the tail of an earlier match.
    if (at + 4 > data_.size()) return {0, 0};
    const std::size_t h = hash(at);
    const std::size_t candidate = heads_[h];
    // The lookup also records `at`, so callers pass only the later positions of a match to skip().
    heads_[h] = at;
    // The kNone test is needed: at - kNone wraps to at + 1, which could pass as a distance inside
    // the window.
    if (candidate == kNone || at - candidate > window_) return {0, 0};
    // Counting starts at zero and compares real bytes, so a hash collision only yields a short
    // length that `minimum` rejects. The source may overlap the match: in "aaaaaa", position 1
    // matches position 0 for five bytes at distance 1.
    std::size_t length = 0;
    while (at + length < data_.size() && data_[candidate + length] == data_[at + length]) ++length;
    if (length < minimum) return {0, 0};
    return {length, at - candidate};
  }
  // Records a position that a match covers, without searching, so that later matches can start
  // from inside it.
  void skip(std::size_t at) {
    if (at + 4 <= data_.size()) heads_[hash(at)] = at;
  }

 private:
  static constexpr std::size_t kNone = ~std::size_t{0};
  std::size_t hash(std::size_t at) const {
    std::uint32_t v = static_cast<std::uint32_t>(data_[at]) | (std::uint32_t{data_[at + 1]} << 8) |
                      (std::uint32_t{data_[at + 2]} << 16) | (std::uint32_t{data_[at + 3]} << 24);
    // The product wraps at 32 bits and its top 16 bits are kept, so the index stays below the
    // 65536 slots of heads_.
    return (v * 2654435761u) >> 16;
  }
  std::span<const std::uint8_t> data_;
  std::size_t window_;
  std::vector<std::size_t> heads_;
};

// ---- LZVN -----------------------------------------------------------------

class LzvnWriter {
 public:
  explicit LzvnWriter(Bytes& out) : out_(out) {}

  void noOperation(bool second) { out_.push_back(second ? 0x16 : 0x0E); }

  // Literal runs longer than three go out as literal opcodes; shorter ones
  // ride on the next match opcode.
  void literals(std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      // 271 is 16 + 255, the most that the two-byte form holds. 300 literals go out as E0 FF and
      // 271 bytes, then E0 0D and 29 bytes.
      const std::size_t n = std::min<std::size_t>(271, bytes.size() - at);
      if (n >= 16) {
        out_.push_back(0xE0);
        out_.push_back(static_cast<std::uint8_t>(n - 16));
      } else {
        // n is 1 to 15 here. A low nibble of 0 would select the two-byte form above, and the loop
        // condition rules out n = 0.
        out_.push_back(static_cast<std::uint8_t>(0xE0 | n));
      }
      out_.insert(out_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
      at += n;
    }
  }

  // A match of `length` (at least 3) at `distance` (at most 65535), after
  // `carried` literals (0 to 3).
  void match(std::span<const std::uint8_t> carried, std::size_t distance, std::size_t length) {
    const std::size_t l = carried.size();
    // Longest match the opcode byte can hold beside l literals. The limit drops as l grows because
    // larger length fields run into other opcodes: with l = 2, a length of 7 would give 0x80 | 4
    // << 3 = 0xA0, the first byte of the middle-distance form below.
    const std::size_t shortMax = l == 0 ? 10 : l == 1 ? 8 : l == 2 ? 6 : 4;
    std::size_t first = 0;
    // The form without distance bytes needs at least one literal. With l = 0 its byte would be
    // 0x06, 0x0E or 0x16 for lengths 3 to 5, which are the end mark and the two no-operations.
    if (distance == previous_ && l > 0) {
      first = std::min(length, shortMax);
      out_.push_back(static_cast<std::uint8_t>((l << 6) | ((first - 3) << 3) | 6));
    } else if (distance == previous_) {
      first = 0;  // all of it as match opcodes below
    } else if (distance < 1536) {
      // Below 1536 the high part of the distance is 0 to 5, which leaves 6 and 7 in the low three
      // bits for the other two forms. One literal with distance 1 and length 10 gives 68 01, the
      // literal, then F2 for the two bytes left over.
      first = std::min(length, shortMax);
      out_.push_back(static_cast<std::uint8_t>((l << 6) | ((first - 3) << 3) | (distance >> 8)));
      out_.push_back(static_cast<std::uint8_t>(distance));
    } else if (distance < 16384) {
      // 34 is 3 + 31, as m has five bits: three go into the first byte and two into the second.
      // The 14-bit distance sits above those two. Distance 2000 and length 20 without literals
      // give m = 17 and d = 0x1F40, so A4 41 1F.
      first = std::min<std::size_t>(length, 34);
      const std::size_t m = first - 3;
      const std::size_t d = distance << 2;
      out_.push_back(static_cast<std::uint8_t>(0xA0 | (l << 3) | (m >> 2)));
      out_.push_back(static_cast<std::uint8_t>((d & 0xFC) | (m & 3)));
      out_.push_back(static_cast<std::uint8_t>(d >> 8));
    } else {
      first = std::min(length, shortMax);
      out_.push_back(static_cast<std::uint8_t>((l << 6) | ((first - 3) << 3) | 7));
      out_.push_back(static_cast<std::uint8_t>(distance));
      out_.push_back(static_cast<std::uint8_t>(distance >> 8));
    }
    // The literals come after the opcode and its distance bytes, but before the extra match
    // opcodes, because they precede the whole match in the output.
    out_.insert(out_.end(), carried.begin(), carried.end());
    previous_ = distance;
    // These opcodes carry no distance and repeat the one just set. A match with the previous
    // distance and no literals is written here in full, as `first` is 0 then.
    for (std::size_t rest = length - first; rest > 0;) {
      const std::size_t n = std::min<std::size_t>(rest, 271);
      if (n >= 16) {
        out_.push_back(0xF0);
        out_.push_back(static_cast<std::uint8_t>(n - 16));
      } else {
        out_.push_back(static_cast<std::uint8_t>(0xF0 | n));
      }
      rest -= n;
    }
  }

  // The end opcode is eight bytes long, and the decoder's tests expect a failure when fewer than
  // seven follow the 0x06.
  void end() {
    out_.push_back(0x06);
    out_.insert(out_.end(), 7, 0);
  }

 private:
  Bytes& out_;
  // 0 equals no real distance, so the first match of each payload spells its distance out. A fresh
  // writer per block is therefore required: the decoder forgets the distance between blocks.
  std::size_t previous_ = 0;
};

// The LZVN payload of `data[from, to)`, with matches reaching back to the
// start of `data` (an earlier block's output) at most 65535 bytes.
inline Bytes lzvnPayload(std::span<const std::uint8_t> data, std::size_t from, std::size_t to) {
  Bytes payload;
  LzvnWriter writer(payload);
  writer.noOperation(false);
  // The finder sees nothing past `to`, so no match can run over the end of the block.
  MatchFinder finder(data.first(to), 65535);
  // Enters the positions before the block, so that its first bytes can already match earlier
  // output.
  for (std::size_t i = from >= 65535 ? from - 65535 : 0; i < from; ++i) finder.skip(i);
  std::size_t literalStart = from;
  std::size_t at = from;
  while (at < to) {
    const auto [length, distance] = finder.find(at, 3);
    if (length == 0) {
      ++at;
      continue;
    }
    std::span<const std::uint8_t> pending = data.subspan(literalStart, at - literalStart);
    // A match opcode carries at most three literals. A longer run gets its own opcodes and the
    // match then carries none.
    if (pending.size() > 3) {
      writer.literals(pending);
      pending = {};
    }
    writer.match(pending, distance, length);
    for (std::size_t i = at + 1; i < at + length; ++i) finder.skip(i);
    at += length;
    literalStart = at;
  }
  // Literals after the last match; an empty span writes nothing.
  writer.literals(data.subspan(literalStart, to - literalStart));
  writer.noOperation(true);
  writer.end();
  return payload;
}

// ---- FSE ("bvx2") -----------------------------------------------------------

// Bits pushed LSB first; whole bytes leave from the low end.
class ForwardBitWriter {
 public:
  explicit ForwardBitWriter(Bytes& out) : out_(out) {}
  // Masks the value, so callers may pass a whole state and have only its low bits written. The
  // pending bits and the new ones must fit in 64 together, so callers flush between groups; a
  // flush leaves at most seven.
  void push(std::uint64_t value, int bits) {
    if (bits == 0) return;
    acc_ |= (value & ((std::uint64_t{1} << bits) - 1)) << count_;
    count_ += bits;
  }
  void flush() {
    while (count_ >= 8) {
      out_.push_back(static_cast<std::uint8_t>(acc_));
      acc_ >>= 8;
      count_ -= 8;
    }
  }
  // Writes the last partial byte; returns the header's bits field.
  unsigned finish() {
    flush();
    // The field is the number of bits used in the last byte, less one. 13 bits leave 5 after the
    // flush and give 4; a stream that ends on a whole byte, or is empty, gives 7.
    unsigned field = 7;
    if (count_ > 0) {
      out_.push_back(static_cast<std::uint8_t>(acc_));
      field = static_cast<unsigned>(count_ - 8 + 7);
    }
    acc_ = 0;
    count_ = 0;
    return field;
  }

 private:
  Bytes& out_;
  std::uint64_t acc_ = 0;
  int count_ = 0;
};

// Scales counts to frequencies that sum to exactly `states`, every symbol
// that occurs keeping at least 1.
template <std::size_t Symbols>
std::array<std::uint16_t, Symbols> normalise(const std::array<std::uint64_t, Symbols>& counts,
                                             int states) {
  std::array<std::uint16_t, Symbols> f{};
  std::uint64_t total = 0;
  for (auto c : counts) total += c;
  // No symbols at all: the table stays all zero, and the division below is avoided.
  if (total == 0) return f;
  int sum = 0;
  std::size_t largest = 0;
  for (std::size_t s = 0; s < Symbols; ++s) {
    if (counts[s] == 0) continue;
    // Rounds down, but lifts rare symbols to 1, so the sum can land on either side of `states`.
    f[s] = static_cast<std::uint16_t>(
        std::max<std::uint64_t>(1, counts[s] * static_cast<std::uint64_t>(states) / total));
    sum += f[s];
    if (counts[s] > counts[largest]) largest = s;
  }
  // Too many lifted symbols: take the excess from the largest frequencies. Counts 1000, 1, 1 over
  // 64 states give 63, 1, 1, then 62, 1, 1. No frequency falls to 0 as long as no more symbols
  // occur than there are states.
  while (sum > states) {
    std::size_t biggest = 0;
    for (std::size_t s = 0; s < Symbols; ++s) {
      if (f[s] > f[biggest]) biggest = s;
    }
    --f[biggest];
    --sum;
  }
  // What rounding down left over goes to the most frequent symbol: counts 1, 1, 1 over 64 states
  // give 21 each, and the first becomes 22.
  f[largest] = static_cast<std::uint16_t>(f[largest] + (states - sum));
  return f;
}

// The encoder's view of one table: per symbol, from which state on k bits
// are written and the two state bases.
class FseEncoder {
 public:
  template <std::size_t Symbols>
  FseEncoder(const std::array<std::uint16_t, Symbols>& f, int states) : states_(states) {
    const int n = log2Floor(states);
    // Start of the current symbol's range of states; each symbol owns f[s] consecutive ones.
    int o = 0;
    entries_.resize(Symbols);
    for (std::size_t s = 0; s < Symbols; ++s) {
      // Such a symbol must not be encoded: its zero entry would write no bits and leave the state
      // alone, losing the symbol silently.
      if (f[s] == 0) continue;
      const int k = n - log2Floor(f[s]);
      auto& e = entries_[s];
      e.k = k;
      // States from s0 up write k bits, those below write k - 1, and both land in the symbol's own
      // range. With 64 states, f = 3 and o = 0: k = 5, s0 = 32, delta0 = -1 and delta1 = 1. States
      // 32 to 63 go to 0, and states 0 to 31 go to 1 or 2.
      e.s0 = (f[s] << k) - states;
      e.delta0 = o - f[s] + (states >> k);
      // k is 0 only when one symbol owns all states. s0 is then 0 too, so delta1 is not used and
      // no bits are written.
      e.delta1 = k > 0 ? o - f[s] + (states >> (k - 1)) : 0;
      o += f[s];
    }
  }
  // Symbols must be given last to first, because the decoder walks the states the other way. The
  // state left at the end goes into the block header as the decoder's starting state.
  void encode(ForwardBitWriter& writer, int& state, std::size_t symbol) const {
    const auto& e = entries_[symbol];
    if (state >= e.s0) {
      writer.push(static_cast<std::uint64_t>(state), e.k);
      state = e.delta0 + (state >> e.k);
    } else {
      writer.push(static_cast<std::uint64_t>(state), e.k - 1);
      state = e.delta1 + (state >> (e.k - 1));
    }
  }

 private:
  static int log2Floor(int v) {
    int r = 0;
    while ((v >> (r + 1)) != 0) ++r;
    return r;
  }
  struct Entry {
    int k = 0, s0 = 0, delta0 = 0, delta1 = 0;
  };
  int states_;
  std::vector<Entry> entries_;
};

// A value split into a table symbol and its offset above that symbol's base, which is sent as
// plain bits.
struct ValueCode {
  int symbol = 0;
  int extraBits = 0;
  std::uint32_t extra = 0;
};

inline ValueCode valueCode(std::uint32_t v, std::span<const std::uint8_t> bits,
                           std::span<const std::int32_t> base) {
  // Searches down from the top, so the bases must rise and start at 0 for the loop to stop. In the
  // M table 25 becomes symbol 17 (base 24) with five extra bits holding 1. A value beyond the last
  // symbol's range isn't detected, and its extra bits would be cut.
  int s = static_cast<int>(base.size()) - 1;
  while (static_cast<std::uint32_t>(base[static_cast<std::size_t>(s)]) > v) --s;
  return {s, bits[static_cast<std::size_t>(s)],
          v - static_cast<std::uint32_t>(base[static_cast<std::size_t>(s)])};
}

// The last symbol reaches 60 + 255 = 315, the longest literal run of one triple.
inline constexpr std::array<std::uint8_t, 20> kLBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                        0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
inline constexpr std::array<std::int32_t, 20> kLBase = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                        10, 11, 12, 13, 14, 15, 16, 20, 28, 60};
// The last symbol reaches 312 + 2047 = 2359, the longest match of one triple.
inline constexpr std::array<std::uint8_t, 20> kMBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                        0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
inline constexpr std::array<std::int32_t, 20> kMBase = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                        10, 11, 12, 13, 14, 15, 16, 24, 56, 312};
inline std::array<std::uint8_t, 64> dBitsTable() {
  std::array<std::uint8_t, 64> b{};
  for (int s = 0; s < 64; ++s) b[static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(s / 4);
  return b;
}
inline std::array<std::int32_t, 64> dBaseTable() {
  const auto bits = dBitsTable();
  std::array<std::int32_t, 64> b{0, 1, 2, 3};
  // Each base follows the range of the symbol before it: 4, 6, 8, 10, 12, 16 and so on. The last
  // is 229372 with 15 extra bits, so the largest distance is 262139.
  for (std::size_t s = 4; s < 64; ++s) b[s] = b[s - 1] + (1 << bits[s - 1]);
  return b;
}

// Writes value v of the frequency code, LSB first.
inline void pushFrequency(ForwardBitWriter& w, int v) {
  // A prefix code, told apart by its low bits: 00 and 10 stand alone, 01 takes a third bit, 011
  // starts five bits, 0111 eight and 1111 fourteen. The longest form holds v - 24 in ten bits,
  // enough for 1024. 64 is written as 15 + (40 << 4) = 655.
  if (v == 0)
    w.push(0, 2);
  else if (v == 1)
    w.push(2, 2);
  else if (v == 2)
    w.push(1, 3);
  else if (v == 3)
    w.push(5, 3);
  else if (v < 8)
    w.push(static_cast<std::uint64_t>(3 + ((v - 4) << 3)), 5);
  else if (v < 24)
    w.push(static_cast<std::uint64_t>(7 + ((v - 8) << 4)), 8);
  else
    w.push(static_cast<std::uint64_t>(15 + ((v - 24) << 4)), 14);
}

// `l` literals followed by a match of `m` bytes; m = 0 makes a triple of literals only.
struct Triple {
  std::uint32_t l = 0, m = 0, d = 0;  // d = 0: the previous distance
};

// One "bvx2" block of `literals` and `triples`, appended to `out`.
inline void appendV2Block(Bytes& out, Bytes literals, const std::vector<Triple>& triples,
                          std::uint32_t decodedSize) {
  const std::size_t literalCount = literals.size();
  // Four states take one literal each per round, so five literals are padded to eight. The padding
  // is counted below and in the header, since it needs a frequency to be encoded, but decodedSize
  // leaves it out.
  literals.resize((literals.size() + 3) & ~std::size_t{3}, 0);
  const auto dBits = dBitsTable();
  const auto dBase = dBaseTable();

  std::array<std::uint64_t, 256> literalCounts{};
  for (std::size_t i = 0; i < literals.size(); ++i) ++literalCounts[literals[i]];
  std::array<std::uint64_t, 20> lCounts{}, mCounts{};
  std::array<std::uint64_t, 64> dCounts{};
  // The split values are kept, because the tables need the counts of all triples before the first
  // one can be encoded.
  std::vector<std::array<ValueCode, 3>> codes;
  for (const auto& t : triples) {
    std::array<ValueCode, 3> c = {valueCode(t.l, kLBits, kLBase), valueCode(t.m, kMBits, kMBase),
                                  valueCode(t.d, dBits, dBase)};
    ++lCounts[static_cast<std::size_t>(c[0].symbol)];
    ++mCounts[static_cast<std::size_t>(c[1].symbol)];
    ++dCounts[static_cast<std::size_t>(c[2].symbol)];
    codes.push_back(c);
  }
  const auto fLiteral = normalise(literalCounts, 1024);
  const auto fL = normalise(lCounts, 64);
  const auto fM = normalise(mCounts, 64);
  const auto fD = normalise(dCounts, 256);

  Bytes table;
  {
    ForwardBitWriter w(table);
    const auto put = [&](int v) {
      pushFrequency(w, v);
      w.flush();
    };
    // The table has no separators, so the order L, M, D, literal is all that tells the decoder
    // which frequency it reads.
    for (auto v : fL) put(v);
    for (auto v : fM) put(v);
    for (auto v : fD) put(v);
    for (auto v : fLiteral) put(v);
    w.finish();
  }

  Bytes literalPayload;
  int literalStates[4] = {0, 0, 0, 0};
  unsigned literalField = 7;
  {
    ForwardBitWriter w(literalPayload);
    const FseEncoder enc(fLiteral, 1024);
    // Groups run last to first, and so do the four literals in a group, since the payload is read
    // from its end. The padded size lets g reach exactly 0. A round adds at most 40 bits to the
    // seven a flush can leave.
    for (std::size_t g = literals.size(); g >= 4; g -= 4) {
      for (int k = 3; k >= 0; --k)
        enc.encode(w, literalStates[k], literals[g - 4 + static_cast<std::size_t>(k)]);
      w.flush();
    }
    literalField = w.finish();
  }

  // Eight zero bytes lead the payload, because one-symbol tables may write no bits at all and the
  // decoder's tests expect very short match payloads to fail.
  Bytes matchPayload(8, 0);
  int lState = 0, mState = 0, dState = 0;
  unsigned matchField = 7;
  {
    ForwardBitWriter w(matchPayload);
    const FseEncoder encL(fL, 64), encM(fM, 64), encD(fD, 256);
    // Everything is pushed in reverse, so that the backward reader meets L, M, D in order, each
    // with its state bits before its extra bits. One triple needs at most 54 bits, which with
    // seven left from the last flush still fits the accumulator.
    for (std::size_t i = codes.size(); i-- > 0;) {
      const auto& c = codes[i];
      w.push(c[2].extra, c[2].extraBits);
      encD.encode(w, dState, static_cast<std::size_t>(c[2].symbol));
      w.push(c[1].extra, c[1].extraBits);
      encM.encode(w, mState, static_cast<std::size_t>(c[1].symbol));
      w.push(c[0].extra, c[0].extraBits);
      encL.encode(w, lState, static_cast<std::size_t>(c[0].symbol));
      w.flush();
    }
    matchField = w.finish();
  }

  const std::uint64_t headerSize = 32 + table.size();
  // The fields are not masked, so a value too wide would spill into its neighbour. The counts and
  // sizes have 20 bits each, and the block limits in appendV2Blocks keep them well below that.
  const std::uint64_t w0 =
      std::uint64_t{literals.size()} | (std::uint64_t{literalPayload.size()} << 20) |
      (std::uint64_t{triples.size()} << 40) | (std::uint64_t{literalField} << 60);
  const std::uint64_t w1 =
      std::uint64_t(literalStates[0]) | (std::uint64_t(literalStates[1]) << 10) |
      (std::uint64_t(literalStates[2]) << 20) | (std::uint64_t(literalStates[3]) << 30) |
      (std::uint64_t{matchPayload.size()} << 40) | (std::uint64_t{matchField} << 60);
  const std::uint64_t w2 = headerSize | (std::uint64_t(lState) << 32) |
                           (std::uint64_t(mState) << 42) | (std::uint64_t(dState) << 52);
  (void)literalCount;
  putMagic(out, "bvx2");
  put32(out, decodedSize);
  put64(out, w0);
  put64(out, w1);
  put64(out, w2);
  out.insert(out.end(), table.begin(), table.end());
  out.insert(out.end(), literalPayload.begin(), literalPayload.end());
  out.insert(out.end(), matchPayload.begin(), matchPayload.end());
}

// Splits the parse of `data` into "bvx2" blocks within the format's limits.
inline void appendV2Blocks(Bytes& out, std::span<const std::uint8_t> data) {
  // A multiple of four, so padding can't push a full block over the limit.
  constexpr std::size_t kBlockLiterals = 39996;
  constexpr std::size_t kBlockTriples = 9990;
  // The window is the largest distance that the D table can express.
  MatchFinder finder(data, 262139);
  Bytes literals;
  std::vector<Triple> triples;
  std::size_t blockStart = 0;
  // Last distance in the current block; 0 means none yet, so the next triple must state one.
  std::size_t previous = 0;
  // `at` is the input position up to which the buffered triples decode. It gives the block's
  // decoded size and the start of the next block.
  const auto flushBlock = [&](std::size_t at) {
    if (triples.empty() && literals.empty()) return;
    appendV2Block(out, literals, triples, static_cast<std::uint32_t>(at - blockStart));
    literals.clear();
    triples.clear();
    blockStart = at;
    previous = 0;
  };
  // A triple of `l` pending literals and a match; long runs are split.
  const auto addTriple = [&](std::span<const std::uint8_t> pending, std::uint32_t m,
                             std::size_t distance, std::size_t at) {
    // 700 pending literals become two triples of 315 with no match, and the last 70 go with the
    // match. Even without a match the first triple of a block gets distance 1, since the decoder's
    // tests reject a block that opens with D = 0.
    while (pending.size() > 315) {
      if (literals.size() + 315 > kBlockLiterals || triples.size() + 1 > kBlockTriples)
        flushBlock(at - pending.size());
      literals.insert(literals.end(), pending.begin(), pending.begin() + 315);
      triples.push_back({315, 0, previous == 0 ? 1u : 0u});
      if (previous == 0) previous = 1;
      pending = pending.subspan(315);
    }
    // Flushing before the literals are added keeps them in the same block as the triple that
    // counts them. The room for two triples also means the flush in the loop below can't strike
    // before the first piece.
    if (literals.size() + pending.size() > kBlockLiterals || triples.size() + 2 > kBlockTriples) {
      flushBlock(at - pending.size());
    }
    literals.insert(literals.end(), pending.begin(), pending.end());
    if (m == 0) {
      triples.push_back({static_cast<std::uint32_t>(pending.size()), 0, previous == 0 ? 1u : 0u});
      if (previous == 0) previous = 1;
      return;
    }
    std::uint32_t l = static_cast<std::uint32_t>(pending.size());
    std::size_t pos = at;  // where the next piece's match starts
    for (std::uint32_t rest = m; rest > 0;) {
      // A long match may continue in a new block. The flush clears `previous`, so the next piece
      // states its distance again.
      if (triples.size() >= kBlockTriples) flushBlock(pos);
      // A match of 5000 becomes pieces of 2359, 2359 and 282. Only the first carries the literals,
      // and later ones in the same block use D = 0.
      const std::uint32_t piece = std::min<std::uint32_t>(rest, 2359);
      pos += piece;
      triples.push_back(
          {l, piece, distance == previous ? 0u : static_cast<std::uint32_t>(distance)});
      previous = distance;
      l = 0;
      rest -= piece;
    }
  };
  std::size_t literalStart = 0;
  std::size_t at = 0;
  while (at < data.size()) {
    const auto [length, distance] = finder.find(at, 4);
    if (length == 0) {
      ++at;
      continue;
    }
    addTriple(data.subspan(literalStart, at - literalStart), static_cast<std::uint32_t>(length),
              distance, at);
    for (std::size_t i = at + 1; i < at + length; ++i) finder.skip(i);
    at += length;
    literalStart = at;
  }
  // Literals after the last match. `at` is the end of the data here, so that at - pending.size()
  // still points to their start.
  if (literalStart < data.size()) {
    addTriple(data.subspan(literalStart), 0, 0, data.size());
  }
  flushBlock(data.size());
}

enum class BlockKind { stored, lzvn, v2 };

// A whole stream of `data` made of blocks of one kind, at most `blockSize`
// decoded bytes each for stored and LZVN blocks (bvx2 blocks follow the
// format's own limits).
inline Bytes encode(std::span<const std::uint8_t> data, BlockKind kind,
                    std::size_t blockSize = 1 << 20) {
  Bytes out;
  if (kind == BlockKind::v2) {
    appendV2Blocks(out, data);
  } else {
    // Empty input gets one empty stored block; the other kinds write only the end mark for it.
    if (data.empty() && kind == BlockKind::stored) appendStored(out, data);
    for (std::size_t at = 0; at < data.size();) {
      // blockSize must be above 0, or the loop would not advance.
      const std::size_t n = std::min(blockSize, data.size() - at);
      if (kind == BlockKind::stored) {
        appendStored(out, data.subspan(at, n));
      } else {
        appendLzvnBlock(out, static_cast<std::uint32_t>(n), lzvnPayload(data, at, at + n));
      }
      at += n;
    }
  }
  appendEnd(out);
  return out;
}

// ---- Inputs ---------------------------------------------------------------

// The 32-bit xorshift source the known-answer inputs are made with.
class Xs32 {
 public:
  // The seed must not be 0, since every later value would be 0 too. Seed 1 gives 270369 first.
  explicit Xs32(std::uint32_t seed) : x_(seed) {}
  std::uint32_t next() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 17;
    x_ ^= x_ << 5;
    return x_;
  }

 private:
  std::uint32_t x_;
};

inline Bytes randomBytes(std::size_t n, std::uint32_t seed) {
  Xs32 r(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(r.next() >> 24);
  return out;
}

inline Bytes textBytes(std::size_t n, std::uint32_t seed) {
  static const char* const kWords[32] = {
      "the", "of",   "and", "to",   "in",  "is",   "that", "it",     "was",     "for",  "on",
      "are", "with", "as",  "they", "at",  "be",   "this", "from",   "have",    "or",   "by",
      "one", "not",  "but", "what", "all", "were", "when", "stream", "decoder", "table"};
  Xs32 r(seed);
  std::string out;
  // The loop overshoots by at most eight bytes, a seven-letter word and a two-character separator
  // past n - 1, so the text is not reallocated.
  out.reserve(n + 16);
  bool sentenceStart = true;
  while (out.size() < n) {
    const std::uint32_t v = r.next();
    std::string word = kWords[v % 32];
    if (sentenceStart) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    out += word;
    // Bits 16 to 19 pick the separator, apart from the low five that pick the word. Values 0 and 1
    // end a sentence, so the next word gets a capital.
    const std::uint32_t s = (v >> 16) % 16;
    sentenceStart = s < 2;
    out += s == 0 ? ".\n" : s == 1 ? ". " : s == 2 ? ", " : " ";
  }
  // Cuts to exactly n bytes, possibly within a word.
  out.resize(n);
  return bytesOf(out);
}

inline Bytes dnaBytes(std::size_t n, std::uint32_t seed) {
  Xs32 r(seed);
  Bytes out(n);
  // The top two bits give an index of 0 to 3, which stays clear of the literal's closing zero.
  for (auto& b : out) b = static_cast<std::uint8_t>("ACGT"[r.next() >> 30]);
  return out;
}

inline Bytes counterBytes(std::uint32_t count) {
  Bytes out;
  for (std::uint32_t i = 0; i < count; ++i) put32(out, i);
  return out;
}

}  // namespace oskel::shop::testing
