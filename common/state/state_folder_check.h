#pragma once
// Whether this process can keep its state in the state folder: a folder of
// another user, or one that refuses a new file (read-only, full of inodes,
// denied), is named at start instead of failing every save in silence.
// Platforms implement this header (state_folder_check_linux.cpp,
// state_folder_check_win32.cpp).

#include <optional>
#include <string>

namespace oskel::common {

// None when a file can be made in `folder` by its owner; else why not, as
// "it belongs to another user (uid 1001)" or "it is read-only (...)".
std::optional<std::string> StateFolderProblem(const std::string& folder);

}  // namespace oskel::common
