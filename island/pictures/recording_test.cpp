/*
 * Checks the crop, the contact sheet and the recorder's output against sizes worked out by hand.
 * Most pictures are built in memory with one opaque box as their drawn content, so the expected
 * crops follow from the box alone. The recorder tests write into scratch folders, then look at
 * which files exist, the report's text and the log lines. The live test samples a real retained
 * tree on a queue whose time moves only when the test advances it.
 */
#include "island/pictures/recording.h"

#include <gtest/gtest.h>

#include "base/file_io.h"
#include "base/scratch_folder.h"
#include "rig/comp/retained_tree.h"
#include "rig/gfx/cairo_renderer.h"

namespace oskel::island {
namespace {

using namespace rig::comp;

// The box must lie inside the picture, since the loops index rows and pixels unchecked. Only byte
// 3 of each BGRA pixel, its alpha, is written.
Pixels WithBox(int w, int h, int x, int y, int bw, int bh) {
  Pixels p = NewPixels(w, h);
  for (int j = y; j < y + bh; ++j)
    for (int i = x; i < x + bw; ++i) p.Row(j)[i * 4 + 3] = 255;
  return p;
}

// The check after the table joins two boxes: left 40 - 16 = 24, right 110 + 16 = 126, so 102 wide,
// and bottom 60 + 16 = 76.
TEST(FrameCropTest, TableOfContentPlaces) {
  struct Case {
    int X, Y, W, H;
    bool FromTop;
    FrameCrop Want;
  };
  for (Case c : {
           // Right edge: 5 + 20 + 16 = 41, an odd width from x 0, so it becomes 40.
           Case{5, 90, 20, 11, true,
                FrameCrop{0, 0, 40, 116}},  // left edge: x0 0; bottom 101 → 117 → 116
           Case{40, 30, 30, 20, true, FrameCrop{24, 0, 62, 66}},    // even sizes are kept
           Case{150, 10, 50, 10, true, FrameCrop{134, 0, 66, 36}},  // stops at the right edge
           Case{40, 30, 30, 20, false, FrameCrop{24, 14, 62, 52}},  // from 16 px above the content
       }) {
    EXPECT_EQ(CropFor({WithBox(200, 150, c.X, c.Y, c.W, c.H)}, c.FromTop), c.Want)
        << c.X << "," << c.Y;
  }
  // Over every distinct picture.
  EXPECT_EQ(CropFor({WithBox(200, 150, 40, 30, 10, 10), WithBox(200, 150, 100, 50, 10, 10)}, true),
            (FrameCrop{24, 0, 102, 76}));
}

TEST(FrameCropTest, RepeatsAreCroppedOnceAndTheSheetHoldsEverySixth) {
  Pixels a = WithBox(20, 10, 2, 2, 3, 3), b = WithBox(20, 10, 4, 4, 3, 3);
  std::vector<Pixels> frames;
  // The picture changes at index 30, so results must match up to 29 and differ from there on.
  for (int i = 0; i < 61; ++i) frames.push_back(i < 30 ? a : b);
  auto cropped = CropFrames(frames, FrameCrop{0, 0, 20, 10}, kFilmGround);
  ASSERT_EQ(cropped.size(), 61u);
  EXPECT_EQ(cropped[0].Bgra, cropped[29].Bgra);
  EXPECT_NE(cropped[29].Bgra, cropped[30].Bgra);
  std::vector<int> taken;
  Pixels sheet = ContactSheet(cropped, 6, &taken);
  // Indices 0, 6, … 60: 60 / 6 + 1 = 11, and the 61st frame is the last one taken.
  EXPECT_EQ(taken.size(), 11u);
  EXPECT_EQ(taken.back(), 60);
  // Eleven cells of 40 × 20 in three rows.
  EXPECT_EQ(sheet.Width, 40 * 4 + 40);
  // A row is a 20 px cell and an 8 px gap, plus one closing margin: 92 px. Across, four cells and
  // five strips of 8 make 200.
  EXPECT_EQ(sheet.Height, 3 * 28 + 8);
  const std::uint8_t* corner = sheet.Row(0);
  EXPECT_EQ((std::vector<int>{corner[0], corner[1], corner[2], corner[3]}),
            (std::vector<int>{255, 255, 255, 255}));
  // The first cell starts 8 px in both ways. Its top left pixel lies outside the box of `a`, which
  // begins at 2,2, so the ground shows there, blue byte first.
  const std::uint8_t* cell = sheet.Row(8) + 8 * 4;
  EXPECT_EQ((std::vector<int>{cell[0], cell[1], cell[2]}), (std::vector<int>{202, 198, 196}))
      << "the film ground";
  // Eleven cells fill rows of 4, 4 and 3, so the place at x 152, y 64 stays unused.
  const std::uint8_t* empty = sheet.Row(2 * 28 + 8) + (3 * 48 + 8) * 4;
  EXPECT_EQ(empty[0], 255) << "the last row's fourth cell is white";
}

TEST(RecorderTest, WritesFourFilesAndKeepsThemWhenTheMp4Fails) {
  base::testing::ScratchFolder dir("record");
  std::vector<Pixels> frames(7, WithBox(64, 40, 20, 4, 10, 10));
  std::vector<std::string> lines;
  auto log = [&](const std::string& l) { lines.push_back(l); };
  Recorder::Write(frames, dir.path() + "/out/rec.gif", 1, 0.23, log);
  std::string base = dir.path() + "/out/rec";
  for (std::string f : {".gif", ".mp4", "-sheet.png", ".txt"})
    EXPECT_TRUE(base::fileExists(base + f)) << f;
  // The box spans x 20 to 30 and y 4 to 14, so the crop runs from x 4 to 46 and down to 30: 42 x
  // 30. Six frames at 30 fps make the sheet's 0.2 s.
  EXPECT_EQ(*base::readFileLimited(base + ".txt", 4096),
            "# live recording of the island (Oskel --play … --record): the island's composition "
            "tree drawn by its own cairo renderer on the island's clock, sampled at 30 fps\n7 "
            "frames over 0.23 s; 1 distinct pictures delivered by the "
            "compositor; crop 42 x "
            "30 px; sheet every 0.2 s, 2x\n");
  EXPECT_EQ(lines.back(), "record: 7 frames, 1 distinct, written to " +
                              oskel::base::testing::ShownPath(base + ".gif"));

  // The encoder name is shared by the whole program. It is put back before the next ASSERT, which
  // would leave the test on failure.
  std::string saved = Recorder::Mp4Encoder;
  Recorder::Mp4Encoder = "no-such-encoder";
  lines.clear();
  Recorder::Write(frames, dir.path() + "/b.gif", 1, 0.23, log);
  Recorder::Mp4Encoder = saved;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "record: mp4 failed: Cannot transcode: CodecNotFound");
  for (std::string f : {".gif", "-sheet.png", ".txt"})
    EXPECT_TRUE(base::fileExists(dir.path() + "/b" + f)) << f;
  EXPECT_FALSE(base::fileExists(dir.path() + "/b.mp4"));

