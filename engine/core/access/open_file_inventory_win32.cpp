#include "engine/core/access/open_file_inventory.h"

namespace oskel::engine {

// Windows offers no way to list another process's open files: unknown.
std::optional<OpenFileInventory::FDSnapshot> OpenFileInventory::snapshotWalk(std::int32_t,
                                                                             const WalkOptions&) {
  return std::nullopt;
}

}  // namespace oskel::engine
