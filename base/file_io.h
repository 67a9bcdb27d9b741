#pragma once
// Whole-file reads with a size limit, and atomic replacement: a file we write
// is written aside, flushed and renamed over the old one, so a reader sees the
// old content or the new, never a mix, and a crash never leaves it truncated.
// Also the one resolution of a path to its final form. Platforms implement
// this header in file_io_linux.cpp (and file_io_win32.cpp).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace oskel::base {

struct ReadFileError {
  // `changed`: the file shrank while it was read, so another writer was at
  // work; a later read may succeed.
  enum class Kind { notFound, tooLarge, notRegular, changed, ioError };
  Kind kind = Kind::ioError;
  std::string message;
  int systemError = 0;  // the system's error number behind notFound and ioError
  bool operator==(const ReadFileError&) const = default;
};

// Reads a regular file of at most `maxBytes` bytes. Opening never blocks (a
// FIFO is refused as not regular); a file that grows while it is read is read
// on within the limit.
[[nodiscard]] Expected<std::string, ReadFileError> readFileLimited(const std::string& path,
                                                                   std::size_t maxBytes);

// The first `headBytes` bytes of a regular file of at most `maxFileBytes`
// bytes (all of a shorter file), refused as `readFileLimited` refuses: for a
// header, without reading the rest.
[[nodiscard]] Expected<std::string, ReadFileError> readFileHead(const std::string& path,
                                                                std::size_t headBytes,
                                                                std::size_t maxFileBytes);

// Replaces `path` with `bytes` atomically. The temporary file sits beside the
// target, is created exclusively (never through a link) with `mode`, and is
// flushed to disk before the rename.
[[nodiscard]] Status writeFileAtomically(const std::string& path, std::string_view bytes,
                                         unsigned mode = 0644);

// Writes `bytes` to `path` in place: creates it with `mode` or empties it,
// writes through a link that stands there instead of replacing it, and is not
// atomic (a failed write leaves the file short). For files a user asked to
// have written, where the name is theirs to point anywhere.
[[nodiscard]] Status writeFileInPlace(const std::string& path, std::string_view bytes,
                                      unsigned mode = 0644);

// Creates the folder and its missing parents with `mode`.
[[nodiscard]] Status createDirectories(const std::string& path, unsigned mode = 0755);

// Creates the folders of `path` that are missing below `root`, which must
// stand already: `root` and what lies above it are never made, so that a
// folder a user removed while a writer was at work stays removed and the
// writer's next step fails instead. Refused when `root` is no folder or
// `path` lies outside it (`path` may be `root` itself).
[[nodiscard]] Status createDirectoriesBelow(const std::string& root, const std::string& path,
                                            unsigned mode = 0755);

bool fileExists(const std::string& path);

// `path` with every symbolic link, "." and ".." resolved, as an absolute
// path; nothing when it cannot be resolved, is empty, holds a NUL byte or is
// longer than the system's path limit (errno then says why).
std::optional<std::string> realPath(std::string_view path);

// The running program's own file, links resolved.
std::optional<std::string> executablePath();

// What stands at a path; a link itself, not what it names.
enum class FileKind { missing, file, folder, link, fifo, socket, device, unknown };
// `unknown` when the path cannot be examined for another reason than absence.
FileKind fileKindAt(const std::string& path);

// The kind in words for a message: "a FIFO", "a folder", ...
constexpr std::string_view describeFileKind(FileKind kind) {
  switch (kind) {
    case FileKind::missing:
      return "missing";
    case FileKind::file:
      return "a plain file";
    case FileKind::folder:
      return "a folder";
    case FileKind::link:
      return "a link";
    case FileKind::fifo:
      return "a FIFO (named pipe)";
    case FileKind::socket:
      return "a socket";
    case FileKind::device:
      return "a device";
    case FileKind::unknown:
      break;
  }
  return "something that cannot be examined";
}

// Renames `from` to `to`, replacing `to`.
[[nodiscard]] Status renameFile(const std::string& from, const std::string& to);

}  // namespace oskel::base
