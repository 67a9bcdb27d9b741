#pragma once
// Folders that only this process's user may enter, and files created inside
// them without ever following a link. The engine's private copies live in
// the shared temporary folder, where another user could plant a folder or a
// link under a name we are about to use; every step here refuses what it did
// not make itself or cannot prove to be ours.
//
// Descriptors are those of the POSIX-style file layer (`WinPosix`): they are
// read, written and closed with it. Errors are that layer's errno values
// (`WinPosix::kENoEnt` ...), answered as negative numbers where a descriptor
// is expected.
//
// Platforms implement this header in private_folder_linux.cpp (and private_folder_win32.cpp).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace oskel::engine {

class PrivateFolder {
 public:
  // Makes `path` a private folder (mode 0700), creating it and its missing
  // parents, or accepts an existing one only when it is a real folder (not a
  // link), owned by the current user, with mode exactly 0700. Answers an open
  // descriptor of the folder, or the negated errno (EACCES for a folder that
  // is not ours or not private, ELOOP for a link).
  static int openOrCreate(const std::string& path);
  // The same for a folder that must already exist.
  static int openExisting(const std::string& path);
  // Creates (or accepts, under the same checks) the private child folder
  // `name` of the open folder and opens it.
  static int openOrCreateChild(int folderFd, const std::string& name);
  // Creates `name` in the open folder as a new file (mode 0600) for writing:
  // whatever stood under that name is removed first and the new file is
  // created exclusively, never through a link.
  static int createFile(int folderFd, const std::string& name);
  // Whether `name` exists in the open folder (a link counts, unfollowed).
  static bool exists(int folderFd, const std::string& name);
  // Whether `name` in the open folder is a regular file (a link is not).
  static bool isRegularFile(int folderFd, const std::string& name);
  // Removes `name` from the open folder with everything below it; links are
  // removed, never followed. Failures are ignored.
  static void removeTree(int folderFd, const std::string& name);
  // Removes `path` the same way; the folder holding it is opened by its path.
  static void removeTreeAt(const std::string& path);
  // Names in a folder (not recursive); absent when it cannot be listed.
  static std::optional<std::vector<std::string>> list(const std::string& folder);
  // Whether `name` in `folder` is a real folder (a link is not).
  static bool isRealFolder(const std::string& folder, const std::string& name);

  static std::int32_t currentProcessId();
  // The running program's name (its executable's last path component).
  static std::string currentProcessName();
};

}  // namespace oskel::engine
