#pragma once
// Large pages for a large block that is filled once, in one go: one page
// fault per 2 MiB instead of one per 4 KiB, which matters when a list of
// tens of megabytes is built afresh on each call. Only advice: the system
// may ignore it, and it changes nothing but the cost of first touching
// the memory.
//
// Platforms implement this header in large_pages_linux.cpp and large_pages_win32.cpp.

#include <cstddef>
#include <vector>

namespace oskel::base {

// Advises large pages for the whole large pages inside [data, data + bytes).
void adviseLargePages(void* data, std::size_t bytes);

// Reserves room for `count` elements, in large pages where the room spans
// them.
template <class T>
void reserveInLargePages(std::vector<T>& list, std::size_t count) {
  list.reserve(count);
  adviseLargePages(list.data(), list.capacity() * sizeof(T));
}

}  // namespace oskel::base
