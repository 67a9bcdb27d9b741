#pragma once
// The file system as the transcript readers and collectors see it: list a
// folder's names, read an item's dates, tell whether a path exists. Readers
// take it by reference so that tests can hand in a fake.
//
// Platforms implement the system calls of this header in file_system_facade_linux.cpp (and
// file_system_facade_win32.cpp); the rest lives in file_system_facade.cpp.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"

namespace oskel::engine {

class FileSystemFacade {
 public:
  struct Attributes {
    std::optional<base::Instant> created;
    std::optional<base::Instant> modified;
    bool operator==(const Attributes&) const = default;
  };

  // A folder listing is cut after this many names: folders of other programs
  // are outside input.
  static constexpr std::size_t kMaxListedNames = 65'536;

  virtual ~FileSystemFacade() = default;
  // The names in a folder (not recursive, no "." or ".."), in the order the
  // system lists them; hidden names ("." first) only when asked. Absent when
  // the folder cannot be listed.
  virtual std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path,
                                                                      bool includeHidden) const = 0;
  // Absent when the item cannot be examined.
  virtual std::optional<Attributes> attributesOfItem(const std::string& path) const = 0;
  virtual bool fileExists(const std::string& path) const = 0;
  // A folder, links followed. Fakes that never list folders may keep this
  // one, which asks the system.
  virtual bool isDirectory(const std::string& path) const;

  // The system's own file system.
  static const FileSystemFacade& standard();
};

// Joins a folder path and a name with one "/".
std::string joinPath(const std::string& folder, const std::string& name);
// Whether `path` names something inside `folder` (not the folder itself):
// the folder's text, then a "/" and more. A folder that ends in "/" (the
// root) needs no other; the empty folder holds every absolute path.
bool liesInFolder(std::string_view path, std::string_view folder);
// The last component of a "/" path.
std::string lastPathComponent(const std::string& path);
// The last component of a path an agent wrote, with "/" or "\\" between
// components: on Windows agents write their tools' paths as "C:\\src\\a.cpp".
std::string lastPathComponentOfEitherSlash(const std::string& path);

}  // namespace oskel::engine
