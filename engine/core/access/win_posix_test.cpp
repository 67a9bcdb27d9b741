#include "engine/core/access/win_posix.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/test_platform.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using W = WinPosix;

class WinPosixFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("oskel-winposix-" + std::to_string(std::rand()) + "-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_ / "ro.txt", fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  std::string write(const char* name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return path(name);
  }
  fs::path dir_;
};

TEST(WinPosix, ErrnoMap) {
  struct Case {
    std::uint32_t win32;
    int expected;
  };
  const Case cases[] = {
      {2, W::kENoEnt},   {3, W::kENoEnt},   {15, W::kENoEnt},   {21, W::kENoEnt},
      {53, W::kENoEnt},  {123, W::kENoEnt}, {161, W::kENoEnt},  {5, W::kEAcces},
      {32, W::kEAcces},  {33, W::kEAcces},  {1314, W::kEAcces}, {6, W::kEBadf},
      {8, W::kENoMem},   {14, W::kENoMem},  {39, W::kENoSpc},   {112, W::kENoSpc},
      {80, W::kEExist},  {183, W::kEExist}, {267, W::kENotDir}, {1920, W::kELoop},
      {1921, W::kELoop}, {0, W::kEIo},      {87, W::kEIo},      {0xFFFFFFFF, W::kEIo},
  };
  for (const auto& c : cases) EXPECT_EQ(W::errnoValue(c.win32), c.expected) << c.win32;
  EXPECT_EQ(W::kELoop, 114);
}

TEST(WinPosix, FileTimesBecomeTimespecs) {
  EXPECT_EQ(W::timespec(0), (WinTimespec{-11644473600, 0}));
  EXPECT_EQ(W::timespec(116444736000000001LL), (WinTimespec{0, 100}));
  EXPECT_EQ(W::timespec(116444735999999999LL), (WinTimespec{-1, 999999900}));  // before 1970: floor
  EXPECT_EQ(W::timespec(INT64_MIN).tv_nsec >= 0, true);
}

TEST(WinPosix, LongPathRule) {
  std::string dir(240, 'd');
  std::string name259 = "C:/" + dir + "/" + std::string(259 - 4 - 240, 'f');
  ASSERT_EQ(name259.size(), 259u);
  EXPECT_EQ(W::win32Path(name259), name259);
  // A short drive path in the engine's own form loses only its first slash.
  EXPECT_EQ(W::win32Path("/C:/work/x"), "C:/work/x");
  EXPECT_EQ(W::win32Path("/d:"), "d:/");
  for (const char* kept : {"/C:x", "/1:/x", "/server/share", "//server/share", "/"})
    EXPECT_EQ(W::win32Path(kept), kept);

  std::string drive260 = "C:/" + dir + "/" + std::string(260 - 4 - 240, 'f');
  std::string expected = "\\\\?\\C:\\" + dir + "\\" + std::string(260 - 4 - 240, 'f');
  EXPECT_EQ(W::win32Path(drive260), expected);
  EXPECT_EQ(W::win32Path("/" + drive260), expected);  // leading slash before the drive

  std::string relative = std::string(300, 'r');
  EXPECT_EQ(W::win32Path(relative), relative);
  std::string already = "\\\\?\\C:\\" + std::string(300, 'x');
  EXPECT_EQ(W::win32Path(already), already);

  std::string unc = "//server/share/" + std::string(260, 'u');
  EXPECT_EQ(W::win32Path(unc), "\\\\?\\UNC\\server\\share\\" + std::string(260, 'u'));

  std::string dotted = "C:/" + dir + "/./x/../" + std::string(30, 'g');
  EXPECT_EQ(W::win32Path(dotted), "\\\\?\\C:\\" + dir + "\\" + std::string(30, 'g'));

  std::u16string seen;
  W::wide(drive260, [&](const char16_t* w) {
    seen = w;
    return 0;
  });
  EXPECT_EQ(seen.substr(0, 7), u"\\\\?\\C:\\");
}

TEST(WinPosix, ModesFollowTheFileKind) {
  EXPECT_EQ(W::modeFor(W::FileKind::regular, true), 0x8100);
  EXPECT_EQ(W::modeFor(W::FileKind::regular, false), 0x8180);
  EXPECT_EQ(W::modeFor(W::FileKind::directory, false), 0x41C0);
  EXPECT_EQ(W::modeFor(W::FileKind::symbolicLink, true), 0xA1C0);
}

