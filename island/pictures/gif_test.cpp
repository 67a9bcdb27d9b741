#include "island/pictures/gif.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "base/file_io.h"
#include "base/scratch_folder.h"

namespace oskel::island {
namespace {

Pixels Solid(int w, int h, Rgb c) {
  return Pictures::Filled(w, h, c);
}

void Put(Pixels& p, int i, Rgb c) {
  std::uint8_t* q = p.Bgra->data() + static_cast<std::size_t>(i) * 4;
  q[0] = c.B, q[1] = c.G, q[2] = c.R, q[3] = 255;
}

// What giflib makes of our file: the global palette, each frame's indices
// and delays.
struct Decoded {
  int Width = 0, Height = 0;
  std::vector<Rgb> Palette;
  std::vector<std::vector<std::uint8_t>> Frames;
  std::vector<int> Delays;
};

Decoded Decode(const std::string& file) {
  struct Reader {
    const std::string* Bytes;
    std::size_t At = 0;
  } reader{&file};
  auto read = [](GifFileType* g, GifByteType* out, int n) -> int {
    auto* r = static_cast<Reader*>(g->UserData);
    std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), r->Bytes->size() - r->At);
    std::memcpy(out, r->Bytes->data() + r->At, k);
    r->At += k;
    return static_cast<int>(k);
  };
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, read, &error);
  Decoded d;
  if (!gif) {
    ADD_FAILURE() << "giflib refused the file: " << error;
    return d;
  }
  EXPECT_EQ(DGifSlurp(gif), GIF_OK) << GifErrorString(gif->Error);
  d.Width = gif->SWidth;
  d.Height = gif->SHeight;
  if (gif->SColorMap)
    for (int i = 0; i < gif->SColorMap->ColorCount; ++i) {
      GifColorType c = gif->SColorMap->Colors[i];
      d.Palette.push_back({c.Red, c.Green, c.Blue});
    }
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& im = gif->SavedImages[i];
    EXPECT_EQ(im.ImageDesc.Width, gif->SWidth);
    EXPECT_EQ(im.ImageDesc.ColorMap, nullptr) << "no local palette";
    d.Frames.emplace_back(im.RasterBits, im.RasterBits + im.ImageDesc.Width * im.ImageDesc.Height);
    GraphicsControlBlock gcb;
    EXPECT_EQ(DGifSavedExtensionToGCB(gif, i, &gcb), GIF_OK);
    EXPECT_EQ(gcb.DisposalMode, DISPOSE_DO_NOT);
    EXPECT_EQ(gcb.TransparentColor, NO_TRANSPARENT_COLOR);
    d.Delays.push_back(gcb.DelayTime);
  }
  DGifCloseFile(gif, &error);
  return d;
}

std::vector<std::uint8_t> Indices(const Pixels& p, const std::vector<std::uint8_t>& table) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < static_cast<std::size_t>(p.Width) * p.Height; ++i) {
    const std::uint8_t* q = p.Bgra->data() + i * 4;
    out.push_back(table[(q[2] >> 3) << 10 | (q[1] >> 3) << 5 | (q[0] >> 3)]);
  }
  return out;
}

TEST(GifWriterTest, OneColourMakesOnePaletteEntryAndOneFrame) {
  std::string file = Gif::Encode({Solid(5, 3, Rgb{200, 100, 50})}, 30);
  EXPECT_EQ(file.substr(0, 6), "GIF89a");
  EXPECT_EQ(static_cast<unsigned char>(file[10]), 0xF7);
  Decoded d = Decode(file);
  EXPECT_EQ(d.Width, 5);
  EXPECT_EQ(d.Height, 3);
  ASSERT_EQ(d.Palette.size(), 256u);
  // 200 >> 3 = 25 → 25 × 255 / 31 = 205.6 → 206; 100 → 12 → 98.7 → 99; 50 → 6 → 49.4 → 49.
  EXPECT_EQ(d.Palette[0], (Rgb{206, 99, 49}));
  for (int i = 1; i < 256; ++i) ASSERT_EQ(d.Palette[i], Rgb{}) << i;
  ASSERT_EQ(d.Frames.size(), 1u);
  EXPECT_EQ(d.Frames[0], std::vector<std::uint8_t>(15, 0));
  EXPECT_EQ(d.Delays, std::vector<int>{3});
  EXPECT_EQ(file.find("NETSCAPE2.0"), 6u + 7 + 768 + 3);
}

