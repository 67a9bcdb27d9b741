// Windows has no descriptor-relative opens for ordinary programs, so every
// folder on the way from the root is opened as a handle that does not follow
// a reparse point and does not share deletion: while the operation holds the
// chain, no folder of it can be renamed, removed or replaced by a link, and
// the operation's last step can name its target by the full path safely.
// Symbolic links and junctions count as links; a folder on another volume
// counts as a mount point.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// The header's own names for these two, not the system's macros.
#undef CreateDirectory
#undef CreateFile

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/crypto.h"
#include "base/file_io.h"
#include "base/lowercase.h"
#include "base/owned_fd.h"
#include "base/wide_text.h"
#include "shop/store/shop_paths.h"
#include "shop/store/signed_text.h"

namespace oskel::shop {

// The state that each operation's Walker reads by reference. The two spellings differ only when
// the given root is itself a reparse point that could be resolved; Locate accepts paths in either,
// while the disk is reached through `root`.
struct ShopPaths::Shared {
  std::string root;   // resolved
  std::string given;  // as given, made absolute
  std::function<void(const std::string&, const std::string&)> beforeChange;
};

namespace {

// Bounds the recursion of RemoveTree and WalkAt. The starting folder has depth 0, so depth 256 is
// still handled and 257 fails with ENAMETOOLONG.
constexpr int kMaxWalkDepth = 256;
// FILETIME counts steps of 100 nanoseconds from the year 1601; ticksOf adds this constant to count
// the same steps from an earlier origin.
constexpr std::int64_t kTicksTo1601 = 504911232000000000;

// Turns system errors into errno values, so that callers can test a std::system_error the same way
// on each platform. A code without a case becomes EIO; failSystem keeps the original number in its
// text.
int errnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    default:
      return EIO;
  }
}

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}
[[noreturn]] void failSystem(const std::string& what) {
  // Read before any text is built here, since other calls may overwrite the thread's last error.
  // Callers that do more work after a failure save the code and put it back with SetLastError
  // first.
  DWORD error = ::GetLastError();
  throw std::system_error(errnoOf(error), std::generic_category(),
                          what + " (system error " + std::to_string(error) + ")");
}
// Symbolic links, junctions and mount points are all reparse points here:
// one refusal names them all.
[[noreturn]] void linkInPath() {
  throw UnsafePathException("reparse point in a shop path");
}
[[noreturn]] void mountPointInPath() {
  throw UnsafePathException("reparse point in a shop path");
}

// Windows tells a missing last name from a missing folder on the way to it; the callers here treat
// both as absence.
bool missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The path library is given and gives UTF-8 explicitly: its narrow strings
// are in the system's code page, which garbles any other letter (a state
// root under a user name in Chinese would no longer be below itself).
std::string absoluteNormal(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path given(std::u8string(path.begin(), path.end()));
  std::filesystem::path full = std::filesystem::absolute(given, ec);
  // When no absolute form can be made, the path is used as given and still normalised below.
  if (ec) full = given;
  // Folds `.` and `..` by text alone, without asking the disk, and turns backslashes into slashes:
  // `C:\state\Packs\..\x` becomes `C:/state/x`. The comparison in `below` depends on this form.
  std::u8string utf8 = full.lexically_normal().generic_u8string();
  // Trailing slashes go, except after a drive's colon: `C:/` is the root of the drive, while a
  // bare `C:` means the current folder on it.
  std::string text(utf8.begin(), utf8.end());
  while (text.size() > 1 && text.back() == '/' && text[text.size() - 2] != ':') text.pop_back();
  return text;
}

