/*
 * Lists a folder through opendir and readdir, in the system's order and up to a given number of
 * names.
 */
#include <dirent.h>

#include <optional>
#include <string>
#include <vector>

namespace oskel::engine {

std::optional<std::vector<std::string>> listFolderNames(const std::string& path, bool includeHidden,
                                                        std::size_t maxNames) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    // Copied at once, since the next readdir may overwrite the entry.
    std::string n = entry->d_name;
    if (n == "." || n == "..") continue;
    if (!includeHidden && n[0] == '.') continue;
    names.push_back(std::move(n));
    // Stops early but still reaches closedir below.
    if (names.size() >= maxNames) break;
  }
  ::closedir(dir);
  return names;
}

}  // namespace oskel::engine