TEST(GifWriterTest, MedianCutMergesBelowFiveBitsAndSplitsByCount) {
  Pixels twoShades = NewPixels(2, 1);
  Put(twoShades, 0, Rgb{8, 16, 24});
  Put(twoShades, 1, Rgb{15, 23, 31});
  EXPECT_EQ(Gif::MedianCut({twoShades}, 256).size(), 1u) << "one 15-bit colour";

  // Counts 100, 1, 1 along red: half is reached at the first entry, which
  // stands alone.
  Pixels p = NewPixels(102, 1);
  for (int i = 0; i < 100; ++i) Put(p, i, Rgb{0, 0, 0});
  Put(p, 100, Rgb{128, 0, 0});
  Put(p, 101, Rgb{255, 0, 0});
  auto palette = Gif::MedianCut({p}, 2);
  ASSERT_EQ(palette.size(), 2u);
  EXPECT_EQ(palette[0], (Rgb{0, 0, 0}));
  // (131.6 + 255) / 2 = 193.3 → 193.
  EXPECT_EQ(palette[1], (Rgb{193, 0, 0}));

  // Counts 1, 1, 100: half is reached only at the last entry, which then
  // stands alone too, so the colour most of the pictures show keeps its
  // own entry. (Split after the first entry, the heavy one shared a box
  // with the lighter ones again and again: a recording's white bubble came
  // out pink.)
  for (int i = 0; i < 102; ++i)
    Put(p, i, i == 0 ? Rgb{0, 0, 0} : i == 1 ? Rgb{128, 0, 0} : Rgb{255, 0, 0});
  palette = Gif::MedianCut({p}, 2);
  ASSERT_EQ(palette.size(), 2u);
  EXPECT_EQ(palette[0], (Rgb{66, 0, 0}));  // (0 + 131.6) / 2 = 65.8
  EXPECT_EQ(palette[1], (Rgb{255, 0, 0}));

  // As in a recording: a grey ground, a white bubble and a character's many
  // light shades; the bubble keeps its white.
  Pixels scene = NewPixels(100, 100);
  for (int i = 0; i < 10000; ++i) {
    int x = i % 100, y = i / 100;
    Rgb c = y < 50   ? Rgb{197, 196, 204}
            : y < 75 ? Rgb{255, 255, 255}
                     : Rgb{255, static_cast<std::uint8_t>(130 + x),
                           static_cast<std::uint8_t>(100 + 5 * (y - 75))};
    Put(scene, i, c);
  }
  palette = Gif::MedianCut({scene}, 16);
  EXPECT_NE(std::find(palette.begin(), palette.end(), Rgb{255, 255, 255}), palette.end());

  // A repeated picture weighs as often as it stands: the mean moves to it.
  Pixels dark = Solid(1, 1, Rgb{0, 0, 0}), light = Solid(1, 1, Rgb{248, 0, 0});
  EXPECT_EQ(Gif::MedianCut({dark, light}, 1)[0].R, 128);
  EXPECT_EQ(Gif::MedianCut({dark, light, light, light}, 1)[0].R, 191);
}

TEST(GifWriterTest, GiflibDecodesEveryFrameToTheTablesIndices) {
  // 256 distinct 15-bit colours, so the palette holds each exactly, laid out
  // at random: the dictionary fills up many times and starts again from 9
  // bits.
  std::mt19937 rng(5);
  std::vector<Rgb> colours;
  for (int i = 0; i < 256; ++i)
    colours.push_back({static_cast<std::uint8_t>((i % 8) * 32),
                       static_cast<std::uint8_t>((i / 8 % 8) * 32),
                       static_cast<std::uint8_t>((i / 64) * 64)});
  std::vector<Pixels> frames;
  for (int f = 0; f < 3; ++f) {
    Pixels p = NewPixels(123, 77);
    for (int i = 0; i < 123 * 77; ++i) Put(p, i, colours[i < 256 ? i : rng() % 256]);
    frames.push_back(p);
  }
  frames.push_back(frames[1]);  // repeats are fine
  std::string file = Gif::Encode(frames, 30);
  auto palette = Gif::MedianCut(frames, 256);
  ASSERT_EQ(palette.size(), 256u);
  auto table = Gif::Lookup(palette);
  Decoded d = Decode(file);
  EXPECT_EQ(d.Palette, palette);
  ASSERT_EQ(d.Frames.size(), frames.size());
  for (std::size_t f = 0; f < frames.size(); ++f)
    EXPECT_EQ(d.Frames[f], Indices(frames[f], table)) << f;
  EXPECT_EQ(d.Delays, (std::vector<int>{3, 4, 3, 3}));
}

