/*
 * Keeps a bounded list of folder paths under a mutex, and cuts "/"-separated paths into components
 * and joins them again. A refresh re-tests the stored paths and puts new finds ahead of the
 * survivors.
 */
#include "engine/sources/runtime/remembered_roots.h"

#include <unordered_set>

#include "engine/core/access/state_location.h"

namespace oskel::engine {

std::vector<std::string> RememberedRoots::refresh(
    const std::vector<std::string>& found,
    const std::function<bool(const std::string&)>& stillValid, std::size_t cap) {
  std::lock_guard guard(lock_);
  std::vector<std::string> kept;
  for (const auto& p : paths_) {
    if (stillValid(p)) kept.push_back(p);
  }
  std::vector<std::string> next;
  std::unordered_set<std::string> seen;
  for (const std::vector<std::string>* list :
       std::initializer_list<const std::vector<std::string>*>{&found, &kept}) {
    for (const auto& p : *list) {
      // With cap 2, found {a, b} and kept {b, c}, the memory becomes {a, b}, while the caller
      // still gets {b, c}: the returned list is not cut.
      if (next.size() < cap && seen.insert(p).second) next.push_back(p);
    }
  }
  paths_ = std::move(next);
  return kept;
}

std::vector<std::string> RememberedRoots::paths() const {
  std::lock_guard guard(lock_);
  return paths_;
}

std::vector<std::string_view> pathComponents(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    auto j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    // The views point into the caller's characters, which must outlive them. Empty pieces are
    // skipped, so "/a//b" gives "a" and "b".
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

std::string leadingComponents(std::string_view path, const std::vector<std::string_view>& parts,
                              std::size_t count) {
  // The path must start with the drive itself: "/C:/a" keeps its leading slash.
  const bool drive = !parts.empty() && path.starts_with(parts[0]) && parts[0].size() == 2 &&
                     parts[0][1] == ':' && WindowsPaths::isAbsolute(path);
  std::string out;
  for (std::size_t k = 0; k < count && k < parts.size(); ++k) {
    if (k > 0 || !drive) out += '/';
    out += parts[k];
  }
  if (drive && count == 1) out += '/';
  return out;
}

}  // namespace oskel::engine
