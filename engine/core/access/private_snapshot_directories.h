#pragma once
// The private folders of one engine process (database snapshots, staged
// copies): each is a child of the temporary folder named by a prefix and the
// process id. The process removes its own folders at normal exit; the first
// preparation of a prefix sweeps away the folders that engine processes which
// no longer run left behind after a crash.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace oskel::engine {

class PrivateSnapshotDirectories {
 public:
  // Registers `folder` (already created by the caller, inside `base`) for
  // removal at exit, and sweeps leftovers of `prefix` in `base` when this
  // process is an engine (see `shouldSweep`). Never fails.
  static void prepare(const std::string& folder, const std::string& base,
                      const std::string& prefix);
  // Deletes every owned folder with its contents.
  static void removeOwned();

  // Whether folders in `base` may be swept: under OSKEL_STATE_ROOT when that
  // is set, else only by a process whose name begins with "oskel-engine".
  static bool shouldSweep(const std::string& base, const std::optional<std::string>& stateRoot,
                          const std::string& processName);
  // The process id a leftover's name carries: `prefix` and a positive 32-bit
  // decimal number, nothing else.
  static std::optional<std::int32_t> leftoverProcessId(const std::string& name,
                                                       const std::string& prefix);
  // The sweep itself; `alive` answers whether a process id still runs.
  static void sweep(const std::string& folder, const std::string& base, const std::string& prefix,
                    const std::function<bool(std::int32_t)>& alive);
  // Whether a process still runs (or exists but is another user's).
  static bool processIsAlive(std::int32_t pid);

  // For tests: the number of folders owned and whether the exit hook is set.
  static std::size_t ownedCount();
  static bool exitHookRegistered();
};

}  // namespace oskel::engine
