#pragma once
// Lists inside the stage's records: shared, never changed after they are
// made, and compared by identity (the same list object), so that comparing
// two frames or scenes costs nothing however long their lists are.

#include <memory>
#include <utility>
#include <vector>

namespace oskel::motion {

template <class T>
using SharedList = std::shared_ptr<const std::vector<T>>;

template <class T>
SharedList<T> shareList(std::vector<T> items) {
  return std::make_shared<const std::vector<T>>(std::move(items));
}

// One shared empty list per element type; never destroyed, so records made
// during shutdown still find it.
template <class T>
const SharedList<T>& emptyList() {
  static const SharedList<T>* none = new SharedList<T>(std::make_shared<const std::vector<T>>());
  return *none;
}

// The elements, or none for an absent list.
template <class T>
const std::vector<T>& itemsOf(const SharedList<T>& list) {
  return list ? *list : *emptyList<T>();
}

}  // namespace oskel::motion
