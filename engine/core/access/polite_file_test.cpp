#include "engine/core/access/polite_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "engine/core/access/test_child.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

class PoliteFileTest : public ::testing::Test {
 protected:
  std::string write(const char* name, const std::string& bytes) {
    return scratch_.write(name, bytes);
  }
  base::testing::ScratchFolder scratch_{"oskel-polite-"};
  fs::path dir_{scratch_.path()};
};

TEST_F(PoliteFileTest, ContentsRespectTheLimit) {
  std::string empty = write("empty", "");
  auto c = PoliteFile::contents(empty, 10);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->data, "");
  EXPECT_TRUE(c->modified.has_value());

  std::string ten = write("ten", "0123456789");
  EXPECT_EQ(PoliteFile::contents(ten, 10)->data, "0123456789");
  EXPECT_EQ(PoliteFile::contents(ten, 9), std::nullopt);
  EXPECT_EQ(PoliteFile::contents((dir_ / "missing").string(), 10), std::nullopt);
  EXPECT_EQ(PoliteFile::contents(dir_.string(), 10), std::nullopt);
}

TEST_F(PoliteFileTest, ReadsAndClose) {
  std::string path = write("f", "hello");
  auto f = PoliteFile::open(path);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->size(), 5u);
  EXPECT_EQ(f->read(1, 3), "ell");
  EXPECT_EQ(f->read(0, 0), "");
  EXPECT_EQ(f->read(100, 4), "");  // past the end: empty, not absent
  EXPECT_EQ(f->read(3, 100), "lo");
  EXPECT_FALSE(f->broken());
  f->close();
  EXPECT_EQ(f->size(), std::nullopt);
  EXPECT_EQ(f->modified(), std::nullopt);
  EXPECT_EQ(f->read(0, 1), std::nullopt);
  EXPECT_FALSE(f->oplocked());
  EXPECT_FALSE(f->broken());
  f->close();
  EXPECT_FALSE(PoliteFile::open(dir_.string()));
}

TEST(PoliteFile, DatesFromFileTimes) {
  EXPECT_EQ(PoliteFile::date(116444736000000000LL), std::nullopt);
  EXPECT_EQ(PoliteFile::date(0), std::nullopt);
  EXPECT_EQ(PoliteFile::date(116444736000000000LL + 15'000'000),
            base::Instant::fromUnixSeconds(1.5));
}

TEST_F(PoliteFileTest, ReadWhileAnotherProcessAppends) {
  const std::string line = "0123456789abcdef\n";
  std::string path = write("log", "");
  base::testing::ChildProcess appender(
      {.program = testing::agentStandIn(), .environment = {{"OSKEL_DUMMY_APPEND", path}}});
  ASSERT_GT(appender.pid(), 0);
  ASSERT_TRUE(testing::waitFor([&] { return fs::file_size(path) > 10 * line.size(); }));
  for (int round = 0; round < 20; ++round) {
    auto c = PoliteFile::contents(path, 1 << 26);
    ASSERT_TRUE(c);
    // Whole lines, then at most the start of one more.
    std::size_t whole = c->data.size() / line.size();
    for (std::size_t i = 0; i < whole; ++i)
      ASSERT_EQ(c->data.substr(i * line.size(), line.size()), line);
    std::string rest = c->data.substr(whole * line.size());
    EXPECT_EQ(line.compare(0, rest.size(), rest), 0);
  }
}

}  // namespace
}  // namespace oskel::engine
