/*
 * Checks the probe's C entries against real files in a scratch folder: path conversion, the list
 * of holders, and polite reads with their error numbers. Results start at values such as 99 or -1,
 * so a passing check shows that the call wrote them.
 */
#include "engine/probe/file_probe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "base/time.h"
#include "engine/probe/process_probe.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;

// Copies the text before freeing the probe's buffer, and turns null into a marker so that a failed
// conversion compares like any other result.
std::u16string wide(const std::string& path) {
  char16_t* w = cpw_wide_path(path.c_str());
  if (w == nullptr) return u"<null>";
  std::u16string out(w);
  std::free(w);
  return out;
}

TEST(FileProbe, WidePaths) {
  EXPECT_EQ(wide("/C:/Users/x/file.json"), u"C:\\Users\\x\\file.json");
  EXPECT_EQ(wide("C:\\Users\\x\\file.json"), u"C:\\Users\\x\\file.json");
  // The drive part takes 3 characters, so 257 more reach the first length that gets the prefix,
  // and 256 stay one short of it.
  std::string longDrive = "C:/" + std::string(257, 'a');  // 260 characters
  std::u16string expected = u"\\\\?\\C:\\" + std::u16string(257, u'a');
  EXPECT_EQ(wide(longDrive), expected);
  EXPECT_EQ(wide("C:/" + std::string(256, 'a')),
            u"C:\\" + std::u16string(256, u'a'));  // 259: unchanged
  std::string longUnc = "//server/share/" + std::string(260, 'b');
  // The third character decides: a prefixed path would have a question mark there, not the
  // server's first letter.
  EXPECT_EQ(wide(longUnc).substr(0, 3), u"\\\\s");  // network paths are not prefixed
  EXPECT_EQ(wide(""), u"<null>");
  EXPECT_EQ(wide("bad\xFF"), u"<null>");
  EXPECT_EQ(cpw_wide_path(nullptr), nullptr);
}

class FileProbeFiles : public testing::Test {
 protected:
  std::string write(const char* name, const std::string& bytes) {
    return scratch_.write(name, bytes);
  }
  // Must stay above dir_, which is initialised from its path: members are built in declaration
  // order.
  base::testing::ScratchFolder scratch_{"oskel-fileprobe-"};
  fs::path dir_{scratch_.path()};
};

