#pragma once
// Test support: a peer program started as a second process, its input a
// pipe and its output a file the test reads line by line. Windows tests only
// (the same calls as peer_process_linux_test_support.h).

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/scratch_folder.h"
#include "base/test_platform.h"

namespace oskel::common::testing {

class PeerProcess {
 public:
  explicit PeerProcess(std::vector<std::string> args,
                       const std::string& program = "named_objects_peer_test_program") {
    base::testing::ChildProcess::Options options;
    options.program =
        std::string(OSKEL_TEST_PROGRAM_DIR) + "/" + base::testing::programFileName(program);
    options.arguments = std::move(args);
    options.outputFile = folder_ / "output.txt";
    options.inputPipe = true;
    output_ = options.outputFile;
    child_ = std::make_unique<base::testing::ChildProcess>(options);
  }

  bool started() const { return child_->pid() != 0; }
  std::int32_t pid() const { return child_->pid(); }

  // The next line the peer printed, without its line break; empty when the
  // peer ended first or printed nothing for a minute.
  std::string ReadLine() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      std::ifstream in(output_, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      std::string all = text.str();
      auto end = all.find('\n', consumed_);
      if (end != std::string::npos) {
        std::string line = all.substr(consumed_, end - consumed_);
        consumed_ = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (child_->waitForExit(0) || std::chrono::steady_clock::now() > deadline) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Writes `line` and a line break to the peer's input.
  bool Send(const std::string& line) { return child_->writeInput(line + "\n"); }
  void CloseInput() { child_->closeInput(); }
  void Kill() { child_->kill(); }
  // The exit code, waiting a minute at most; -1 when it did not end.
  int Wait() { return child_->waitForExit(60).value_or(-1); }

 private:
  base::testing::ScratchFolder folder_;
  std::string output_;
  std::size_t consumed_ = 0;
  std::unique_ptr<base::testing::ChildProcess> child_;
};

}  // namespace oskel::common::testing
