/*
 * Joins texts into readable phrases: one helper puts a separator between neighbouring items, and
 * the public functions choose the separator and, in the list form, how the last item is attached.
 */
#include "engine/core/frames/l10n.h"

namespace oskel::engine::L10n {
namespace {

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace

std::string list(const std::vector<std::string>& items) {
  if (items.empty()) return {};
  if (items.size() == 1) return items.front();
  // The returns above leave at least two items here, so head is not empty.
  std::vector<std::string> head(items.begin(), items.end() - 1);
  return joined(head, ", ") + " and " + items.back();
}

std::string sentences(const std::vector<std::string>& items) {
  return joined(items, " ");
}

std::string phrases(const std::vector<std::string>& items) {
  return joined(items, ", ");
}

}  // namespace oskel::engine::L10n
