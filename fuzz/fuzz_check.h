#pragma once
// What the fuzz targets share: a failed property stops the run the way a
// crash does, so that libFuzzer keeps the input and the replay test fails;
// inputs are taken apart with `FuzzInput`; records go through a JSON round
// trip with `CheckRecordRoundTrip`.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json_codec.h"

namespace oskel::fuzz {

// Stops the process when a property does not hold.
inline void Check(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property failed: %s\n", property);
  std::abort();
}

// The bytes of one input: leading selector bytes, then the rest as text.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  // The next byte, or 0 when none is left.
  std::uint8_t Byte() {
    if (rest_.empty()) return 0;
    auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// Readers of records stay within these limits in the targets: they are what
// the programs give their own files.
inline constexpr base::JsonLimits kRecordLimits{1 << 20, 64};

// A record read from JSON is written, read again and written again: the
// second reading gives the same record and the second writing the same bytes.
template <class T>
void CheckRecordRoundTrip(std::string_view text) {
  auto first = base::decodeJson<T>(text, kRecordLimits);
  if (!first) return;
  auto written = base::encodeJson(*first);
  if (!written) return;
  auto second = base::decodeJson<T>(*written, {std::size_t{64} << 20, 256});
  Check(second.ok(), "a written record reads back");
  Check(*second == *first, "the record read back is the record written");
  auto again = base::encodeJson(*second);
  Check(again.ok() && *again == *written, "written again, a record gives the same bytes");
}

}  // namespace oskel::fuzz