// The names between the slashes, in order; a trailing slash ("C:/") adds
// no empty name, the leading ones of a UNC path ("//server") do.
std::vector<std::string_view> namesOf(std::string_view path) {
  // The views point into the caller's text, which must outlive them. `C:/state/Packs` gives `C:`,
  // `state` and `Packs`.
  std::vector<std::string_view> names;
  while (true) {
    auto slash = path.find('/');
    names.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  if (names.size() > 1 && names.back().empty()) names.pop_back();
  return names;
}

// Windows' file names, drive letters too, are the same in any letter case.
bool sameName(std::string_view a, std::string_view b) {
  return a == b || base::uppercased(a) == base::uppercased(b);
}

// The part of `full` below `root`, spelled as in `full`; "" for the root
// itself. Compared name by name, so that a name whose upper-case form is
// longer or shorter cannot shift the cut.
std::optional<std::string> below(const std::string& full, const std::string& root) {
  // Both paths must have come through absoluteNormal. With the root `C:/state`, `c:/State/Packs/a`
  // gives `Packs/a`, while `C:/state-sibling` fails at the second name, although its text starts
  // the same.
  auto fullNames = namesOf(full), rootNames = namesOf(root);
  if (fullNames.size() < rootNames.size()) return std::nullopt;
  for (std::size_t i = 0; i < rootNames.size(); ++i)
    if (!sameName(fullNames[i], rootNames[i])) return std::nullopt;
  std::string relative;
  for (std::size_t i = rootNames.size(); i < fullNames.size(); ++i) {
    if (!relative.empty()) relative += '/';
    relative += fullNames[i];
  }
  return relative;
}

std::wstring wide(const std::string& path) {
  auto text = base::widePath(path);
  // A path that has no wide form is refused with EINVAL instead of being passed on altered.
  if (!text) fail(EINVAL, "path " + path);
  return *text;
}

std::int64_t ticksOf(const FILETIME& time) {
  ULARGE_INTEGER value;
  value.LowPart = time.dwLowDateTime;
  value.HighPart = time.dwHighDateTime;
  return kTicksTo1601 + static_cast<std::int64_t>(value.QuadPart);
}

// Sole owner of a system handle. The move operations rule out copies and leave the source at
// INVALID_HANDLE_VALUE, the value CreateFileW returns on failure, so no handle is closed twice.
struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle) {}
  Handle(Handle&& o) noexcept : h(std::exchange(o.h, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      close();
      h = std::exchange(o.h, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  ~Handle() { close(); }
  bool ok() const { return h != INVALID_HANDLE_VALUE; }
  void close() {
    if (ok()) ::CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
  }
  // Gives up ownership without closing, for a handle that something else will close from now on.
  HANDLE release() { return std::exchange(h, INVALID_HANDLE_VALUE); }
};

// What a name holds, without following it.
struct Info {
  DWORD attributes = 0;
  std::int64_t size = 0;
  std::int64_t modified = 0;
  bool Reparse() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
  bool Folder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
  // A link to a file lacks the folder flag too, so the reparse flag has to be tested on its own.
  bool Plain() const {
    return !Reparse() && !Folder() && (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
  }
  FileStamp Stamp() const { return FileStamp{size, modified}; }
};

// Gives nothing when the name is missing or something on the way is not a folder; other errors
// throw. The attributes are those of a link itself, so callers can see the reparse flag. `full`
// serves only the error text.
std::optional<Info> infoOf(const std::wstring& path, const std::string& full) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    DWORD error = ::GetLastError();
    if (missing(error) || error == ERROR_DIRECTORY) return std::nullopt;
    ::SetLastError(error);
    failSystem("stat " + full);
  }
  Info info;
  info.attributes = data.dwFileAttributes;
  // The size comes in two 32-bit halves. The upper one is widened before the shift, or its bits
  // would be lost: high 1 and low 5 make 4294967301.
  info.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                        data.nFileSizeLow);
  info.modified = ticksOf(data.ftLastWriteTime);
  return info;
}

void writeAll(HANDLE file, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count, so long content goes out in pieces of at most 1 GiB. The
    // loop moves on by what was really written, which also covers short writes.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) failSystem("write " + path);
    bytes.remove_prefix(written);
  }
}

// A located path: its names below the root, and the full path in the spelling the caller used.
// `full` serves messages, the hook and returned names; the disk is reached through a Chain's path.
// Leaf() needs at least one part, so callers deal with IsRoot() first.
struct Spot {
  std::vector<std::string> parts;
  std::string full;
  bool IsRoot() const { return parts.empty(); }
  const std::string& Leaf() const { return parts.back(); }
};

// The pinned folders from the root to one folder, and that folder's path.
struct Chain {
  // Closed when the Chain goes, so it has to live until the operation's last system call is done.
  std::vector<Handle> held;
  std::string path;
  std::wstring Child(const std::string& name) const { return wide(path + "/" + name); }
};

