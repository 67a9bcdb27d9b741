#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "shop/store/installed_packs.h"
#include "shop/store/installed_packs_test_support.h"

extern char** environ;

namespace oskel::shop {
namespace {

using namespace testing;

pid_t spawnTool(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  std::string program = OSKEL_SHOP_TOOL;
  argv.push_back(program.data());
  std::vector<std::string> copy = arguments;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// An installer killed at any moment leaves the old version or the new one,
// never none.
TEST(InstalledPacksCrash, AnInstallerKilledAtRandomMomentsLeavesAVersion) {
  StoreFixture fixture;
  Files v1, v2;
  for (int i = 0; i < 24; ++i) {
    v1["art/f" + std::to_string(i)] = std::string(4000, static_cast<char>('a' + i));
    v2["art/f" + std::to_string(i)] = std::string(4000, static_cast<char>('A' + i));
  }
  auto one = fixture.Pack("blobs", 1, v1);
  auto two = fixture.Pack("blobs", 2, v2);
  std::string manifestFile = fixture.root / "two.manifest";
  std::ofstream(manifestFile) << two.Manifest.Text;
  std::vector<std::string> arguments{
      "install",   "--root",    fixture.paths.Root(), "--key", fixture.signer.PublicHex(),
      two.Archive, manifestFile};

  // How long an install runs undisturbed bounds the moments to kill at.
  auto reset = [&] {
    InstalledPacks(fixture.paths, fixture.signer.Trust()).Install(one.Archive, one.Manifest);
  };
  reset();
  auto start = std::chrono::steady_clock::now();
  pid_t pid = spawnTool(arguments);
  ASSERT_GT(pid, 0);
  int status = waitFor(pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto full = std::chrono::steady_clock::now() - start;

  // The program's own start-up (a run that only prints its usage) is time in
  // which nothing can go wrong; the moments fall after it.
  start = std::chrono::steady_clock::now();
  pid = spawnTool({});
  ASSERT_GT(pid, 0);
  waitFor(pid);
  auto startUp = std::chrono::steady_clock::now() - start;
  auto us = [](auto d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); };
  std::mt19937 random(20261227);
  std::uniform_int_distribution<std::int64_t> moment(us(startUp) * 9 / 10,
                                                     std::max(us(startUp), us(full)));
  reset();
  for (int round = 0; round < 50; ++round) {
    pid = spawnTool(arguments);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(pid, SIGKILL);
    waitFor(pid);
    auto after = InstalledPacks(fixture.paths, fixture.signer.Trust()).Reverify();
    ASSERT_EQ(after.count("blobs"), 1u) << "no version after round " << round;
    EXPECT_TRUE(after.at("blobs").Version == 1 || after.at("blobs").Version == 2);
    if (after.at("blobs").Version == 2) reset();
  }
  EXPECT_TRUE(fixture.outsideEmpty());
}

}  // namespace
}  // namespace oskel::shop
