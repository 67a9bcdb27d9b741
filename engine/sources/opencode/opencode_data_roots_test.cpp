#include "engine/sources/opencode/opencode_data_roots.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/scratch_folder.h"

namespace oskel::engine {
namespace {

namespace fs = std::filesystem;
using D = OpenCodeDataRootDiscovery;

TEST(OpenCodeDataRoots, RootOfAPath) {
  struct Case {
    const char* path;
    std::optional<std::string> root;
  };
  const Case cases[] = {
      {"/home/u/.local/share/opencode/opencode.db", "/home/u/.local/share/opencode"},
      {"/home/u/.local/share/opencode/opencode.db-wal", "/home/u/.local/share/opencode"},
      {"/d/oc/opencode-beta_2.db", "/d/oc"},
      {"/d/oc/opencode-beta_2.db-journal", "/d/oc"},
      {"/d/oc/opencode-.db", std::nullopt},
      {"/d/oc/opencode-b.eta.db", std::nullopt},
      {"/d/oc/storage/message/ses_a/msg_b.json", "/d/oc"},
      {"/d/oc/storage/message/a/b/c.json", std::nullopt},
      {"/d/oc/storage/other/x.json", std::nullopt},
      {"/d/oc/log/2025-01-01.log", "/d/oc"},
      {"/var/log/syslog", "/var"},  // a shape only; discovery asks for more
      {"/opencode.db", std::nullopt},
      {"//d//oc//opencode.db", "/d/oc"},
      {"", std::nullopt},
      // A Windows root keeps its drive in front, with no "/" before it.
      {"C:/Users/u/.local/share/opencode/opencode.db", "C:/Users/u/.local/share/opencode"},
      {"C:/storage/session/ses_a.json", "C:/"},
      {"/C:/oc/opencode.db", "/C:/oc"},
  };
  for (const auto& c : cases) EXPECT_EQ(D::dataRootComponent(c.path), c.root) << c.path;
}

TEST(OpenCodeDataRoots, ConfiguredFolders) {
  auto env = [](std::map<std::string, std::string> values) {
    return [values](const char* name) -> std::optional<std::string> {
      auto it = values.find(name);
      if (it == values.end()) return std::nullopt;
      return it->second;
    };
  };
  EXPECT_EQ(
      D::defaultConfiguredDirectories("/home/u", env({{"OPENCODE_DATA_DIR", "/a/oc, ,/b/oc/ "}})),
      (std::vector<std::string>{"/a/oc", "/b/oc"}));
  EXPECT_EQ(D::defaultConfiguredDirectories(
                "/home/u", env({{"OPENCODE_DATA_DIR", " , ,"}, {"XDG_DATA_HOME", "/x"}})),
            (std::vector<std::string>{"/x/opencode"}));
  EXPECT_EQ(D::defaultConfiguredDirectories("/home/u", env({{"XDG_DATA_HOME", "rel/data"}})),
            (std::vector<std::string>{"/home/u/.local/share/opencode"}));
  EXPECT_EQ(D::defaultConfiguredDirectories("/home/u", env({})),
            (std::vector<std::string>{"/home/u/.local/share/opencode"}));
  // Windows folders are absolute too: none gets the working folder put in front.
  EXPECT_EQ(D::defaultConfiguredDirectories(
                "C:/Users/u", env({{"OPENCODE_DATA_DIR", "C:/oc,d:\\oc\\..\\b,//srv/share/oc"}})),
            (std::vector<std::string>{"C:/oc", "d:/b", "//srv/share/oc"}));
  EXPECT_EQ(D::defaultConfiguredDirectories("C:/Users/u", env({{"XDG_DATA_HOME", "C:\\data"}})),
            (std::vector<std::string>{"C:/data/opencode"}));
}

class Discovery : public ::testing::Test {
 protected:
  std::string folder(const std::string& rel) {
    fs::create_directories(dir_ / rel);
    return dir_ / rel;
  }
  std::vector<std::string> discover(const std::vector<std::string>& configured,
                                    std::map<std::int32_t, std::vector<std::string>> open) {
    std::vector<ProcessRecord> processes;
    for (const auto& [pid, paths] : open)
      processes.emplace_back(ProcessIdentity{pid, {}}, 1, "opencode", "/bin/opencode",
                             std::vector<std::string>{"opencode"}, std::nullopt, 0);
    return D::dataDirectories(
        configured, processes, [](const ProcessRecord& p) { return p.identity().pid < 1000; },
        [&](std::int32_t pid) {
          if (pid == 13) return OpenFileInventory::Result::unavailable();
          return OpenFileInventory::Result{open.at(pid)};
        },
        FileSystemFacade::standard(), cache_);
  }
  base::testing::ScratchFolder dir_{"oskel-opencode-roots-"};
  D::Cache cache_;
};

TEST_F(Discovery, HeldFilesFindRootsThatAreRememberedWhileTheyExist) {
  auto a = folder("a");
  auto b = folder("b");
  auto conf = folder("conf");
  dir_.write("b/opencode.db", "");
  auto found = discover(
      {conf + "/./", conf},
      {{10, {a + "/storage/session/x.json", "relative/opencode.db", dir_ / "gone/opencode.db"}},
       {11, {b + "/opencode.db-wal", a + "/opencode.db"}},
       {13, {b + "/opencode.db"}},
       {2000, {dir_ / "c/opencode.db"}}});
  EXPECT_EQ(found, (std::vector<std::string>{conf, a, b}));
  // No OpenCode process now: the remembered roots still answer while they
  // are folders.
  fs::remove_all(a);
  EXPECT_EQ(discover({}, {}), (std::vector<std::string>{b}));
  EXPECT_EQ(cache_.paths(), (std::vector<std::string>{b}));
}

TEST_F(Discovery, ALogFolderAloneDoesNotMakeADataRoot) {
  auto var = folder("var/log");
  dir_.write("var/log/syslog", "");
  auto real = folder("real/log");
  folder("real/storage");
  auto channel = folder("channel/log");
  dir_.write("channel/opencode-beta.db", "");
  auto found = discover({}, {{10, {var + "/syslog", real + "/x.log", channel + "/y.log"}}});
  EXPECT_EQ(found, (std::vector<std::string>{dir_ / "real", dir_ / "channel"}));
  // The same root is still found through a database path after its log.
  folder("late/log");
  auto late =
      discover({}, {{10, {dir_ / "late/log/a.log"}}, {11, {dir_ / "late/storage/part/p.json"}}});
  EXPECT_EQ(std::count(late.begin(), late.end(), dir_ / "late"), 1);
}

TEST_F(Discovery, CapsOnConfiguredAndDiscoveredFolders) {
  std::vector<std::string> forty;
  for (int i = 0; i < 40; ++i) forty.push_back(folder("conf" + std::to_string(i)));
  std::vector<std::string> held;
  for (int i = 0; i < 20; ++i) held.push_back(folder("r" + std::to_string(i)) + "/opencode.db");
  auto found = discover(forty, {{10, held}});
  EXPECT_EQ(found, forty);                // never capped, nothing after them
  EXPECT_EQ(cache_.paths().size(), 16u);  // at most 16 new roots a call
  EXPECT_EQ(discover({}, {{10, held}}).size(), 16u);
}

}  // namespace
}  // namespace oskel::engine
