#pragma once
// Which live process is the T3Code server that owns a state folder: the one
// holding the owner lock, with the state database open, that the folder's
// runtime record names (pid and a start no earlier than the process's).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "engine/core/access/open_file_inventory.h"
#include "engine/core/model/process.h"

namespace oskel::engine {

struct T3CodeOwner {
  ProcessIdentity process;
  std::optional<std::string> serverVersion;
  bool operator==(const T3CodeOwner&) const = default;
};

struct T3CodeLockAnswer {
  bool held = false;
  std::optional<std::int32_t> holderPID;
  bool operator==(const T3CodeLockAnswer&) const = default;
};

struct T3CodeOwnership {
  struct RuntimeRecord {
    std::int32_t pid = 0;
    base::Instant startedAt;
    std::optional<std::string> serverVersion;  // at most 64 characters
    bool operator==(const RuntimeRecord&) const = default;
    static std::optional<RuntimeRecord> parse(std::string_view bytes);
  };

  using LockProbe = std::function<std::optional<T3CodeLockAnswer>(const std::string& path)>;
  using OpenFileTest =
      std::function<std::optional<bool>(const std::string& path, std::int32_t pid)>;
  using OpenFileProbe = std::function<OpenFileTest(ScanFDTable& table)>;
  using ReadRuntimeState = std::function<std::optional<std::string>(const std::string& path)>;

  static constexpr std::int64_t kMaxRuntimeRecordBytes = 4096;

  // A regular file of 1 to 4096 bytes, never through a link.
  static std::optional<std::string> readSmallFile(const std::string& path);
  // Who holds "server-owner.sqlite" locked, from the system's lock table.
  static std::optional<T3CodeLockAnswer> systemLockProbe(const std::string& path);
  // `SessionLockVerifier::fileIsOpenByProcess` over the given table.
  static OpenFileTest verifierOpenFileTest(ScanFDTable& table);

  static std::optional<T3CodeOwner> proveOwner(const std::string& stateFolder,
                                               const ScanContext& context,
                                               const LockProbe& lockProbe,
                                               const OpenFileProbe& openFileProbe,
                                               const ReadRuntimeState& readRuntimeState);
};

}  // namespace oskel::engine