// A plain file opened for reading, never through a link; an empty handle
// when it is missing.
Handle openPlainForReading(const Chain& parent, const Spot& spot) {
  std::wstring path = parent.Child(spot.Leaf());
  // The name is examined before the open and the handle again after it, because what the name
  // holds may change in between.
  auto info = infoOf(path, spot.full);
  if (!info) return Handle();
  if (info->Reparse()) linkInPath();
  if (!info->Plain()) throw NotPlainFile(spot.full);
  // Shares everything, so a reader does not keep others from writing, renaming or deleting the
  // file. The reparse flag opens a link itself, which the check on the handle then sees.
  Handle file(::CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.ok()) {
    // Gone since the look above: the same answer as if it had been missing from the start.
    if (missing(::GetLastError())) return Handle();
    failSystem("open " + spot.full);
  }
  BY_HANDLE_FILE_INFORMATION opened{};
  if (!::GetFileInformationByHandle(file.h, &opened)) failSystem("stat " + spot.full);
  if (opened.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) linkInPath();
  if (::GetFileType(file.h) != FILE_TYPE_DISK) throw NotPlainFile(spot.full);
  return file;
}

// Keeps the raw attributes beside the public entry, because the kind Link no longer tells a folder
// link from a file link, nor whether the entry is read-only, and RemoveTree needs both.
struct Entry {
  FolderEntry entry;
  DWORD attributes = 0;
};

// The steps that the public methods share, made anew for each call. The usual order is Locate,
// then OpenParent, then a look at the leaf, then Before, then the system call that makes the
// change, with the Chain still alive.
class Walker {
 public:
  explicit Walker(ShopPaths::Shared& shared) : s_(shared) {}

  Spot Locate(const std::string& path) const {
    std::string full = absoluteNormal(path);
    // The resolved root is tried first, then the spelling given. If `D:/link` was given and
    // resolved to `E:/state`, both `E:/state/Packs/x` and `D:/link/Packs/x` come down to
    // `Packs/x`, and from there on are reached below `E:/state`.
    auto relative = below(full, s_.root);
    if (!relative) relative = below(full, s_.given);
    if (!relative) throw UnsafePathException("outside the state root");
    return Spot{SplitRelative(*relative), full};
  }