TEST(WinPosix, TellsBooleansFromNumbers) {
  Json t = true, n = 1, d = 1.5, s = "1";
  EXPECT_EQ(CFGetTypeID(&t), 21u);
  EXPECT_EQ(CFGetTypeID(&n), 22u);
  EXPECT_EQ(CFGetTypeID(&d), 22u);
  EXPECT_EQ(CFGetTypeID(&s), 1u);
  EXPECT_EQ(CFGetTypeID(nullptr), 1u);
}

TEST_F(WinPosixFiles, StatDescribesFilesFoldersAndLinks) {
  std::string file = write("a.txt", "hello");
  std::string ro = write("ro.txt", "x");
  fs::permissions(ro, fs::perms::owner_read, fs::perm_options::replace);
  const bool links = base::testing::symbolicLinksWork();
  if (links) {
    EXPECT_TRUE(base::testing::createSymbolicLink(file, path("link")));
    EXPECT_TRUE(base::testing::createSymbolicLink(path("gone"), path("dangling")));
  }

  WinStat st;
  ASSERT_EQ(W::stat(file, true, st), 0);
  EXPECT_EQ(st.st_mode, 0x8180);
  EXPECT_EQ(st.st_size, 5);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_GT(st.st_mtimespec.tv_sec, 1600000000);
  ASSERT_EQ(W::stat(ro, true, st), 0);
  EXPECT_EQ(st.st_mode, 0x8100);
  ASSERT_EQ(W::stat(dir_.string(), true, st), 0);
  EXPECT_EQ(st.st_mode, 0x41C0);
  if (links) {
    ASSERT_EQ(W::stat(path("link"), false, st), 0);
    EXPECT_EQ(st.st_mode, 0xA1C0);
    ASSERT_EQ(W::stat(path("link"), true, st), 0);
    EXPECT_EQ(st.st_size, 5);
    EXPECT_EQ(W::stat(path("dangling"), true, st), -1);
    EXPECT_EQ(errno, W::kENoEnt);
  }
  EXPECT_EQ(W::stat("", true, st), -1);
  EXPECT_EQ(errno, W::kENoEnt);
}

TEST_F(WinPosixFiles, OpenRefusalsCarryTheirErrno) {
  std::string file = write("a.txt", "hello");
  const bool links = base::testing::symbolicLinksWork();
  if (links) {
    EXPECT_TRUE(base::testing::createSymbolicLink(file, path("link")));
  }
  struct Case {
    std::string path;
    std::int32_t flags;
    int err;
  };
  const Case cases[] = {
      {dir_.string(), W::kORdwr, W::kEIsDir},
      {file, W::kORdonly | W::kODirectory, W::kENotDir},
      {path("link"), W::kORdonly | W::kONofollow, W::kELoop},
      {path("missing"), W::kORdonly, W::kENoEnt},
      {file, W::kOWronly | W::kOCreat | W::kOExcl, W::kEExist},
      {"", W::kORdonly, W::kENoEnt},
  };
  for (const auto& c : cases) {
    if (!links && c.err == W::kELoop) continue;
    errno = 0;
    EXPECT_EQ(W::open(c.path, c.flags), -1) << c.path;
    EXPECT_EQ(errno, c.err) << c.path;
  }
  int dfd = W::open(dir_.string(), W::kORdonly | W::kODirectory);
  ASSERT_GE(dfd, 0);
  EXPECT_EQ(W::close(dfd), 0);
}

