#pragma once
// The whole of a small file that did not change while it was read: opened
// without following a final link (and never waiting on a pipe), a regular
// file of 1 to `cap` bytes, read in one positioned read, its stamp the same
// before and after. Each status call counts one file stat; the bytes count
// as read. The agents' metadata files (session state, application property
// lists) are read this way.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/core/access/runtime_file_stamp.h"

namespace oskel::engine {

struct SteadyRead {
  RuntimeFileStamp stamp;
  std::string bytes;
};

// `expected`, when given, must also equal the open file's stamp.
std::optional<SteadyRead> readSteadyFile(
    const std::string& path, std::int64_t cap,
    const std::optional<RuntimeFileStamp>& expected = std::nullopt);

}  // namespace oskel::engine
