/*
 * Carries out the shop's disk operations on Linux relative to open folder descriptors instead of
 * whole paths. An operation first turns its path into parts below the root, then opens those
 * folders one by one from a root descriptor that is opened once and shared, and finally acts on
 * the last name inside the folder it reached. Symbolic links show up through O_NOFOLLOW and
 * unfollowed stats, mounts through a device number that differs from the root's. That device
 * number is recorded when the root is opened, so the root must be opened before any status is
 * compared with it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include "base/crypto.h"
#include "base/file_io.h"
#include "base/owned_fd.h"
#include "shop/store/shop_paths.h"
#include "shop/store/signed_text.h"

namespace oskel::shop {

// State shared by copies of one ShopPaths. The mutex covers the first opening of the root, which
// sets rootFd and rootDevice together.
struct ShopPaths::Shared {
  std::string root;   // resolved
  std::string given;  // as given, made absolute
  std::mutex mutex;
  base::OwnedFd rootFd;
  dev_t rootDevice = 0;
  std::function<void(const std::string&, const std::string&)> beforeChange;
};

namespace {

constexpr int kMaxWalkDepth = 256;
constexpr std::int64_t kTicksTo1970 = 621355968000000000;

// Takes the error number as an argument, so a caller that makes other system calls before
// reporting must save errno first.
[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// A symbolic link, or a folder of another file system mounted below the root.
[[noreturn]] void linkInPath() {
  throw UnsafePathException("link in a shop path");
}
[[noreturn]] void mountPointInPath() {
  throw UnsafePathException("mount point in a shop path");
}
// Expects a status already found foreign: whatever is not a link is then reported as a mount
// point.
[[noreturn]] void foreignInPath(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) linkInPath();
  mountPointInPath();
}

// Works on the text alone and resolves no links: "/srv/shop/a/../b/" becomes "/srv/shop/b".
// Folding ".." here, before the path is compared with the root, keeps it from climbing out of the
// root later.
std::string absoluteNormal(const std::string& path) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec) full = path;
  std::string text = full.lexically_normal().generic_string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The path below `root`, or none when it is not below it.
std::optional<std::string> below(const std::string& full, const std::string& root) {
  if (full == root) return std::string();
  // The character after the root must be a slash, or a sibling with the same beginning would pass:
  // with root "/srv/shop", "/srv/shop/Packs" gives "Packs" but "/srv/shop2" gives nothing. The
  // root "/" already ends in its slash, so only one character is cut.
  if (full.size() > root.size() && full.compare(0, root.size(), root) == 0 &&
      (root == "/" || full[root.size()] == '/'))
    return full.substr(root == "/" ? 1 : root.size() + 1);
  return std::nullopt;
}

// One second is 10000000 ticks and the nanoseconds are cut to whole ticks: a time of 1 s and 250
// ns after 1970 adds 10000002.
FileStamp stampOf(const struct stat& st) {
  return FileStamp{static_cast<std::int64_t>(st.st_size),
                   kTicksTo1970 + static_cast<std::int64_t>(st.st_mtim.tv_sec) * 10000000 +
                       st.st_mtim.tv_nsec / 100};
}

// One write may take only part of the bytes. If 4 of 10 are taken, the view shrinks to the other 6
// and the loop goes on; a call interrupted by a signal is repeated with nothing lost.
void writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, "write " + path);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A path cut into the folders that lead to it and its last component.
struct Spot {
  // Empty for the root itself, so IsRoot must be ruled out before Leaf is called.
  std::vector<std::string> parts;
  std::string full;
  bool IsRoot() const { return parts.empty(); }
  const std::string& Leaf() const { return parts.back(); }
};

// Opens a plain file for reading without following a link and without
// waiting: a pipe or device in its place would hold the open (or the first
// read) until someone writes, so the open does not block and the type is
// taken from the descriptor before a byte is read. An empty owner when the
// file is missing.
base::OwnedFd openPlainForReading(int parent, const Spot& spot) {
  base::OwnedFd file(
      ::openat(parent, spot.Leaf().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.ok()) {
    // A missing file is the one failure returned instead of raised, which lets ReadSmall answer
    // with nothing while Sha256File raises its own error.
    if (errno == ENOENT) return file;
    if (errno == ELOOP) linkInPath();
    fail(errno, "open " + spot.full);
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) fail(errno, "stat " + spot.full);
  if (!S_ISREG(st.st_mode)) throw NotPlainFile(spot.full);
  // Reads of a plain file never wait; the flag goes so nothing else sees it.
  int flags = ::fcntl(file.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

// Does the descriptor work for one call of a ShopPaths method. It holds only a reference to the
// shared state, which must outlive it.
class Walker {
 public:
  explicit Walker(ShopPaths::Shared& shared) : s_(shared) {}

  // Tries the resolved root first and then the root as it was given, so both spellings lead to the
  // same parts. The full text keeps the caller's spelling, made absolute and normal, and serves
  // messages, the hook and the paths handed back.
  Spot Locate(const std::string& path) const {
    std::string full = absoluteNormal(path);
    auto relative = below(full, s_.root);
    if (!relative) relative = below(full, s_.given);
    if (!relative) throw UnsafePathException("outside the state root");
    return Spot{SplitRelative(*relative), full};
  }

  // The root's descriptor, opened once; -1 while the root does not exist.
  int Root(bool create) const {
    // Keeps two threads from both opening the root and replacing the descriptor while the other is
    // using it.
    std::lock_guard<std::mutex> lock(s_.mutex);
    if (!s_.rootFd.ok()) {
      // The result is ignored because the open that follows reports a root that still cannot be
      // reached.
      if (create) (void)base::createDirectories(s_.root);
      base::OwnedFd fd(::open(s_.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!fd.ok()) {
        if (errno == ENOENT) return -1;
        fail(errno, "open " + s_.root);
      }
      struct stat st {};
      if (::fstat(fd.get(), &st) != 0) fail(errno, "stat " + s_.root);
      s_.rootDevice = st.st_dev;
      // Stored last, after the device is known, so a failed stat leaves the root unopened and the
      // next call tries again. The number returned below stays owned by the shared state and must
      // not be closed by callers.
      s_.rootFd = std::move(fd);
    }
    return s_.rootFd.get();
  }

  // Opens the folder made of the first `count` parts, refusing links and
  // mount points on the way. Not `create`: an empty owner when a folder is
  // missing.
  base::OwnedFd OpenFolder(const Spot& spot, std::size_t count, bool create) const {
    int root = Root(create);
    if (root < 0) return base::OwnedFd();
    // Starts from a duplicate, because the owner closes its descriptor at each step down and the
    // shared root must stay open. With a count of 0 this duplicate is the result.
    base::OwnedFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!current.ok()) fail(errno, "dup");
    for (std::size_t i = 0; i < count; ++i) {
      const std::string& part = spot.parts[i];
      int fd =
          ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT && create) {
        // Called once for each missing folder, but with the full path of the operation and not
        // that of the folder being made.
        Before("mkdir", spot.full);
        // EEXIST means that someone else made the name in the meantime. That is accepted, since
        // the second open refuses it if it is not a real folder.
        if (::mkdirat(current.get(), part.c_str(), 0755) != 0 && errno != EEXIST)
          fail(errno, "mkdir " + spot.full);
        fd = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if (fd < 0) {
        // Saved because the status call below may overwrite errno.
        int error = errno;
        if (error == ENOENT) return base::OwnedFd();
        struct stat st {};
        // Opening a link with both O_DIRECTORY and O_NOFOLLOW can fail with ENOTDIR as well as
        // ELOOP, so the entry itself is looked at to tell a link from a plain file.
        if (error == ELOOP ||
            (::fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
             S_ISLNK(st.st_mode)))
          linkInPath();
        // A plain file where a folder was expected counts as missing when only looking; when
        // creating, it is an error because the folder cannot be made there.
        if (error == ENOTDIR && !create) return base::OwnedFd();
        fail(error, "open " + spot.full);
      }
      // Closes the folder above only now, after the child has been opened relative to it. From
      // here on the owner also closes the child if a check below raises.
      current.reset(fd);
      struct stat st {};
      if (::fstat(fd, &st) != 0) fail(errno, "stat " + spot.full);
      if (st.st_dev != s_.rootDevice) mountPointInPath();
    }
    return current;
  }

  // The spot must not be the root: with no parts, the subtraction would wrap round to a huge
  // count. Callers test IsRoot first.
  base::OwnedFd OpenParent(const Spot& spot, bool create) const {
    return OpenFolder(spot, spot.parts.size() - 1, create);
  }

  // The leaf's status without following it; false when it is missing.
  bool StatLeaf(int parent, const Spot& spot, struct stat& st) const {
    if (::fstatat(parent, spot.Leaf().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    fail(errno, "stat " + spot.full);
  }

  // The status of the leaf of `path`, not followed, with its folder opened
  // into `parent`; false when the path is the root or the leaf or a folder
  // on the way is missing.
  bool FindLeaf(const std::string& path, Spot& spot, base::OwnedFd& parent, struct stat& st) const {
    spot = Locate(path);
    if (spot.IsRoot()) return false;
    parent = OpenParent(spot, false);
    return parent.ok() && StatLeaf(parent.get(), spot, st);
  }

  // Needs rootDevice, so the root must have been opened; a status obtained through OpenFolder or
  // OpenParent meets that.
  bool Foreign(const struct stat& st) const {
    return S_ISLNK(st.st_mode) || st.st_dev != s_.rootDevice;
  }

  // Runs before the system call, so a hook that throws stops the change it announces.
  void Before(const char* operation, const std::string& path) const {
    if (s_.beforeChange) s_.beforeChange(operation, path);
  }

  // Empties the folder from its own descriptor and then removes its name from the parent's, as
  // only an empty folder can be removed. Each level keeps a descriptor open, which the depth limit
  // bounds. Entries that vanish between listing and unlinking are accepted, as they were to go
  // anyway.
  void RemoveTree(int parent, const std::string& name, const std::string& full, int depth) const {
    if (depth > kMaxWalkDepth) fail(ENAMETOOLONG, "delete " + full);
    base::OwnedFd fd(
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok()) fail(errno, "open " + full);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail(errno, "stat " + full);
    if (st.st_dev != s_.rootDevice) mountPointInPath();
    // The whole listing is taken before the first removal, so no folder is changed while it is
    // being read. A link is unlinked like a file. A mounted folder is also listed as a link, and
    // unlinking a folder fails, so the deletion stops there instead of entering it.
    for (const FolderEntry& entry : Entries(fd.get(), full)) {
      if (entry.Kind == EntryKind::Folder) {
        RemoveTree(fd.get(), entry.Name, full + "/" + entry.Name, depth + 1);
      } else if (::unlinkat(fd.get(), entry.Name.c_str(), 0) != 0 && errno != ENOENT) {
        fail(errno, "delete " + full + "/" + entry.Name);
      }
    }
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      fail(errno, "delete " + full);
  }

  std::vector<FolderEntry> Entries(int folder, const std::string& full) const {
    // closedir also closes the descriptor that the stream was built on, so the stream gets a copy
    // and the caller's descriptor stays open.
    int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) fail(errno, "dup");
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
      int error = errno;
      ::close(copy);
      fail(error, "list " + full);
    }
    std::vector<FolderEntry> out;
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // The entry was removed after it was read from the folder, so it is left out and the
        // listing goes on.
        if (errno == ENOENT) continue;
        int error = errno;
        ::closedir(dir);
        fail(error, "stat " + full + "/" + name);
      }
      // Foreign is asked first, since a mounted folder is also a directory and would otherwise be
      // listed as one to descend into.
      EntryKind kind = Foreign(st)           ? EntryKind::Link
                       : S_ISDIR(st.st_mode) ? EntryKind::Folder
                       : S_ISREG(st.st_mode) ? EntryKind::File
                                             : EntryKind::Other;
      out.push_back(FolderEntry{std::move(name), kind});
    }
    ::closedir(dir);
    return out;
  }

  // Visits a folder before its contents: "a", then "a/b" with prefix "a". Since a folder is listed
  // in full before its first visit, entries that the visitor adds directly to it are not reported.
  void WalkAt(int folder, const std::string& prefix, const std::string& full, int depth,
              const std::function<void(const std::string&, EntryKind)>& visit) const {
    if (depth > kMaxWalkDepth) fail(ENAMETOOLONG, "walk " + full);
    for (const FolderEntry& entry : Entries(folder, full)) {
      std::string relative = prefix.empty() ? entry.Name : prefix + "/" + entry.Name;
      visit(relative, entry.Kind);
      if (entry.Kind != EntryKind::Folder) continue;
      base::OwnedFd child(
          ::openat(folder, entry.Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child.ok()) {
        // The entry was a real folder when listed, so either error means it has been replaced
        // since.
        if (errno == ELOOP || errno == ENOTDIR) linkInPath();
        fail(errno, "open " + full + "/" + entry.Name);
      }
      struct stat st {};
      if (::fstat(child.get(), &st) != 0) fail(errno, "stat " + full);
      if (st.st_dev != s_.rootDevice) mountPointInPath();
      WalkAt(child.get(), relative, full + "/" + entry.Name, depth + 1, visit);
    }
  }

 private:
  ShopPaths::Shared& s_;
};

}  // namespace

// Only a root that is itself a link is resolved; links further up stay in the spelling. A root
// that does not exist yet, or cannot be resolved, is kept as given, and nothing is created here.
ShopPaths::ShopPaths(const std::string& stateRoot) : shared_(std::make_shared<Shared>()) {
  shared_->given = absoluteNormal(stateRoot);
  shared_->root = shared_->given;
  struct stat st {};
  if (::lstat(shared_->given.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (auto real = base::realPath(shared_->given)) shared_->root = *real;
  }
}

const std::string& ShopPaths::Root() const {
  return shared_->root;
}

void ShopPaths::SetBeforeChange(std::function<void(const std::string&, const std::string&)> hook) {
  shared_->beforeChange = std::move(hook);
}

// A path passes when its last name or a folder on the way is missing, so this can be asked about
// files yet to be made. The folders are checked while being opened, the last name by its status.
void ShopPaths::Check(const std::string& path) const {
  Walker w(*shared_);
  Spot spot = w.Locate(path);
  if (spot.IsRoot()) return;
  base::OwnedFd parent = w.OpenParent(spot, false);
  if (!parent.ok()) return;
  struct stat st {};
  if (w.StatLeaf(parent.get(), spot, st) && w.Foreign(st)) foreignInPath(st);
}

// Makes every missing folder on the way, the root included, and accepts those that already exist.
void ShopPaths::CreateDirectory(const std::string& path) const {
  Walker w(*shared_);
  Spot spot = w.Locate(path);
  (void)w.OpenFolder(spot, spot.parts.size(), true);
  Check(path);
}

// Writes a temporary file in the target's own folder and renames it over the target, so a reader
// finds the old contents or the new, never a part. Missing folders are created first. If writing,
// flushing, closing or renaming fails, the temporary is removed and the target is left as it was.
void ShopPaths::WriteAtomic(const std::string& path, std::string_view bytes) const {
  Walker w(*shared_);
  Spot spot = w.Locate(path);
  if (spot.IsRoot()) fail(EISDIR, "write " + path);
  base::OwnedFd parent = w.OpenParent(spot, true);
  struct stat st {};
  if (w.StatLeaf(parent.get(), spot, st) && w.Foreign(st)) foreignInPath(st);
  // A target "state.json" gives ".state.json." followed by 32 digits and ".tmp", the form that
  // AtomicTemporary recognises. The random part keeps two writers of one target apart.
  std::string temporary = "." + spot.Leaf() + "." + RandomGuidHex() + ".tmp";
  w.Before("write", spot.full);
  base::OwnedFd file(::openat(parent.get(), temporary.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file.ok()) fail(errno, "create " + spot.full);
  try {
    writeAll(file.get(), bytes, spot.full);
    // Must come before the rename, or a crash could leave the final name on a file whose contents
    // never reached the disk.
    if (::fsync(file.get()) != 0) fail(errno, "flush " + spot.full);
    if (file.close() != 0) fail(errno, "close " + spot.full);
    if (::renameat(parent.get(), temporary.c_str(), parent.get(), spot.Leaf().c_str()) != 0)
      fail(errno, "rename " + spot.full);
  } catch (...) {
    (void)::unlinkat(parent.get(), temporary.c_str(), 0);
    throw;
  }
}

std::optional<std::string> ShopPaths::ReadSmall(const std::string& path, std::int64_t limit) const {
  Walker w(*shared_);
  Spot spot = w.Locate(path);
  if (spot.IsRoot()) fail(EISDIR, "read " + path);
  base::OwnedFd parent = w.OpenParent(spot, false);
  if (!parent.ok()) return std::nullopt;
  base::OwnedFd file = openPlainForReading(parent.get(), spot);
  if (!file.ok()) return std::nullopt;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) fail(errno, "stat " + spot.full);
  // A file of exactly the limit is still read. An empty file gives an empty string, which differs
  // from the nothing of a missing one.
  if (st.st_size > limit) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno, "read " + spot.full);
    // The length was fixed by the status above. If the file shrinks from 10 bytes to 4 meanwhile,
    // this raises instead of returning 4 bytes padded with zeros; bytes added later are not read.
    if (n == 0) fail(EIO, "end of stream in " + spot.full);
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

std::optional<FileStamp> ShopPaths::Stamp(const std::string& path) const {
  Walker w(*shared_);
  Spot spot;
  base::OwnedFd parent;
  struct stat st {};
  if (!w.FindLeaf(path, spot, parent, st)) return std::nullopt;
  // A link or a mount point at the file itself has no stamp.
  if (w.Foreign(st) || !S_ISREG(st.st_mode)) return std::nullopt;
  return stampOf(st);
}

// Unlike Stamp it accepts folders too, and returns the time without the size.
std::optional<std::int64_t> ShopPaths::Modified(const std::string& path) const {
  Walker w(*shared_);
  Spot spot;
  base::OwnedFd parent;
  struct stat st {};
  if (!w.FindLeaf(path, spot, parent, st)) return std::nullopt;
  if (w.Foreign(st) || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return std::nullopt;
  return stampOf(st).Modified;
}

// The result keeps the order and length of the list: entry i belongs to path i, and stays empty
// when there is no plain file. For "a/b/x" and "a/b/y" the folders "a" and "a/b" are opened once
// and reused.
std::vector<std::optional<FileStamp>> ShopPaths::StampsBelow(
    const std::string& folder, const std::vector<std::string>& relatives) const {
  Walker w(*shared_);
  Spot spot = w.Locate(folder);
  std::vector<std::optional<FileStamp>> out(relatives.size());
  base::OwnedFd top = w.OpenFolder(spot, spot.parts.size(), false);
  if (!top.ok()) return out;
  // Subfolders opened once each, every component without following links.
  std::map<std::string, base::OwnedFd> folders;
  // Remembers folders found missing, so that further paths below them cost no system call.
  std::map<std::string, bool> missing;
  for (std::size_t i = 0; i < relatives.size(); ++i) {
    const std::string& relative = relatives[i];
    std::vector<std::string> parts = SplitRelative(relative);
    // These paths do not go through Locate, which would fold such parts, so they are refused here.
    for (const std::string& part : parts)
      if (part == "." || part == "..") throw UnsafePathException("outside the state root");
    if (parts.empty()) continue;
    int dir = top.get();
    std::string key;
    bool gone = false;
    for (std::size_t k = 0; k + 1 < parts.size() && !gone; ++k) {
      // Grows with the depth: "a", then "a/b". It is the key into both maps.
      key += (k ? "/" : "") + parts[k];
      if (missing.count(key) != 0) {
        gone = true;
        break;
      }
      auto it = folders.find(key);
      if (it == folders.end()) {
        int fd = ::openat(dir, parts[k].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
          int error = errno;
          struct stat st {};
          if (error == ELOOP || (::fstatat(dir, parts[k].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                 S_ISLNK(st.st_mode)))
            linkInPath();
          if (error != ENOENT && error != ENOTDIR) fail(error, "open " + folder + "/" + key);
          missing[key] = true;
          gone = true;
          break;
        }
        base::OwnedFd owned(fd);
        struct stat st {};
        if (::fstat(fd, &st) != 0) fail(errno, "stat " + folder + "/" + key);
        if (w.Foreign(st)) foreignInPath(st);
        it = folders.emplace(key, std::move(owned)).first;
      }
      // Borrowed from the map, which keeps the folder open until the method returns.
      dir = it->second.get();
    }
    if (gone) continue;
    struct stat st {};
    if (::fstatat(dir, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      fail(errno, "stat " + folder + "/" + relative);
    }
    // A link or mount as the last name merely yields no stamp, while one among the folders on the
    // way raises.
    if (!w.Foreign(st) && S_ISREG(st.st_mode)) out[i] = stampOf(st);
  }
  return out;
}

// Succeeds quietly when nothing is there. The root itself is refused, and so is a mount point at
// the path, but a link is let through because it is removed by name without being followed.
void ShopPaths::DeleteTree(const std::string& path) const {
  Walker w(*shared_);
  Spot spot = w.Locate(path);
  if (spot.IsRoot()) fail(EPERM, "delete " + path);
  base::OwnedFd parent = w.OpenParent(spot, false);
  if (!parent.ok()) return;
  struct stat st {};
  if (!w.StatLeaf(parent.get(), spot, st)) return;
  if (w.Foreign(st) && !S_ISLNK(st.st_mode)) mountPointInPath();
  w.Before("delete", spot.full);
  if (S_ISDIR(st.st_mode)) {
    w.RemoveTree(parent.get(), spot.Leaf(), spot.full, 0);
  } else if (::unlinkat(parent.get(), spot.Leaf().c_str(), 0) != 0 && errno != ENOENT) {
    // A link itself is removed, never what it points to.
    fail(errno, "delete " + spot.full);
  }
}

// O_EXCL refuses any existing name, a link included. Unlike WriteAtomic it makes no folders, and
// the file bears its final name while it is being written.
void ShopPaths::CreateFile(const std::string& path, std::string_view bytes) const {
  Walker w(*shared_);
  Spot spot = w.Locate(path);
  if (spot.IsRoot()) fail(EISDIR, "create " + path);
  base::OwnedFd parent = w.OpenParent(spot, false);
  if (!parent.ok()) fail(ENOENT, "create " + spot.full);
  w.Before("create", spot.full);
  base::OwnedFd file(::openat(parent.get(), spot.Leaf().c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file.ok()) fail(errno, "create " + spot.full);
  writeAll(file.get(), bytes, spot.full);
  if (file.close() != 0) fail(errno, "close " + spot.full);
}

std::optional<ShopFile> ShopPaths::OpenPlainFile(const std::string& path, bool create) const {
  Walker w(*shared_);
  Spot spot = w.Locate(path);
  if (spot.IsRoot()) return std::nullopt;
  base::OwnedFd parent = w.OpenParent(spot, false);
  if (!parent.ok()) fail(ENOENT, "open " + spot.full);
  if (create) w.Before("create", spot.full);
  // O_NONBLOCK keeps a pipe put in the file's place from holding the open.
  int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0);
  base::OwnedFd file(::openat(parent.get(), spot.Leaf().c_str(), flags, 0600));
  if (!file.ok()) {
    // A link gives ELOOP, a folder EISDIR and a socket ENXIO; these mean that something other than
    // a plain file has the name, so nothing is returned instead of raising.
    if (errno == ELOOP || errno == EISDIR || errno == ENXIO) return std::nullopt;
    fail(errno, "open " + spot.full);
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) fail(errno, "stat " + spot.full);
  if (!S_ISREG(st.st_mode) || w.Foreign(st)) return std::nullopt;
  int status = ::fcntl(file.get(), F_GETFL);
  if (status < 0 || ::fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
    fail(errno, "open " + spot.full);
  // The lock belongs to this opening of the file, so a second opening in the same process fails as
  // well. LOCK_NB makes it fail at once instead of waiting, and the lock ends when the ShopFile
  // closes its descriptor.
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) fail(errno, "lock " + spot.full);
  return ShopFile(std::move(file), spot.full);
}

std::int64_t ShopFile::Size() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) fail(errno, "stat " + path_);
  return static_cast<std::int64_t>(st.st_size);
}

void ShopFile::Truncate() {
  if (::ftruncate(fd_.get(), 0) != 0) fail(errno, "truncate " + path_);
}

void ShopFile::Append(std::string_view bytes) {
  // Truncate does not move the write position. Without the seek, appending 100 bytes, truncating
  // and appending 5 would give 105 bytes, the first 100 of them zeros, instead of 5.
  if (::lseek(fd_.get(), 0, SEEK_END) < 0) fail(errno, "seek " + path_);
  writeAll(fd_.get(), bytes, path_);
}

std::string ShopPaths::Sha256File(const std::string& path) const {
  Walker w(*shared_);
  Spot spot = w.Locate(path);
  if (spot.IsRoot()) fail(EISDIR, "read " + path);
  base::OwnedFd parent = w.OpenParent(spot, false);
  if (!parent.ok()) fail(ENOENT, "open " + spot.full);
  base::OwnedFd file = openPlainForReading(parent.get(), spot);
  if (!file.ok()) fail(ENOENT, "open " + spot.full);
  (void)::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  Sha256Stream hash;
  // The file passes through this one buffer, so memory use does not grow with its size: 150000
  // bytes can arrive as 65536, 65536 and 18928, and then a read of 0 ends the loop.
  std::string buffer(65536, '\0');
  while (true) {
    ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno, "read " + spot.full);
    if (n == 0) break;
    hash.Add(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  return hash.FinishHex();
}

// Both parent folders must exist. A plain file already at the target is replaced by the rename,
// whereas a link or mount at either end is refused.
void ShopPaths::Move(const std::string& from, const std::string& to) const {
  Walker w(*shared_);
  Spot a = w.Locate(from), b = w.Locate(to);
  if (a.IsRoot() || b.IsRoot()) fail(EPERM, "move " + from);
  base::OwnedFd aParent = w.OpenParent(a, false), bParent = w.OpenParent(b, false);
  if (!aParent.ok() || !bParent.ok()) fail(ENOENT, "move " + from);
  struct stat st {};
  if (w.StatLeaf(aParent.get(), a, st) && w.Foreign(st)) foreignInPath(st);
  if (w.StatLeaf(bParent.get(), b, st) && w.Foreign(st)) foreignInPath(st);
  w.Before("move", b.full);
  if (::renameat(aParent.get(), a.Leaf().c_str(), bParent.get(), b.Leaf().c_str()) != 0)
    fail(errno, "move " + a.full + " to " + b.full);
}

std::optional<std::string> ShopPaths::MoveLinkAside(const std::string& path) const {
  Walker w(*shared_);
  Spot spot;
  base::OwnedFd parent;
  struct stat st {};
  // A mount point is left alone here: only a symbolic link is moved.
  if (!w.FindLeaf(path, spot, parent, st) || !S_ISLNK(st.st_mode)) return std::nullopt;
  const std::string name = spot.Leaf() + ".link-" + RandomGuidHex();
  w.Before("move", spot.full);
  // A rename moves the link itself; what it names is never reached.
  int moved =
      ::renameat2(parent.get(), spot.Leaf().c_str(), parent.get(), name.c_str(), RENAME_NOREPLACE);
  // A file system without the flag: the name is random, nothing is there.
  if (moved != 0 && errno == EINVAL)
    moved = ::renameat(parent.get(), spot.Leaf().c_str(), parent.get(), name.c_str());
  if (moved != 0) fail(errno, "move " + spot.full + " aside");
  // The full path ends in the old name, so cutting that off leaves the folder with its slash, to
  // which the new name is added.
  return spot.full.substr(0, spot.full.size() - spot.Leaf().size()) + name;
}

// Both names must exist, and neither is missing at any moment, which two separate renames could
// not give.
void ShopPaths::Exchange(const std::string& first, const std::string& second) const {
  Walker w(*shared_);
  Spot a = w.Locate(first), b = w.Locate(second);
  if (a.IsRoot() || b.IsRoot()) fail(EPERM, "exchange " + first);
  base::OwnedFd aParent = w.OpenParent(a, false), bParent = w.OpenParent(b, false);
  if (!aParent.ok() || !bParent.ok()) fail(ENOENT, "exchange " + first);
  struct stat st {};
  if (w.StatLeaf(aParent.get(), a, st) && w.Foreign(st)) foreignInPath(st);
  if (w.StatLeaf(bParent.get(), b, st) && w.Foreign(st)) foreignInPath(st);
  w.Before("exchange", b.full);
  if (::renameat2(aParent.get(), a.Leaf().c_str(), bParent.get(), b.Leaf().c_str(),
                  RENAME_EXCHANGE) != 0) {
    // The different errors for an unsupported exchange become one code, so a caller can test for
    // that and choose another way.
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)
      fail(static_cast<int>(std::errc::function_not_supported), "exchange " + a.full);
    fail(errno, "exchange " + a.full + " with " + b.full);
  }
}

bool ShopPaths::IsFolder(const std::string& path) const {
  Walker w(*shared_);
  Spot spot = w.Locate(path);
  // The root has no parent to look it up in; it is opened with O_DIRECTORY, so a descriptor proves
  // that it is a folder.
  if (spot.IsRoot()) return w.Root(false) >= 0;
  base::OwnedFd parent = w.OpenParent(spot, false);
  if (!parent.ok()) return false;
  struct stat st {};
  if (!w.StatLeaf(parent.get(), spot, st)) return false;
  // A link or mount raises instead of answering false, so false means missing or some other kind
  // of entry.
  if (w.Foreign(st)) foreignInPath(st);
  return S_ISDIR(st.st_mode);
}

// A missing folder raises ENOENT, so an empty list means that no entries were found.
std::vector<FolderEntry> ShopPaths::List(const std::string& folder) const {
  Walker w(*shared_);
  Spot spot = w.Locate(folder);
  base::OwnedFd fd = w.OpenFolder(spot, spot.parts.size(), false);
  if (!fd.ok()) fail(ENOENT, "list " + spot.full);
  return w.Entries(fd.get(), spot.full);
}

void ShopPaths::Walk(const std::string& folder,
                     const std::function<void(const std::string&, EntryKind)>& visit) const {
  Walker w(*shared_);
  Spot spot = w.Locate(folder);
  base::OwnedFd fd = w.OpenFolder(spot, spot.parts.size(), false);
  if (!fd.ok()) fail(ENOENT, "walk " + spot.full);
  // The prefix starts empty, so reported paths begin below the folder and the folder itself is not
  // visited. Anything the visitor throws ends the walk and reaches the caller.
  w.WalkAt(fd.get(), "", spot.full, 0, visit);
}

}  // namespace oskel::shop