TEST_F(WinPosixFiles, ReadsWritesAndPositionedTransfers) {
  std::string file = path("new.txt");
  int fd = W::open(file, W::kORdwr | W::kOCreat | W::kOTrunc);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(W::write(fd, "abcdef", 6), 6);
  EXPECT_EQ(W::pwrite(fd, "XY", 2, 1), 2);
  char buf[8] = {};
  EXPECT_EQ(W::pread(fd, buf, 8, 0), 6);
  EXPECT_EQ(std::string(buf, 6), "aXYdef");
  EXPECT_EQ(W::pread(fd, buf, 8, 6), 0);    // at the end
  EXPECT_EQ(W::pread(fd, buf, 8, 100), 0);  // past the end
  EXPECT_EQ(W::pread(fd, buf, 8, -1), -1);
  EXPECT_EQ(errno, W::kEInval);
  EXPECT_EQ(W::read(fd, buf, 0), 0);
  EXPECT_EQ(W::fsync(fd), 0);
  WinStat st;
  ASSERT_EQ(W::fstat(fd, st), 0);
  EXPECT_EQ(st.st_size, 6);
  EXPECT_TRUE(W::handle(fd).has_value());
  EXPECT_EQ(W::close(fd), 0);
  EXPECT_FALSE(W::handle(fd).has_value());
  EXPECT_EQ(W::fstat(-1, st), -1);
  EXPECT_EQ(errno, W::kEBadf);

  int afd = W::open(file, W::kOWronly | W::kOAppend);
  ASSERT_GE(afd, 0);
  EXPECT_EQ(W::write(afd, "!", 1), 1);
  W::close(afd);
  ASSERT_EQ(W::stat(file, true, st), 0);
  EXPECT_EQ(st.st_size, 7);
}

TEST_F(WinPosixFiles, RenameUnlinkAndRealpath) {
  std::string a = write("a.txt", "1");
  std::string b = write("b.txt", "22");
  ASSERT_EQ(W::rename(a, b), 0);  // replaces the target
  WinStat st;
  ASSERT_EQ(W::stat(b, true, st), 0);
  EXPECT_EQ(st.st_size, 1);
  EXPECT_EQ(W::stat(a, true, st), -1);

  // Through a link where the system makes them, else the file itself.
  std::string named = b;
  if (base::testing::symbolicLinksWork()) {
    EXPECT_TRUE(base::testing::createSymbolicLink(b, path("link")));
    named = path("link");
  }
  char* real = W::realpath(named.c_str());
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(std::string(real), fs::canonical(b).generic_string());
  std::free(real);
  EXPECT_EQ(W::realpath(path("missing").c_str()), nullptr);
  EXPECT_EQ(errno, W::kENoEnt);

  EXPECT_EQ(W::unlink(b), 0);
  EXPECT_EQ(W::unlink(b), -1);
  EXPECT_EQ(errno, W::kENoEnt);
}

TEST(WinPosix, KillOnlyTestsLiveness) {
  const int self = base::testing::currentTestProcessId();
  EXPECT_EQ(W::kill(self, 0), 0);
  EXPECT_EQ(W::kill(self, 9), -1);  // never a signal, not even to itself
  EXPECT_EQ(errno, W::kEPerm);
#ifndef _WIN32
  EXPECT_EQ(W::kill(1, 0), 0);  // init is always alive
  EXPECT_EQ(W::kill(1, 9), -1);
  EXPECT_EQ(errno, W::kEPerm);
#endif
  EXPECT_EQ(W::kill(0, 0), -1);
  EXPECT_EQ(errno, W::kESrch);
  EXPECT_EQ(W::kill(0x3FFFFFFF, 0), -1);  // above any pid the kernel hands out
  EXPECT_EQ(errno, W::kESrch);
}

TEST(WinPosix, UsleepRoundsUpToWholeMilliseconds) {
  auto t0 = std::chrono::steady_clock::now();
  W::usleep(0);
  auto t1 = std::chrono::steady_clock::now();
  W::usleep(1001);
  auto t2 = std::chrono::steady_clock::now();
  EXPECT_GE(t1 - t0, std::chrono::milliseconds(1));
  EXPECT_GE(t2 - t1, std::chrono::milliseconds(2));
}

TEST(WinPosix, VolumeRootOfAPath) {
  char16_t buf[1024];
#ifdef _WIN32
  // The drive the path names, whether or not the path exists.
  const fs::path temp = fs::temp_directory_path();
  ASSERT_TRUE(W::statfsVolumeRoot((temp / "no-such-file").string(), buf, 1024));
  EXPECT_EQ(std::u16string(buf), temp.root_path().u16string());
#else
  ASSERT_TRUE(W::statfsVolumeRoot("/proc/self", buf, 1024));
  EXPECT_EQ(std::u16string(buf), u"/proc");
  EXPECT_FALSE(W::statfsVolumeRoot("/no/such/path", buf, 1024));
  EXPECT_FALSE(W::statfsVolumeRoot("/proc/self", buf, 3));
#endif
}

}  // namespace
}  // namespace oskel::engine
