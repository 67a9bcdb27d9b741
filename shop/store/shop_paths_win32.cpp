// The shop's gate to the disk on Windows. The system has no open relative to
// a folder's handle in its documented calls, so each operation walks the
// path from the root, opening every folder on the way without following a
// reparse point (a link, a junction or a mount point: all three are refused)
// and holding it open without delete sharing until the operation is done:
// a folder held so cannot be renamed, removed or swapped for a link, and
// the full path the operation then acts on reaches the folders checked.
// The leaf itself is opened without following a reparse point and judged on
// the open handle.
#include <windows.h>
// After windows.h.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/crypto.h"
#include "base/file_io.h"
#include "base/owned_fd.h"
#include "base/wide_text.h"
#include "shop/store/shop_paths.h"
#include "shop/store/signed_text.h"

namespace oskel::shop {

struct ShopPaths::Shared {
  std::string root;  // as given, made absolute
  std::mutex mutex;
  std::function<void(const std::string&, const std::string&)> beforeChange;
};

namespace {

constexpr int kMaxWalkDepth = 256;
// FILETIME counts from 1601-01-01; the stamps from 0001-01-01.
constexpr std::int64_t kTicksTo1601 = 504911232000000000;

int errnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    default:
      return EIO;
  }
}

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}
[[noreturn]] void failLast(const std::string& what) {
  fail(errnoOf(::GetLastError()), what);
}
[[noreturn]] void linkInPath() {
  throw UnsafePathException("link in a shop path");
}
[[noreturn]] void mountPointInPath() {
  throw UnsafePathException("mount point in a shop path");
}

bool missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::wstring wide(const std::string& path) {
  auto text = base::widePath(path);
  if (!text) fail(EINVAL, "path " + path);
  return *text;
}

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle) {}
  Handle(Handle&& other) noexcept : h(std::exchange(other.h, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Close();
      h = std::exchange(other.h, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  ~Handle() { Close(); }
  bool ok() const { return h != INVALID_HANDLE_VALUE; }
  void Close() {
    if (ok()) ::CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
  }
  HANDLE release() { return std::exchange(h, INVALID_HANDLE_VALUE); }
};

// Opens a name itself, never what a reparse point there leads to.
Handle openNoFollow(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
  return Handle(::CreateFileW(wide(path).c_str(), access, share, nullptr, disposition,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

BY_HANDLE_FILE_INFORMATION infoOf(const Handle& handle, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.h, &info)) failLast("stat " + path);
  return info;
}

bool isReparse(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
bool isFolder(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::int64_t ticksOf(const FILETIME& time) {
  return kTicksTo1601 +
         static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
}

FileStamp stampOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileStamp{static_cast<std::int64_t>(
                       (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow),
                   ticksOf(info.ftLastWriteTime)};
}

std::string absoluteNormal(const std::string& path) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(std::filesystem::u8path(path), ec);
  if (ec) full = std::filesystem::u8path(path);
  auto u8 = full.lexically_normal().generic_u8string();
  std::string text(u8.begin(), u8.end());
  while (text.size() > 3 && text.back() == '/') text.pop_back();
  return text;
}

// Names compare without case, as the file system does.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::optional<std::string> below(const std::string& full, const std::string& root) {
  if (sameName(full, root)) return std::string();
  bool slashEnded = !root.empty() && root.back() == '/';
  if (full.size() > root.size() && sameName(std::string_view(full).substr(0, root.size()), root) &&
      (slashEnded || full[root.size()] == '/'))
    return full.substr(slashEnded ? root.size() : root.size() + 1);
  return std::nullopt;
}

std::vector<std::string> split(const std::string& relative) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < relative.size()) {
    std::size_t slash = relative.find('/', start);
    if (slash == std::string::npos) slash = relative.size();
    if (slash > start) parts.push_back(relative.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

void writeAll(HANDLE file, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), piece, &written, nullptr)) failLast("write " + path);
    bytes.remove_prefix(written);
  }
}