TEST(GifWriterTest, FullDictionaryClearsAtTwelveBitsThenStartsAtNine) {
  // Read the codes back with the widths the encoder must use.
  std::mt19937 rng(9);
  std::vector<std::uint8_t> indices(6000);
  for (auto& i : indices) i = static_cast<std::uint8_t>(rng());
  std::string out;
  Gif::Lzw(out, indices);
  std::string codes;
  for (std::size_t at = 1; static_cast<unsigned char>(out[at]) != 0;
       at += 1 + static_cast<unsigned char>(out[at]))
    codes.append(out, at + 1, static_cast<unsigned char>(out[at]));
  std::size_t bit = 0;
  auto read = [&](int size) {
    int v = 0;
    for (int k = 0; k < size; ++k, ++bit)
      v |= ((static_cast<unsigned char>(codes[bit / 8]) >> (bit % 8)) & 1) << k;
    return v;
  };
  ASSERT_EQ(read(9), 256);
  // Every code but the first after a clear adds one entry (the decoder's
  // view lags the encoder's by one), and the width grows past each power
  // of two.
  int size = 9, next = 258, clearsAt12 = 0;
  bool first = true;
  for (int n = 0; n < 5000; ++n) {
    int code = read(size);
    if (code == 256) {
      EXPECT_EQ(size, 12);
      ++clearsAt12;
      size = 9, next = 258, first = true;
      continue;
    }
    ASSERT_LT(code, next);
    if (!first) {
      ++next;
    }
    first = false;
    if (next + 1 > (1 << size) && size < 12) ++size;
  }
  EXPECT_GE(clearsAt12, 1);
}

TEST(GifWriterTest, ImageDataGoesInSubBlocksOfAtMost255Bytes) {
  std::mt19937 rng(3);
  std::vector<std::uint8_t> random(400);
  for (auto& i : random) i = static_cast<std::uint8_t>(rng());
  std::vector<std::size_t> found;
  for (std::size_t want : {255u, 256u}) {
    for (std::size_t n = 1; n <= random.size(); ++n) {
      std::string out;
      Gif::Lzw(out, std::vector<std::uint8_t>(random.begin(),
                                              random.begin() + static_cast<std::ptrdiff_t>(n)));
      std::size_t data = out.size() - 3 - (out.size() > 258 ? 1 : 0);
      if (data != want) continue;
      ASSERT_EQ(out[0], 8);
      ASSERT_EQ(static_cast<unsigned char>(out[1]), 255);
      if (want == 255) {
        EXPECT_EQ(out.size(), 258u);
        EXPECT_EQ(out[257], 0);
      } else {
        EXPECT_EQ(out.size(), 260u);
        EXPECT_EQ(out[257], 1);
        EXPECT_EQ(out[259], 0);
      }
      found.push_back(want);
      break;
    }
  }
  EXPECT_EQ(found, (std::vector<std::size_t>{255, 256})) << "both lengths occur for some prefix";
}

TEST(GifWriterTest, DelaysKeepThirtyPicturesASecond) {
  EXPECT_EQ(Gif::Delays(6, 30), (std::vector<int>{3, 4, 3, 3, 4, 3}));
  auto d = Gif::Delays(300, 30);
  int sum = 0;
  for (int v : d) sum += v;
  EXPECT_EQ(sum, 1000);
  EXPECT_EQ(Gif::Delays(3, 10), (std::vector<int>{10, 10, 10}));
}

TEST(GifWriterTest, RefusesBadListsWithoutTouchingTheFile) {
  base::testing::ScratchFolder dir("gif");
  std::string path = dir.path() + "/a.gif";
  ASSERT_TRUE(base::writeFileAtomically(path, "old"));
  EXPECT_THROW(Gif::Write(path, {}, 30), std::invalid_argument);
  EXPECT_THROW(Gif::Write(path, {NewPixels(0, 4)}, 30), std::invalid_argument);
  EXPECT_THROW(Gif::Write(path, {Solid(4, 4, Rgb{}), Solid(4, 3, Rgb{})}, 30),
               std::invalid_argument);
  EXPECT_THROW(Gif::Write(path, {Solid(4, 4, Rgb{})}, 0), std::invalid_argument);
  EXPECT_EQ(*base::readFileLimited(path, 100), "old");
  Gif::Write(path, {Solid(4, 4, Rgb{}), Solid(5, 4, Rgb{1, 1, 1})}, 30);
  EXPECT_EQ(Decode(*base::readFileLimited(path, 1 << 20)).Frames.size(), 2u)
      << "a larger picture is fine";
}

}  // namespace
}  // namespace oskel::island
