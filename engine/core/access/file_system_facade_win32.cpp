/*
 * Lists a folder on Windows by searching for every name in it, converting the path to wide text
 * and each name back. The rules for hidden names and the limit match the Linux listing.
 */
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "base/wide_text.h"

namespace oskel::engine {

std::optional<std::vector<std::string>> listFolderNames(const std::string& path, bool includeHidden,
                                                        std::size_t maxNames) {
  auto wide = base::widePath(path);
  if (!wide) return std::nullopt;
  // The search needs a pattern, so C:\src becomes C:\src\*, without doubling a backslash already
  // there.
  if (wide->back() != L'\\') *wide += L'\\';
  *wide += L'*';
  WIN32_FIND_DATAW entry{};
  HANDLE find = ::FindFirstFileExW(wide->c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    // An empty folder still lists: only a missing or unreadable one fails.
    return ::GetLastError() == ERROR_FILE_NOT_FOUND ? std::optional(std::vector<std::string>{})
                                                    : std::nullopt;
  }
  std::vector<std::string> names;
  // The opening call has already filled in the first entry, so it is handled before asking for the
  // next.
  do {
    std::string n = base::narrowText(entry.cFileName);
    if (n == "." || n == "..") continue;
    if (!includeHidden && n[0] == '.') continue;
    names.push_back(std::move(n));
    if (names.size() >= maxNames) break;
  } while (::FindNextFileW(find, &entry));
  ::FindClose(find);
  return names;
}

}  // namespace oskel::engine
