#include "settings/gtk/preview_stage.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "common/dispatch/dispatcher_queue.h"
#include "rig/comp/retained_tree.h"
#include "rig/gfx/cairo_renderer.h"
#include "settings/gtk/desktop_picture.h"

namespace oskel::settings::gtk {
namespace {

// The island's own stage behind the preview, on a fake UI queue with the
// built-in packs: what the preview reads of it follows the stage.
struct PreviewRig {
  common::ManualDispatcherQueue queue;
  rig::comp::RetainedCompositor compositor;
  common::PackShelf shelf{OSKEL_BUILT_PACKS_DIR};
  std::vector<std::string> log;
  IslandPreviewStage stage{compositor, queue, shelf,
                           [this](const std::string& l) { log.push_back(l); }};
  IslandPreview preview{stage, queue, {}, [] { return std::int64_t{1'800'000'000'000}; }};
  ~PreviewRig() { preview.Dispose(); }
};

TEST(IslandPreviewStage, SampleTeamsStandOnTheIslandAndThePanelOpensWithItsBoard) {
  PreviewRig r;
  // Before any frame: the pill's place of rest, no team, no panel.
  EXPECT_EQ(r.preview.Pill(), (motion::Box{440 - 22, 1, 44, 22}));
  EXPECT_TRUE(r.preview.Team().IsEmpty());
  EXPECT_FALSE(r.preview.Panel());
  IslandPreviewLook look;
  look.Board = common::ReadyBoards::All().front().Style;
  r.preview.Show(look);
  // The root takes the preview window's size: the drawer centres on it.
  auto size = r.stage.Root()->Get(rig::comp::prop::Size);
  ASSERT_TRUE(std::holds_alternative<rig::comp::Vector2>(size));
  EXPECT_EQ(std::get<rig::comp::Vector2>(size).X, 880);
  r.preview.Sample();
  r.queue.Advance(3);
  motion::Box team = r.preview.Team();
  EXPECT_FALSE(team.IsEmpty());
  EXPECT_GT(team.X, 300) << "the characters stand about the window's centre";
  r.preview.OpenPanel(std::string("list"));
  ASSERT_TRUE(r.preview.Panel());
  EXPECT_TRUE(r.preview.BoardSlots().empty()) << "no slots while the panel opens";
  r.queue.Advance(2);
  auto slots = r.preview.BoardSlots();
  ASSERT_FALSE(slots.empty());
  auto panel = *r.preview.Panel();
  for (const auto& slot : slots) {
    EXPECT_GE(slot.Frame.X, panel.X - 1e-6) << slot.toString();
    EXPECT_LE(slot.Frame.X + slot.Frame.Width, panel.X + panel.Width + 1e-6) << slot.toString();
  }
  // Closing is one call; the panel goes.
  r.preview.ClosePanel();
  r.queue.Advance(2);
  EXPECT_FALSE(r.preview.Panel());
  EXPECT_TRUE(r.preview.BoardSlots().empty());
}

TEST(IslandPreviewStage, AFrameThatChangesNothingLeavesTheStageAlone) {
  PreviewRig r;
  r.preview.Sample();
  r.queue.Advance(3);
  auto samples = r.stage.Island().Samples();
  r.preview.Frame(true, false);  // the same sample teams again
  EXPECT_EQ(r.stage.Island().Samples(), samples);
  r.preview.Frame(false, false);  // they leave
  EXPECT_GT(r.stage.Island().Samples(), samples);
}

// Writes bytes to a file of the scratch folder and gives its path.
std::string file(base::testing::ScratchFolder& dir, const std::string& name,
                 const std::string& bytes) {
  std::ofstream(dir.path() + "/" + name, std::ios::binary) << bytes;
  return dir.path() + "/" + name;
}

TEST(DesktopPicture, PicturesLoadAtTheirShownWidthAndBadOrHugeOnesFailCleanly) {
  base::testing::ScratchFolder dir;
  auto png = rig::gfx::EncodePng(DesktopPicture::Sample(300, 100));
  ASSERT_TRUE(png);
  auto loaded = DesktopPicture::Load(file(dir, "wide.png", *png), 160);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->Width, 160);
  EXPECT_EQ(loaded->Height, 53);
  EXPECT_FALSE(DesktopPicture::Load(file(dir, "bad.png", "not a picture"), 160));
  EXPECT_FALSE(DesktopPicture::Load(dir.path() + "/missing.png", 160));
  // A header that claims 20,000 pixels across: refused before decoding.
  std::string huge = *png;
  huge[16] = 0;
  huge[17] = 0;
  huge[18] = static_cast<char>(20000 >> 8);
  huge[19] = static_cast<char>(20000 & 0xff);
  // The header chunk's check sum over its type and data.
  auto crc = crc32(0, reinterpret_cast<const Bytef*>(huge.data() + 12), 17);
  for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xff);
  auto refused = DesktopPicture::Load(file(dir, "huge.png", huge), 720);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("16384"), std::string::npos) << refused.error().message;
  // A narrow, tall file within the limit would grow past it at the width
  // it is shown: refused, not blown up to 720 x 1,440,000.
  auto tall = rig::gfx::EncodePng(DesktopPicture::Sample(2, 4000));
  ASSERT_TRUE(tall);
  auto grown = DesktopPicture::Load(file(dir, "tall.png", *tall), 720);
  ASSERT_FALSE(grown);
  EXPECT_NE(grown.error().message.find("too tall"), std::string::npos) << grown.error().message;
  // What a desktop names is outside input: a FIFO or a folder is refused
  // unread, without waiting for a writer.
  if (base::testing::systemHasFifos()) {
    ASSERT_TRUE(base::testing::createFifo(dir.path() + "/pipe.jpg"));
    EXPECT_FALSE(DesktopPicture::Load(dir.path() + "/pipe.jpg", 160));
  }
  EXPECT_FALSE(DesktopPicture::Load(dir.path(), 160));
}

