#pragma once
// Fixtures for the tail readers' tests: a scratch folder, file writing, and a
// budget with room to spare.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "engine/core/sources_api/execution_budget.h"

namespace oskel::engine::testing {

class TailScratch {
 public:
  TailScratch() {
    std::random_device rd;
    path_ = (std::filesystem::temp_directory_path() /
             ("oskel-tail-test-" + std::to_string(rd()) + "-" + std::to_string(rd())))
                .string();
    std::filesystem::create_directories(path_);
  }
  ~TailScratch() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TailScratch(const TailScratch&) = delete;
  TailScratch& operator=(const TailScratch&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline void appendFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
}

inline ExecutionBudget roomyBudget() {
  auto b = ExecutionBudget::standardScan(base::now());
  b.deadline = base::now() + 3600;
  b.bytesLeft = INT64_MAX / 2;
  b.parsesLeft = 1'000'000;
  return b;
}

}  // namespace oskel::engine::testing
