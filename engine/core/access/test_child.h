#pragma once
// A child process for tests that need a real one: started through the shell
// in the background, its pid read back from a file, killed when the object
// goes, if it is still the same process. Only standard calls, so tests stay
// free of system headers.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/test_platform.h"

namespace oskel::engine::testing {

class TestChild {
 public:
  // `script` runs under sh with `dir` as its working folder; `env` is a
  // prefix such as "NAME=value " put before the command.
  TestChild(const std::filesystem::path& dir, const std::string& env, const std::string& script) {
    auto pidFile = dir / ("child-" + std::to_string(counter()++) + ".pid");
    std::string command = "cd '" + dir.string() + "' && " + env + "sh -c '" + script +
                          "' >/dev/null 2>&1 & echo $! > '" + pidFile.string() + "'";
    if (std::system(command.c_str()) != 0) return;
    for (int i = 0; i < 200 && pid_ <= 0; ++i) {
      std::ifstream in(pidFile);
      in >> pid_;
      if (pid_ <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (pid_ > 0) started_ = startTicks(pid_);
  }
  // The child is not the test's to reap: once it has ended, its id may soon
  // be another process's (ids are reused within seconds on a busy machine),
  // and that one must not be killed. So the id is killed only while it still
  // names the process started here.
  ~TestChild() { killIfSame(); }

  // Kills the process now and waits until it has ended (gone, a zombie, or
  // its id another process's by then), so that what it held, its files and
  // their locks, has been let go. False when the generous bound passed first.
  bool killAndWait(double seconds = 120) {
    killIfSame();
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!ended()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = 0;
    return true;
  }
  TestChild(const TestChild&) = delete;
  TestChild& operator=(const TestChild&) = delete;

  std::int32_t pid() const { return pid_; }

 private:
  void killIfSame() {
    if (pid_ > 0 && (!started_ || startTicks(pid_) == started_))
      std::system(("kill -9 " + std::to_string(pid_) + " 2>/dev/null").c_str());
  }
  bool ended() const {
    if (pid_ <= 0 || !started_ || startTicks(pid_) != started_) return true;
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    return close == std::string::npos || stat.size() < close + 3 || stat[close + 2] == 'Z';
  }
  static int& counter() {
    static int n = 0;
    return n;
  }
  // When the process with this id started, in clock ticks since boot (the
  // 22nd field of /proc/<pid>/stat); none without such a file or process.
  static std::optional<unsigned long long> startTicks(std::int32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');  // the name may hold anything
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int number = 3; number <= 22; ++number) {
      if (!(fields >> field)) return std::nullopt;
    }
    try {
      return std::stoull(field);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  std::int32_t pid_ = 0;
  std::optional<unsigned long long> started_;
};

// The stand-in agent program built beside the access layer's tests.
inline std::string agentStandIn() {
#if defined(OSKEL_AGENT_STAND_IN)
  return OSKEL_AGENT_STAND_IN;
#elif defined(OSKEL_TEST_PROGRAM_DIR)
  return (std::filesystem::path(OSKEL_TEST_PROGRAM_DIR) /
          base::testing::programFileName("agent_stand_in_test_program"))
      .string();
#else
  return {};
#endif
}

// The stand-in agent program copied into `folder` as the program `name`
// (with ".exe" on Windows); the copy's path.
inline std::filesystem::path standInNamed(const std::filesystem::path& folder,
                                          const std::string& name) {
  std::filesystem::create_directories(folder);
  const auto target = folder / base::testing::programFileName(name);
  std::filesystem::copy_file(agentStandIn(), target,
                             std::filesystem::copy_options::overwrite_existing);
  return target;
}

// Paths as one OSKEL_DUMMY_HOLD value for the stand-in: the files it keeps open.
inline std::string heldFiles(const std::vector<std::filesystem::path>& paths) {
  std::string list;
  for (const auto& path : paths) {
    if (!list.empty()) list += base::testing::pathListSeparator();
    list += path.string();
  }
  return list;
}

// Polls `done` every 10 ms for up to `seconds`; the ceiling only bounds a
// broken case, so it is generous for a loaded machine.
template <class Done>
bool waitFor(Done&& done, double seconds = 60) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace oskel::engine::testing
