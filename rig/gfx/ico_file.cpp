/*
 * Builds an icon file in memory: a 6-byte header, a 16-byte directory entry per picture, then the
 * images in the same order. Each picture is checked and encoded first, because the directory needs
 * the images' sizes to give their offsets. A picture that does not fit the format ends the work
 * with an error and no bytes. `WriteIco` touches the file once encoding has succeeded.
 */
#include "rig/gfx/ico_file.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "base/file_io.h"
#include "rig/gfx/cairo_renderer.h"

namespace oskel::rig::gfx {
namespace {

// Low byte first, as the format wants: 256 goes out as 00 01.
void Put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8 & 0xFF);
}

void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// A premultiplied channel with its alpha taken out again.
std::uint8_t Straight(unsigned channel, unsigned alpha) {
  if (alpha == 0) return 0;
  // Adding alpha / 2 rounds to nearest: 100 at alpha 128 gives (25500 + 64) / 128 = 199. The cap
  // holds a channel that is larger than its alpha.
  return static_cast<std::uint8_t>(std::min(255u, (channel * 255u + alpha / 2) / alpha));
}

// A 32-bit bottom-up bitmap with straight alpha, then the 1-bit mask (set
// where the picture is fully transparent), each row padded to four bytes.
std::string Bitmap(const comp::Pixels& p) {
  const int side = p.Width;
  // One bit a pixel, rounded up to whole 32-bit words: 20 pixels take 4 bytes, 48 take 8.
  const int maskRow = (side + 31) / 32 * 4;
  std::string out;
  Put32(out, 40);  // BITMAPINFOHEADER
  Put32(out, static_cast<std::uint32_t>(side));
  Put32(out, static_cast<std::uint32_t>(side * 2));  // colour and mask
  Put16(out, 1);
  Put16(out, 32);
  Put32(out, 0);  // BI_RGB
  Put32(out, static_cast<std::uint32_t>(side * side * 4 + maskRow * side));
  // The resolution and palette fields stay zero and complete the 40 bytes.
  for (int i = 0; i < 4; ++i) Put32(out, 0);
  for (int y = side - 1; y >= 0; --y) {
    const std::uint8_t* q = p.Row(y);
    for (int x = 0; x < side; ++x, q += 4) {
      const unsigned a = q[3];
      for (int c = 0; c < 3; ++c) out += static_cast<char>(Straight(q[c], a));
      out += static_cast<char>(a);
    }
  }
  for (int y = side - 1; y >= 0; --y) {
    std::string row(static_cast<std::size_t>(maskRow), '\0');
    const std::uint8_t* q = p.Row(y);
    for (int x = 0; x < side; ++x)
      if (q[x * 4 + 3] == 0)
        row[static_cast<std::size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
    out += row;
  }
  return out;
}

}  // namespace

base::Expected<std::string> EncodeIco(const std::vector<comp::Pixels>& pictures) {
  if (pictures.empty()) return base::Error{"icon: no pictures"};
  std::set<int> sides;
  std::vector<std::string> images;
  for (const auto& p : pictures) {
    // The buffer's length is checked as well, since `Bitmap` reads rows without looking at it.
    if (p.Width != p.Height || p.Width < 1 || p.Width > 256 || !p.Bgra ||
        p.Bgra->size() < static_cast<std::size_t>(p.Width) * p.Height * 4)
      return base::Error{"icon: a picture of " + std::to_string(p.Width) + " x " +
                         std::to_string(p.Height) + " pixels (square, 1 to 256 a side)"};
    if (!sides.insert(p.Width).second)
      return base::Error{"icon: two pictures of " + std::to_string(p.Width) + " pixels"};
    if (p.Width == 256) {
      auto png = EncodePng(p);
      if (!png) return png.error();
      images.push_back(std::move(*png));
    } else {
      images.push_back(Bitmap(p));
    }
  }
  std::string out;
  Put16(out, 0);
  Put16(out, 1);  // an icon, not a cursor
  Put16(out, static_cast<std::uint32_t>(pictures.size()));
  // Images begin after the whole directory: with six pictures the first is at 6 + 16 * 6 = 102.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(pictures.size());
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const int side = pictures[i].Width;
    out += static_cast<char>(side == 256 ? 0 : side);  // 0 stands for 256
    out += static_cast<char>(side == 256 ? 0 : side);
    out += '\0';  // no palette
    out += '\0';
    Put16(out, 1);
    Put16(out, 32);
    Put32(out, static_cast<std::uint32_t>(images[i].size()));
    Put32(out, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& image : images) out += image;
  return out;
}

base::Status WriteIco(const std::vector<comp::Pixels>& pictures, const std::string& path) {
  auto bytes = EncodeIco(pictures);
  if (!bytes) return bytes.error();
  return base::writeFileAtomically(path, *bytes);
}

}  // namespace oskel::rig::gfx
