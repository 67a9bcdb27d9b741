#pragma once
// The program log's file: appended to, never reached through a link, never
// waited on when it is opened (a FIFO or a device put in its place is
// refused, not opened for a reader that never comes). Platforms implement
// `LogFile::Open` (log_file_linux.cpp).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace oskel::common {

class LogFile {
 public:
  virtual ~LogFile() = default;
  // Appends all of `bytes`; false when the system took less (a full disk).
  virtual bool Append(std::string_view bytes) = 0;
  // The file's size now.
  virtual std::uintmax_t Size() const = 0;

  // Opens the regular file `path` for appending, creating it (0644) when it
  // is missing; `fresh`: it must not exist yet. None when the path is a link
  // or anything but a regular file, or cannot be opened; `why` says which.
  // Every open log file holds a shared lock on itself while it is open.
  static std::unique_ptr<LogFile> Open(const std::string& path, bool fresh, std::string& why);

  // Whether a running program (this one or another) has the regular file
  // `path` open as its log now: a later launch appends to such a log rather
  // than moving it aside under the writer.
  static bool InUse(const std::string& path);
};

}  // namespace oskel::common
