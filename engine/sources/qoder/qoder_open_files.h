#pragma once
// The files each Qoder agent process holds open, answered at once from the
// last listing; a process is listed in the background at most every 15 s,
// at most four listings at a time, and only while some Qoder source still
// wants it. Also remembers whether a process's latest validation failed.
// One shared instance serves the three Qoder sources.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/time.h"
#include "base/work_queue.h"
#include "engine/core/access/open_file_inventory.h"
#include "engine/core/model/process.h"

namespace oskel::engine {

class QoderOpenFiles {
 public:
  enum class Outcome { none, succeeded, failed };
  struct Answer {
    std::vector<std::string> paths;
    Outcome outcome = Outcome::none;
    bool inFlight = false;
    bool failedValidation = false;
    bool operator==(const Answer&) const = default;
  };
  using List = std::function<OpenFileInventory::Result(std::int32_t pid)>;
  using Submit = std::function<void(std::function<void()>)>;

  static constexpr int kMaxRunning = 4;
  static constexpr double kRelistSeconds = 15;

  // `submit` hands a listing to threads of its own (default: a pool of
  // four at utility priority).
  explicit QoderOpenFiles(List list, Submit submit = {});
  ~QoderOpenFiles();
  static QoderOpenFiles& shared();

  Answer paths(const ProcessRecord& forProcess, base::Instant now);
  void retain(const std::set<std::string>& keys, AgentKind forKind);
  void recordValidation(const std::set<std::string>& failed,
                        const std::set<std::string>& succeeded);
  // Listings queued or running (the work group's count).
  std::int64_t outstanding() const;

 private:
  struct Request {
    std::string key;
    std::int32_t pid = 0;
    std::uint64_t token = 0;
  };
  struct State {
    List list;
    Submit submit;
    mutable std::mutex lock;
    std::map<std::string, Answer> answers;
    std::map<std::string, base::Instant> requested;
    std::map<std::string, std::uint64_t> pending;
    std::deque<Request> waiting;
    std::map<std::uint64_t, std::string> running;
    std::map<AgentKind, std::set<std::string>> interests;
    std::uint64_t nextToken = 1;
    std::int64_t outstanding = 0;
  };
  static void startWaiting(const std::shared_ptr<State>& state);

  std::unique_ptr<base::WorkQueue> pool_;
  std::shared_ptr<State> state_;
};

}  // namespace oskel::engine
