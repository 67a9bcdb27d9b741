#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/file_io.h"
#include "base/owned_fd.h"
#include "shop/channel/command_folder.h"

namespace oskel::shop {
namespace {

std::string parentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

base::Error failure(const std::string& what, const std::string& path, int error) {
  return base::Error{what + " " + path + ": " + ::strerror(error)};
}

// Opens the entry without following a link and without blocking on a FIFO,
// then judges what it is; the open descriptor is what gets read, so a file
// swapped in after the judgement is never the one read.
TakenFile::Outcome openChecked(int folder, const std::string& name, std::size_t limit,
                               std::string& bytes) {
  base::OwnedFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) {
    if (errno == ENOENT) return TakenFile::Outcome::Gone;
    if (errno == ELOOP) return TakenFile::Outcome::Link;
    return TakenFile::Outcome::Unreadable;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return TakenFile::Outcome::Unreadable;
  if (!S_ISREG(st.st_mode)) return TakenFile::Outcome::NotRegular;
  if (st.st_uid != ::geteuid()) return TakenFile::Outcome::OtherUser;
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > limit)
    return TakenFile::Outcome::TooLarge;
  // One byte past the limit tells a file that grew since the check.
  std::string buffer(limit + 1, '\0');
  std::size_t got = 0;
  while (got < buffer.size()) {
    ssize_t n = ::read(fd.get(), buffer.data() + got, buffer.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return TakenFile::Outcome::Unreadable;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) return TakenFile::Outcome::TooLarge;
  buffer.resize(got);
  bytes = std::move(buffer);
  return TakenFile::Outcome::Read;
}

}  // namespace

base::Status CommandFolder::MakePrivate(const std::string& folder) {
  base::Status parent = base::createDirectories(parentOf(folder));
  if (!parent.ok()) return parent;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return failure("cannot create", folder, errno);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return failure("cannot inspect", folder, errno);
  if (S_ISLNK(st.st_mode)) return base::Error{folder + " is a link, not a folder"};
  if (!S_ISDIR(st.st_mode)) return base::Error{folder + " is not a folder"};
  if (st.st_uid != ::geteuid()) return base::Error{folder + " belongs to another user"};
  if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
    return failure("cannot make private", folder, errno);
  return base::okStatus();
}

std::vector<TakenFile> CommandFolder::TakeAll(const std::string& folder, std::size_t limit) {
  std::vector<TakenFile> taken;
  base::OwnedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.ok()) return taken;
  // Commands come only from a folder of this user.
  struct stat folderStat {};
  if (::fstat(dir.get(), &folderStat) != 0 || folderStat.st_uid != ::geteuid()) return taken;
  // The listing gets a descriptor of its own; `dir` stays for the opens.
  int listFd = ::dup(dir.get());
  if (listFd < 0) return taken;
  DIR* listing = ::fdopendir(listFd);
  if (!listing) {
    ::close(listFd);
    return taken;
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".json") == 0)
      names.push_back(std::move(name));
  }
  bool listed = errno == 0;
  ::closedir(listing);
  if (!listed) return taken;
  std::sort(names.begin(), names.end());

  for (auto& name : names) {
    TakenFile file;
    file.Name = std::move(name);
    file.Result = openChecked(dir.get(), file.Name, limit, file.Bytes);
    if (file.Result != TakenFile::Outcome::Gone) {
      // Deleting a link removes the link alone. A file that stays would be
      // met again by the next take: whatever was read is not carried out.
      bool deleted = ::unlinkat(dir.get(), file.Name.c_str(), 0) == 0;
      if (!deleted && file.Result == TakenFile::Outcome::Read) {
        file.Result = errno == ENOENT ? TakenFile::Outcome::Gone : TakenFile::Outcome::NotDeleted;
        file.Bytes.clear();
      }
    }
    taken.push_back(std::move(file));
  }
  return taken;
}

}  // namespace oskel::shop
