/*
 * Checks the PNG writer and the small picture operations byte for byte. Make turns a list of BGRA
 * bytes into a picture and Bytes copies them out again for comparing. The writer tests take an
 * encoded file apart with Chunks or decode it with ReadBack, so that zlib and libpng act as
 * independent judges of layout, checksums and pixels. The operation tests compare with values
 * worked out by hand, mostly at edges, clamps and truncated divisions.
 */
#include "island/pictures/picture.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "base/file_io.h"
#include "base/scratch_folder.h"

namespace oskel::island {
namespace {

Pixels Make(int w, int h, std::initializer_list<std::uint8_t> bgra) {
  Pixels p = NewPixels(w, h);
  // Values fill the buffer from the top left pixel on, four to a pixel. A shorter list leaves the
  // rest as NewPixels made it; one longer than w × h × 4 would write past the end.
  std::copy(bgra.begin(), bgra.end(), p.Bgra->begin());
  return p;
}

std::vector<std::uint8_t> Bytes(const Pixels& p) {
  return {p.Bgra->begin(), p.Bgra->end()};
}

std::uint32_t BigAt(const std::string& s, std::size_t at) {
  auto b = [&](std::size_t i) {
    // Where char is signed, a byte such as 0xFF would otherwise widen to 0xFFFFFFFF and spoil the
    // higher bytes of the sum.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i]));
  };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

struct PngChunk {
  std::string Type, Data;
  std::uint32_t Crc;
};

std::vector<PngChunk> Chunks(const std::string& file) {
  std::vector<PngChunk> out;
  // Chunks begin after the 8 byte signature. Each takes 12 bytes besides its data (length, type
  // and checksum, 4 each), so a closing IEND without data still meets the condition exactly.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    std::uint32_t n = BigAt(file, at);
    out.push_back({file.substr(at + 4, 4), file.substr(at + 8, n), BigAt(file, at + 8 + n)});
    at += 12 + n;
  }
  return out;
}

// Decodes with libpng into BGRA (alpha as stored).
Pixels ReadBack(const std::string& file) {
  png_image image{};
  // libpng refuses an image whose version is not set. The format is set only after the header has
  // been read, because that call fills in the file's own; changing it then asks for conversion.
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size())) << image.message;
  image.format = PNG_FORMAT_BGRA;
  Pixels p = NewPixels(static_cast<int>(image.width), static_cast<int>(image.height));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, p.Bgra->data(), 0, nullptr)) << image.message;
  return p;
}

TEST(PngWriterTest, OneRedPixelIsLaidOutChunkByChunk) {
  std::string file = Picture::EncodePng(Make(1, 1, {0, 0, 255, 255}));
  ASSERT_EQ(file.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  auto chunks = Chunks(file);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].Type, "IHDR");
  EXPECT_EQ(chunks[0].Data, std::string("\0\0\0\1\0\0\0\1\x08\x06\0\0\0", 13));
  EXPECT_EQ(chunks[1].Type, "IDAT");
  EXPECT_EQ(static_cast<unsigned char>(chunks[1].Data[0]) & 0x0F, 8) << "a zlib stream";
  std::uint8_t raw[16];
  uLongf rawSize = sizeof raw;
  ASSERT_EQ(uncompress(raw, &rawSize, reinterpret_cast<const Bytef*>(chunks[1].Data.data()),
                       chunks[1].Data.size()),
            Z_OK);
  // The single row inflates to its filter byte 0 and then red, green, blue, alpha: BGRA 0, 0, 255,
  // 255 has to come out as 255, 0, 0, 255.
  EXPECT_EQ(std::vector<std::uint8_t>(raw, raw + rawSize),
            (std::vector<std::uint8_t>{0, 255, 0, 0, 255}));
  EXPECT_EQ(chunks[2].Type, "IEND");
  EXPECT_EQ(chunks[2].Data, "");
  // 8 for the signature, 25 for IHDR (12 + 13 of data), 12 + data for IDAT, 12 for the empty IEND.
  EXPECT_EQ(8 + 25 + 12 + chunks[1].Data.size() + 12, file.size()) << "nothing else is written";
  for (const auto& c : chunks) {
    std::string typed = c.Type + c.Data;
    EXPECT_EQ(c.Crc, crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                           static_cast<uInt>(typed.size())))
        << c.Type;
  }
}

TEST(PngWriterTest, CrcMatchesZlibOnEdgeAndRandomInput) {
  std::mt19937 rng(7);
  std::string random(70000, '\0');
  for (auto& c : random) c = static_cast<char>(rng());
  for (std::string s :
       {std::string(), std::string(1, '\0'), std::string("IEND"), std::string(1, '\xff'), random}) {
    EXPECT_EQ(Picture::Crc(s),
              crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())))
        << s.size();
  }
  std::uint8_t b[8] = {};
  // -2 is 0xFFFFFFFE, written highest byte first at offsets 2 to 5; the zeros on both sides show
  // that no neighbour is touched.
  Picture::Big(b, 2, -2);
  EXPECT_EQ(std::vector<std::uint8_t>(b, b + 8),
            (std::vector<std::uint8_t>{0, 0, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0}));
}

TEST(PngWriterTest, PicturesReadBackThroughLibpngUnchanged) {
  std::mt19937 rng(11);
  struct Case {
    int W, H;
    bool Transparent;
  };
  for (Case c : {Case{1, 1, false}, Case{4097, 3, false}, Case{37, 19, true}}) {
    Pixels p = NewPixels(c.W, c.H);
    for (std::size_t i = 0; i < p.Bgra->size(); ++i)
      (*p.Bgra)[i] = (c.Transparent && i % 4 == 3) ? 0 : static_cast<std::uint8_t>(rng());
    Pixels back = ReadBack(Picture::EncodePng(p));
    ASSERT_EQ(back.Width, c.W);
    ASSERT_EQ(back.Height, c.H);
    if (c.Transparent) {
      // libpng's simplified reader drops the colour of fully transparent
      // pixels; compare alpha only there.
      for (std::size_t i = 3; i < p.Bgra->size(); i += 4) ASSERT_EQ((*back.Bgra)[i], 0);
    } else {
      EXPECT_EQ(Bytes(back), Bytes(p)) << c.W << " x " << c.H;
    }
  }
}

