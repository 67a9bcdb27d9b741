#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "base/file_io.h"
#include "base/scratch_folder.h"
#include "island/pictures/mp4.h"
#include "island/pictures/recording.h"

namespace oskel::island {
namespace {

// Media Foundation's H.264 encoder is part of Windows but not of every
// system that runs Windows programs (Wine may lack it): either the MP4 is
// written, or the failure names the system's reason and leaves the old file
// and nothing beside it.
TEST(Mp4WriterWindows, WritesAnMp4OrSaysWhyTheSystemCannot) {
  base::testing::ScratchFolder dir("mp4-win");
  std::vector<Pixels> frames;
  for (int i = 0; i < 12; ++i)
    frames.push_back(Pictures::Filled(45, 31, Rgb{static_cast<std::uint8_t>(i * 20), 90, 200}));
  std::string path = dir.path() + "/a.mp4";
  ASSERT_TRUE(base::writeFileAtomically(path, "old"));
  try {
    Mp4::Write(path, frames, 30);
    auto bytes = base::readFileLimited(path, 1 << 20);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->substr(4, 4), "ftyp");
    EXPECT_NE(bytes->find("moov"), std::string::npos);
    EXPECT_NE(bytes->find("avc1"), std::string::npos) << "H.264";
    RecordProperty("mp4", "written");
  } catch (const std::runtime_error& e) {
    std::string said = e.what();
    RecordProperty("mp4", said);
    EXPECT_EQ(said.rfind("Cannot transcode: ", 0), 0u) << said;
    EXPECT_NE(said.find("(0x"), std::string::npos) << "the system's error code: " << said;
    EXPECT_EQ(*base::readFileLimited(path, 100), "old");
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
      << "nothing left beside it";
}

// A recording's GIF, sheet and report never depend on the MP4: without the
// system's encoder its failure is logged with the system's reason.
TEST(Mp4WriterWindows, ARecordingWritesItsOtherFilesWhateverTheSystemSaysOfTheMp4) {
  base::testing::ScratchFolder dir("record-win");
  std::vector<Pixels> frames(7, Pictures::Filled(64, 40, Rgb{20, 90, 200}));
  std::vector<std::string> lines;
  Recorder::Write(frames, dir.path() + "/rec.gif", 1, 0.23,
                  [&](const std::string& l) { lines.push_back(l); });
  for (std::string f : {".gif", "-sheet.png", ".txt"})
    EXPECT_TRUE(base::fileExists(dir.path() + "/rec" + f)) << f;
  if (!base::fileExists(dir.path() + "/rec.mp4")) {
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("record: mp4 failed: Cannot transcode: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("(0x"), std::string::npos) << lines[0];
  }
  EXPECT_EQ(lines.back().rfind("record: 7 frames, 1 distinct, written to ", 0), 0u) << lines.back();
}

}  // namespace
}  // namespace oskel::island
