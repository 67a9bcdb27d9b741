// One I/O completion port; each open root has one outstanding directory
// change read over its whole subtree, into a 64 KiB buffer of its own. A
// root's state lives on the heap and is the completion key, so a root that
// is closed while its read is still in flight is kept until the cancelled
// read comes back: the system never writes into freed memory, and a late
// completion never lands on a root opened again under the same number.
#include <windows.h>

#include <map>
#include <memory>
#include <set>

#include "base/wide_text.h"
#include "engine/core/access/current_process.h"
#include "engine/core/access/directory_watch_port.h"

namespace oskel::engine {
namespace {

constexpr DWORD kBufferBytes = 65'536;
constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                          FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE |
                          FILE_NOTIFY_CHANGE_CREATION;
constexpr ULONG_PTR kStopKey = ~ULONG_PTR{0};

struct Root {
  std::size_t index = 0;
  HANDLE folder = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped{};
  alignas(DWORD) unsigned char buffer[kBufferBytes];
};

bool arm(Root& root) {
  root.overlapped = OVERLAPPED{};
  return ::ReadDirectoryChangesW(root.folder, root.buffer, kBufferBytes, TRUE, kFilter, nullptr,
                                 &root.overlapped, nullptr) != 0;
}

std::vector<std::string> parse(const unsigned char* buffer, DWORD n) {
  std::vector<std::string> paths;
  std::size_t offset = 0;
  for (;;) {
    if (offset + 12 > n) break;
    const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer + offset);
    const std::size_t nameBytes = record->FileNameLength;
    if (offset + 12 + nameBytes > n) break;
    std::string name =
        base::narrowText(std::wstring_view(record->FileName, nameBytes / sizeof(wchar_t)));
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    paths.push_back(std::move(name));
    if (record->NextEntryOffset == 0) break;
    offset += record->NextEntryOffset;
  }
  return paths;
}

class CompletionPort final : public DirectoryWatchPort {
 public:
  explicit CompletionPort(HANDLE port) : port_(port) {}
  ~CompletionPort() override {
    for (auto& [index, root] : open_) cancel(std::move(root));
    open_.clear();
    // Collect the cancelled reads before their buffers go.
    while (!retired_.empty()) {
      DWORD n = 0;
      ULONG_PTR key = 0;
      OVERLAPPED* overlapped = nullptr;
      if (!::GetQueuedCompletionStatus(port_, &n, &key, &overlapped, 2000) && overlapped == nullptr)
        break;
      if (overlapped != nullptr) retire(reinterpret_cast<Root*>(key));
    }
    // Reads that never came back keep their buffers (never freed under the
    // system's feet): a bounded loss at the end of a watch.
    ::CloseHandle(port_);
  }

  bool openRoot(std::size_t index, const std::string& path) override {
    closeRoot(index);
    auto wide = base::widePath(path);
    if (!wide) return false;
    auto root = std::make_unique<Root>();
    root->index = index;
    root->folder = ::CreateFileW(
        wide->c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (root->folder == INVALID_HANDLE_VALUE) return false;
    if (::CreateIoCompletionPort(root->folder, port_, reinterpret_cast<ULONG_PTR>(root.get()), 0) ==
            nullptr ||
        !arm(*root)) {
      ::CloseHandle(root->folder);
      return false;
    }
    open_[index] = std::move(root);
    return true;
  }

  void closeRoot(std::size_t index) override {
    auto it = open_.find(index);
    if (it == open_.end()) return;
    cancel(std::move(it->second));
    open_.erase(it);
  }

  std::vector<DirectoryWatchEvent> wait(int timeoutMs) override {
    std::vector<DirectoryWatchEvent> events;
    DWORD timeout = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    for (;;) {
      DWORD n = 0;
      ULONG_PTR key = 0;
      OVERLAPPED* overlapped = nullptr;
      const BOOL ok = ::GetQueuedCompletionStatus(port_, &n, &key, &overlapped, timeout);
      if (!ok && overlapped == nullptr) break;  // time-out (or the port failed)
      timeout = 0;                              // collect what else is ready, then answer
      if (key == kStopKey && overlapped == nullptr) {
        events.push_back(DirectoryWatchEvent{DirectoryWatchEvent::Kind::stopRequest, 0, {}});
        continue;
      }
      auto* root = reinterpret_cast<Root*>(key);
      if (retired_.count(root) != 0) {
        retire(root);
        continue;
      }
      const std::size_t index = root->index;
      if (!ok) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_NOTIFY_ENUM_DIR) {
          events.push_back(DirectoryWatchEvent{DirectoryWatchEvent::Kind::overflow, index, {}});
          if (!arm(*root)) lose(index, events);
        } else {
          lose(index, events);
        }
        continue;
      }
      if (n == 0) {
        events.push_back(DirectoryWatchEvent{DirectoryWatchEvent::Kind::overflow, index, {}});
      } else if (auto paths = parse(root->buffer, n); !paths.empty()) {
        events.push_back(
            DirectoryWatchEvent{DirectoryWatchEvent::Kind::changes, index, std::move(paths)});
      }
      if (!arm(*root)) {
        // Changes from now on would be missed: rescan, and reopen later.
        events.push_back(DirectoryWatchEvent{DirectoryWatchEvent::Kind::overflow, index, {}});
        lose(index, events);
      }
    }
    return events;
  }

  void postStop() override { ::PostQueuedCompletionStatus(port_, 0, kStopKey, nullptr); }

 private:
  // Closes a root whose read already came back: nothing is in flight.
  void lose(std::size_t index, std::vector<DirectoryWatchEvent>& events) {
    auto it = open_.find(index);
    if (it != open_.end()) {
      ::CloseHandle(it->second->folder);
      open_.erase(it);
    }
    events.push_back(DirectoryWatchEvent{DirectoryWatchEvent::Kind::rootLost, index, {}});
  }

  // Cancels the read in flight; the root is freed when its completion arrives.
  void cancel(std::unique_ptr<Root> root) {
    ::CancelIoEx(root->folder, &root->overlapped);
    ::CloseHandle(root->folder);
    retired_.insert(root.release());
  }

  void retire(Root* root) {
    retired_.erase(root);
    delete root;
  }

  HANDLE port_;
  std::map<std::size_t, std::unique_ptr<Root>> open_;
  std::set<Root*> retired_;
};

}  // namespace

std::unique_ptr<DirectoryWatchPort> makeDirectoryWatchPort() {
  HANDLE port = ::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  if (port == nullptr) return nullptr;
  return std::make_unique<CompletionPort>(port);
}

bool directoryWatchReportsChangesAtOnce() {
  // Size and write-time changes are reported only once the system writes
  // them out, which a file still held open may not get for a long while.
  return false;
}

void nameCurrentThread(const std::string& name) {
  setCurrentThreadName(name);
}

}  // namespace oskel::engine
