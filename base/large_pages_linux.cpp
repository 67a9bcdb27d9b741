#include <sys/mman.h>

#include <cstdint>

#include "base/large_pages.h"

namespace oskel::base {

void adviseLargePages(void* data, std::size_t bytes) {
  // Transparent huge pages, where the system lets a program ask for them;
  // a refusal (none configured, an old kernel) leaves small pages.
  constexpr std::uintptr_t kLarge = std::uintptr_t{1} << 21;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kLarge - 1) & ~(kLarge - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kLarge - 1);
  if (data == nullptr || last <= first) return;
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace oskel::base
