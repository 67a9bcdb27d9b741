#pragma once
// Whole-file reads with a size limit, and atomic replacement: a file we write
// is written aside, flushed and renamed over the old one, so a reader sees the
// old content or the new, never a mix, and a crash never leaves it truncated.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace oskel::base {

enum class ReadFileError { notFound, tooLarge, notRegular, ioError };

struct ReadFileResult {
  bool ok = false;
  std::string bytes;
  ReadFileError error = ReadFileError::ioError;
  std::string message;
};

// Reads a regular file of at most `maxBytes` bytes.
ReadFileResult readFileLimited(const std::string& path, std::size_t maxBytes);

// Replaces `path` with `bytes` atomically. The temporary file sits beside the
// target, is created exclusively (never through a link) with `mode`, and is
// flushed to disk before the rename.
Status writeFileAtomically(const std::string& path, std::string_view bytes, unsigned mode = 0644);

// Creates the folder and its missing parents with `mode`.
Status createDirectories(const std::string& path, unsigned mode = 0755);

bool fileExists(const std::string& path);

// Renames `from` to `to`, replacing `to`.
Status renameFile(const std::string& from, const std::string& to);

}  // namespace oskel::base
