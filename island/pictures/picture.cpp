/*
 * Makes, edits and encodes pictures of four bytes per pixel, stored blue, green, red, alpha.
 * Functions that read a picture first check through RequireWhole that its buffer covers its size,
 * and the later pointer arithmetic relies on that. New pictures come from NewPixels, zeroed and
 * limited in size, and Straight depends on those zeros. For a file, SavePng calls EncodePng, which
 * turns the rows to RGBA, streams them through zlib and wraps the result with Chunk, whose
 * checksum comes from the CRC functions.
 */
#include "island/pictures/picture.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "base/file_io.h"

namespace oskel::island {

namespace {

// Larger pictures than this (a quarter of the address space of a 32-bit
// size) are refused rather than attempted.
constexpr std::size_t kMaxPictureBytes = std::size_t{1} << 30;

// Caps instead of wrapping: a sum of 300 becomes 255, where a bare cast to a byte would give 44.
// Such sums arise when a colour byte is larger than its alpha, which premultiplied input should
// not have.
std::uint8_t Clamp255(unsigned v) {
  return static_cast<std::uint8_t>(v > 255 ? 255 : v);
}

}  // namespace

Pixels NewPixels(int width, int height) {
  width = std::max(0, width);
  height = std::max(0, height);
  std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  // The limit itself is allowed: 16384 x 16384 px takes exactly 2^30 bytes and passes, and one
  // more column is refused.
  if (bytes > kMaxPictureBytes)
    throw std::length_error("a picture of " + std::to_string(width) + " x " +
                            std::to_string(height) + " px is too large");
  // The vector zeroes its bytes, so a new picture is fully transparent until something is drawn.
  return Pixels{width, height, std::make_shared<std::vector<std::uint8_t>>(bytes)};
}

// A picture without area passes even with no buffer at all, so callers must not dereference Bgra
// before they know there are pixels. A buffer larger than needed passes too.
bool Whole(const Pixels& p) {
  if (p.Width < 0 || p.Height < 0) return false;
  std::size_t need = static_cast<std::size_t>(p.Width) * static_cast<std::size_t>(p.Height) * 4;
  return need == 0 || (p.Bgra && p.Bgra->size() >= need);
}

namespace {

void RequireWhole(const Pixels& p) {
  if (!Whole(p)) throw std::invalid_argument("a picture holds fewer bytes than its size");
}

}  // namespace

namespace Picture {

PixelBounds AlphaBounds(const Pixels& p) {
  RequireWhole(p);
  // The minimums start at the largest int and the maximums at -1, so the first row with content
  // sets all four, and a maxX still at -1 means that no pixel was found.
  int minX = std::numeric_limits<int>::max(), minY = minX, maxX = -1, maxY = -1;
  for (int y = 0; y < p.Height; ++y) {
    const std::uint8_t* row = p.Row(y);
    int first = -1, last = -1;
    for (int x = 0; x < p.Width; ++x)
      if (row[x * 4 + 3] != 0) {
        first = x;
        break;
      }
    if (first < 0) continue;
    // Runs inwards from the right edge and must find a pixel, at the latest the one at first, so
    // last is set whenever this loop is reached.
    for (int x = p.Width - 1; x >= first; --x)
      if (row[x * 4 + 3] != 0) {
        last = x;
        break;
      }
    minX = std::min(minX, first);
    maxX = std::max(maxX, last);
    minY = std::min(minY, y);
    // Rows are visited top to bottom, so the latest row with content is the lowest and needs no
    // comparison.
    maxY = y;
  }
  if (maxX < 0) return {0, 0, p.Width, p.Height};
  // Both edges are inclusive, hence the + 1: content in columns 3 to 5 is 3 wide.
  return {minX, minY, maxX - minX + 1, maxY - minY + 1};
}

Pixels Over(const Pixels& p, Rgb colour) {
  RequireWhole(p);
  Pixels out = NewPixels(p.Width, p.Height);
  const std::uint8_t ground[3] = {colour.B, colour.G, colour.R};
  std::size_t n = static_cast<std::size_t>(p.Width) * p.Height;
  // An empty picture may have no buffer, so its pointer is taken only when there are pixels to
  // read.
  const std::uint8_t* s = n ? p.Bgra->data() : nullptr;
  std::uint8_t* d = out.Bgra->data();
  for (std::size_t i = 0; i < n; ++i, s += 4, d += 4) {
    unsigned a = s[3];
    if (a == 255) {
      std::memcpy(d, s, 4);
      continue;
    }
    // The source colour already carries its alpha, so only the ground is weighted. With a source
    // byte of 100, alpha 128 and ground 200, the ground adds 200 * 127 / 255 = 99 and the result
    // is 199.
    for (int c = 0; c < 3; ++c) d[c] = Clamp255(s[c] + ground[c] * (255 - a) / 255);
    d[3] = 255;
  }
  return out;
}

Pixels Straight(const Pixels& p) {
  RequireWhole(p);
  Pixels out = NewPixels(p.Width, p.Height);
  std::size_t n = static_cast<std::size_t>(p.Width) * p.Height;
  const std::uint8_t* s = n ? p.Bgra->data() : nullptr;
  std::uint8_t* d = out.Bgra->data();
  for (std::size_t i = 0; i < n; ++i, s += 4, d += 4) {
    unsigned a = s[3];
    if (a == 0) continue;  // already 0, 0, 0, 0
    if (a == 255) {
      std::memcpy(d, s, 4);
      continue;
    }
    // Undoes the premultiplication, rounding down: a byte of 64 at alpha 128 gives 64 * 255 / 128
    // = 127. The zero-alpha case above has to come first, as this divides by alpha.
    for (int c = 0; c < 3; ++c) d[c] = Clamp255(s[c] * 255u / a);
    d[3] = static_cast<std::uint8_t>(a);
  }
  return out;
}

Pixels Crop(const Pixels& p, int x, int y, int width, int height, Rgb colour) {
  RequireWhole(p);
  Pixels out = Pictures::Filled(width, height, colour);
  // The part of the target whose source lies inside the picture.
  long long i0 = std::max<long long>(0, -static_cast<long long>(x));
  // Source column x + i lands in target column i. With x = -2, a target 5 wide and a source 10
  // wide, i0 is 2 and i1 is 5, so target columns 2 to 4 take source columns 0 to 2. The 64-bit
  // type keeps the negation and subtraction from overflowing.
  long long i1 = std::min<long long>(out.Width, static_cast<long long>(p.Width) - x);
  long long j0 = std::max<long long>(0, -static_cast<long long>(y));
  long long j1 = std::min<long long>(out.Height, static_cast<long long>(p.Height) - y);
  // Without this return a negative i1 - i0 would turn into a huge byte count. Rows need no such
  // test, because their loop simply does not run.
  if (i0 >= i1) return out;
  for (long long j = j0; j < j1; ++j)
    std::memcpy(out.Row(static_cast<int>(j)) + i0 * 4,
                p.Row(static_cast<int>(y + j)) + (x + i0) * 4,
                static_cast<std::size_t>(i1 - i0) * 4);
  return out;
}

Pixels Nearest(const Pixels& p, int factor) {
  RequireWhole(p);
  factor = std::max(1, factor);
  // Multiplied in 64 bits, so that the check against the int range sees the true size and not an
  // overflowed one.
  long long w = static_cast<long long>(p.Width) * factor,
            h = static_cast<long long>(p.Height) * factor;
  if (w > std::numeric_limits<int>::max() || h > std::numeric_limits<int>::max())
    throw std::length_error("an enlarged picture is too large");
  Pixels out = NewPixels(static_cast<int>(w), static_cast<int>(h));
  const std::size_t rowBytes = static_cast<std::size_t>(w) * 4;
  for (int j = 0; j < p.Height; ++j) {
    const std::uint8_t* s = p.Row(j);
    // Only the first of the factor target rows is built pixel by pixel; the others are copies of
    // it. With factor 3, source row 2 fills target rows 6 to 8.
    std::uint8_t* first = out.Row(j * factor);
    for (int i = 0; i < p.Width; ++i)
      for (int k = 0; k < factor; ++k)
        std::memcpy(first + (static_cast<std::size_t>(i) * factor + k) * 4, s + i * 4, 4);
    for (int k = 1; k < factor; ++k) std::memcpy(out.Row(j * factor + k), first, rowBytes);
  }
  return out;
}

void Big(std::uint8_t* bytes, std::size_t offset, std::int32_t value) {
  // Shifting the unsigned form keeps the bit pattern of negative values, which Chunk needs for a
  // CRC with its top bit set.
  auto v = static_cast<std::uint32_t>(value);
  bytes[offset] = static_cast<std::uint8_t>(v >> 24);
  bytes[offset + 1] = static_cast<std::uint8_t>(v >> 16);
  bytes[offset + 2] = static_cast<std::uint8_t>(v >> 8);
  bytes[offset + 3] = static_cast<std::uint8_t>(v);
}

std::uint32_t CrcUpdate(std::uint32_t crc, std::string_view bytes) {
  // Bit by bit, without a table: the pictures are at most a few million
  // pixels and compress well, so the chunks stay small.
  for (unsigned char b : bytes) {
    // Each byte enters at the low end and bits leave from there, low bit first. The function
    // neither sets the start value nor does the final inversion, so calls can be chained.
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

std::uint32_t Crc(std::string_view bytes) {
  return CrcFinish(CrcUpdate(kCrcStart, bytes));
}

void Chunk(std::string& stream, std::string_view type, std::string_view data) {
  if (type.size() != 4) throw std::invalid_argument("a PNG chunk type has four letters");
  if (data.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw std::length_error("a PNG chunk holds at most 2^31 - 1 bytes");
  std::uint8_t head[4];
  // The length counts the data alone, without the type or the CRC.
  Big(head, 0, static_cast<std::int32_t>(data.size()));
  stream.append(reinterpret_cast<const char*>(head), 4);
  stream.append(type);
  stream.append(data);
  // The CRC runs over type and data as if they were joined, without building a joined copy, and
  // leaves out the length.
  std::uint32_t crc = CrcFinish(CrcUpdate(CrcUpdate(kCrcStart, type), data));
  Big(head, 0, static_cast<std::int32_t>(crc));
  stream.append(reinterpret_cast<const char*>(head), 4);
}

std::string EncodePng(const Pixels& p) {
  RequireWhole(p);
  if (p.Width <= 0 || p.Height <= 0)
    throw std::invalid_argument("a PNG picture needs at least one pixel");

  std::string out("\x89PNG\r\n\x1a\n", 8);
  // The last three bytes stay 0: the standard compression and filter methods, and no interlacing.
  std::uint8_t ihdr[13] = {};
  Big(ihdr, 0, p.Width);
  Big(ihdr, 4, p.Height);
  ihdr[8] = 8;  // bit depth
  ihdr[9] = 6;  // RGB with alpha
  Chunk(out, "IHDR", std::string_view(reinterpret_cast<const char*>(ihdr), sizeof ihdr));

  // Rows (filter byte 0, then red, green, blue, alpha) go through deflate
  // one at a time; the compressed stream collects in memory.
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("zlib could not start");
  // Created only once deflateInit2 has succeeded; from here zlib's state is released on a throw as
  // well as on return.
  std::unique_ptr<z_stream, void (*)(z_stream*)> guard(&z, [](z_stream* s) { deflateEnd(s); });
  std::string idat;
  std::vector<std::uint8_t> row(1 + static_cast<std::size_t>(p.Width) * 4);
  std::vector<std::uint8_t> buffer(1 << 16);
  // Feeds the current input to deflate and drains the output. A completely filled buffer may mean
  // more is waiting, so it asks again; when finishing it goes on until zlib reports the end of the
  // stream. Z_BUF_ERROR is not treated as a failure, because it only says that a call had nothing
  // left to do.
  auto pump = [&](int flush) {
    int r;
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      r = deflate(&z, flush);
      if (r == Z_STREAM_ERROR) throw std::runtime_error("zlib failed");
      idat.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END));
  };
  for (int y = 0; y < p.Height; ++y) {
    const std::uint8_t* s = p.Row(y);
    std::uint8_t* d = row.data() + 1;
    for (int x = 0; x < p.Width; ++x, s += 4, d += 4) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
      d[3] = s[3];
    }
    z.next_in = row.data();
    z.avail_in = static_cast<uInt>(row.size());
    // The last row must carry Z_FINISH, or the stream would lack its end; in a picture one row
    // high that is also the first row.
    pump(y + 1 == p.Height ? Z_FINISH : Z_NO_FLUSH);
  }
  Chunk(out, "IDAT", idat);
  Chunk(out, "IEND", {});
  return out;
}

void SavePng(const Pixels& p, const std::string& path) {
  // Encoding comes first, so a picture that cannot be encoded throws before the file at path is
  // touched.
  std::string bytes = EncodePng(p);
  if (auto written = base::writeFileAtomically(path, bytes); !written)
    throw std::runtime_error(written.error().message);
}

}  // namespace Picture

namespace Pictures {

Pixels Filled(int width, int height, Rgb colour) {
  Pixels out = NewPixels(width, height);
  const std::uint8_t px[4] = {colour.B, colour.G, colour.R, 255};
  // An empty picture has no first row to fill, so it returns before one is asked for.
  if (out.Width == 0 || out.Height == 0) return out;
  std::uint8_t* first = out.Row(0);
  for (int x = 0; x < out.Width; ++x) std::memcpy(first + x * 4, px, 4);
  for (int y = 1; y < out.Height; ++y)
    std::memcpy(out.Row(y), first, static_cast<std::size_t>(out.Width) * 4);
  return out;
}

// Writes into the target's existing buffer, so other pictures that share those bytes change with
// it.
void Paste(Pixels& target, const Pixels& source, int x, int y) {
  RequireWhole(target);
  RequireWhole(source);
  // Columns left of the target are cut as well as those right of it.
  long long i0 = std::max<long long>(0, -static_cast<long long>(x));
  long long i1 = std::min<long long>(source.Width, static_cast<long long>(target.Width) - x);
  if (i0 >= i1) return;
  for (int r = 0; r < source.Height; ++r) {
    long long ty = static_cast<long long>(y) + r;
    // Rows above or below the target are skipped one by one: at y = -2 the first two source rows
    // are dropped and the third lands in row 0.
    if (ty < 0 || ty >= target.Height) continue;
    std::memcpy(target.Row(static_cast<int>(ty)) + (x + i0) * 4, source.Row(r) + i0 * 4,
                static_cast<std::size_t>(i1 - i0) * 4);
  }
}

}  // namespace Pictures

}  // namespace oskel::island
