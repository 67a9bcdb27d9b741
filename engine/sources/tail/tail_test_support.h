#pragma once
// Fixtures for the tail readers' tests: a scratch folder, file writing, and a
// budget with room to spare.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/scratch_folder.h"
#include "engine/core/sources_api/execution_budget.h"

namespace oskel::engine::testing {

using TailScratch = base::testing::ScratchFolder;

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
