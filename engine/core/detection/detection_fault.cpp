/*
 * Prints the broken item to stderr, bounded by its length because a view need not end in a null
 * byte, then aborts.
 */
#include "engine/core/detection/detection_fault.h"

#include <cstdio>
#include <cstdlib>

namespace oskel::engine {

void detectionDataFault(std::string_view what) {
  std::fprintf(stderr, "agent detection: broken constant data: %.*s\n",
               static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace oskel::engine
