// LZFSE streams as a pack archive's blocks carry them. Properties: a stream
// either decodes to exactly the size asked for or fails with the decoder's
// own error; and any bytes encoded by the test encoder, in each block kind,
// decode back to themselves.

#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "shop/archive/archive_format_exception.h"
#include "shop/archive/lzfse.h"
#include "shop/archive/lzfse_encoder_test_support.h"

using namespace oskel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t mode = input.Byte();
  if (mode % 2 == 0) {
    // The size a block header would promise, up to 1 MiB so a run stays quick.
    std::size_t expected = input.Byte();
    expected |= std::size_t{input.Byte()} << 8;
    expected |= static_cast<std::size_t>(input.Byte() & 0x0F) << 16;
    auto rest = input.Rest();
    std::span<const std::uint8_t> stream(reinterpret_cast<const std::uint8_t*>(rest.data()),
                                         rest.size());
    try {
      auto decoded = shop::Lzfse::Decode(stream, expected);
      fuzz::Check(decoded.size() == expected, "a decoded stream has the size asked for");
    } catch (const shop::ArchiveFormatException&) {
    }
    return 0;
  }
  const auto kind = static_cast<shop::testing::BlockKind>((mode / 2) % 3);
  auto rest = input.Rest();
  shop::testing::Bytes original(rest.begin(), rest.end());
  auto encoded = shop::testing::encode(original, kind, 4096);
  auto decoded = shop::Lzfse::Decode(encoded, original.size());
  fuzz::Check(decoded == original, "what the encoder wrote decodes back to the same bytes");
  return 0;
}
