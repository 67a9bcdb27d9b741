#pragma once
// The files an OpenCode process holds open, answered at once from the last
// listing known for it; a fresh listing runs in the background at most once
// every 15 s per process. A reused process id is another process (keys carry
// the start time). A listing that fails never replaces a good one.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/time.h"
#include "engine/core/access/open_file_inventory.h"
#include "engine/core/model/process.h"
#include "engine/sources/opencode/background_work.h"

namespace oskel::engine {

class OpenCodeOpenFiles {
 public:
  using List = std::function<OpenFileInventory::Result(std::int32_t pid)>;
  static constexpr double kRelistSeconds = 15;

  // `submit` runs listings one at a time, in order, off the caller's thread.
  OpenCodeOpenFiles(List list, SubmitWork submit);
  ~OpenCodeOpenFiles();
  OpenCodeOpenFiles(const OpenCodeOpenFiles&) = delete;
  OpenCodeOpenFiles& operator=(const OpenCodeOpenFiles&) = delete;

  // The stored answer (unavailable before the first listing ends); may start
  // a listing.
  OpenFileInventory::Result paths(const ProcessRecord& forProcess, base::Instant now);
  // Forgets every process whose key is not kept.
  void retain(const std::set<std::string>& keys);

 private:
  struct Entry {
    OpenFileInventory::Result result;
    base::Instant listedAt;
  };
  // Shared with queued listings, which hold it only weakly.
  struct State {
    List list;
    std::mutex lock;
    std::map<std::string, Entry> entries;
    std::set<std::string> inFlight;
    std::map<std::string, base::Instant> requestedAt;
  };
  std::shared_ptr<State> state_;
  SubmitWork submit_;
};

}  // namespace oskel::engine
