#pragma once
// A folder that only the current user may open: the state folder is made
// so when it is first created. Platforms implement this header:
// private_folder_win32.cpp gives it a protected access list with the user's
// full access alone, inherited by everything made inside;
// private_folder_linux.cpp leaves the folder as the user's home gives it.

#include <string>

namespace oskel::common {

// False, with `error` set, when the folder's rights cannot be set.
bool MakeFolderPrivate(const std::string& folder, std::string& error);

}  // namespace oskel::common
