// PNG pictures as pack textures and every picture the programs read from a
// file: the header read first, then the picture decoded within its bounds.
// Input: one byte choosing a size limit (none, or a side of 1 to 255
// pixels), then the file. Properties: only a picture whose header passed
// decodes, at the header's size or scaled down to the limit; its bytes stay
// within the decode bound; what decodes is written and reads back at the
// same size.

#include <algorithm>
#include <cmath>

#include "fuzz/fuzz_check.h"
#include "rig/gfx/cairo_renderer.h"

using namespace oskel;
using namespace oskel::rig;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  int limit = in.Byte();
  std::string_view file = in.Rest();
  auto header = gfx::ReadPngHeader(file);
  auto pixels = gfx::DecodePng(file, limit);
  if (!pixels) return 0;
  fuzz::Check(header.ok() && gfx::PngFits(*header).ok(), "only a picture within bounds decodes");
  fuzz::Check(
      static_cast<std::size_t>(pixels->Width) * pixels->Height * 4 <= gfx::kPngPixelBytesLimit,
      "a decoded picture is within the decode bound");
  fuzz::Check(pixels->Bgra && pixels->Bgra->size() ==
                                  static_cast<std::size_t>(pixels->Width) * pixels->Height * 4,
              "four bytes a pixel");
  if (limit == 0) {
    fuzz::Check(pixels->Width == header->Width && pixels->Height == header->Height,
                "the picture has its header's size");
  } else {
    fuzz::Check(std::max(pixels->Width, pixels->Height) <= std::max<std::int64_t>(limit, 1),
                "a picture is scaled down to its limit");
  }
  auto written = gfx::EncodePng(*pixels);
  fuzz::Check(written.ok(), "a decoded picture is written");
  auto back = gfx::DecodePng(*written);
  fuzz::Check(back.ok() && back->Width == pixels->Width && back->Height == pixels->Height,
              "and reads back at its size");
  return 0;
}
