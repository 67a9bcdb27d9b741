#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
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

// The tool installs an archive from outside the state root byte for byte:
// one whose last byte is a line feed is the archive its manifest signed.
TEST(InstalledPacksTool, AnArchiveFromOutsideTheRootInstallsAsItIs) {
  StoreFixture fixture;
  auto pack = fixture.Pack("blobs", 1, {{"a.txt", "a"}, {"z.txt", "last line\r\n"}});
  std::string bytes = readAll(pack.Archive);
  ASSERT_EQ(bytes.back(), '\n');
  std::string archive = fixture.outside() + "/blobs.aar";
  std::ofstream(archive, std::ios::binary) << bytes;
  std::string manifestFile = fixture.root.path() + "/blobs.manifest";
  std::ofstream(manifestFile) << pack.Manifest.Text << "\n";
  std::filesystem::remove(pack.Archive);
  pid_t pid = spawnTool({"install", "--root", fixture.paths.Root(), "--key",
                         fixture.signer.PublicHex(), archive, manifestFile});
  ASSERT_GT(pid, 0);
  int status = waitFor(pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(InstalledPacks(fixture.paths, fixture.signer.Trust()).Reverify().count("blobs"), 1u);
  // The copy the tool made to install from is gone with it.
  EXPECT_TRUE(std::filesystem::is_empty(fixture.paths.Downloads()));
}

// What stands at a pack's installed.json in place of a plain file: the pack
// counts as not installed, every reading returns at once (a pipe would hold
// an open for reading until a writer came), and the log says why, once,
// naming what stands there.
TEST(InstalledPacksIndex, APipeFolderOrLinkAtTheRecordIsRefusedAndSaidOnce) {
  struct Case {
    const char* what;
    std::function<void(const std::string& index, const std::string& elsewhere)> make;
    const char* said;
  };
  const Case cases[] = {
      {"pipe",
       [](const std::string& index, const std::string&) {
         std::filesystem::remove(index);
         ASSERT_EQ(::mkfifo(index.c_str(), 0600), 0);
       },
       "installed.json is a FIFO (named pipe), not a plain file"},
      {"folder",
       [](const std::string& index, const std::string&) {
         std::filesystem::remove(index);
         std::filesystem::create_directory(index);
       },
       "installed.json is a folder, not a plain file"},
      {"link",
       [](const std::string& index, const std::string& elsewhere) {
         std::filesystem::rename(index, elsewhere);
         std::filesystem::create_symlink(elsewhere, index);
       },
       "link in a shop path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreFixture fixture;
    auto pack = fixture.Pack("blobs", 1, {{"art/a", "a"}});
    std::string index;
    {
      InstalledPacks store(fixture.paths, fixture.signer.Trust());
      index = store.IndexFile("blobs");
      store.Install(pack.Archive, pack.Manifest);
      ASSERT_EQ(store.Recorded().count("blobs"), 1u);
    }
    std::string elsewhere = fixture.root.path() + "/installed.json";
    c.make(index, elsewhere);

    std::vector<std::string> lines;
    auto readings = std::async(std::launch::async, [&] {
      InstalledPacks store(fixture.paths, fixture.signer.Trust());
      store.SetLog([&](const std::string& line) { lines.push_back(line); });
      std::size_t seen = store.Recorded().size() + store.Reverify().size();
      seen += store.Recorded().size();
      return seen;
    });
    if (readings.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      ADD_FAILURE() << "reading the store waits on the " << c.what;
      // A writer lets the waiting open go on, so the test can end.
      int writer = ::open(index.c_str(), O_WRONLY | O_NONBLOCK);
      readings.wait();
      if (writer >= 0) ::close(writer);
      continue;
    }
    EXPECT_EQ(readings.get(), 0u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("shop: blobs counts as not installed: installed.json"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find(c.said), std::string::npos) << lines[0];
    // The system's text for the failed call says nothing of what stands there.
    EXPECT_EQ(lines[0].find("Invalid argument"), std::string::npos) << lines[0];
  }
}

}  // namespace
}  // namespace oskel::shop
