#pragma once
// Decodes one LZFSE stream (stored, LZVN and FSE blocks) whose decoded size
// is known in advance. The input is untrusted: the output is allocated once,
// at the expected size, and written in place; nothing is read outside the
// input or written outside the output, whatever the stream says. Every fault
// raises ArchiveFormatException with "LZFSE: " and a short detail text, and
// the partly filled output is dropped.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace oskel::shop {

class Lzfse {
 public:
  // The largest decoded size a caller may ask for (a pack archive's block).
  static constexpr std::size_t kMaxDecodedSize = 67108864;  // 64 MiB

  // The decoded bytes of `input`, exactly `size` of them. A `size` above
  // kMaxDecodedSize is a caller's fault: std::invalid_argument.
  static std::vector<std::uint8_t> Decode(std::span<const std::uint8_t> input, std::size_t size);

  // One state of the literal decoder table: read `K` bits, the next state is
  // `Delta` + those bits, the state stands for `Symbol`.
  struct Entry {
    std::uint8_t K = 0;
    std::uint8_t Symbol = 0;
    std::int16_t Delta = 0;
    bool operator==(const Entry&) const = default;
  };

  // One state of an L, M or D decoder table: read `TotalBits` bits; the high
  // part (above `ValueBits`) is added to `Delta` for the next state, the low
  // `ValueBits` bits are added to `VBase` for the value.
  struct ValueEntry {
    std::uint8_t TotalBits = 0;
    std::uint8_t ValueBits = 0;
    std::int16_t Delta = 0;
    std::int32_t VBase = 0;
    bool operator==(const ValueEntry&) const = default;
  };
};

}  // namespace oskel::shop