  // A folder opened without following a link and without sharing its
  // deletion; with its volume, which every folder below must share.
  Handle Pin(const std::wstring& path, DWORD& volume, const std::string& full) const {
    // Backup semantics are what lets CreateFileW open a folder at all. A link throws; other
    // failures come back as an empty handle with the reason in the last error, which the caller
    // must read before it makes another system call.
    Handle h(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.ok()) return h;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h.h, &info)) failSystem("stat " + full);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) linkInPath();
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      ::SetLastError(ERROR_DIRECTORY);
      return Handle();
    }
    // Set only on success, so `volume` says nothing when the handle is empty.
    volume = info.dwVolumeSerialNumber;
    return h;
  }

  // The root and the first `count` parts, pinned; none when a folder is
  // missing (and not `create`).
  std::optional<Chain> OpenFolder(const Spot& spot, std::size_t count, bool create) const {
    Chain chain;
    // Built from the resolved root and not from `spot.full`, which may run through the link that
    // was given as the root.
    chain.path = s_.root;
    if (create) (void)base::createDirectories(s_.root);
    DWORD rootVolume = 0, volume = 0;
    Handle root = Pin(wide(s_.root), rootVolume, s_.root);
    if (!root.ok()) {
      if (missing(::GetLastError())) return std::nullopt;
      failSystem("open " + s_.root);
    }
    chain.held.push_back(std::move(root));
    // Goes from the top down, so each folder is opened by a path whose earlier folders are already
    // checked and held. For `Packs/real/file` with a count of 2, the pins are the root, `Packs`
    // and `Packs/real`; with a count of 0, the root alone.
    for (std::size_t i = 0; i < count; ++i) {
      std::string next = chain.path + "/" + spot.parts[i];
      std::wstring path = wide(next);
      Handle h = Pin(path, volume, spot.full);
      if (!h.ok() && missing(::GetLastError()) && create) {
        // The hook runs for each folder about to be made, and an exception from it stops before
        // that folder exists.
        Before("mkdir", spot.full);
        if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
          failSystem("mkdir " + spot.full);
        // Pinned again even when someone else made the name first: it may be a link or a file, and
        // Pin examines whatever stands there now.
        h = Pin(path, volume, spot.full);
      }
      if (!h.ok()) {
        DWORD error = ::GetLastError();
        if (missing(error)) return std::nullopt;
        // For a lookup, a file where a folder should be means that nothing can lie below it, so
        // the answer is absence. When creating, it is an error and ends as ENOTDIR.
        if (error == ERROR_DIRECTORY && !create) return std::nullopt;
        ::SetLastError(error);
        failSystem("open " + spot.full);
      }
      // A volume serial number other than the root's means that the path has left the root's
      // volume.
      if (volume != rootVolume) mountPointInPath();
      chain.held.push_back(std::move(h));
      chain.path = std::move(next);
    }
    return chain;
  }

  std::optional<Chain> OpenParent(const Spot& spot, bool create) const {
    // Must not be called for the root: with no parts, the subtraction would wrap round to a huge
    // count.
    return OpenFolder(spot, spot.parts.size() - 1, create);
  }

  std::optional<Info> Leaf(const Chain& parent, const Spot& spot) const {
    return infoOf(parent.Child(spot.Leaf()), spot.full);
  }

  // What stands at the leaf of `path`, not followed, with its folder pinned
  // into `parent`; none when the path is the root or the leaf or a folder
  // on the way is missing.
  std::optional<Info> FindLeaf(const std::string& path, Spot& spot,
                               std::optional<Chain>& parent) const {
    spot = Locate(path);
    if (spot.IsRoot()) return std::nullopt;
    // Handed out through `parent` so that the folders stay pinned while the caller goes on to use
    // the leaf.
    parent = OpenParent(spot, false);
    if (!parent) return std::nullopt;
    return Leaf(*parent, spot);
  }

  void Before(const char* operation, const std::string& path) const {
    // Called just before a change, so a hook that throws prevents it. DeleteTree calls it once for
    // the whole tree, not for each entry.
    if (s_.beforeChange) s_.beforeChange(operation, path);
  }

  // Reads the complete list and closes the search before returning, so that callers may delete or
  // descend without a search still open on the folder.
  std::vector<Entry> Entries(const std::string& folder) const {
    std::vector<Entry> out;
    WIN32_FIND_DATAW data{};
    HANDLE find = ::FindFirstFileExW(wide(folder + "/*").c_str(), FindExInfoBasic, &data,
                                     FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_NOT_FOUND) return out;
      failSystem("list " + folder);
    }
    do {
      std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      DWORD a = data.dwFileAttributes;
      // The reparse flag is tested first: a junction carries the folder flag as well and would
      // otherwise be walked into.
      EntryKind kind = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryKind::Link
                       : (a & FILE_ATTRIBUTE_DIRECTORY)   ? EntryKind::Folder
                       : (a & FILE_ATTRIBUTE_DEVICE)      ? EntryKind::Other
                                                          : EntryKind::File;
      out.push_back(Entry{FolderEntry{base::narrowText(name), kind}, a});
    } while (::FindNextFileW(find, &data));
    // The loop also ends on a real error. The code is saved because FindClose may overwrite it,
    // and only ERROR_NO_MORE_FILES means that the list is complete.
    DWORD error = ::GetLastError();
    ::FindClose(find);
    if (error != ERROR_NO_MORE_FILES) {
      ::SetLastError(error);
      failSystem("list " + folder);
    }
    return out;
  }

  void RemoveTree(const std::string& full, int depth) const {
    if (depth > kMaxWalkDepth) fail(ENAMETOOLONG, "delete " + full);
    DWORD volume = 0, rootVolume = 0;
    Handle pinned = Pin(wide(full), volume, full);
    if (!pinned.ok()) failSystem("open " + full);
    Handle root = Pin(wide(s_.root), rootVolume, s_.root);
    // Checked at each level, so the deletion does not go on into a folder whose volume differs
    // from the root's.
    if (root.ok() && volume != rootVolume) mountPointInPath();
    for (const Entry& e : Entries(full)) {
      std::string child = full + "/" + e.entry.Name;
      std::wstring path = wide(child);
      // Links have their own kind and do not come this way, so the recursion enters real folders
      // only.
      if (e.entry.Kind == EntryKind::Folder) {
        RemoveTree(child, depth + 1);
        continue;
      }
      // A link itself is removed, never what it points to.
      bool folderLink = (e.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      // DeleteFileW refuses a read-only file, so the flag is cleared first. A failure here is
      // ignored, as the deletion itself will report it.
      if (e.attributes & FILE_ATTRIBUTE_READONLY)
        (void)::SetFileAttributesW(path.c_str(), e.attributes & ~FILE_ATTRIBUTE_READONLY);
      // A link to a folder counts as a folder for the system and needs RemoveDirectoryW;
      // DeleteFileW would refuse it.
      bool removed = folderLink ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
      if (!removed && !missing(::GetLastError())) failSystem("delete " + child);
    }
    // Windows keeps a folder until its last handle is closed, so this one must go before the
    // folder is removed.
    pinned.close();
    if (!::RemoveDirectoryW(wide(full).c_str()) && !missing(::GetLastError()))
      failSystem("delete " + full);
  }

  void WalkAt(const std::string& folder, const std::string& prefix, int depth,
              const std::function<void(const std::string&, EntryKind)>& visit) const {
    if (depth > kMaxWalkDepth) fail(ENAMETOOLONG, "walk " + folder);
    for (const Entry& e : Entries(folder)) {
      std::string relative = prefix.empty() ? e.entry.Name : prefix + "/" + e.entry.Name;
      // A folder is reported before its content: `a`, then `a/b`. Links are reported as well, but
      // the next line keeps the walk out of them.
      visit(relative, e.entry.Kind);
      if (e.entry.Kind != EntryKind::Folder) continue;
      std::string child = folder + "/" + e.entry.Name;
      DWORD volume = 0, rootVolume = 0;
      Handle pinned = Pin(wide(child), volume, child);
      if (!pinned.ok()) {
        // The list called it a folder and now it is something else, so it is refused like a link.
        if (::GetLastError() == ERROR_DIRECTORY) linkInPath();
        failSystem("open " + child);
      }
      Handle root = Pin(wide(s_.root), rootVolume, s_.root);
      if (root.ok() && volume != rootVolume) mountPointInPath();
      WalkAt(child, relative, depth + 1, visit);
    }
  }

 private:
  ShopPaths::Shared& s_;
};

}  // namespace

