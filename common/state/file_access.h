#pragma once
// The few file operations that the state files need, as one seam: platforms
// implement it (file_access_linux.cpp), and tests wrap it to make a file
// "busy" the way another program holding it open would.

#include <cstddef>
#include <string>
#include <string_view>

namespace oskel::common {

enum class FileAnswer {
  Done,
  Missing,   // the file or its folder does not exist
  TooLarge,  // longer than the limit; nothing was read
  Busy,      // exists but is held, denied or changed under the read: worth a retry
  Failed,    // anything else; retrying will not help
};

struct FileResult {
  FileAnswer answer = FileAnswer::Failed;
  std::string message;
  bool ok() const { return answer == FileAnswer::Done; }
};

struct FileReadResult {
  FileAnswer answer = FileAnswer::Failed;
  std::string bytes;
  std::string message;
};

class FileAccess {
 public:
  virtual ~FileAccess() = default;

  // The whole regular file when it is at most `maxBytes` long.
  virtual FileReadResult ReadWhole(const std::string& path, std::size_t maxBytes) = 0;
  // Creates `path` (never through a link, never over an existing file) with
  // `bytes`, flushed to disk before it answers.
  virtual FileResult WriteNew(const std::string& path, std::string_view bytes) = 0;
  // Moves `from` onto `to`, replacing it, and flushes the folder so the move
  // survives a crash.
  virtual FileResult MoveReplacing(const std::string& from, const std::string& to) = 0;
  // Copies a regular file to `to`, which must not exist yet.
  virtual FileResult CopyNew(const std::string& from, const std::string& to) = 0;
  virtual FileResult Remove(const std::string& path) = 0;
  virtual FileResult CreateFolders(const std::string& path) = 0;
  virtual bool Exists(const std::string& path) = 0;
  // Whether `path` itself is a symbolic link (it is not followed).
  virtual bool IsLink(const std::string& path) {
    (void)path;
    return false;
  }

  // The process-wide file system; never destroyed.
  static FileAccess& System();

 protected:
  // ReadWhole over the base reader: `answerFor` maps the system's error
  // number behind a failed open or read.
  static FileReadResult ReadWholeWith(const std::string& path, std::size_t maxBytes,
                                      FileAnswer (*answerFor)(int systemError));
};

}  // namespace oskel::common
