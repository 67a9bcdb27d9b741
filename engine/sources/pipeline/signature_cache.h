#pragma once
// Small files other programs write (a runner's source, reports,
// configuration files) are read on every scan; these keep that cheap and
// safe. `SignatureCache` holds one derived value per path while the file's
// modification time and size stay the same; `BoundedFileCache` reads a whole
// small file as text, refusing one that is larger than a limit, never
// through a final link and never waiting on a pipe or device.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/time.h"

namespace oskel::engine {

// Modification time and size of the item at a path (a final link is
// described, not followed); absent when it cannot be examined.
struct FileTimeAndSize {
  std::optional<base::Instant> mtime;
  std::int64_t size = -1;
  bool operator==(const FileTimeAndSize&) const = default;

  static std::optional<FileTimeAndSize> of(const std::string& path);
};

template <class Value>
class SignatureCache {
 public:
  static constexpr std::size_t cap = 64;

  struct Entry {
    std::optional<base::Instant> mtime;
    std::int64_t size = -1;
    Value value;
  };

  // The value stored for the path while its signature is unchanged.
  std::optional<Value> value(const std::string& path) const {
    const auto it = entries.find(path);
    if (it == entries.end()) return std::nullopt;
    const std::optional<FileTimeAndSize> now = FileTimeAndSize::of(path);
    if (!now || now->mtime != it->second.mtime || now->size != it->second.size) return std::nullopt;
    return it->second.value;
  }

  // Records the value under the file's current signature; a missing file's
  // value is not kept.
  void store(Value value, const std::string& path) {
    const std::optional<FileTimeAndSize> now = FileTimeAndSize::of(path);
    if (!now) {
      entries.erase(path);
      return;
    }
    if (entries.size() >= cap) trim();
    entries.insert_or_assign(path, Entry{now->mtime, now->size, std::move(value)});
  }

  std::map<std::string, Entry> entries;

 private:
  // Keeps the 32 most recently modified files.
  void trim() {
    std::vector<typename std::map<std::string, Entry>::iterator> order;
    for (auto it = entries.begin(); it != entries.end(); ++it) order.push_back(it);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
      if (!a->second.mtime || !b->second.mtime) return !a->second.mtime && b->second.mtime;
      return *a->second.mtime < *b->second.mtime;
    });
    const std::size_t drop = order.size() - cap / 2;
    for (std::size_t i = 0; i < drop; ++i) entries.erase(order[i]);
  }
};

namespace BoundedFileCache {
// The whole file as UTF-8 text when it holds at most `maxBytes` bytes.
std::optional<std::string> readString(const std::string& path, std::int64_t maxBytes);
// The top-level object of a JSON file of at most `maxBytes` bytes.
std::optional<base::Json> readJSONObject(const std::string& path, std::int64_t maxBytes);
}  // namespace BoundedFileCache

}  // namespace oskel::engine
