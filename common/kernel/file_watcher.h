#pragma once
// Follows one file of a folder: a call each time the file is written,
// created or moved into place (an atomic replace), never for its deletion.
// The call runs on the watcher's own thread and should only post work; the
// reader then reads the whole file afresh. Used for the settings file and
// the island's small state files. Platforms implement this header
// (file_watcher_linux.cpp: inotify on the folder).

#include <functional>
#include <memory>
#include <string>

#include "common/kernel/named_objects.h"

namespace oskel::common {

class FileWatcher {
 public:
  using Changed = std::function<void()>;

  // The folder must exist. Several changes in a burst may come as one call.
  static SystemExpected<std::unique_ptr<FileWatcher>> Watch(const std::string& folder,
                                                            const std::string& fileName,
                                                            Changed changed);
  // Stops watching; no call runs after it returns.
  virtual ~FileWatcher() = default;
};

}  // namespace oskel::common