  lines.clear();
  Recorder::Write({}, dir.path() + "/c.gif", 0, 1, log);
  EXPECT_EQ(lines, std::vector<std::string>{"record: no frame arrived"});
  EXPECT_FALSE(base::fileExists(dir.path() + "/c.gif"));
}

TEST(RecorderTest, StartFillsTheSlotsFromTheFirstPictureOn) {
  base::testing::ScratchFolder dir("record-live");
  RetainedCompositor compositor;
  ObjectRef root = compositor.Create(ObjectKind::ContainerVisual);
  auto dot = compositor.Create(ObjectKind::SpriteVisual);
  auto brush = compositor.Create(ObjectKind::ColorBrush);
  brush->Set(prop::Color, Color::FromArgb(255, 0, 0, 255));
  dot->Set(prop::Brush, brush);
  dot->Set(prop::Size, Vector2{6, 6});
  root->InsertAtTop(dot);
  common::ManualDispatcherQueue queue;
  std::vector<std::string> lines;
  int done = 0;
  Recorder::Start(
      root, queue, dir.path() + "/live.gif", 0.5, [&](const std::string& l) { lines.push_back(l); },
      [&] { ++done; });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "record: 0.5 s live into " + dir.path() + "/live.gif");
  queue.Advance(0.21);  // no size yet: no picture
  root->Set(prop::Size, Vector2{40, 20});
  queue.Advance(0.1);
  // The second distinct picture; the first came once the root had a size.
  dot->Set(prop::Offset, Vector3{8, 2, 0});
  queue.Advance(1);
  EXPECT_EQ(done, 1);
  ASSERT_EQ(lines.size(), 2u);
  // Slots 0 up to the one due at the end, at least 15 of them.
  int frames = std::stoi(lines[1].substr(8));
  // The count starts after the 8 characters of "record: ", and stoi stops at the space behind it.
  // Half a second at 30 samples a second gives the 15.
  EXPECT_GE(frames, 15);
  EXPECT_NE(lines[1].find(" frames, 2 distinct, written to "), std::string::npos) << lines[1];

  lines.clear();
  // The queue is not advanced here, so `done` must already have run when Start returns.
  Recorder::Start(
      nullptr, queue, "x.gif", 1, [&](const std::string& l) { lines.push_back(l); },
      [&] { ++done; });
  EXPECT_EQ(done, 2);
  EXPECT_EQ(lines, std::vector<std::string>{"record: no window"});
}

}  // namespace
}  // namespace oskel::island