ShopPaths::ShopPaths(const std::string& stateRoot) : shared_(std::make_shared<Shared>()) {
  shared_->given = absoluteNormal(stateRoot);
  shared_->root = shared_->given;
  // Looks at the last name of the root only. A root that does not exist yet, or cannot be
  // resolved, keeps the spelling given.
  DWORD attributes = ::GetFileAttributesW(wide(shared_->given).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (auto real = base::realPath(shared_->given)) shared_->root = absoluteNormal(*real);
  }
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
  auto parent = w.OpenParent(spot, false);
  // With a folder on the way missing, nothing can be a link there, so the path passes. This lets
  // callers check paths they have yet to create.
  if (!parent) return;
  auto info = w.Leaf(*parent, spot);
  if (info && info->Reparse()) linkInPath();
}

void ShopPaths::CreateDirectory(const std::string& path) const {
  Walker w(*shared_);
  Spot spot = w.Locate(path);
  (void)w.OpenFolder(spot, spot.parts.size(), true);
  Check(path);
}

void ShopPaths::WriteAtomic(const std::string& path, std::string_view bytes) const {
  Walker w(*shared_);
  Spot spot = w.Locate(path);
  if (spot.IsRoot()) fail(EISDIR, "write " + path);
  auto parent = w.OpenParent(spot, true);
  if (!parent) fail(ENOENT, "write " + spot.full);
  auto info = w.Leaf(*parent, spot);
  // The rename would replace a link by a plain file; it is refused instead.
  if (info && info->Reparse()) linkInPath();
  // In the target's own folder, so that the rename stays on one volume. `c.json` is written as
  // `.c.json.`, a random part and `.tmp`.
  std::wstring temporary = parent->Child("." + spot.Leaf() + "." + RandomGuidHex() + ".tmp");
  // Comes before the temporary file is made, so a hook that throws leaves nothing to clean up.
  w.Before("write", spot.full);
  // CREATE_NEW fails if the name is already taken, so no existing file is overwritten here.
  Handle file(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.ok()) failSystem("create " + spot.full);
  try {
    writeAll(file.h, bytes, spot.full);
    // Flushed before the rename, so that the final name does not come to stand for content that
    // has not reached the disk.
    if (!::FlushFileBuffers(file.h)) failSystem("flush " + spot.full);
    // The file was opened without any sharing, so the rename would fail while this handle is open.
    // The cleanup below closes it before deleting for the same reason.
    file.close();
    if (!::MoveFileExW(temporary.c_str(), parent->Child(spot.Leaf()).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      failSystem("rename " + spot.full);
  } catch (...) {
    file.close();
    (void)::DeleteFileW(temporary.c_str());
    throw;
  }
}

std::optional<std::string> ShopPaths::ReadSmall(const std::string& path, std::int64_t limit) const {
  Walker w(*shared_);
  Spot spot = w.Locate(path);
  if (spot.IsRoot()) fail(EISDIR, "read " + path);
  auto parent = w.OpenParent(spot, false);
  if (!parent) return std::nullopt;
  Handle file = openPlainForReading(*parent, spot);
  if (!file.ok()) return std::nullopt;
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.h, &size)) failSystem("stat " + spot.full);
  // Above the limit the answer is the same as for a missing file, and nothing has been read or
  // allocated yet. A size equal to the limit passes.
  if (size.QuadPart > limit) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(file.h, bytes.data() + done, chunk, &got, nullptr))
      failSystem("read " + spot.full);
    // The file became shorter after it was measured. Without this, the loop would not end.
    if (got == 0) fail(EIO, "end of stream in " + spot.full);
    done += got;
  }
  return bytes;
}

