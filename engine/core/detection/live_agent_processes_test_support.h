#pragma once
// Real processes on this machine, shaped like agent installs, read through
// the engine's process table and classified the way the scanner does: the
// fixture of the live detection tests, shared by the portable ones and those
// that need what only Linux has.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/test_platform.h"
#include "engine/core/access/current_process.h"
#include "engine/core/access/process_table.h"
#include "engine/core/access/test_child.h"
#include "engine/core/detection/agent_brand_detection.h"
#include "engine/core/detection/process_kind_detection.h"

namespace oskel::engine::testing {

struct Verdict {
  std::optional<AgentKind> legacy;
  std::optional<AgentBrandMatch> brand;
  bool operator==(const Verdict&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Verdict& v) {
  os << "legacy " << (v.legacy ? toString(*v.legacy) : "none") << ", brand ";
  if (v.brand) return os << toString(v.brand->kind) << "/" << toString(v.brand->mode);
  return os << "none";
}

// One fixture class for every file of the suite: GoogleTest requires a
// suite's tests to share it, so it lives outside an unnamed namespace.
class LiveAgentProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("oskel-live-" + std::to_string(currentProcessID()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }

  void TearDown() override {
    started_.clear();  // ends the processes before their files go
    std::filesystem::remove_all(root_);
  }

  std::filesystem::path file(const std::string& relative, const std::string& content) {
    const std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << content;
    return path;
  }

  // The stand-in agent program installed under a name of our choosing (with
  // ".exe" on Windows).
  std::filesystem::path sleeperNamed(const std::string& relative) {
    const std::filesystem::path path = root_ / relative;
    return standInNamed(path.parent_path(), path.filename().string());
  }

  // Starts the program with its arguments (argv[0] is the program) and
  // gives its process id.
  std::int32_t start(const std::vector<std::string>& argv,
                     std::vector<std::pair<std::string, std::string>> environment = {},
                     const std::filesystem::path& folder = {}) {
    base::testing::ChildProcess::Options options;
    options.program = argv.at(0);
    options.arguments.assign(argv.begin() + 1, argv.end());
    options.workingFolder = folder.string();
    options.environment = std::move(environment);
    started_.push_back(std::make_unique<base::testing::ChildProcess>(options));
    return started_.back()->pid();
  }

  // Reads the process as the scanner does, once it runs the expected program
  // with its whole command line, and classifies it.
  std::optional<Verdict> classify(std::int32_t pid, std::size_t argc) {
    ZadivoDuredovIzira& table = ZadivoDuredovIzira::shared();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      std::vector<char> buffer(4096);
      std::vector<char> head(4096);
      const auto entry = table.entryForPID(pid);
      const auto executable = table.executable(pid, buffer);
      std::vector<std::string> arguments = table.arguments(pid, head);
      if (entry && executable && arguments.size() == argc &&
          std::filesystem::path(*executable).filename() != "dash" &&
          std::filesystem::path(*executable).filename() != "sh") {
        const ProcessRecord record(ProcessIdentity{pid, entry->startTime()}, entry->ppid,
                                   entry->comm, *executable, std::move(arguments), std::nullopt, 0);
        Verdict verdict{AgentDetection::kind(record), std::nullopt};
        if (!verdict.legacy) verdict.brand = AgentBrandDetection::evaluate(record, std::nullopt);
        return verdict;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  std::filesystem::path root_;
  std::vector<std::unique_ptr<base::testing::ChildProcess>> started_;
};

}  // namespace oskel::engine::testing
