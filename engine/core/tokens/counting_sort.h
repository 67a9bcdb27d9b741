#pragma once
// Stable sorts of a list of positions on small numeric keys, in linear
// time: for ordering many records on numbers ranked once beforehand
// (sorting from the last key to the first orders on all of them).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace oskel::engine {

// Reorders `order` stably by `key(order[i])`, a number below `keys`.
template <class Key>
void countingSort(std::vector<std::uint32_t>& order, std::size_t keys, Key key) {
  if (order.empty()) return;
  std::vector<std::uint32_t> start(keys + 1, 0);
  for (std::uint32_t i : order) ++start[key(i) + 1];
  if (start[key(order[0]) + 1] == order.size()) return;  // one key for all
  for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
  std::vector<std::uint32_t> sorted(order.size());
  for (std::uint32_t i : order) sorted[start[key(i)]++] = i;
  order.swap(sorted);
}

// Reorders `order` stably by the 64-bit `key(order[i])`, a byte at a time
// (bytes all keys share cost one pass of counting only).
template <class Key>
void radixSort(std::vector<std::uint32_t>& order, Key key) {
  for (int shift = 0; shift < 64; shift += 8) {
    countingSort(order, 256, [&](std::uint32_t i) { return (key(i) >> shift) & 0xFF; });
  }
}

}  // namespace oskel::engine