struct Spot {
  std::vector<std::string> parts;
  std::string full;
  bool IsRoot() const { return parts.empty(); }
  const std::string& Leaf() const { return parts.back(); }
};

// What a name is, judged on the name itself; nothing when it is missing.
struct Leaf {
  BY_HANDLE_FILE_INFORMATION info{};
  bool Reparse() const { return isReparse(info.dwFileAttributes); }
  bool Folder() const { return isFolder(info.dwFileAttributes); }
};

// The folders leading to a spot, held open so that none can be moved away.
struct HeldFolders {
  std::vector<Handle> folders;
  std::string path;  // of the last one held
  DWORD volume = 0;
};

class Walker {
 public:
  explicit Walker(ShopPaths::Shared& shared) : s_(shared) {}

  Spot Locate(const std::string& path) const {
    std::string full = absoluteNormal(path);
    auto relative = below(full, s_.root);
    if (!relative) throw UnsafePathException("outside the state root");
    Spot spot{split(*relative), full};
    for (const std::string& part : spot.parts)
      if (part == "." || part == "..") throw UnsafePathException("outside the state root");
    return spot;
  }

  std::string PathOf(const Spot& spot, std::size_t count) const {
    std::string path = s_.root;
    for (std::size_t i = 0; i < count; ++i) {
      if (path.empty() || path.back() != '/') path += '/';
      path += spot.parts[i];
    }
    return path;
  }

  // Opens and holds the root and the folders made of the first `count`
  // parts, refusing reparse points and other volumes on the way. Not
  // `create`: nothing when a folder is missing.
  std::optional<HeldFolders> OpenFolders(const Spot& spot, std::size_t count, bool create) const {
    HeldFolders held;
    if (create) (void)base::createDirectories(s_.root);
    for (std::size_t i = 0; i <= count; ++i) {
      std::string path = PathOf(spot, i);
      Handle folder = OpenFolder(path);
      if (!folder.ok()) {
        DWORD error = ::GetLastError();
        if (missing(error) && create && i > 0) {
          Before("mkdir", spot.full);
          if (!::CreateDirectoryW(wide(path).c_str(), nullptr) &&
              ::GetLastError() != ERROR_ALREADY_EXISTS)
            failLast("mkdir " + spot.full);
          folder = OpenFolder(path);
          if (!folder.ok()) error = ::GetLastError();
        }
        if (!folder.ok()) {
          if (missing(error)) return std::nullopt;
          fail(errnoOf(error), "open " + spot.full);
        }
      }
      auto info = infoOf(folder, path);
      if (isReparse(info.dwFileAttributes)) {
        if (i == 0) fail(ENOTDIR, "open " + s_.root);
        linkInPath();
      }
      if (!isFolder(info.dwFileAttributes)) {
        if (!create) return std::nullopt;
        fail(ENOTDIR, "open " + spot.full);
      }
      if (i == 0)
        held.volume = info.dwVolumeSerialNumber;
      else if (info.dwVolumeSerialNumber != held.volume)
        mountPointInPath();
      held.folders.push_back(std::move(folder));
      held.path = path;
    }
    return held;
  }

  std::optional<HeldFolders> OpenParent(const Spot& spot, bool create) const {
    return OpenFolders(spot, spot.parts.size() - 1, create);
  }

