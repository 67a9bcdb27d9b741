#pragma once
// Ordering many records on numbers ranked once: distinct keys are ranked
// by their order (equal keys sharing a rank), then the records are sorted
// stably on the ranks, in linear time (sorting from the last key to the
// first orders on all of them).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace oskel::engine {

// Sorts `order` stably by `less`, merging the ascending runs it already
// holds: records that sources publish sorted come in a few long runs, and
// merging them compares each key a few times rather than once per level
// of a full sort.
template <class Less>
void sortRuns(std::vector<std::uint32_t>& order, Less less) {
  std::vector<std::size_t> bounds{0};
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (less(order[i], order[i - 1])) bounds.push_back(i);
  }
  bounds.push_back(order.size());
  std::vector<std::uint32_t> merged(order.size());
  while (bounds.size() > 2) {
    std::vector<std::size_t> next{0};
    std::size_t k = 0;
    for (; k + 2 < bounds.size(); k += 2) {
      std::merge(order.begin() + bounds[k], order.begin() + bounds[k + 1],
                 order.begin() + bounds[k + 1], order.begin() + bounds[k + 2],
                 merged.begin() + bounds[k], less);
      next.push_back(bounds[k + 2]);
    }
    if (k + 1 < bounds.size()) {
      std::copy(order.begin() + bounds[k], order.end(), merged.begin() + bounds[k]);
      next.push_back(order.size());
    }
    order.swap(merged);
    bounds = std::move(next);
  }
}

// Distinct items ranked by their order, equal items sharing a rank; and
// the items' positions in that order.
struct Ranks {
  std::vector<std::uint32_t> rank;   // by position in the list
  std::vector<std::uint32_t> order;  // positions, lowest rank first
};
template <class T, class Less>
Ranks ranksOf(const std::vector<T>& items, Less less) {
  Ranks out;
  out.order.resize(items.size());
  for (std::uint32_t i = 0; i < out.order.size(); ++i) out.order[i] = i;
  sortRuns(out.order, [&](std::uint32_t a, std::uint32_t b) { return less(items[a], items[b]); });
  out.rank.resize(items.size());
  std::uint32_t next = 0;
  for (std::size_t i = 0; i < out.order.size(); ++i) {
    if (i > 0 && less(items[out.order[i - 1]], items[out.order[i]])) ++next;
    out.rank[out.order[i]] = next;
  }
  return out;
}
template <class T>
Ranks ranksOf(const std::vector<T>& items) {
  return ranksOf(items, [](const T& a, const T& b) { return a < b; });
}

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

// Reorders `order` stably by the 64-bit `key(order[i])`, a byte at a time;
// bytes that all keys share (the high bytes of small figures) are skipped.
template <class Key>
void radixSort(std::vector<std::uint32_t>& order, Key key) {
  std::uint64_t all = ~std::uint64_t{0}, any = 0;
  for (std::uint32_t i : order) {
    const std::uint64_t k = key(i);
    all &= k;
    any |= k;
  }
  const std::uint64_t varying = all ^ any;
  for (int shift = 0; shift < 64; shift += 8) {
    if (((varying >> shift) & 0xFF) == 0) continue;
    countingSort(order, 256, [&](std::uint32_t i) { return (key(i) >> shift) & 0xFF; });
  }
}

}  // namespace oskel::engine
