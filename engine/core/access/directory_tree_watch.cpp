/*
 * Runs one thread that turns port events into batches of full paths and hands them to the owner's
 * queue. The roots are opened first and the thread started after, and from then on only that
 * thread touches the root list, so the list needs no lock. The mutex covers just the stopped flag.
 * Stopping wakes the thread through the port and waits on a semaphore that the loop releases as
 * its last act; the destructor then joins.
 */
#include "engine/core/access/directory_tree_watch.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/drive_path.h"

namespace oskel::engine {
namespace {

// Steady time, so a change of the system clock neither hurries nor delays a reopen.
std::int64_t tickMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::unique_ptr<DirectoryTreeWatch> DirectoryTreeWatch::create(std::vector<std::string> roots,
                                                               Queue queue, Deliver deliver) {
  return create(std::move(roots), std::move(queue), std::move(deliver), makeDirectoryWatchPort());
}

std::unique_ptr<DirectoryTreeWatch> DirectoryTreeWatch::create(
    std::vector<std::string> roots, Queue queue, Deliver deliver,
    std::unique_ptr<DirectoryWatchPort> port) {
  if (!port) return nullptr;
  std::unique_ptr<DirectoryTreeWatch> watch(new DirectoryTreeWatch(
      std::move(roots), std::move(queue), std::move(deliver), std::move(port)));
  // The roots are opened before the thread starts, so changes made right
  // after creation are already seen.
  for (std::size_t i = 0; i < watch->roots_.size(); ++i) watch->openRoot(i);
  watch->thread_ = std::thread([w = watch.get()] { w->run(); });
  return watch;
}

DirectoryTreeWatch::DirectoryTreeWatch(std::vector<std::string> roots, Queue queue, Deliver deliver,
                                       std::unique_ptr<DirectoryWatchPort> port)
    : port_(std::move(port)), queue_(std::move(queue)), deliver_(std::move(deliver)) {
  for (auto& key : roots) roots_.push_back({std::move(key), false});
}

DirectoryTreeWatch::~DirectoryTreeWatch() {
  stop();
  if (thread_.joinable()) thread_.join();
}

std::string DirectoryTreeWatch::openPath(const std::string& key) {
  return base::withoutSlashBeforeDrive(key);
}

bool DirectoryTreeWatch::openRoot(std::size_t index) {
  roots_[index].open = port_->openRoot(index, openPath(roots_[index].key));
  return roots_[index].open;
}

void DirectoryTreeWatch::post(std::vector<std::string> paths, std::vector<std::uint32_t> flags) {
  if (paths.empty()) return;
  // The callback is copied into the work, so a batch still queued can be delivered after the watch
  // is gone.
  queue_([deliver = deliver_, paths = std::move(paths), flags = std::move(flags)]() mutable {
    deliver(std::move(paths), std::move(flags));
  });
}

void DirectoryTreeWatch::stop() {
  {
    std::lock_guard lock(stateLock_);
    // Only the first caller may go on to acquire: the loop releases the semaphore once, so a
    // second acquire would block for good.
    if (stopped_) return;
    stopped_ = true;
  }
  port_->postStop();
  finished_.acquire();
}

void DirectoryTreeWatch::run() {
  nameCurrentThread("oskel.directory-watch");
  std::int64_t reopenDeadline = tickMs() + kReopenIntervalMs;
  for (;;) {
    bool anyClosed = false;
    for (const auto& root : roots_) anyClosed = anyClosed || !root.open;
    // Only a retry pass moves the deadline, so a root lost after it has gone by is tried on the
    // next turn.
    if (anyClosed && tickMs() >= reopenDeadline) {
      for (std::size_t i = 0; i < roots_.size(); ++i) {
        if (!roots_[i].open && openRoot(i)) post({roots_[i].key}, {kRootChanged});
      }
      reopenDeadline = tickMs() + kReopenIntervalMs;
      anyClosed = false;
      for (const auto& root : roots_) anyClosed = anyClosed || !root.open;
    }
    int timeout = -1;
    // A negative timeout waits without limit, so the remaining time is clamped at 0: a deadline 30
    // ms past would otherwise give -30. With 800 ms left, the wait is 800.
    if (anyClosed) timeout = static_cast<int>(std::max<std::int64_t>(0, reopenDeadline - tickMs()));

    bool stopping = false;
    for (auto& event : port_->wait(timeout)) {
      if (event.kind == DirectoryWatchEvent::Kind::stopRequest) {
        stopping = true;
        break;
      }
      if (event.root >= roots_.size()) continue;
      Root& root = roots_[event.root];
      switch (event.kind) {
        case DirectoryWatchEvent::Kind::stopRequest:
          break;
        case DirectoryWatchEvent::Kind::changes: {
          std::vector<std::string> paths;
          paths.reserve(event.relativePaths.size());
          for (const auto& rel : event.relativePaths)
            paths.push_back(rel.empty() ? root.key : root.key + "/" + rel);
          post(std::move(paths), {});
          break;
        }
        case DirectoryWatchEvent::Kind::overflow:
          post({root.key}, {kRescanRoot});
          break;
        case DirectoryWatchEvent::Kind::rootLost:
          // Marking the root closed is what makes the top of the loop try it again.
          port_->closeRoot(event.root);
          root.open = false;
          post({root.key}, {kRootChanged});
          break;
      }
    }
    if (stopping) break;
  }
  // Nothing is left outstanding once the port is told to close its roots, so
  // stopping needs no grace period here.
  for (std::size_t i = 0; i < roots_.size(); ++i) {
    port_->closeRoot(i);
    roots_[i].open = false;
  }
  finished_.release();
}

}  // namespace oskel::engine