  // A folder held without delete sharing: it stays where it is while held.
  static Handle OpenFolder(const std::string& path) {
    return openNoFollow(path, FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  }

  // The leaf's facts without following it; nothing when it is missing.
  static std::optional<Leaf> StatLeaf(const std::string& path) {
    Handle handle =
        openNoFollow(path, FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    if (!handle.ok()) {
      DWORD error = ::GetLastError();
      if (missing(error) || error == ERROR_DIRECTORY) return std::nullopt;
      fail(errnoOf(error), "stat " + path);
    }
    return Leaf{infoOf(handle, path)};
  }

  static bool Foreign(const Leaf& leaf, const HeldFolders& held) {
    return leaf.Reparse() || leaf.info.dwVolumeSerialNumber != held.volume;
  }

  [[noreturn]] static void ForeignInPath(const Leaf& leaf) {
    if (leaf.Reparse()) linkInPath();
    mountPointInPath();
  }

  void Before(const char* operation, const std::string& path) const {
    if (s_.beforeChange) s_.beforeChange(operation, path);
  }

  static std::vector<FolderEntry> Entries(const std::string& folder) {
    std::vector<FolderEntry> out;
    WIN32_FIND_DATAW found{};
    HANDLE find = ::FindFirstFileExW(wide(folder + "/*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_NOT_FOUND) return out;
      failLast("list " + folder);
    }
    do {
      std::string name = base::narrowText(found.cFileName);
      if (name == "." || name == "..") continue;
      EntryKind kind = isReparse(found.dwFileAttributes)  ? EntryKind::Link
                       : isFolder(found.dwFileAttributes) ? EntryKind::Folder
                                                          : EntryKind::File;
      out.push_back(FolderEntry{std::move(name), kind});
    } while (::FindNextFileW(find, &found));
    DWORD error = ::GetLastError();
    ::FindClose(find);
    if (error != ERROR_NO_MORE_FILES) fail(errnoOf(error), "list " + folder);
    return out;
  }

  static void DeleteLeaf(const std::string& path, bool folder) {
    std::wstring name = wide(path);
    bool done = folder ? ::RemoveDirectoryW(name.c_str()) : ::DeleteFileW(name.c_str());
    if (!done && ::GetLastError() == ERROR_ACCESS_DENIED) {
      // A read-only file is deleted as any other.
      (void)::SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
      done = folder ? ::RemoveDirectoryW(name.c_str()) : ::DeleteFileW(name.c_str());
    }
    if (!done && !missing(::GetLastError())) failLast("delete " + path);
  }

  void RemoveTree(const std::string& full, DWORD volume, int depth) const {
    if (depth > kMaxWalkDepth) fail(ENAMETOOLONG, "delete " + full);
    {
      Handle folder = OpenFolder(full);
      if (!folder.ok()) failLast("open " + full);
      auto info = infoOf(folder, full);
      if (isReparse(info.dwFileAttributes)) linkInPath();
      if (info.dwVolumeSerialNumber != volume) mountPointInPath();
      for (const FolderEntry& entry : Entries(full)) {
        std::string child = full + "/" + entry.Name;
        if (entry.Kind == EntryKind::Folder)
          RemoveTree(child, volume, depth + 1);
        else
          // A link itself is removed, never what it leads to.
          DeleteLeaf(child,
                     entry.Kind == EntryKind::Link && StatLeaf(child) && StatLeaf(child)->Folder());
      }
    }
    DeleteLeaf(full, true);
  }

  void WalkAt(const std::string& full, const std::string& prefix, DWORD volume, int depth,
              const std::function<void(const std::string&, EntryKind)>& visit) const {
    if (depth > kMaxWalkDepth) fail(ENAMETOOLONG, "walk " + full);
    for (const FolderEntry& entry : Entries(full)) {
      std::string relative = prefix.empty() ? entry.Name : prefix + "/" + entry.Name;
      visit(relative, entry.Kind);
      if (entry.Kind != EntryKind::Folder) continue;
      std::string child = full + "/" + entry.Name;
      Handle folder = OpenFolder(child);
      if (!folder.ok()) failLast("open " + child);
      auto info = infoOf(folder, child);
      if (isReparse(info.dwFileAttributes) || !isFolder(info.dwFileAttributes)) linkInPath();
      if (info.dwVolumeSerialNumber != volume) mountPointInPath();
      WalkAt(child, relative, volume, depth + 1, visit);
    }
  }

 private:
  ShopPaths::Shared& s_;
};

// Opens a plain file for reading, judged on the open handle: a folder or a
// reparse point in its place is refused before a byte is read. An empty
// handle when the file is missing.
Handle openPlainForReading(const Spot& spot) {
  Handle file = openNoFollow(spot.full, GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  if (!file.ok()) {
    if (missing(::GetLastError())) return file;
    failLast("open " + spot.full);
  }
  auto info = infoOf(file, spot.full);
  if (isReparse(info.dwFileAttributes)) linkInPath();
  if (isFolder(info.dwFileAttributes) || ::GetFileType(file.h) != FILE_TYPE_DISK)
    fail(EINVAL, spot.full + " is not a plain file");
  return file;
}

}  // namespace

ShopPaths::ShopPaths(const std::string& stateRoot) : shared_(std::make_shared<Shared>()) {
  shared_->root = absoluteNormal(stateRoot);
}

const std::string& ShopPaths::Root() const {
  return shared_->root;
}

void ShopPaths::SetBeforeChange(std::function<void(const std::string&, const std::string&)> hook) {
  shared_->beforeChange = std::move(hook);
}

void ShopPaths::Check(const std::string& path) const {
  Walker w(*shared_);
  Spot spot = w.Locate(path);
  if (spot.IsRoot()) return;
  auto held = w.OpenParent(spot, false);
  if (!held) return;
  auto leaf = Walker::StatLeaf(spot.full);
  if (leaf && Walker::Foreign(*leaf, *held)) Walker::ForeignInPath(*leaf);
}

void ShopPaths::CreateDirectory(const std::string& path) const {
  Walker w(*shared_);
  Spot spot = w.Locate(path);
  (void)w.OpenFolders(spot, spot.parts.size(), true);
  Check(path);
}

void ShopPaths::WriteAtomic(const std::string& path, std::string_view bytes) const {
  Walker w(*shared_);
  Spot spot = w.Locate(path);
  if (spot.IsRoot()) fail(EISDIR, "write " + path);
  auto held = w.OpenParent(spot, true);
  if (!held) fail(ENOENT, "write " + spot.full);
  auto leaf = Walker::StatLeaf(spot.full);
  if (leaf && Walker::Foreign(*leaf, *held)) Walker::ForeignInPath(*leaf);
  std::string temporary = held->path + "/." + spot.Leaf() + "." + RandomGuidHex() + ".tmp";
  w.Before("write", spot.full);
  Handle file = openNoFollow(temporary, GENERIC_WRITE, 0, CREATE_NEW);
  if (!file.ok()) failLast("create " + spot.full);
  try {
    writeAll(file.h, bytes, spot.full);
    if (!::FlushFileBuffers(file.h)) failLast("flush " + spot.full);
    file.Close();
    if (!::MoveFileExW(wide(temporary).c_str(), wide(spot.full).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      failLast("rename " + spot.full);
  } catch (...) {
    file.Close();
    (void)::DeleteFileW(wide(temporary).c_str());
    throw;
  }
}

std::optional<std::string> ShopPaths::ReadSmall(const std::string& path, std::int64_t limit) const {
  Walker w(*shared_);
  Spot spot = w.Locate(path);
  if (spot.IsRoot()) fail(EISDIR, "read " + path);
  auto held = w.OpenParent(spot, false);
  if (!held) return std::nullopt;
  Handle file = openPlainForReading(spot);
  if (!file.ok()) return std::nullopt;
  auto size = stampOf(infoOf(file, spot.full)).Size;
  if (size > limit) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(file.h, bytes.data() + done, piece, &got, nullptr))
      failLast("read " + spot.full);
    if (got == 0) fail(EIO, "end of stream in " + spot.full);
    done += got;
  }
  return bytes;
}

std::optional<FileStamp> ShopPaths::Stamp(const std::string& path) const {
  Walker w(*shared_);
  Spot spot = w.Locate(path);
  if (spot.IsRoot()) return std::nullopt;
  auto held = w.OpenParent(spot, false);
  if (!held) return std::nullopt;
  auto leaf = Walker::StatLeaf(spot.full);
  // A link or a mount point at the file itself has no stamp.
  if (!leaf || Walker::Foreign(*leaf, *held) || leaf->Folder()) return std::nullopt;
  return stampOf(leaf->info);
}

std::optional<std::int64_t> ShopPaths::Modified(const std::string& path) const {
  Walker w(*shared_);
  Spot spot = w.Locate(path);
  if (spot.IsRoot()) return std::nullopt;
  auto held = w.OpenParent(spot, false);
  if (!held) return std::nullopt;
  auto leaf = Walker::StatLeaf(spot.full);
  if (!leaf || Walker::Foreign(*leaf, *held)) return std::nullopt;
  return stampOf(leaf->info).Modified;
}

std::vector<std::optional<FileStamp>> ShopPaths::StampsBelow(
    const std::string& folder, const std::vector<std::string>& relatives) const {
  Walker w(*shared_);
  Spot spot = w.Locate(folder);
  std::vector<std::optional<FileStamp>> out(relatives.size());
  auto top = w.OpenFolders(spot, spot.parts.size(), false);
  if (!top) return out;
  for (std::size_t i = 0; i < relatives.size(); ++i) {
    std::vector<std::string> parts = split(relatives[i]);
    for (const std::string& part : parts)
      if (part == "." || part == "..") throw UnsafePathException("outside the state root");
    if (parts.empty()) continue;
    out[i] = Stamp(w.PathOf(spot, spot.parts.size()) + "/" + relatives[i]);
  }
  return out;
}

void ShopPaths::DeleteTree(const std::string& path) const {
  Walker w(*shared_);
  Spot spot = w.Locate(path);
  if (spot.IsRoot()) fail(EPERM, "delete " + path);
  auto held = w.OpenParent(spot, false);
  if (!held) return;
  auto leaf = Walker::StatLeaf(spot.full);
  if (!leaf) return;
  if (!leaf->Reparse() && Walker::Foreign(*leaf, *held)) mountPointInPath();
  w.Before("delete", spot.full);
  if (leaf->Folder() && !leaf->Reparse())
    w.RemoveTree(spot.full, held->volume, 0);
  else
    // A link itself is removed, never what it leads to.
    Walker::DeleteLeaf(spot.full, leaf->Folder());
}

void ShopPaths::CreateFile(const std::string& path, std::string_view bytes) const {
  Walker w(*shared_);
  Spot spot = w.Locate(path);
  if (spot.IsRoot()) fail(EISDIR, "create " + path);
  auto held = w.OpenParent(spot, false);
  if (!held) fail(ENOENT, "create " + spot.full);
  w.Before("create", spot.full);
  Handle file = openNoFollow(spot.full, GENERIC_WRITE, 0, CREATE_NEW);
  if (!file.ok()) failLast("create " + spot.full);
  writeAll(file.h, bytes, spot.full);
  file.Close();
}

std::optional<ShopFile> ShopPaths::OpenPlainFile(const std::string& path, bool create) const {
  Walker w(*shared_);
  Spot spot = w.Locate(path);
  if (spot.IsRoot()) return std::nullopt;
  auto held = w.OpenParent(spot, false);
  if (!held) fail(ENOENT, "open " + spot.full);
  if (create) w.Before("create", spot.full);
  Handle file = openNoFollow(spot.full, GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             create ? OPEN_ALWAYS : OPEN_EXISTING);
  if (!file.ok()) failLast("open " + spot.full);
  auto info = infoOf(file, spot.full);
  if (isReparse(info.dwFileAttributes) || isFolder(info.dwFileAttributes) ||
      info.dwVolumeSerialNumber != held->volume || ::GetFileType(file.h) != FILE_TYPE_DISK)
    return std::nullopt;
  OVERLAPPED whole{};
  if (!::LockFileEx(file.h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                    MAXDWORD, &whole))
    fail(EWOULDBLOCK, "lock " + spot.full);
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.h), _O_RDWR | _O_BINARY);
  if (fd < 0) fail(EMFILE, "open " + spot.full);
  (void)file.release();
  return ShopFile(base::OwnedFd(fd), spot.full);
}

namespace {

HANDLE handleOf(const base::OwnedFd& fd) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd.get()));
}

}  // namespace