std::optional<FileStamp> ShopPaths::Stamp(const std::string& path) const {
  Walker w(*shared_);
  Spot spot;
  std::optional<Chain> parent;
  auto info = w.FindLeaf(path, spot, parent);
  if (!info || !info->Plain()) return std::nullopt;
  return info->Stamp();
}

std::optional<std::int64_t> ShopPaths::Modified(const std::string& path) const {
  Walker w(*shared_);
  Spot spot;
  std::optional<Chain> parent;
  auto info = w.FindLeaf(path, spot, parent);
  // Unlike Stamp, this answers for folders too; links and devices give nothing.
  if (!info || info->Reparse() || !(info->Plain() || info->Folder())) return std::nullopt;
  return info->modified;
}

std::vector<std::optional<FileStamp>> ShopPaths::StampsBelow(
    const std::string& folder, const std::vector<std::string>& relatives) const {
  Walker w(*shared_);
  Spot spot = w.Locate(folder);
  // One result for each entry of `relatives`, at the same index. A result stays empty when the
  // file is missing or not plain.
  std::vector<std::optional<FileStamp>> out(relatives.size());
  auto top = w.OpenFolder(spot, spot.parts.size(), false);
  if (!top) return out;
  // Subfolders pinned once each; none of them may be a link.
  std::map<std::string, Handle> folders;
  // Folders found missing, remembered like the pinned ones. For `a/b/f` and `a/b/g`, the folders
  // `a` and `a/b` are opened once; if `a` is missing, the second path stops at `a` without asking
  // the disk.
  std::map<std::string, bool> gone;
  for (std::size_t i = 0; i < relatives.size(); ++i) {
    std::vector<std::string> parts = SplitRelative(relatives[i]);
    // These paths do not go through Locate, which would fold the dots away, so they are refused
    // here before any is used.
    for (const std::string& part : parts)
      if (part == "." || part == "..") throw UnsafePathException("outside the state root");
    if (parts.empty()) continue;
    std::string key;
    bool absent = false;
    // Stops short of the last name, which is the file itself and is only looked at, not pinned.
    for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
      key += (k ? "/" : "") + parts[k];
      if (gone.count(key) != 0) {
        absent = true;
        break;
      }
      if (folders.count(key) != 0) continue;
      std::string full = top->path + "/" + key;
      DWORD volume = 0;
      Handle h = w.Pin(wide(full), volume, full);
      if (!h.ok()) {
        DWORD error = ::GetLastError();
        // A file in the place of a folder counts as missing; other errors still stop the whole
        // call.
        if (!missing(error) && error != ERROR_DIRECTORY) {
          ::SetLastError(error);
          failSystem("open " + full);
        }
        gone[key] = true;
        absent = true;
        break;
      }
      folders.emplace(key, std::move(h));
    }
    if (absent) continue;
    std::string full = top->path + "/" + relatives[i];
    auto info = infoOf(wide(full), full);
    if (info && info->Plain()) out[i] = info->Stamp();
  }
  return out;
}

void ShopPaths::DeleteTree(const std::string& path) const {
  Walker w(*shared_);
  Spot spot = w.Locate(path);
  // The state root itself is not to be deleted through this call, while a path that is already
  // gone is no error.
  if (spot.IsRoot()) fail(EPERM, "delete " + path);
  auto parent = w.OpenParent(spot, false);
  if (!parent) return;
  auto info = w.Leaf(*parent, spot);
  if (!info) return;
  w.Before("delete", spot.full);
  std::wstring leaf = parent->Child(spot.Leaf());
  if (info->Folder() && !info->Reparse()) {
    w.RemoveTree(parent->path + "/" + spot.Leaf(), 0);
  } else {
    // A link itself is removed, never what it points to.
    bool removed = info->Folder() ? ::RemoveDirectoryW(leaf.c_str()) : ::DeleteFileW(leaf.c_str());
    if (!removed && !missing(::GetLastError())) failSystem("delete " + spot.full);
  }
}

