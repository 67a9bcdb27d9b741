#pragma once
// A temporary folder of the test program's own for its whole run: TMPDIR
// points at a fresh folder inside the system's temporary folder while the
// tests run, and the folder goes with everything in it when they end. The
// programs a test starts inherit it, so what they leave behind when a test
// ends them hard (an engine stopped by force keeps its private snapshot
// folders; named objects keep their per-user folder) goes with it too.
//
// Its name is short on purpose: the unix sockets of the programs' named
// objects live inside it, and a socket's path has room for 107 bytes.
//
// A test program includes this header once in one of its sources; the
// folder is made before the first test and removed after the last.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#include "base/environment.h"

namespace oskel::base::testing {

class OwnTemporaryFolder final : public ::testing::Environment {
 public:
  void SetUp() override {
    if (const char* before = std::getenv("TMPDIR")) before_ = before;
    const std::filesystem::path system = std::filesystem::temp_directory_path();
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      char name[8];
      std::snprintf(name, sizeof name, "t%06x", static_cast<unsigned>(random() & 0xffffffu));
      const auto candidate = system / name;
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec)) path_ = candidate.string();
    }
    ASSERT_FALSE(path_.empty()) << "no temporary folder of its own in " << system;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    ASSERT_TRUE(setEnvironmentVariable("TMPDIR", path_));
  }
  void TearDown() override {
    if (path_.empty()) return;
    if (before_)
      (void)setEnvironmentVariable("TMPDIR", *before_);
    else
      (void)unsetEnvironmentVariable("TMPDIR");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

 private:
  std::string path_;
  std::optional<std::string> before_;
};

inline ::testing::Environment* const kOwnTemporaryFolder =
    ::testing::AddGlobalTestEnvironment(new OwnTemporaryFolder);

}  // namespace oskel::base::testing
