#pragma once
// Test support: the system's files, with reads or moves answering "busy" a
// given number of times first, as while another program holds the file.

#include <string>
#include <string_view>

#include "common/state/file_access.h"

namespace oskel::common::testing {

class BusyFiles final : public FileAccess {
 public:
  int busyReads = 0;
  int busyMoves = 0;
  int reads = 0;
  int moves = 0;

  FileReadResult ReadWhole(const std::string& path, std::size_t maxBytes) override {
    ++reads;
    if (busyReads-- > 0) return FileReadResult{FileAnswer::Busy, {}, "held"};
    return real().ReadWhole(path, maxBytes);
  }
  FileResult WriteNew(const std::string& path, std::string_view bytes) override {
    return real().WriteNew(path, bytes);
  }
  FileResult MoveReplacing(const std::string& from, const std::string& to) override {
    ++moves;
    if (busyMoves-- > 0) return FileResult{FileAnswer::Busy, "held"};
    return real().MoveReplacing(from, to);
  }
  FileResult CopyNew(const std::string& from, const std::string& to) override {
    return real().CopyNew(from, to);
  }
  FileResult Remove(const std::string& path) override { return real().Remove(path); }
  FileResult CreateFolders(const std::string& path) override { return real().CreateFolders(path); }
  bool Exists(const std::string& path) override { return real().Exists(path); }

 private:
  static FileAccess& real() { return FileAccess::System(); }
};

}  // namespace oskel::common::testing
