#pragma once
// Data folders a source found once (through the files its agents held open)
// and keeps answering while they stay valid: newest finds first, no repeats,
// a fixed number at most. One per kind of root, process-wide; tests make
// their own.

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace oskel::engine {

class RememberedRoots {
 public:
  // The remembered roots that `stillValid` keeps, in their order; the
  // memory becomes `found` followed by those, repeats dropped, cut to `cap`.
  // The validity tests run under the lock, so concurrent callers see one
  // consistent memory.
  std::vector<std::string> refresh(const std::vector<std::string>& found,
                                   const std::function<bool(const std::string&)>& stillValid,
                                   std::size_t cap);
  std::vector<std::string> paths() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::string> paths_;
};

// The non-empty components of a "/"-separated path.
std::vector<std::string_view> pathComponents(std::string_view path);
// The first `count` of `path`'s components (as pathComponents gives them)
// joined again: "/a/b" for a "/"-rooted path, "C:/a/b" for one that begins
// with its drive ("C:/" for the drive alone).
std::string leadingComponents(std::string_view path, const std::vector<std::string_view>& parts,
                              std::size_t count);

}  // namespace oskel::engine
