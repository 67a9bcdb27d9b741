/*
 * Answers the same questions through std::filesystem and the Windows API, with each path first
 * converted to wide text. The filesystem calls use the error_code forms, so their failures become
 * false or an empty optional instead of exceptions. The only state is the main thread's id, taken
 * during static initialisation.
 */
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "base/wide_text.h"
#include "engine/core/history/history_platform.h"

namespace oskel::engine::history_platform {
namespace {

namespace fs = std::filesystem;

// The thread that ran static initialisation is the process's main thread.
const DWORD kMainThread = ::GetCurrentThreadId();

// Text that cannot be converted becomes the empty path, which names no file.
fs::path native(const std::string& path) {
  return fs::path(base::wideText(path).value_or(L""));
}

}  // namespace

bool isMainThread() {
  return ::GetCurrentThreadId() == kMainThread;
}

std::optional<PathKind> kindOf(const std::string& path) {
  std::error_code ec;
  auto status = fs::symlink_status(native(path), ec);
  // Tested before ec, because the library may set an error for an absent path too; the other order
  // could report a missing file as unreadable.
  if (status.type() == fs::file_type::not_found) return PathKind::missing;
  if (ec) return std::nullopt;
  if (fs::is_symlink(status)) return PathKind::link;
  if (fs::is_directory(status)) return PathKind::folder;
  if (fs::is_regular_file(status)) return PathKind::file;
  return PathKind::other;
}

std::optional<unsigned> permissions(const std::string& path) {
  std::error_code ec;
  auto status = fs::status(native(path), ec);
  if (ec) return std::nullopt;
  // The values of fs::perms are the POSIX octal bits, so a cast and a mask are enough.
  return static_cast<unsigned>(status.permissions()) & 07777u;
}

bool createFolders(const std::string& path) {
  std::error_code ec;
  fs::create_directories(native(path), ec);
  // create_directories returns false for a folder that already exists, so its result is ignored
  // and the error code decides.
  return !ec && fs::is_directory(native(path), ec);
}

bool setPermissions(const std::string& path, unsigned mode) {
  std::error_code ec;
  fs::permissions(native(path), static_cast<fs::perms>(mode), ec);
  return !ec;
}

bool createPrivateFile(const std::string& path) {
  // CREATE_NEW fails when the name exists, so the test and the creation are one step.
  HANDLE h = ::CreateFileW(base::wideText(path).value_or(L"").c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ::CloseHandle(h);
    return true;
  }
  // Every failure comes here; only a regular file already at the path turns it into success.
  return kindOf(path) == PathKind::file;
}

}  // namespace oskel::engine::history_platform
