// engine_link_probe: runs the engine link around an engine and prints what
// the island would see, one item per line: every engine status in its text
// form ("engine Running; run 1 pid ..."), every island update as "update "
// and its kind, and each of its events as "event " and the event's text
// form. The supervisor's log goes to standard error. A test program, not
// installed.
//
//   engine_link_probe [--one-pass] [--state-folder <dir>] [--stop-wait <ms>] <engine file> [engine
//   arguments...]
//
// It ends when its standard input says "stop" or ends, or, with --one-pass,
// when the scene has ended; then it stops the engine and prints "stopped "
// and the outcome.

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "common/link/engine_link.h"

namespace {

using namespace oskel::common;

// The island's pattern: events are queued and run on the main thread.
class MainQueue {
 public:
  void Post(EngineLink::Action action) {
    std::lock_guard guard(lock_);
    actions_.push_back(std::move(action));
    changed_.notify_one();
  }
  void Finish() {
    std::lock_guard guard(lock_);
    finished_ = true;
    changed_.notify_one();
  }
  // Runs actions until `Finish`, then whatever is still queued.
  void Run() {
    std::unique_lock guard(lock_);
    for (;;) {
      changed_.wait(guard, [&] { return finished_ || !actions_.empty(); });
      if (actions_.empty()) return;
      auto action = std::move(actions_.front());
      actions_.pop_front();
      guard.unlock();
      action();
      guard.lock();
    }
  }
  void Drain() {
    std::unique_lock guard(lock_);
    while (!actions_.empty()) {
      auto action = std::move(actions_.front());
      actions_.pop_front();
      guard.unlock();
      action();
      guard.lock();
    }
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<EngineLink::Action> actions_;
  bool finished_ = false;
};

void print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  EngineOptions options;
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--one-pass") {
      options.OnePass = true;
      options.MaxFailures = 1;
      options.RetryUnavailable = false;
    } else if (arg == "--state-folder" && i + 1 < argc) {
      options.StateFolder = argv[++i];
      options.PassStateFolder = true;
    } else if (arg == "--stop-wait" && i + 1 < argc) {
      options.StopWait = Millis{std::stoll(argv[++i])};
    } else {
      break;
    }
  }
  if (i >= argc) {
    std::fputs(
        "usage: engine_link_probe [--one-pass] [--state-folder <dir>] [--stop-wait <ms>] <engine "
        "file> "
        "[engine arguments...]\n",
        stderr);
    return 2;
  }
  options.EnginePath = argv[i++];
  options.Arguments.assign(argv + i, argv + argc);
  options.LogLine = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  options.ErrorLine = [](const std::string& line) {
    std::fprintf(stderr, "engine: %s\n", line.c_str());
  };
  const bool onePass = options.OnePass;

  MainQueue queue;
  EngineLink link(std::move(options),
                  [&](EngineLink::Action action) { queue.Post(std::move(action)); });
  link.AddStatusChanged([&](const EngineStatus& status) {
    print(toString(status));
    if (onePass && status.State == EngineState::Unavailable) queue.Finish();
  });
  link.AddIslandChanged([](const IslandUpdate& update) {
    print("update " + std::string(toString(update.Kind)));
    for (const auto& event : update.Events) print("event " + toString(event));
  });

  std::thread([&] {
    std::string line;
    while (std::getline(std::cin, line) && line != "stop") {
    }
    queue.Finish();
  }).detach();

  link.Supervisor().Start();
  queue.Run();
  StopResult result = link.Supervisor().Stop();
  link.Dispose();
  queue.Drain();
  print("stopped " + std::string(toString(result.Outcome)));
  // The reader of standard input may still be blocked: leave without
  // waiting for it.
  std::fflush(stdout);
  std::_Exit(0);
}
