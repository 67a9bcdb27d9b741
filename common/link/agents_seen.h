#pragma once
// `agents-seen.json` in the state folder: every agent brand ever seen here,
// with the first and the last local day it was seen (at most 200 brands).

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "common/link/island_frame.h"
#include "common/state/file_access.h"

namespace oskel::common {

struct SeenBrand {
  std::string Id;
  base::LocalDay FirstSeen;
  base::LocalDay LastSeen;  // never before FirstSeen
  bool operator==(const SeenBrand&) const = default;
};

class AgentsSeen {
 public:
  static constexpr std::size_t kMaxBrands = 200;
  static constexpr std::size_t kFileLimit = 262144;
  static constexpr const char* kFileName = "agents-seen.json";
  // Where a file that could not be read is kept (the first such copy only).
  static constexpr const char* kUnreadableName = "agents-seen.unreadable.json";

  // Without a folder nothing is read or written.
  explicit AgentsSeen(std::optional<std::string> folder, FileAccess& files = FileAccess::System());

  // Notes every client as seen on `day`: the clients of all members of all
  // teams of one frame.
  void Observe(const std::vector<std::string>& clients, base::LocalDay day);
  void Observe(const Frame& frame, base::LocalDay day);

  // 1 to 32 characters of "a" to "z", "0" to "9", "-", "." and "_".
  static bool IsBrandId(std::string_view text);

  std::vector<SeenBrand> Brands() const;  // ordered by id
  std::optional<std::string> LastProblem() const;
  // Called after every change of the map, outside the lock, whether or not
  // the save succeeded.
  void AddChangedHandler(std::function<void()> handler);

 private:
  void Load();
  void SaveLocked();

  std::optional<std::string> path_;
  FileAccess& files_;
  mutable std::mutex lock_;
  std::map<std::string, SeenBrand> brands_;
  std::optional<std::string> lastProblem_;
  bool keepAside_ = false;
  std::vector<std::function<void()>> changed_;
};

}  // namespace oskel::common
