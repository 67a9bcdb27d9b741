#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>
#include <winioctl.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "base/wide_text.h"
#include "common/log/log_file.h"

namespace oskel::common {
namespace {

// Makes `link` (an empty folder) a junction to `target`; false where the
// system makes none.
bool makeJunction(const std::string& link, const std::string& target) {
  std::filesystem::create_directory(link);
  auto wideLink = base::widePath(link);
  std::wstring substitute = L"\\??\\" + *base::widePath(target);
  HANDLE folder = ::CreateFileW(wideLink->c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  // The mount-point layout of a reparse buffer: tag, sizes, then the
  // substitute name and an empty print name, each ending in a NUL.
  std::vector<unsigned char> buffer(16 + (substitute.size() + 2) * sizeof(wchar_t) + 8, 0);
  auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&buffer[at], &v, 2); };
  std::uint32_t tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(&buffer[0], &tag, 4);
  auto nameBytes = static_cast<std::uint16_t>(substitute.size() * sizeof(wchar_t));
  put16(4, static_cast<std::uint16_t>(buffer.size() - 8));
  put16(8, 0);
  put16(10, nameBytes);
  put16(12, static_cast<std::uint16_t>(nameBytes + sizeof(wchar_t)));
  put16(14, 0);
  std::memcpy(&buffer[16], substitute.data(), nameBytes);
  DWORD ignored = 0;
  bool made = ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                static_cast<DWORD>(buffer.size()), nullptr, 0, &ignored, nullptr);
  ::CloseHandle(folder);
  DWORD attributes = ::GetFileAttributesW(wideLink->c_str());
  return made && attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

TEST(LogFile, AppendsToARegularFileAndSaysWhileItIsWritten) {
  base::testing::ScratchFolder dir;
  std::string path = dir / "oskel.log";
  std::string why;
  {
    auto log = LogFile::Open(path, true, why);
    ASSERT_NE(log, nullptr) << why;
    EXPECT_TRUE(log->Append("one\n"));
    EXPECT_EQ(LogFile::Open(path, true, why), nullptr);  // fresh: it exists now
    auto second = LogFile::Open(path, false, why);       // a later launch appends
    ASSERT_NE(second, nullptr) << why;
    EXPECT_TRUE(second->Append("two\n"));
    EXPECT_EQ(log->Size(), 8u);
    EXPECT_TRUE(LogFile::InUse(path));
  }
  EXPECT_FALSE(LogFile::InUse(path));
  EXPECT_FALSE(LogFile::InUse(dir / "missing.log"));
}

TEST(LogFile, APipeOrAFolderAtTheLogsPlaceIsRefusedWithoutAWait) {
  // A pipe with a server that never reads: opening it must not wait.
  std::wstring pipe = L"\\\\.\\pipe\\oskel-log-test-" + std::to_wstring(::GetCurrentProcessId());
  HANDLE server =
      ::CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  std::string why;
  EXPECT_EQ(LogFile::Open(base::narrowText(pipe), false, why), nullptr);
  EXPECT_EQ(why, "it is a pipe");
  // Its one instance is taken now: a second open is refused at once too.
  EXPECT_EQ(LogFile::Open(base::narrowText(pipe), false, why), nullptr);
  ::CloseHandle(server);

  base::testing::ScratchFolder dir;
  std::filesystem::create_directory(dir / "oskel.log");
  EXPECT_EQ(LogFile::Open(dir / "oskel.log", false, why), nullptr);
  EXPECT_FALSE(why.empty());
}

TEST(LogFile, AReparsePointAtTheLogsPlaceIsNotFollowed) {
  base::testing::ScratchFolder dir;
  std::filesystem::create_directory(dir / "elsewhere");
  if (!makeJunction(dir / "oskel.log", dir / "elsewhere"))
    GTEST_SKIP() << "this system makes no junctions (Wine)";
  std::string why;
  EXPECT_EQ(LogFile::Open(dir / "oskel.log", false, why), nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
}

}  // namespace
}  // namespace oskel::common
