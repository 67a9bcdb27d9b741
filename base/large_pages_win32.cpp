#include "base/large_pages.h"

namespace oskel::base {

// Windows gives large pages only to allocations made for them, by a
// process holding the lock-pages privilege: nothing to advise here.
void adviseLargePages(void*, std::size_t) {}

}  // namespace oskel::base
