/*
 * Writes small one-colour films into a scratch folder and looks at what is left on disk. A
 * finished film is read back by the ffprobe command, so the check does not rest on the writer's
 * own code. The failure cases start from an existing file and expect its content unchanged with
 * nothing beside it.
 */
#include "island/pictures/mp4.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>

#include "base/file_io.h"
#include "base/scratch_folder.h"

namespace oskel::island {
namespace {

// ffprobe's view of the first video stream: codec, width, height, frame
// rate, frame count.
std::map<std::string, std::string> Probe(const std::string& file) {
  // Counting frames makes ffprobe decode the stream instead of relying on the container's figures.
  // The output is one key=value pair a line.
  std::string command =
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=codec_name,width,height,avg_frame_rate,nb_read_frames -of default=noprint_wrappers=1 "
      "'" +
      file + "'";
  std::map<std::string, std::string> out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  // An empty map makes the caller's comparisons fail.
  if (!pipe) return out;
  char line[256];
  while (fgets(line, sizeof line, pipe.get())) {
    std::string s(line);
    // For "width=44" the equals sign is at 5 and the line break at 8, so 8 - 5 - 1 = 2 characters
    // are kept.
    if (auto eq = s.find('='); eq != std::string::npos)
      out[s.substr(0, eq)] = s.substr(eq + 1, s.find('\n') - eq - 1);
  }
  return out;
}

// Turns "30/1" into 30; an empty text or a zero denominator gives 0.
double Rate(const std::string& fraction) {
  double n = 0, d = 1;
  char slash;
  std::istringstream(fraction) >> n >> slash >> d;
  return d ? n / d : 0;
}

TEST(Mp4WriterTest, WritesH264AtEvenSizesAndThirtyFramesASecond) {
  EXPECT_EQ(Mp4::FrameTicks(30), 333333);
  base::testing::ScratchFolder dir("mp4");
  std::vector<Pixels> frames;
  for (int i = 0; i < 12; ++i)
    frames.push_back(Pictures::Filled(45, 31, Rgb{static_cast<std::uint8_t>(i * 20), 90, 200}));
  // A repeated picture must still count as a frame of its own, which makes 13.
  frames.push_back(frames.back());
  std::string path = dir.path() + "/a.mp4";
  ASSERT_TRUE(base::writeFileAtomically(path, "old"));
  Mp4::Write(path, frames, 30);
  auto probe = Probe(path);
  EXPECT_EQ(probe["codec_name"], "h264");
  EXPECT_EQ(probe["width"], "44");
  EXPECT_EQ(probe["height"], "30");
  // Truncated ticks give 10,000,000 / 333,333 = 30.00003, hence the tolerance.
  EXPECT_NEAR(Rate(probe["avg_frame_rate"]), 30, 0.01) << probe["avg_frame_rate"];
  EXPECT_EQ(probe["nb_read_frames"], "13");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
      << "nothing left beside it";
}

TEST(Mp4WriterTest, FailuresLeaveTheOldFileAndNothingBeside) {
  base::testing::ScratchFolder dir("mp4-fail");
  std::string path = dir.path() + "/a.mp4";
  ASSERT_TRUE(base::writeFileAtomically(path, "old"));
  std::vector<Pixels> frames{Pictures::Filled(8, 8, Rgb{})};
  // Caught by hand because the exact message matters.
  try {
    Mp4::Write(path, frames, 30, "no-such-encoder");
    ADD_FAILURE() << "no encoder, no file";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Cannot transcode: CodecNotFound");
  }
  EXPECT_THROW(Mp4::Write(path, {}, 30), std::invalid_argument);
  // A width of 1 rounds down to 0.
  EXPECT_THROW(Mp4::Write(path, {Pictures::Filled(1, 8, Rgb{})}, 30), std::invalid_argument);
  EXPECT_THROW(Mp4::Write(path, {Pictures::Filled(8, 8, Rgb{}), Pictures::Filled(6, 8, Rgb{})}, 30),
               std::invalid_argument);
  // The partial file would lie in the same missing folder, so creating it already fails.
  EXPECT_THROW(Mp4::Write(dir.path() + "/missing/b.mp4", frames, 30), std::runtime_error);
  EXPECT_EQ(*base::readFileLimited(path, 100), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace oskel::island