TEST(PngWriterTest, SaveReplacesTheFileAndRefusesWhatItCannotWrite) {
  base::testing::ScratchFolder dir("png-save");
  std::string path = dir.path() + "/a.png";
  ASSERT_TRUE(base::writeFileAtomically(path, "old"));
  Picture::SavePng(Make(1, 1, {1, 2, 3, 4}), path);
  auto bytes = base::readFileLimited(path, 1 << 20);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(Bytes(ReadBack(*bytes)), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1) << "nothing is left beside the picture";

  EXPECT_THROW(Picture::SavePng(NewPixels(0, 5), path), std::invalid_argument);
  Pixels shortOne{2, 2, std::make_shared<std::vector<std::uint8_t>>(8)};
  EXPECT_THROW(Picture::SavePng(shortOne, path), std::invalid_argument);
  // Here the picture is fine and the folder is absent: a failed write is a runtime_error, while
  // unusable pixels are an invalid_argument.
  EXPECT_THROW(Picture::SavePng(Make(1, 1, {}), dir.path() + "/missing/b.png"), std::runtime_error);
  EXPECT_TRUE(base::readFileLimited(path, 1 << 20)) << "the earlier picture stays";
}

TEST(PictureTest, OperationsOnSmallPictures) {
  // Two rows: transparent, half-transparent red (premultiplied), opaque blue.
  Pixels p = Make(3, 2, {0, 0, 0, 0, 0, 0, 128, 128, 255, 0, 0, 255,  //
                         9, 9, 9, 0, 0, 0, 0,   0,   0,   0, 0, 0});
  // Only alpha counts: the pixel 9, 9, 9, 0 in the second row has colour but does not stretch the
  // bounds.
  EXPECT_EQ(Picture::AlphaBounds(p), (PixelBounds{1, 0, 2, 1}));
  EXPECT_EQ(Picture::AlphaBounds(NewPixels(5, 4)), (PixelBounds{0, 0, 5, 4}))
      << "transparent: the whole picture";

  // For the half-transparent red, 127 / 255 of the ground shows through: blue 50 × 127 / 255 = 24,
  // green 49, red 128 + 99 = 227.
  Pixels over = Picture::Over(p, Rgb{200, 100, 50});
  // min(255, c + g × (255 − a) / 255), truncating.
  EXPECT_EQ(Bytes(over),
            (std::vector<std::uint8_t>{50, 100, 200, 255, 24, 49,  227, 255, 255, 0,   0,   255,  //
                                       59, 109, 209, 255, 50, 100, 200, 255, 50,  100, 200, 255}));

  Pixels straight = Picture::Straight(Make(3, 1, {9, 9, 9, 0, 200, 10, 64, 100, 20, 40, 60, 255}));
  EXPECT_EQ(Bytes(straight),
            (std::vector<std::uint8_t>{0, 0, 0, 0, 255, 25, 163, 100, 20, 40, 60, 255}))
      << "alpha 0 clears the colour; values above alpha clamp at 255";

  // The window starts one row above the picture and reaches one column past its right edge, so
  // only its lower left pixel, the blue one at (2, 0), comes from the source.
  Pixels crop = Picture::Crop(p, 2, -1, 2, 2, Rgb{1, 2, 3});
  EXPECT_EQ(Bytes(crop),
            (std::vector<std::uint8_t>{3, 2, 1, 255, 3, 2, 1, 255, 255, 0, 0, 255, 3, 2, 1, 255}))
      << "outside the source: the colour; inside: the source bytes as they are";
  EXPECT_EQ(Picture::Crop(p, 10, 10, 1, 1, Rgb{}).Width, 1);

  Pixels big = Picture::Nearest(Make(2, 1, {1, 1, 1, 1, 2, 2, 2, 2}), 2);
  ASSERT_EQ(big.Width, 4);
  ASSERT_EQ(big.Height, 2);
  EXPECT_EQ(Bytes(big),
            (std::vector<std::uint8_t>{1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2,  //
                                       1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2}));
  EXPECT_EQ(Bytes(p)[6], 128) << "inputs stay as they were";
}

TEST(PictureTest, PasteCutsAtTheTargetsEdges) {
  Pixels target = Pictures::Filled(3, 2, Rgb{10, 20, 30});
  EXPECT_EQ(Bytes(target)[0], 30);
  EXPECT_EQ(Bytes(target)[3], 255);
  Pixels source =
      Make(2, 3, {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6});
  Pictures::Paste(target, source, 2, 1);
  // Only the first column of the first row fits, at (2, 1).
  std::vector<std::uint8_t> want = Bytes(Pictures::Filled(3, 2, Rgb{10, 20, 30}));
  // Pixel (2, 1) begins at byte (1 × 3 + 2) × 4 = 20. The source's alpha of 1 is copied too, not
  // blended.
  std::fill(want.begin() + 20, want.begin() + 24, 1);
  EXPECT_EQ(Bytes(target), want);
  Pictures::Paste(target, source, 3, 0);  // no room at all
  // Source column 1 now lands in target column 0, hence the 2.
  Pictures::Paste(target, source, -1, 0);
  EXPECT_EQ(Bytes(target)[0], 2) << "a column left of the target is cut too";
}

}  // namespace
}  // namespace oskel::island
