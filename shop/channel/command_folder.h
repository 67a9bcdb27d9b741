#pragma once
// The shop folder on disk, as the channel needs it: folders private to the
// user, and command files taken one by one without trusting them. A command
// file is read only when it is a regular file of this user, opened without
// following a link and without blocking, and at most the limit long; every
// file taken is deleted. Platforms implement this header
// (command_folder_linux.cpp, command_folder_win32.cpp).

#include <cstddef>
#include <string>
#include <vector>

#include "base/expected.h"

namespace oskel::shop {

struct TakenFile {
  enum class Outcome {
    Read,        // read whole and deleted
    Gone,        // went before it could be opened
    NotDeleted,  // read, but could not be deleted: must not be carried out
    Link,        // a symbolic link; not followed
    NotRegular,  // a FIFO, a folder, a device...
    OtherUser,   // owned by another user
    TooLarge,    // longer than the limit; not read
    Unreadable,  // open or read failed
  };
  std::string Name;
  Outcome Result = Outcome::Unreadable;
  std::string Bytes;  // only for Read
  bool operator==(const TakenFile&) const = default;
};

class CommandFolder {
 public:
  // Makes the folder (and its missing parents) with access for this user
  // alone, and narrows an existing one of ours to that. A link, a file or a
  // folder of another user in its place is refused.
  [[nodiscard]] static base::Status MakePrivate(const std::string& folder);
  // Every "*.json" directly in the folder, in ordinal name order, each
  // opened, judged, read and deleted in turn. A missing or unlistable folder
  // gives nothing.
  static std::vector<TakenFile> TakeAll(const std::string& folder, std::size_t limit);
  // What a skipped file was, in words: "a link", "not a regular file"...
  static const char* Describe(TakenFile::Outcome outcome);
};

}  // namespace oskel::shop
