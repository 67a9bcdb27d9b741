// The observed-runs folder on Windows. Entries are examined without
// following reparse points (the engine's file layer describes a link as a
// link), and names that could reach past the entry itself (separators, a
// drive or stream colon) are refused.
#include <windows.h>

#include "base/owned_fd.h"
#include "base/wide_text.h"
#include "engine/core/access/win_posix.h"
#include "engine/sources/observed/observed_run_folder.h"

namespace oskel::engine {
namespace {

// The explicit length 4 keeps the NUL in the refused set; without it the string would end after
// the colon.
bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

base::Instant instantOf(const WinTimespec& t) {
  return base::Instant::fromUnixSeconds(static_cast<double>(t.tv_sec) +
                                        static_cast<double>(t.tv_nsec) / 1e9);
}

bool isRegular(const WinStat& st) {
  return (st.st_mode & WinPosix::kSIfmt) == WinPosix::kSIfreg;
}

// The device number passes through 32 bits, so a negative value is not sign-extended when widened.
// Listing and removal both build identities here, which keeps them comparable.
ObservedRunFolder::Identity identityOf(const WinStat& st) {
  return ObservedRunFolder::Identity{static_cast<std::uint32_t>(st.st_dev), st.st_ino};
}

class WindowsObservedRunFolder final : public ObservedRunFolder {
 public:
  Listing list(const std::string& folder) const override {
    Listing out;
    auto pattern = base::widePath(folder);
    // A folder name that cannot be converted is reported as failed, the default kind, not as
    // missing.
    if (!pattern) return out;
    // "C:\runs" becomes "C:\runs\*"; a path already ending in a backslash does not get a second
    // one.
    if (pattern->back() != L'\\') *pattern += L'\\';
    *pattern += L'*';
    WIN32_FIND_DATAW found{};
    // This call already delivers the first entry in `found`, so the loop below handles an entry
    // before it asks for the next.
    HANDLE find = ::FindFirstFileExW(pattern->c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
      // Even an empty folder lists ".", so not finding anything means the
      // folder is gone.
      const DWORD error = ::GetLastError();
      // Other errors, such as denied access, keep the kind failed, so an unreachable folder is not
      // taken for an absent one.
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
          error == ERROR_DIRECTORY) {
        out.kind = Listing::Kind::missing;
      }
      return out;
    }
    bool failed = false;
    for (;;) {
      std::string name = base::narrowText(found.cFileName);
      if (name != "." && name != "..") {
        Entry e;
        e.name = name;
        WinStat st;
        // An entry with a refused or unexaminable name stays in the listing, marked as not read.
        // The details come from WinPosix::stat rather than `found`, so the identity has the same
        // origin as the one `remove` compares.
        if (!plainName(name) || WinPosix::stat(folder + "/" + name, false, st) != 0) {
          e.propertiesRead = false;
        } else {
          e.regular = isRegular(st);
          e.size = st.st_size;
          e.modified = instantOf(st.st_mtimespec);
          e.identity = identityOf(st);
        }
        out.entries.push_back(std::move(e));
      }
      if (!::FindNextFileW(find, &found)) {
        // FindNextFileW returns zero at the end and on error alike. The error code has to be
        // fetched before FindClose, which may overwrite it.
        failed = ::GetLastError() != ERROR_NO_MORE_FILES;
        break;
      }
    }
    ::FindClose(find);
    out.kind = failed ? Listing::Kind::failed : Listing::Kind::listed;
    // Entries gathered before the error are discarded, so a caller never sees a partial folder as
    // a complete one.
    if (failed) out.entries.clear();
    return out;
  }

  Read read(const std::string& folder, const std::string& name,
            std::int64_t maxBytes) const override {
    Read out;
    if (!plainName(name) || maxBytes < 0) return out;
    base::OwnedFd fd(
        WinPosix::open(folder + "/" + name, WinPosix::kORdonly | WinPosix::kONofollow));
    if (!fd.ok()) return out;
    WinStat st;
    // The type is checked on the opened descriptor, not by name, so a swap after the open cannot
    // change what is read.
    if (WinPosix::fstat(fd.get(), st) != 0 || !isRegular(st)) return out;
    // Room for one byte beyond the limit: with `maxBytes` 10, reading 11 bytes proves the file too
    // large, while exactly 10 is accepted.
    std::string data(static_cast<std::size_t>(maxBytes) + 1, '\0');
    std::size_t got = 0;
    while (got < data.size()) {
      const std::int64_t n =
          WinPosix::read(fd.get(), data.data() + got, static_cast<std::int64_t>(data.size() - got));
      // Bytes already gathered are dropped on a failed read; the caller gets unreadable with empty
      // data, not a shortened file.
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
    const std::string path = folder + "/" + name;
    WinStat st;
    // The name must still lead to a regular file with the listed device and inode; a replacement
    // created since the listing is kept and false returned.
    if (WinPosix::stat(path, false, st) != 0 || !isRegular(st) || !(identityOf(st) == listed))
      return false;
    return WinPosix::unlink(path) == 0;
  }
};

}  // namespace

const ObservedRunFolder& ObservedRunFolder::standard() {
  // Allocated once and never deleted, so the reference stays valid even while other static objects
  // are being destroyed at exit.
  static const WindowsObservedRunFolder* folder = new WindowsObservedRunFolder();
  return *folder;
}

}  // namespace oskel::engine
