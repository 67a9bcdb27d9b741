#pragma once
// Which DeepSeek session folder belongs to which live dsh process: a folder
// is bound only when a verified candidate provably holds the lock of its
// "session.lock" open, no other dsh process can be shown to have that file
// open, and the holder is still the same process at the end of the check.
// Also which log of a folder is the current one. No state.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/access/open_file_inventory.h"
#include "engine/core/model/process.h"
#include "engine/sources/deepseek/deepseek_session_log_reader.h"

namespace oskel::engine::DeepSeekSessionBinding {

inline constexpr std::string_view lockName = "/session.lock";
inline constexpr std::size_t kMaxLockPaths = 256;

struct Bound {
  ProcessIdentity process;
  std::string sessionDirectory;
  OpenFileInventory::VnodeIdentity vnode;
  bool operator==(const Bound&) const = default;
};

struct LockState {
  bool held = false;
  OpenFileInventory::VnodeIdentity vnode;
};

using LockProbe = std::function<std::optional<LockState>(const std::string&)>;
using FreshRead = std::function<std::optional<OpenFileInventory::FDSnapshot>(std::int32_t)>;
using Generation = std::function<std::optional<ProcessIdentity>(std::int32_t)>;

std::vector<Bound> boundSessions(const std::vector<ProcessRecord>& candidates,
                                 const std::vector<ProcessRecord>& others, ScanFDTable& fdTable,
                                 const LockProbe& lockProbe, const FreshRead& freshRead,
                                 const Generation& generation);

struct LogChoice {
  enum class Kind { log, none, mixed };
  Kind kind = Kind::none;
  std::string path;
  DeepSeekSessionLogReader::Encoding encoding = DeepSeekSessionLogReader::Encoding::raw;
  int generation = 0;
  bool operator==(const LogChoice&) const = default;
};

// "session.jsonl" is 0; "session.v<1..999999>.jsonl" its number.
std::optional<int> generation(std::string_view name);
LogChoice currentLog(const std::string& folder, const std::vector<std::string>& names);

// The Linux lock probe: the file's identity (following links) and whether
// the kernel's lock table shows a holder.
std::optional<LockState> probeLockFile(const std::string& path);

}  // namespace oskel::engine::DeepSeekSessionBinding
