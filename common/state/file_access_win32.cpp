// Windows side of the state files' operations: wide calls, one map from the
// system's errors to the answers, no link followed on a create, and a
// sharing violation (another program holding the file) answered as busy.

#include <windows.h>

#include "base/file_io.h"
#include "base/wide_text.h"
#include "common/state/file_access.h"

namespace oskel::common {
namespace {

// Denied, shared, locked and mapped files are Busy because their holder may let go, and SmallFile
// retries on that answer alone. An error not listed, such as ERROR_FILE_EXISTS, is Failed and is
// not retried.
FileAnswer answerFor(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      return FileAnswer::Missing;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return FileAnswer::Busy;
    default:
      return FileAnswer::Failed;
  }
}

FileResult failure(const char* what, const std::string& path, DWORD error) {
  return FileResult{answerFor(error),
                    std::string(what) + " " + path + ": system error " + std::to_string(error)};
}

// For a path that widePath could not convert. No system call was made, so there is no error number
// to map.
FileResult badPath(const std::string& path) {
  return FileResult{FileAnswer::Failed, "not a valid path: " + path};
}

FileResult writeAll(HANDLE file, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count, so the bytes go out in pieces of at most 1 MiB: 2.5 MiB
    // takes at least three calls.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    DWORD written = 0;
    // A call that writes nothing counts as a failure, since the loop would otherwise never end.
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0)
      return failure("cannot write", path, ::GetLastError());
    bytes.remove_prefix(written);
  }
  return FileResult{FileAnswer::Done, {}};
}

// Closes its handle on every return path. A copy would close the same handle twice, so it is used
// in place and not passed by value.
struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

// Creates `path` anew; a link in its place makes the create fail, it is
// never followed.
HANDLE createNew(const std::wstring& path) {
  // A share mode of 0 keeps other programs from opening the file until this handle is closed, so
  // none sees it half written.
  return ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

class SystemFileAccess final : public FileAccess {
 public:
  FileReadResult ReadWhole(const std::string& path, std::size_t maxBytes) override {
    // ReadWholeWith takes a plain function over int, so a lambda without captures casts the number
    // back to the DWORD that the map switches on.
    return ReadWholeWith(path, maxBytes,
                         [](int error) { return answerFor(static_cast<DWORD>(error)); });
  }

  FileResult WriteNew(const std::string& path, std::string_view bytes) override {
    auto wide = base::widePath(path);
    if (!wide) return badPath(path);
    Handle file{createNew(*wide)};
    if (file.h == INVALID_HANDLE_VALUE) return failure("cannot create", path, ::GetLastError());
    FileResult r = writeAll(file.h, bytes, path);
    // A failed write or flush leaves the partial file on disk for the caller to remove.
    if (!r.ok()) return r;
    if (!::FlushFileBuffers(file.h)) return failure("cannot flush", path, ::GetLastError());
    return r;
  }

  FileResult MoveReplacing(const std::string& from, const std::string& to) override {
    auto wideFrom = base::widePath(from);
    auto wideTo = base::widePath(to);
    // Names the path that failed to convert; when both fail, it is `from`.
    if (!wideFrom || !wideTo) return badPath(wideFrom ? to : from);
    // Without REPLACE_EXISTING the move would fail on an existing target; WRITE_THROUGH holds the
    // call until the move has reached the disk.
    if (!::MoveFileExW(wideFrom->c_str(), wideTo->c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return failure("cannot move onto", to, ::GetLastError());
    return FileResult{FileAnswer::Done, {}};
  }

  FileResult CopyNew(const std::string& from, const std::string& to) override {
    auto wideFrom = base::widePath(from);
    auto wideTo = base::widePath(to);
    if (!wideFrom || !wideTo) return badPath(wideFrom ? to : from);
    // Sharing reads and writes lets the copy go ahead while another program has the source open
    // for writing.
    Handle in{::CreateFileW(wideFrom->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (in.h == INVALID_HANDLE_VALUE) return failure("cannot open", from, ::GetLastError());
    // Pipes and consoles open through CreateFileW as well; they are refused before anything is
    // created at `to`.
    if (::GetFileType(in.h) != FILE_TYPE_DISK)
      return FileResult{FileAnswer::Failed, from + " is not a regular file"};
    Handle out{createNew(*wideTo)};
    // Returns before the clean-up below, so a file that already stood at `to` is kept.
    if (out.h == INVALID_HANDLE_VALUE) return failure("cannot create", to, ::GetLastError());
    FileResult r = copyAll(in.h, out.h, from, to);
    // The handle shares the file with nobody, its own process included, so it has to be closed
    // before the file can be deleted by name.
    if (!r.ok()) {
      // A half-made copy would pass for the whole one: remove it.
      ::CloseHandle(out.h);
      // Marks the handle as closed, or the destructor would close it a second time.
      out.h = INVALID_HANDLE_VALUE;
      ::DeleteFileW(wideTo->c_str());
    }
    return r;
  }

  static FileResult copyAll(HANDLE in, HANDLE out, const std::string& from, const std::string& to) {
    // Kept off the stack because of its size, and one per thread so that copies running at once do
    // not mix their bytes.
    static thread_local char buffer[65536];
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(in, buffer, sizeof buffer, &got, nullptr))
        return failure("cannot read", from, ::GetLastError());
      // A successful read of zero bytes is the end of the file.
      if (got == 0) break;
      FileResult w = writeAll(out, std::string_view(buffer, got), to);
      if (!w.ok()) return w;
    }
    if (!::FlushFileBuffers(out)) return failure("cannot flush", to, ::GetLastError());
    return FileResult{FileAnswer::Done, {}};
  }

  FileResult Remove(const std::string& path) override {
    auto wide = base::widePath(path);
    if (!wide) return badPath(path);
    if (!::DeleteFileW(wide->c_str())) return failure("cannot delete", path, ::GetLastError());
    return FileResult{FileAnswer::Done, {}};
  }

  FileResult CreateFolders(const std::string& path) override {
    base::Status s = base::createDirectories(path);
    if (!s.ok()) return FileResult{FileAnswer::Failed, s.error().message};
    return FileResult{FileAnswer::Done, {}};
  }

  bool Exists(const std::string& path) override { return base::fileExists(path); }
  bool IsLink(const std::string& path) override {
    auto wide = base::widePath(path);
    if (!wide) return false;
    DWORD attributes = ::GetFileAttributesW(wide->c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so it is ruled out first; a missing file would
    // otherwise pass for a link.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  }
};

}  // namespace

FileAccess& FileAccess::System() {
  // Made on first use and not deleted, so the reference stays good while other static objects are
  // being destroyed.
  static FileAccess* const system = new SystemFileAccess();
  return *system;
}

}  // namespace oskel::common