std::int64_t ShopFile::Size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handleOf(fd_), &size)) failLast("stat " + path_);
  return size.QuadPart;
}

void ShopFile::Truncate() {
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(handleOf(fd_), start, nullptr, FILE_BEGIN) ||
      !::SetEndOfFile(handleOf(fd_)))
    failLast("truncate " + path_);
}

void ShopFile::Append(std::string_view bytes) {
  LARGE_INTEGER none{};
  if (!::SetFilePointerEx(handleOf(fd_), none, nullptr, FILE_END)) failLast("seek " + path_);
  writeAll(handleOf(fd_), bytes, path_);
}

std::string ShopPaths::Sha256File(const std::string& path) const {
  Walker w(*shared_);
  Spot spot = w.Locate(path);
  if (spot.IsRoot()) fail(EISDIR, "read " + path);
  auto held = w.OpenParent(spot, false);
  if (!held) fail(ENOENT, "open " + spot.full);
  Handle file = openPlainForReading(spot);
  if (!file.ok()) fail(ENOENT, "open " + spot.full);
  Sha256Stream hash;
  std::string buffer(65536, '\0');
  while (true) {
    DWORD got = 0;
    if (!::ReadFile(file.h, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
      failLast("read " + spot.full);
    if (got == 0) break;
    hash.Add(std::string_view(buffer.data(), got));
  }
  return hash.FinishHex();
}

void ShopPaths::Move(const std::string& from, const std::string& to) const {
  Walker w(*shared_);
  Spot a = w.Locate(from), b = w.Locate(to);
  if (a.IsRoot() || b.IsRoot()) fail(EPERM, "move " + from);
  auto aHeld = w.OpenParent(a, false), bHeld = w.OpenParent(b, false);
  if (!aHeld || !bHeld) fail(ENOENT, "move " + from);
  if (auto leaf = Walker::StatLeaf(a.full); leaf && Walker::Foreign(*leaf, *aHeld))
    Walker::ForeignInPath(*leaf);
  if (auto leaf = Walker::StatLeaf(b.full); leaf && Walker::Foreign(*leaf, *bHeld))
    Walker::ForeignInPath(*leaf);
  w.Before("move", b.full);
  if (!::MoveFileExW(wide(a.full).c_str(), wide(b.full).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    failLast("move " + a.full + " to " + b.full);
}

void ShopPaths::Exchange(const std::string& first, const std::string&) const {
  // The system cannot exchange two folders in one step.
  fail(static_cast<int>(std::errc::function_not_supported), "exchange " + first);
}

bool ShopPaths::IsFolder(const std::string& path) const {
  Walker w(*shared_);
  Spot spot = w.Locate(path);
  if (spot.IsRoot()) {
    auto leaf = Walker::StatLeaf(shared_->root);
    return leaf && leaf->Folder() && !leaf->Reparse();
  }
  auto held = w.OpenParent(spot, false);
  if (!held) return false;
  auto leaf = Walker::StatLeaf(spot.full);
  if (!leaf) return false;
  if (Walker::Foreign(*leaf, *held)) Walker::ForeignInPath(*leaf);
  return leaf->Folder();
}

std::vector<FolderEntry> ShopPaths::List(const std::string& folder) const {
  Walker w(*shared_);
  Spot spot = w.Locate(folder);
  auto held = w.OpenFolders(spot, spot.parts.size(), false);
  if (!held) fail(ENOENT, "list " + spot.full);
  return Walker::Entries(held->path);
}

void ShopPaths::Walk(const std::string& folder,
                     const std::function<void(const std::string&, EntryKind)>& visit) const {
  Walker w(*shared_);
  Spot spot = w.Locate(folder);
  auto held = w.OpenFolders(spot, spot.parts.size(), false);
  if (!held) fail(ENOENT, "walk " + spot.full);
  w.WalkAt(held->path, "", held->volume, 0, visit);
}

}  // namespace oskel::shop
