#pragma once
// Proof of who owns a session lock: the process id written in a lock or
// lease file, and whether a given process really holds a given file open.
// Absent always means "cannot tell", never "not held".

#include <cstdint>
#include <optional>
#include <string>

#include "engine/core/access/open_file_inventory.h"

namespace oskel::engine {

struct SessionLockVerifier {
  // The lock file's first 256 bytes, trimmed of white space at both ends,
  // must be exactly one signed decimal 32-bit number (an optional "+" or
  // "-", then digits). Zero and negative numbers come back as they are.
  // Absent for a missing, linked or non-regular file, an empty or invalid
  // UTF-8 text, or anything else in it.
  static std::optional<std::int32_t> readPID(const std::string& from);

  // True when the process holds the file (its identity, links followed) open;
  // false only when the process's list of open files is complete and lacks
  // it; absent without a table, when the file is gone, or when the process's
  // open files cannot be listed.
  static std::optional<bool> fileIsOpenByProcess(const std::string& path, std::int32_t pid,
                                                 ScanFDTable* fdTable);
};

}  // namespace oskel::engine
