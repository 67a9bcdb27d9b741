/*
 * Lists, reads and deletes the entries of one folder through Linux file descriptors. Each
 * operation opens the folder anew, then reaches entries by plain name relative to that descriptor,
 * so swapping the folder's path midway cannot redirect the rest of the call. Listing records
 * device and inode numbers, and a later deletion compares them with what it finds under the name
 * by then. The object holds no state between calls, so a single shared instance is handed out.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/owned_fd.h"
#include "engine/sources/observed/observed_run_folder.h"

namespace oskel::engine {
namespace {

// A NUL must be refused because c_str() ends there: "a\0b" would otherwise address the file "a".
bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

base::Instant instantOf(const struct timespec& t) {
  return base::Instant::fromUnixSeconds(static_cast<double>(t.tv_sec) +
                                        static_cast<double>(t.tv_nsec) / 1e9);
}

// The folder itself may be reached through a link (a moved cache folder);
// its entries never are.
base::OwnedFd openFolder(const std::string& folder) {
  return base::OwnedFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

class LinuxObservedRunFolder final : public ObservedRunFolder {
 public:
  Listing list(const std::string& folder) const override {
    Listing out;
    base::OwnedFd dir = openFolder(folder);
    if (!dir.ok()) {
      // A path that exists but is not a directory counts as missing too; a permission error, for
      // example, stays failed.
      out.kind =
          errno == ENOENT || errno == ENOTDIR ? Listing::Kind::missing : Listing::Kind::failed;
      return out;
    }
    // The stream takes over its descriptor and closedir closes it, so it gets a duplicate and
    // `dir` stays usable for fstatat.
    const int scanFd = ::dup(dir.get());
    if (scanFd < 0) return out;
    DIR* stream = ::fdopendir(scanFd);
    if (stream == nullptr) {
      ::close(scanFd);
      return out;
    }
    errno = 0;
    while (const dirent* d = ::readdir(stream)) {
      const std::string name = d->d_name;
      if (name == "." || name == "..") continue;
      Entry e;
      e.name = name;
      struct stat st {};
      if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        e.propertiesRead = false;
      } else {
        e.regular = S_ISREG(st.st_mode);
        e.size = static_cast<std::int64_t>(st.st_size);
        e.modified = instantOf(st.st_mtim);
        e.identity =
            Identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
      }
      out.entries.push_back(std::move(e));
      // readdir returns null both at the end and on error, and errno alone tells them apart. A
      // failed fstatat above may have set it, so it is cleared before each call.
      errno = 0;
    }
    const bool failed = errno != 0;
    ::closedir(stream);
    out.kind = failed ? Listing::Kind::failed : Listing::Kind::listed;
    // A partial listing is dropped, since absent names could pass for deleted files.
    if (failed) out.entries.clear();
    return out;
  }

  Read read(const std::string& folder, const std::string& name,
            std::int64_t maxBytes) const override {
    Read out;
    if (!plainName(name) || maxBytes < 0) return out;
    base::OwnedFd dir = openFolder(folder);
    if (!dir.ok()) return out;
    // O_NONBLOCK keeps the open from hanging on a pipe with no writer, and O_NOFOLLOW fails on a
    // link. The type is then checked on the opened descriptor, so the file examined is the file
    // read.
    base::OwnedFd fd(::openat(dir.get(), name.c_str(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.ok()) return out;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return out;
    // One spare byte reveals an oversized file without relying on st_size: with `maxBytes` 10 the
    // buffer holds 11, so 10 bytes read fit and 11 mean tooLarge.
    std::string data(static_cast<std::size_t>(maxBytes) + 1, '\0');
    std::size_t got = 0;
    while (got < data.size()) {
      const ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return out;
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    data.resize(got);
    out.kind = got > static_cast<std::size_t>(maxBytes) ? Read::Kind::tooLarge : Read::Kind::bytes;
    out.data = std::move(data);
    return out;
  }

  bool remove(const std::string& folder, const std::string& name,
              const Identity& listed) const override {
    if (!plainName(name)) return false;
    base::OwnedFd dir = openFolder(folder);
    if (!dir.ok()) return false;
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      return false;
    // A file that replaced the listed one under the same name has another inode and is left alone.
    if (static_cast<std::uint64_t>(st.st_dev) != listed.device ||
        static_cast<std::uint64_t>(st.st_ino) != listed.inode) {
      return false;
    }
    return ::unlinkat(dir.get(), name.c_str(), 0) == 0;
  }
};

}  // namespace

const ObservedRunFolder& ObservedRunFolder::standard() {
  static const LinuxObservedRunFolder* folder = new LinuxObservedRunFolder();
  return *folder;
}

}  // namespace oskel::engine
