#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "base/owned_fd.h"
#include "engine/core/access/private_folder.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace {

// Trees deeper than this are left in place rather than followed further.
constexpr int kMaxRemoveDepth = 64;

int failed() {
  return -WinPosix::layerErrno(errno);
}

// An open folder is ours when it is a folder, owned by us and private.
int checkedFolder(int fd) {
  base::OwnedFd folder(fd);
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) return failed();
  if (!S_ISDIR(st.st_mode)) return -WinPosix::kENotDir;
  if (st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) return -WinPosix::kEAcces;
  return folder.release();
}

// Linux answers ENOTDIR for a link opened as a folder without following;
// it is told apart as a link (ELOOP).
int openFolderFailure(int parentFd, const char* name) {
  int e = errno;
  struct stat st {};
  if (e == ENOTDIR && ::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode))
    return -WinPosix::kELoop;
  return -WinPosix::layerErrno(e);
}

int openChildFolder(int parentFd, const char* name) {
  int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return openFolderFailure(parentFd, name);
  return checkedFolder(fd);
}

int mkdirChild(int parentFd, const char* name) {
  bool made = ::mkdirat(parentFd, name, 0700) == 0;
  if (!made && errno != EEXIST) return failed();
  if (made) {
    // The creation mask may have taken bits from a folder we just made.
    int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failed();
    ::fchmod(fd, 0700);
    return checkedFolder(fd);
  }
  return openChildFolder(parentFd, name);
}

void removeBelow(int parentFd, const char* name, int depth) {
  int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Not a folder (or a link to one): inside the tree the entry itself goes;
    // the tree's own top is left alone, whatever it turned out to be.
    if (depth > 0) ::unlinkat(parentFd, name, 0);
    return;
  }
  base::OwnedFd folder(fd);
  if (depth >= kMaxRemoveDepth) return;
  DIR* dir = ::fdopendir(folder.get());
  if (dir == nullptr) return;
  folder.release();  // the listing owns it now
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string n = entry->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  for (const auto& n : names) removeBelow(::dirfd(dir), n.c_str(), depth + 1);
  ::closedir(dir);
  ::unlinkat(parentFd, name, AT_REMOVEDIR);
}

std::pair<std::string, std::string> splitLast(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

int PrivateFolder::openOrCreate(const std::string& path) {
  if (path.empty()) return -WinPosix::kENoEnt;
  auto [parent, name] = splitLast(path);
  if (name.empty()) return -WinPosix::kENoEnt;
  // Missing parents are made private too; an existing parent (the shared
  // temporary folder) is used as it is.
  struct stat st {};
  if (::stat(parent.c_str(), &st) != 0) {
    base::OwnedFd made(openOrCreate(parent));
    if (!made.ok()) return made.release();
  }
  base::OwnedFd parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parentFd.ok()) return failed();
  return mkdirChild(parentFd.get(), name.c_str());
}

int PrivateFolder::openExisting(const std::string& path) {
  if (path.empty()) return -WinPosix::kENoEnt;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return openFolderFailure(AT_FDCWD, path.c_str());
  return checkedFolder(fd);
}

int PrivateFolder::openOrCreateChild(int folderFd, const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return -WinPosix::kEInval;
  return mkdirChild(folderFd, name.c_str());
}

int PrivateFolder::createFile(int folderFd, const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return -WinPosix::kEInval;
  if (::unlinkat(folderFd, name.c_str(), 0) != 0 && errno != ENOENT) return failed();
  int fd =
      ::openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  return fd < 0 ? failed() : fd;
}

bool PrivateFolder::exists(int folderFd, const std::string& name) {
  struct stat st {};
  return ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool PrivateFolder::isRegularFile(int folderFd, const std::string& name) {
  struct stat st {};
  return ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

void PrivateFolder::removeTree(int folderFd, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return;
  removeBelow(folderFd, name.c_str(), 0);
}

void PrivateFolder::removeTreeAt(const std::string& path) {
  auto [parent, name] = splitLast(path);
  base::OwnedFd parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parentFd.ok()) return;
  removeTree(parentFd.get(), name);
}

std::optional<std::vector<std::string>> PrivateFolder::list(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string n = entry->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(dir);
  return names;
}

bool PrivateFolder::isRealFolder(const std::string& folder, const std::string& name) {
  struct stat st {};
  return ::lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::int32_t PrivateFolder::currentProcessId() {
  return static_cast<std::int32_t>(::getpid());
}

std::string PrivateFolder::currentProcessName() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  // The kernel keeps 15 bytes of the name; the executable's own name is whole.
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n > 0) {
    std::string exe(buffer, static_cast<std::size_t>(n));
    auto slash = exe.find_last_of('/');
    return slash == std::string::npos ? exe : exe.substr(slash + 1);
  }
  return name;
}

}  // namespace oskel::engine
