/*
 * Implements the system-backed file system and the path helpers that go with it. Listing goes to a
 * function that each platform defines, while dates and existence come from one stat call each, so
 * nothing is cached between calls. The path helpers work on text alone and never ask the system
 * whether a path exists.
 */
#include "engine/core/access/file_system_facade.h"

#include "base/never_destroyed.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {

// Defined in the platform's own source file; the signature must stay the same there, or linking
// fails.
std::optional<std::vector<std::string>> listFolderNames(const std::string& path, bool includeHidden,
                                                        std::size_t maxNames);

namespace {

// Joins seconds and nanoseconds: 2 s and 500,000,000 ns become 2.5.
std::optional<base::Instant> instantOf(const WinTimespec& t) {
  return base::Instant::fromUnixSeconds(static_cast<double>(t.tv_sec) +
                                        static_cast<double>(t.tv_nsec) / 1e9);
}

class StandardFileSystem final : public FileSystemFacade {
 public:
  std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path,
                                                              bool includeHidden) const override {
    return listFolderNames(path, includeHidden, kMaxListedNames);
  }
  std::optional<Attributes> attributesOfItem(const std::string& path) const override {
    WinStat st;
    if (WinPosix::stat(path, true, st) != 0) return std::nullopt;
    return Attributes{instantOf(st.st_birthtimespec), instantOf(st.st_mtimespec)};
  }
  bool fileExists(const std::string& path) const override {
    WinStat st;
    return WinPosix::stat(path, true, st) == 0;
  }
};

}  // namespace

bool FileSystemFacade::isDirectory(const std::string& path) const {
  WinStat st;
  // The mode also carries permission bits, so it is masked down to the file type before comparing.
  return WinPosix::stat(path, true, st) == 0 &&
         (st.st_mode & WinPosix::kSIfmt) == WinPosix::kSIfdir;
}

const FileSystemFacade& FileSystemFacade::standard() {
  static const base::NeverDestroyed<StandardFileSystem> instance;
  return *instance;
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// The character after the prefix decides: "/ab" starts with "/a" but continues with "b", so it
// lies outside. The size test comes first and keeps that index in range.
bool liesInFolder(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path.starts_with(folder) &&
         (path[folder.size()] == '/' || (!folder.empty() && folder.back() == '/'));
}

namespace {

// Trailing separators are skipped first: "/a/b/" gives "b". A path of separators alone gives "/",
// and an empty one stays empty.
std::string lastComponent(const std::string& path, const char* separators) {
  const auto end = path.find_last_not_of(separators);
  if (end == std::string::npos) return path.empty() ? path : "/";
  const auto slash = path.find_last_of(separators, end);
  const std::size_t from = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(from, end - from + 1);
}

}  // namespace

std::string lastPathComponent(const std::string& path) {
  return lastComponent(path, "/");
}

std::string lastPathComponentOfEitherSlash(const std::string& path) {
  return lastComponent(path, "/\\");
}

}  // namespace oskel::engine
