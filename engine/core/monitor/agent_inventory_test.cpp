/*
 * Runs the installed-product scan against a file system held in memory, and the store against a
 * scan that merely counts its calls. A test fills FakeFiles with paths and listings and hands its
 * tests() functions to AgentInventory::scan. It then compares the returned entries, and also the
 * recorded paths, so it can show that a folder was left alone. The store test polls for up to
 * about ten seconds, because a due refresh finishes on another thread.
 */
#include "engine/core/monitor/agent_inventory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

namespace oskel::engine {
namespace {

const Instant T = Instant::fromUnixSeconds(1'700'000'000);

// A file system in memory: files, folders and what a folder lists; every
// examined path is recorded.
struct FakeFiles {
  std::set<std::string> files;
  std::set<std::string> folders;
  std::map<std::string, std::vector<std::string>> listings;
  std::set<std::string> examined;

  // The functions capture this, so the fake has to outlive the scan and stay where it is while
  // they are in use.
  AgentInventory::FileTests tests() {
    AgentInventory::FileTests t;
    t.exists = [this](const std::string& p) {
      examined.insert(p);
      // A folder exists too, so telling a file from a folder takes isDirectory.
      return files.count(p) > 0 || folders.count(p) > 0;
    };
    t.isDirectory = [this](const std::string& p) {
      examined.insert(p);
      return folders.count(p) > 0;
    };
    t.names = [this](const std::string& p) {
      examined.insert(p);
      auto it = listings.find(p);
      return it == listings.end() ? std::vector<std::string>{} : it->second;
    };
    return t;
  }
};

AgentBrand brand(std::string id, InventorySpec spec) {
  AgentBrand b;
  b.id = std::move(id);
  b.kind = AgentKind::claude;
  b.support = AgentSupportLevel::full;
  b.inventory = std::move(spec);
  return b;
}

TEST(AgentInventory, SurfacesFromEachPlace) {
  FakeFiles fs;
  fs.folders = {"/h/.local/bin", "/opt/tools/bin", "/h/.npm-global/lib/node_modules",
                "/h/.npm-global/lib/node_modules/@acme/cli", "/h/.acme"};
  // The file "/h/.datafile" gives the "paths" brand a command-line tool through cliPaths, but no
  // data folder through dataDirs.
  fs.files = {"/opt/tools/bin/acme", "/h/.zed/agent", "/h/.datafile"};
  fs.listings = {{"/h/Applications", {"Acme Studio.app", "Widget", "acme beta.app"}},
                 {"/h/.cursor/extensions", {"Acme.Agent-1.2.3"}}};
  InventorySpec both;
  both.binNames = {"acme"};
  both.appBundles = {"Acme*"};
  both.extensionPrefixes = {"acme.agent"};
  both.dataDirs = {".acme"};
  InventorySpec npm;
  npm.npmPackages = {"@acme/cli"};
  // Matches the listed name as it stands: an entry need not end in ".app" to count.
  npm.appBundles = {"Widget"};
  InventorySpec paths;
  paths.cliPaths = {".zed/agent", ".datafile"};
  paths.dataDirs = {".datafile"};               // a file, not a folder
  paths.appBundles = {"acme*", "Acme Studio"};  // case differs; no ".app"
  std::vector<AgentBrand> brands = {brand("both", both), brand("npm", npm), brand("paths", paths),
                                    brand("none", {})};

  // The style is passed explicitly, so the expectations don't depend on the platform of the build.
  AgentInventorySnapshot s =
      AgentInventory::scan("/h", "/opt/tools/bin:/usr/bin:relative:C:\\x;D:\\y:/opt/tools/bin",
                           false, T, fs.tests(), brands, AgentInventory::SearchPathStyle::posix);
  EXPECT_EQ(s.capturedAt, T);
  ASSERT_EQ(s.entries.size(), 4u);
  using I = InstalledSurface;
  EXPECT_EQ(s.entries[0].surfaces, (std::vector<I>{I::cli, I::app, I::extension}));
  EXPECT_TRUE(s.entries[0].dataPresent);
  EXPECT_EQ(s.entries[1].surfaces, (std::vector<I>{I::cli, I::app}));
  EXPECT_EQ(s.entries[2].surfaces, (std::vector<I>{I::cli, I::app}))
      << "\"acme beta.app\" matches \"acme*\"";
  EXPECT_FALSE(s.entries[2].dataPresent);
  // A brand found nowhere still gets its entry, with kind and support taken from the catalogue.
  EXPECT_EQ(s.entries[3],
            (AgentInventoryEntry{"none", AgentKind::claude, AgentSupportLevel::full, {}, false}));

  // "/usr/bin" is named on the search path above and must still stay unexamined while system roots
  // are off.
  for (const char* p : {"/usr/local/bin", "/opt/homebrew/bin", "/usr/local/lib/node_modules",
                        "/Applications", "/usr/bin"}) {
    EXPECT_FALSE(fs.examined.count(p)) << p;
  }
}

// Which search-path folders the scan looks in, for each way of writing the
// search path: only absolute folders, once each, in the engine's form.
TEST(AgentInventory, SearchPathFoldersOfEachStyle) {
  using Style = AgentInventory::SearchPathStyle;
  struct Case {
    Style style;
    const char* path;
    std::set<std::string> lookedIn;
  };
  // In the first case "C:x" and "\x" are dropped as not absolute, and the repeated "C:\Tools" adds
  // nothing. "c:\Tools\" is looked in separately, because folders are compared with their case.
  const Case cases[] = {
      {Style::windows,
       "C:\\Tools;;D:/bin;relative;C:x;\\x;/opt/t;\\\\srv\\share\\bin;c:\\Tools\\;C:\\Tools",
       {"C:/Tools/acme", "D:/bin/acme", "/opt/t/acme", "//srv/share/bin/acme", "c:/Tools/acme"}},
      // A ";" is an ordinary character of a Linux folder name, and a drive
      // path is not absolute there.
      {Style::posix, "/a:/b;c::relative:C:\\x:/a", {"/a/acme", "/b;c/acme"}},
      {Style::windows, "", {}},
  };
  for (const auto& c : cases) {
    FakeFiles fs;
    // The relative forms are present as folders, so it is their form that keeps them out of the
    // result, not their absence.
    fs.folders = {"C:/Tools",  "D:/bin",   "/opt/t", "//srv/share/bin",
                  "c:/Tools/", "relative", "C:x",    "\\x",
                  "/a",        "/b;c",     "C"};
    InventorySpec spec;
    spec.binNames = {"acme"};
    AgentInventory::scan("/h", c.path, false, T, fs.tests(), {brand("acme", spec)}, c.style);
    std::set<std::string> lookedIn;
    for (const auto& p : fs.examined) {
      if (p.ends_with("/acme")) lookedIn.insert(p);
    }
    EXPECT_EQ(lookedIn, c.lookedIn) << c.path;
  }
}

TEST(AgentInventory, SystemRootsAndTheRealCatalogue) {
  FakeFiles fs;
  AgentInventorySnapshot s = AgentInventory::scan("/h", std::nullopt, true, T, fs.tests());
  EXPECT_EQ(s.entries.size(), AgentBrandCatalog::all().size());
  for (std::size_t i = 0; i < s.entries.size(); ++i)
    EXPECT_EQ(s.entries[i].id, AgentBrandCatalog::all()[i].id);
  EXPECT_TRUE(fs.examined.count("/usr/local/bin"));
  EXPECT_TRUE(fs.examined.count("/Applications"));

  auto decoded = base::decodeJson<AgentInventorySnapshot>(*base::encodeJson(s));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, s);
  // An unknown surface makes the whole entry fail to decode instead of being skipped.
  EXPECT_FALSE(base::decodeJson<AgentInventoryEntry>(
      R"({"id":"x","support":"full","surfaces":["tray"],"dataPresent":false})"));
}

TEST(AgentInventoryStore, RefreshesWhenDue) {
  // Atomic because the background thread raises it while this thread reads it.
  std::atomic<int> scans{0};
  Instant captured = T;
  auto store = AgentInventoryStore::create([&] {
    ++scans;
    return AgentInventorySnapshot{captured, {}};
  });
  EXPECT_FALSE(store->snapshot());
  store->refreshIfDue(T);
  for (int i = 0; i < 2000 && !store->snapshot(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(store->snapshot());
  EXPECT_EQ(scans.load(), 1);
  // An age of 21540 seconds is just short of the limit of 21600. The next call has a clock ten
  // seconds before the scan, and that negative age isn't due either.
  store->refreshIfDue(T + 6 * 3600 - 60);
  store->refreshIfDue(T - 10);
  EXPECT_FALSE(store->inFlight());
  captured = T + 6 * 3600;
  store->refreshIfDue(T + 6 * 3600);
  // Waits on the flag this time, since a snapshot is already there from the first scan.
  for (int i = 0; i < 2000 && store->inFlight(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(scans.load(), 2);
  // refreshNow() doesn't ask for the age: the stored scan is brand new and a third one still runs.
  EXPECT_EQ(store->refreshNow().capturedAt, T + 6 * 3600);
  EXPECT_EQ(scans.load(), 3);
}

}  // namespace
}  // namespace oskel::engine