TEST_F(FileProbeFiles, HoldersOfAFile) {
  if (base::testing::runningUnderWine())
    GTEST_SKIP() << base::testing::kWineSkipReason << ": processes using a file";
  std::string file = write("held.txt", "x");
  std::int32_t count = -1;
  std::int64_t created = 0, modified = 0;
  std::uint32_t error = 99;
  std::int32_t pids[8] = {};
  // Nobody holds it.
  ASSERT_EQ(cpw_file_holders(file.c_str(), pids, 8, &count, &created, &modified, &error), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(error, 0u);
  // The initial 0 would fail this, so the write time was filled in. The creation time goes
  // unchecked, as the Linux probe reports 0 where none can be read.
  EXPECT_GT(modified, base::kFileTimeUnixEpoch);

  std::ifstream holder(file);  // this process holds it now
  cpw_entry self{};
  ASSERT_EQ(cpw_file_holders(file.c_str(), pids, 8, &count, nullptr, nullptr, &error), 0);
  // Asserted rather than expected, because pids[0] is used next and holds an id only when a holder
  // was found.
  ASSERT_EQ(count, 1);
  ASSERT_EQ(cpw_proc_identity(pids[0], &self), 1);
  EXPECT_EQ(std::string(self.name), base::testing::programFileName("oskel_engine_probe_tests"));
  // No room: the count is still reported.
  ASSERT_EQ(cpw_file_holders(file.c_str(), nullptr, 0, &count, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(count, 1);

  EXPECT_TRUE(base::testing::createSymbolicLink(std::filesystem::path(file).string(),
                                                std::filesystem::path(dir_ / "link").string()));
  // The link points at a file that is held open, yet it gets -3 like the folder: the path itself
  // is judged, not its target.
  EXPECT_EQ(cpw_file_holders(dir_.string().c_str(), pids, 8, &count, nullptr, nullptr, &error), -3);
  EXPECT_EQ(
      cpw_file_holders((dir_ / "link").string().c_str(), pids, 8, &count, nullptr, nullptr, &error),
      -3);
  EXPECT_EQ(cpw_file_holders((dir_ / "missing").string().c_str(), pids, 8, &count, nullptr, nullptr,
                             &error),
            -1);
  EXPECT_EQ(error, 2u);
  EXPECT_EQ(cpw_file_holders((dir_ / "missing/x").string().c_str(), pids, 8, &count, nullptr,
                             nullptr, &error),
            -1);
  // A missing parent folder gives the same number as a missing file.
  EXPECT_EQ(error, 2u);
  EXPECT_EQ(cpw_file_holders("", pids, 8, &count, nullptr, nullptr, &error), -1);
  EXPECT_EQ(error, 123u);
}

TEST_F(FileProbeFiles, PoliteReads) {
  std::string file = write("data.txt", "hello world");
  std::uint32_t error = 99;
  cpw_polite* h = cpw_polite_open(file.c_str(), &error);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(cpw_polite_broken(h), 0);
  EXPECT_EQ(cpw_polite_size(h), 11);
  char buf[32] = {};
  // Offset 6 of 11 bytes leaves 5, so a request for 32 comes back short. No terminator is added,
  // hence the explicit length below.
  EXPECT_EQ(cpw_polite_read(h, 6, buf, 32), 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  // Reading at or past the end is a plain 0, which keeps -1 for failures.
  EXPECT_EQ(cpw_polite_read(h, 11, buf, 32), 0);
  EXPECT_EQ(cpw_polite_read(h, 1000, buf, 32), 0);
  // A count of zero is a valid request, while a null buffer with a count above zero is refused.
  EXPECT_EQ(cpw_polite_read(h, 0, buf, 0), 0);
  EXPECT_EQ(cpw_polite_read(h, 0, nullptr, 4), -1);
  std::uint64_t dev = 0, ino = 0;
  std::int64_t mtime = 0;
  EXPECT_EQ(cpw_polite_info(h, &dev, &ino, &mtime, nullptr), 0);
  EXPECT_GT(ino, 0u);
  EXPECT_GT(mtime, base::kFileTimeUnixEpoch);

  cpw_polite_close(h);
  cpw_polite_close(nullptr);

  // A file open for writing elsewhere is still read.
  std::ofstream open(file, std::ios::app);
  h = cpw_polite_open(file.c_str(), &error);
  ASSERT_NE(h, nullptr);
  // With a writer present no lock is reported, but the handle still reads all 11 bytes, since the
  // append stream has written nothing.
  EXPECT_EQ(cpw_polite_oplocked(h), 0);
  EXPECT_EQ(cpw_polite_broken(h), 0);
  EXPECT_EQ(cpw_polite_read(h, 0, buf, 32), 11);
  cpw_polite_close(h);

  // On Linux a folder can be opened read-only, so it is the regular-file check after the open that
  // refuses it with 1920.
  EXPECT_EQ(cpw_polite_open(dir_.string().c_str(), &error), nullptr);
  EXPECT_EQ(error, 1920u);
  EXPECT_EQ(cpw_polite_open((dir_ / "missing").string().c_str(), &error), nullptr);
  EXPECT_EQ(error, 2u);
  EXPECT_EQ(cpw_polite_open("", &error), nullptr);
  EXPECT_EQ(error, 123u);
  // Null handles get an answer too: 0 for the lock, -1 for the size.
  EXPECT_EQ(cpw_polite_oplocked(nullptr), 0);
  EXPECT_EQ(cpw_polite_size(nullptr), -1);
}

}  // namespace
}  // namespace oskel::engine
