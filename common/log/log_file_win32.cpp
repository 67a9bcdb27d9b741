// Windows side of the log file: opened without following a reparse point
// (a link or junction put where the log belongs is refused, not written
// through), and only a file on disk is taken: a pipe or a device answers to
// its type. Other launches may read the log, append to it and move it aside.

#include <windows.h>

#include "base/system_error_text.h"
#include "base/wide_text.h"
#include "common/log/log_file.h"

namespace oskel::common {
namespace {

class WindowsLogFile final : public LogFile {
 public:
  explicit WindowsLogFile(HANDLE file) : file_(file) {}
  ~WindowsLogFile() override { ::CloseHandle(file_); }

  bool Append(std::string_view bytes) override {
    while (!bytes.empty()) {
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
      DWORD written = 0;
      if (!::WriteFile(file_, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
      bytes.remove_prefix(written);
    }
    return true;
  }

  std::uintmax_t Size() const override {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file_, &size)) return 0;
    return static_cast<std::uintmax_t>(size.QuadPart);
  }

 private:
  HANDLE file_;
};

// Why an opened handle is no log: a reparse point, or not a file on disk.
const char* refusal(HANDLE file) {
  if (::GetFileType(file) == FILE_TYPE_PIPE) return "it is a pipe";
  if (::GetFileType(file) != FILE_TYPE_DISK) return "it is not a regular file";
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return "it is not a regular file";
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return "it is a link";
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return "it is not a regular file";
  return nullptr;
}

}  // namespace

std::unique_ptr<LogFile> LogFile::Open(const std::string& path, bool fresh, std::string& why) {
  auto wide = base::widePath(path);
  if (!wide) {
    why = "the path is not valid";
    return nullptr;
  }
  // A pipe's client end opens at once or fails: nothing here waits for a
  // reader. FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, never its target.
  HANDLE file = ::CreateFileW(wide->c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              fresh ? CREATE_NEW : OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD code = ::GetLastError();
    why = code == ERROR_PIPE_BUSY ? "it is a pipe" : base::SystemErrorText(static_cast<int>(code));
    return nullptr;
  }
  if (const char* no = refusal(file)) {
    why = no;
    ::CloseHandle(file);
    return nullptr;
  }
  return std::make_unique<WindowsLogFile>(file);
}

bool LogFile::InUse(const std::string& path) {
  auto wide = base::widePath(path);
  if (!wide) return false;
  // Sharing reading only: this open fails while any writer has the file.
  HANDLE file = ::CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    ::CloseHandle(file);
    return false;
  }
  return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace oskel::common
