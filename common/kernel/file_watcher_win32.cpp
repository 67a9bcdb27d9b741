// Windows side of the file watcher: ReadDirectoryChangesW on the folder
// (overlapped, on the watcher's thread), a call when an entry of the file's
// name was written, added or renamed into place.

#include <windows.h>

#include <cwctype>
#include <thread>

#include "base/wide_text.h"
#include "common/kernel/file_watcher.h"

namespace oskel::common {
namespace {

bool sameName(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

class DirectoryWatcher final : public FileWatcher {
 public:
  DirectoryWatcher(HANDLE folder, HANDLE stop, HANDLE done, std::wstring fileName, Changed changed)
      : folder_(folder), stop_(stop), done_(done) {
    // The folder's changes are kept from the first read on: it is asked
    // before Watch returns, so a write right after it is seen.
    reading_ = Ask();
    thread_ = std::thread([this, fileName = std::move(fileName), changed = std::move(changed)] {
      Loop(fileName, changed);
    });
  }
  ~DirectoryWatcher() override {
    ::SetEvent(stop_);
    if (thread_.joinable()) thread_.join();
    ::CloseHandle(folder_);
    ::CloseHandle(stop_);
    ::CloseHandle(done_);
  }

 private:
  bool Ask() {
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = done_;
    ::ResetEvent(done_);
    return ::ReadDirectoryChangesW(folder_, buffer_, sizeof buffer_, FALSE,
                                   FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE |
                                       FILE_NOTIFY_CHANGE_SIZE,
                                   nullptr, &overlapped_, nullptr) != 0;
  }

  void Loop(const std::wstring& fileName, const Changed& changed) {
    while (reading_) {
      HANDLE waits[2] = {done_, stop_};
      DWORD which = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      if (which != WAIT_OBJECT_0) {
        ::CancelIoEx(folder_, &overlapped_);
        DWORD ignored = 0;
        ::GetOverlappedResult(folder_, &overlapped_, &ignored, TRUE);
        return;
      }
      DWORD got = 0;
      if (!::GetOverlappedResult(folder_, &overlapped_, &got, FALSE)) return;
      // An overflow loses the names: the file may be among them.
      bool ours = got == 0;
      for (DWORD at = 0; got > 0 && at < got;) {
        auto* entry = reinterpret_cast<FILE_NOTIFY_INFORMATION*>(buffer_ + at);
        std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
        if (entry->Action != FILE_ACTION_REMOVED && entry->Action != FILE_ACTION_RENAMED_OLD_NAME &&
            sameName(name, fileName))
          ours = true;
        if (entry->NextEntryOffset == 0) break;
        at += entry->NextEntryOffset;
      }
      reading_ = Ask();
      if (ours && changed) changed();
    }
  }

  alignas(DWORD) unsigned char buffer_[16384];
  OVERLAPPED overlapped_{};
  bool reading_ = false;
  HANDLE folder_;
  HANDLE stop_;
  HANDLE done_;
  std::thread thread_;
};

}  // namespace

base::Expected<std::unique_ptr<FileWatcher>> FileWatcher::Watch(const std::string& folder,
                                                                const std::string& fileName,
                                                                Changed changed) {
  auto wideName = base::wideText(fileName);
  if (fileName.empty() || fileName.find_first_of("/\\") != std::string::npos || !wideName)
    return base::Error{"ReadDirectoryChangesW: not a file name: " + fileName};
  auto wideFolder = base::widePath(folder);
  if (!wideFolder) return base::Error{"CreateFile: not a valid folder: " + folder};
  HANDLE handle =
      ::CreateFileW(wideFolder->c_str(), FILE_LIST_DIRECTORY,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return base::Error{"CreateFile " + folder + " failed (" + std::to_string(::GetLastError()) +
                       ")"};
  HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stop == nullptr || done == nullptr) {
    DWORD code = ::GetLastError();
    ::CloseHandle(handle);
    if (stop) ::CloseHandle(stop);
    if (done) ::CloseHandle(done);
    return base::Error{"CreateEvent failed (" + std::to_string(code) + ")"};
  }
  return std::unique_ptr<FileWatcher>(
      std::make_unique<DirectoryWatcher>(handle, stop, done, *wideName, std::move(changed)));
}

}  // namespace oskel::common