void ShopPaths::CreateFile(const std::string& path, std::string_view bytes) const {
  Walker w(*shared_);
  Spot spot = w.Locate(path);
  if (spot.IsRoot()) fail(EISDIR, "create " + path);
  // Does not make missing folders, unlike WriteAtomic: the parent must exist.
  auto parent = w.OpenParent(spot, false);
  if (!parent) fail(ENOENT, "create " + spot.full);
  w.Before("create", spot.full);
  // CREATE_NEW with the reparse flag makes a name that already exists an error, be it a file or a
  // link, so nothing is replaced or followed.
  Handle file(::CreateFileW(parent->Child(spot.Leaf()).c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr));
  if (!file.ok()) failSystem("create " + spot.full);
  writeAll(file.h, bytes, spot.full);
  file.close();
}

std::optional<ShopFile> ShopPaths::OpenPlainFile(const std::string& path, bool create) const {
  Walker w(*shared_);
  Spot spot = w.Locate(path);
  if (spot.IsRoot()) return std::nullopt;
  auto parent = w.OpenParent(spot, false);
  if (!parent) fail(ENOENT, "open " + spot.full);
  auto info = w.Leaf(*parent, spot);
  // Something other than a plain file gives an empty result, whereas a missing file without
  // `create` throws, so the caller can tell the two apart.
  if (info && !info->Plain()) return std::nullopt;
  if (!info && !create) fail(ENOENT, "open " + spot.full);
  if (create) w.Before("create", spot.full);
  // Deletion is not shared, so the file keeps its name while it is held. Writing is shared, so a
  // second writer gets as far as the lock and is turned away there.
  Handle file(::CreateFileW(parent->Child(spot.Leaf()).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            create ? OPEN_ALWAYS : OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.ok()) failSystem("open " + spot.full);
  // Looks at what was really opened, as the name may have changed since the check above.
  BY_HANDLE_FILE_INFORMATION opened{};
  if (!::GetFileInformationByHandle(file.h, &opened)) failSystem("stat " + spot.full);
  if ((opened.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
      ::GetFileType(file.h) != FILE_TYPE_DISK)
    return std::nullopt;
  // The lock is on one byte far past any content, so that readers of the
  // file are never refused while writers that lock exclude each other.
  OVERLAPPED sentinel{};
  sentinel.Offset = 0;
  sentinel.OffsetHigh = 0x7FFFFFFF;
  // Fails at once instead of waiting: a second holder gets an error, EBUSY for a lock violation.
  // The lock belongs to this handle and ends when the ShopFile's descriptor is closed.
  if (!::LockFileEx(file.h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &sentinel))
    failSystem("lock " + spot.full);
  // The descriptor takes over the handle and closes it with itself, so `file` must release it
  // afterwards. If this fails, `file` still owns the handle and closes it. Binary mode keeps line
  // ends unchanged.
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.h), _O_RDWR | _O_BINARY);
  if (fd < 0) fail(EMFILE, "open " + spot.full);
  (void)file.release();
  return ShopFile(base::OwnedFd(fd), spot.full);
}

std::int64_t ShopFile::Size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(reinterpret_cast<HANDLE>(::_get_osfhandle(fd_.get())), &size))
    failSystem("stat " + path_);
  return size.QuadPart;
}

void ShopFile::Truncate() {
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_.get()));
  LARGE_INTEGER zero{};
  // SetEndOfFile cuts at the current position, so the position is moved to the start first.
  if (!::SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !::SetEndOfFile(h))
    failSystem("truncate " + path_);
}

void ShopFile::Append(std::string_view bytes) {
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_.get()));
  LARGE_INTEGER zero{};
  // Seeks on each call, so the text lands at the end wherever an earlier call left the position;
  // after Truncate that is offset 0.
  if (!::SetFilePointerEx(h, zero, nullptr, FILE_END)) failSystem("seek " + path_);
  writeAll(h, bytes, path_);
}

