// Windows keeps no table of file locks that another process may read, and
// testing a lock by taking it would make the agent's own attempt fail in
// that instant: the engine does not know who holds a lock here.

#include "engine/core/access/file_lock_table.h"

namespace oskel::engine {

std::optional<FileLockTable> FileLockTable::current() {
  return std::nullopt;
}

}  // namespace oskel::engine
