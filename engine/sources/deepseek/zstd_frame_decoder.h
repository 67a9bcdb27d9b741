#pragma once
// Decodes one Zstandard frame (RFC 8878) without dictionaries, with hard
// limits for damaged or hostile input: the content the caller accepts, a
// window of at most 128 MiB, blocks of at most 128 KiB, and a work budget
// that grows with the frame's size, so that no input makes the decoder spend
// unbounded memory or time. Nothing is allocated before the header's window,
// content size and block limits have passed, and nothing is read past the
// buffer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace oskel::engine::Zstd {

struct Outcome {
  enum class Kind {
    frame,     // a whole frame was decoded; `consumed` is its length
    needMore,  // the buffer ends before the frame does
    corrupt,
    tooLarge,  // window, declared content size or output past a limit
  };
  // For a corrupt frame, the rules of the format that ours holds to where
  // other decoders (libzstd among them) read on; none for every other fault.
  enum class Strict {
    none,
    zeroCountWithMore,          // a sequence count of 0 in two bytes, more bytes after it
    reservedModeBits,           // the compression-modes byte has its reserved bits set
    sequencesPastBitstream,     // the sequences need bits from before their bitstream's start
    bitsLeftAfterSequences,     // bits of the sequence bitstream are left after the last sequence
    emptyCompressedBlock,       // a compressed block of size 0 (libzstd's one-shot decoder
                                // refuses it too; its streaming one passes over it)
    literalsPastBitstream,      // a Huffman stream of four needs bits from before its start
    bitsLeftAfterLiterals,      // bits of a Huffman stream of four are left after its literals
                                // (libzstd checks neither on its fast path for four streams)
    literalsWithoutEndMark,     // a Huffman stream of four ends in a zero byte, with no end mark
                                // (that fast path reads the byte as the stream's first bits)
    weightStatesPastBitstream,  // the Huffman weights' stream is too short for its two
                                // initial states (libzstd reads other bytes' bits for them)
  };
  Kind kind = Kind::corrupt;
  std::size_t consumed = 0;
  Strict strict = Strict::none;
  bool operator==(const Outcome&) const = default;
};

inline constexpr std::uint64_t kMaxWindow = 134217728;  // 128 MiB
inline constexpr std::size_t kMaxBlock = 131072;        // 128 KiB

// Decodes the frame at the start of `input` into `out` (emptied first, and
// left empty on every outcome but `frame`). `work` receives the work spent.
Outcome decodeFrame(std::string_view input, std::int64_t maxContent, std::string& out,
                    std::int64_t& work, bool requireChecksum = false);

std::uint64_t xxh64(const void* data, std::size_t size, std::uint64_t seed = 0);

}  // namespace oskel::engine::Zstd
