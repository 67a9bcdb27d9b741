#pragma once
// The observed-runs folder as its store sees it: one listing with each
// entry's kind, size, modification time and identity, a bounded read of one
// listed file, and the deletion of one listed file. Any local program can
// write into this folder, so nothing here ever follows a link inside it,
// waits on a pipe or device, or reads more than it was asked for, and a
// deletion removes only the very file that was listed, by name, relative to
// the folder. Tests hand in fakes through the same interface. Platforms
// implement `standard()` in observed_run_folder_linux.cpp (and
// observed_run_folder_win32.cpp).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"

namespace oskel::engine {

class ObservedRunFolder {
 public:
  struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const Identity&) const = default;
  };

  struct Entry {
    std::string name;
    bool propertiesRead = true;  // false when the entry could not be examined
    bool regular = false;        // a regular file itself, not a link to one
    std::optional<std::int64_t> size;
    std::optional<base::Instant> modified;
    Identity identity;
    bool operator==(const Entry&) const = default;
  };

  struct Listing {
    enum class Kind { listed, missing, failed };
    Kind kind = Kind::failed;
    std::vector<Entry> entries;  // in the order the system lists them, hidden names included
  };

  struct Read {
    enum class Kind { bytes, tooLarge, unreadable };
    Kind kind = Kind::unreadable;
    std::string data;
  };

  virtual ~ObservedRunFolder() = default;

  virtual Listing list(const std::string& folder) const = 0;
  // At most `maxBytes` + 1 bytes of the regular file `name` (a plain name,
  // no "/") in `folder`; `tooLarge` when more than `maxBytes` were there.
  virtual Read read(const std::string& folder, const std::string& name,
                    std::int64_t maxBytes) const = 0;
  // Removes `name` from `folder` only while it is still the regular file
  // with the listed identity; false when it was not removed.
  virtual bool remove(const std::string& folder, const std::string& name,
                      const Identity& listed) const = 0;

  static const ObservedRunFolder& standard();
};

}  // namespace oskel::engine