std::string ShopPaths::Sha256File(const std::string& path) const {
  Walker w(*shared_);
  Spot spot = w.Locate(path);
  if (spot.IsRoot()) fail(EISDIR, "read " + path);
  auto parent = w.OpenParent(spot, false);
  if (!parent) fail(ENOENT, "open " + spot.full);
  Handle file = openPlainForReading(*parent, spot);
  // A missing file is an error here, not an empty result as in ReadSmall, and there is no size
  // limit because the content is hashed in pieces.
  if (!file.ok()) fail(ENOENT, "open " + spot.full);
  Sha256Stream hash;
  std::string buffer(65536, '\0');
  while (true) {
    DWORD got = 0;
    if (!::ReadFile(file.h, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
      failSystem("read " + spot.full);
    if (got == 0) break;
    // Only the first `got` bytes: after a short read, the rest of the buffer still holds the piece
    // before.
    hash.Add(std::string_view(buffer.data(), got));
  }
  return hash.FinishHex();
}

void ShopPaths::Move(const std::string& from, const std::string& to) const {
  Walker w(*shared_);
  Spot a = w.Locate(from), b = w.Locate(to);
  if (a.IsRoot() || b.IsRoot()) fail(EPERM, "move " + from);
  // Both chains stay alive until the move is done. Missing folders are not made on either side.
  auto aParent = w.OpenParent(a, false), bParent = w.OpenParent(b, false);
  if (!aParent || !bParent) fail(ENOENT, "move " + from);
  auto info = w.Leaf(*aParent, a);
  // A link at either end is refused. A missing source passes this test and is reported by the move
  // itself.
  if (info && info->Reparse()) linkInPath();
  info = w.Leaf(*bParent, b);
  if (info && info->Reparse()) linkInPath();
  w.Before("move", b.full);
  if (!::MoveFileExW(aParent->Child(a.Leaf()).c_str(), bParent->Child(b.Leaf()).c_str(),
                     MOVEFILE_REPLACE_EXISTING))
    failSystem("move " + a.full + " to " + b.full);
}

std::optional<std::string> ShopPaths::MoveLinkAside(const std::string& path) const {
  Walker w(*shared_);
  Spot spot;
  std::optional<Chain> parent;
  auto info = w.FindLeaf(path, spot, parent);
  if (!info || !info->Reparse()) return std::nullopt;
  // The new name stays in the same folder, so the pinned parent serves both ends of the move.
  const std::string name = spot.Leaf() + ".link-" + RandomGuidHex();
  w.Before("move", spot.full);
  // Moving a reparse point moves the point itself, never what it names.
  if (!::MoveFileExW(parent->Child(spot.Leaf()).c_str(), parent->Child(name).c_str(), 0))
    failSystem("move " + spot.full + " aside");
  // Cuts the leaf off the caller's spelling and puts the new name in its place:
  // `C:/state/Packs/junction` loses its last 8 characters, which leaves `C:/state/Packs/`.
  return spot.full.substr(0, spot.full.size() - spot.Leaf().size()) + name;
}

void ShopPaths::Exchange(const std::string& first, const std::string& second) const {
  // Windows has no exchange of two names in one step.
  (void)second;
  // Throws for whatever it is given, so a caller needs another way to swap two names on this
  // platform.
  fail(static_cast<int>(std::errc::function_not_supported), "exchange " + first);
}

bool ShopPaths::IsFolder(const std::string& path) const {
  Walker w(*shared_);
  Spot spot = w.Locate(path);
  // The root has no parent to look from, so it is opened itself; a count of 0 pins nothing else.
  if (spot.IsRoot()) return w.OpenFolder(spot, 0, false).has_value();
  auto parent = w.OpenParent(spot, false);
  if (!parent) return false;
  auto info = w.Leaf(*parent, spot);
  if (!info) return false;
  // A link throws instead of answering false, even when it points to a folder.
  if (info->Reparse()) linkInPath();
  return info->Folder();
}

std::vector<FolderEntry> ShopPaths::List(const std::string& folder) const {
  Walker w(*shared_);
  Spot spot = w.Locate(folder);
  auto chain = w.OpenFolder(spot, spot.parts.size(), false);
  if (!chain) fail(ENOENT, "list " + spot.full);
  std::vector<FolderEntry> out;
  // The raw attributes are dropped here. The names come in the order the system gives them,
  // unsorted.
  for (Entry& e : w.Entries(chain->path)) out.push_back(std::move(e.entry));
  return out;
}

void ShopPaths::Walk(const std::string& folder,
                     const std::function<void(const std::string&, EntryKind)>& visit) const {
  Walker w(*shared_);
  Spot spot = w.Locate(folder);
  auto chain = w.OpenFolder(spot, spot.parts.size(), false);
  if (!chain) fail(ENOENT, "walk " + spot.full);
  // The prefix starts empty, so the paths reported are relative to `folder`, which is not reported
  // itself. `chain` keeps the folders above pinned until the whole walk is over.
  w.WalkAt(chain->path, "", 0, visit);
}

}  // namespace oskel::shop