// A wallpaper of another shape than the desktop covers it, its middle kept.
TEST(DesktopPicture, AWallpaperCoversTheDesktopWithItsMiddle) {
  auto wide = rig::comp::Pixels::Make(400, 100);
  // Its left and right quarters red, its middle blue.
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 400; ++x) {
      std::uint8_t* p = wide.Row(y) + static_cast<std::size_t>(x) * 4;
      bool middle = x >= 100 && x < 300;
      p[0] = middle ? 255 : 0;
      p[2] = middle ? 0 : 255;
      p[3] = 255;
    }
  auto covered = DesktopPicture::Cover(wide, 160, 100);
  ASSERT_EQ(covered.Width, 160);
  ASSERT_EQ(covered.Height, 100);
  for (int x : {0, 80, 159}) {
    const std::uint8_t* p = covered.Row(50) + static_cast<std::size_t>(x) * 4;
    EXPECT_GT(p[0], 200) << x;
    EXPECT_LT(p[2], 50) << x;
  }
}

// A photograph taken turned (EXIF orientation 6): loaded upright.
TEST(DesktopPicture, APhotographTakenTurnedIsLoadedUpright) {
  base::testing::ScratchFolder dir;
  GdkPixbuf* wide = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 200, 100);
  gdk_pixbuf_fill(wide, 0x336699ff);
  gchar* bytes = nullptr;
  gsize size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(wide, &bytes, &size, "jpeg", nullptr, nullptr));
  g_object_unref(wide);
  std::string jpeg(bytes, size);
  g_free(bytes);
  // An APP1 segment after the start of the image: "Exif", a little-endian
  // TIFF header and one entry, Orientation (0x0112) = 6.
  std::string tiff =
      std::string("II*\0", 4) + std::string("\x08\0\0\0", 4) + std::string("\x01\0", 2) +
      std::string("\x12\x01\x03\0\x01\0\0\0\x06\0\0\0", 12) + std::string("\0\0\0\0", 4);
  std::string exif = std::string("Exif\0\0", 6) + tiff;
  std::size_t length = exif.size() + 2;
  std::string app1 = std::string("\xff\xe1", 2) + static_cast<char>(length >> 8) +
                     static_cast<char>(length & 0xff) + exif;
  jpeg.insert(2, app1);
  auto loaded = DesktopPicture::Load(file(dir, "turned.jpg", jpeg), 100);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->Width, 100);
  EXPECT_EQ(loaded->Height, 200);
}

TEST(DesktopPicture, TheLightnessMapIsTheMeanUnderEachCell) {
  auto white = rig::comp::Pixels::Make(320, 40);
  std::fill(white.Bgra->begin(), white.Bgra->end(), 255);
  auto map = DesktopPicture::LightnessMap(white, 20);
  ASSERT_EQ(map.size(), 160u * 20);
  EXPECT_TRUE(std::all_of(map.begin(), map.end(), [](std::uint8_t v) { return v == 255; }));
  // The sample desktop is darker at the top than near its horizon.
  auto sample = DesktopPicture::Sample(320, 200);
  auto m = DesktopPicture::LightnessMap(sample, 100);
  EXPECT_LT(m[80], m[60 * 160 + 40]);
}

}  // namespace
}  // namespace oskel::settings::gtk
