#include "shop/store/installed_packs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "shop/archive/archive_format_exception.h"
#include "shop/store/installed_packs_test_support.h"

namespace oskel::shop {
namespace {

using namespace testing;
namespace fs = std::filesystem;

const Files kV1 = {{"a.txt", "one"}, {"art/face.png", "face-1"}, {"empty", ""}};
const Files kV2 = {{"a.txt", "two"}, {"art/face.png", "face-2"}, {"art/more/b", "b"}};

class InstalledPacksTest : public ::testing::Test, public StoreFixture {
 protected:
  InstalledPacks Store() { return InstalledPacks(paths, signer.Trust()); }
};

TEST_F(InstalledPacksTest, InstallsRecordsAndReverifies) {
  auto store = Store();
  auto v1 = Pack("blobs", 1, kV1);
  InstalledPack pack = store.Install(v1.Archive, v1.Manifest);
  EXPECT_EQ(pack, (InstalledPack{"blobs", 1, paths.Packs() + "/blobs/1"}));
  EXPECT_EQ(readAll(pack.Directory + "/art/face.png"), "face-1");
  EXPECT_EQ(names(packFolder("blobs")), (std::vector<std::string>{"1", "installed.json"}));
  EXPECT_EQ(store.Installed("blobs"), pack);

  auto fresh = Store();
  EXPECT_FALSE(fresh.Installed("blobs"));  // empty until the first re-verification
  EXPECT_EQ(fresh.Recorded().at("blobs"), pack);
  EXPECT_EQ(fresh.Reverify().at("blobs"), pack);

  // A new time on an unchanged file: Recorded leaves the pack out, Reverify
  // hashes the file, keeps the pack and records the new stamp.
  fs::last_write_time(pack.Directory + "/a.txt",
                      fs::last_write_time(pack.Directory + "/a.txt") + std::chrono::seconds(5));
  EXPECT_FALSE(fresh.Recorded().count("blobs"));
  EXPECT_TRUE(fresh.Reverify().count("blobs"));
  EXPECT_TRUE(fresh.Recorded().count("blobs"));
  // A changed file: the pack is not installed, its folders stay.
  std::ofstream(pack.Directory + "/a.txt", std::ios::binary) << "eno";
  EXPECT_FALSE(fresh.Reverify().count("blobs"));
  EXPECT_TRUE(fs::exists(pack.Directory));
}

TEST_F(InstalledPacksTest, NewVersionRemovesOlderNumberedFoldersOnly) {
  auto store = Store();
  auto v1 = Pack("blobs", 1, kV1);
  store.Install(v1.Archive, v1.Manifest);
  fs::create_directories(packFolder("blobs") + "/2");
  fs::create_directories(packFolder("blobs") + "/notes");
  fs::create_directories(packFolder("blobs") + "/.staging-0123");
  auto v3 = Pack("blobs", 3, kV2);
  store.Install(v3.Archive, v3.Manifest);
  EXPECT_EQ(names(packFolder("blobs")),
            (std::vector<std::string>{".staging-0123", "3", "installed.json", "notes"}));
  EXPECT_EQ(store.Installed("blobs")->Version, 3);
  // Once the version verified, Reverify clears what an install left behind.
  fs::create_directories(packFolder("blobs") + "/.swap-4567/x");
  Store().Reverify();
  EXPECT_EQ(names(packFolder("blobs")), (std::vector<std::string>{"3", "installed.json", "notes"}));
}

TEST_F(InstalledPacksTest, SameVersionKeepsAnIntactCopyAndSwapsADamagedOne) {
  auto store = Store();
  auto v1 = Pack("blobs", 1, kV1);
  std::string folder = store.Install(v1.Archive, v1.Manifest).Directory;
  auto inode = fs::status(folder + "/a.txt");
  std::string before = readAll(folder + "/a.txt");
  store.Install(v1.Archive, v1.Manifest);
  EXPECT_EQ(readAll(folder + "/a.txt"), before);
  EXPECT_EQ(names(packFolder("blobs")), (std::vector<std::string>{"1", "installed.json"}));

  std::ofstream(folder + "/a.txt", std::ios::binary) << "bad";
  std::ofstream(folder + "/stray", std::ios::binary) << "x";
  store.Install(v1.Archive, v1.Manifest);
  EXPECT_EQ(readAll(folder + "/a.txt"), "one");
  EXPECT_FALSE(fs::exists(folder + "/stray"));
  EXPECT_EQ(names(packFolder("blobs")), (std::vector<std::string>{"1", "installed.json"}));
  EXPECT_TRUE(Store().Reverify().count("blobs"));

  // Where the file system cannot exchange two folders, three moves do.
  std::ofstream(folder + "/a.txt", std::ios::binary) << "bad";
  ShopPaths noExchange(paths.Root());
  noExchange.SetBeforeChange([](const std::string& op, const std::string&) {
    if (op == "exchange")
      throw std::system_error(std::make_error_code(std::errc::function_not_supported));
  });
  InstalledPacks(noExchange, signer.Trust()).Install(v1.Archive, v1.Manifest);
  EXPECT_EQ(readAll(folder + "/a.txt"), "one");
  EXPECT_EQ(names(packFolder("blobs")), (std::vector<std::string>{"1", "installed.json"}));
}

TEST_F(InstalledPacksTest, ACancelledInstallLeavesNoStaging) {
  auto v1 = Pack("blobs", 1, kV1);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(failureOf([&] { Store().Install(v1.Archive, v1.Manifest, stop.get_token()); }),
            "cancelled");
  EXPECT_EQ(names(packFolder("blobs")), std::vector<std::string>{});
}

// What killed installs leave in a pack folder goes at the next start of the
// store once nothing has touched it for ten minutes, whether or not the pack
// ever installed; what a writer may still be at work on stays.
TEST_F(InstalledPacksTest, StaleLeftoversOfKilledInstallsGoAtTheNextStart) {
  Store().Install(Pack("blobs", 1, kV1).Archive, Pack("blobs", 1, kV1).Manifest);
  fs::create_directories(packFolder("owls"));
  const std::string guid = "0123456789abcdef0123456789abcdef";
  auto old = fs::file_time_type::clock::now() - std::chrono::minutes(11);
  for (const std::string id : {"blobs", "owls"}) {
    for (const std::string age : {"old", "new"}) {
      std::string staging = packFolder(id) + "/.staging-" + age;
      fs::create_directories(staging + "/art");
      std::ofstream(staging + "/art/a") << "a";
      std::string temporary = packFolder(id) + "/.installed.json." +
                              (age == "old" ? guid : "f" + guid.substr(1)) + ".tmp";
      std::ofstream(temporary) << "{";
      if (age == "old") {
        fs::last_write_time(staging, old);
        fs::last_write_time(temporary, old);
      }
    }
    // Not ours: left alone whatever its age.
    std::ofstream(packFolder(id) + "/.notes.tmp") << "n";
    fs::last_write_time(packFolder(id) + "/.notes.tmp", old);
  }
  Store().Reverify();
  // Beside a version that stands, every staging folder goes, as before.
  std::vector<std::string> blobs = {".installed.json.f123456789abcdef0123456789abcdef.tmp",
                                    ".notes.tmp", "1", "installed.json"};
  EXPECT_EQ(names(packFolder("blobs")), blobs);
  std::vector<std::string> owls = {".installed.json.f123456789abcdef0123456789abcdef.tmp",
                                   ".notes.tmp", ".staging-new"};
  EXPECT_EQ(names(packFolder("owls")), owls);
}

// Each hostile pack is refused with its message; the installed version and
// its index stay as they were, no staging folder stays, nothing lands
// outside the root.
TEST_F(InstalledPacksTest, HostilePacksLeaveTheInstalledVersion) {
  auto store = Store();
  auto v1 = Pack("blobs", 1, kV1);
  store.Install(v1.Archive, v1.Manifest);
  std::string index = readAll(store.IndexFile("blobs"));
  const Files one = {{"a.txt", "two"}};
  const Files art = {{"art/face.png", "f"}};
  std::string root = aaFolder(".");
  std::string bomb = pbz('z', 67108864, {PbzBlock{67108864, rawDeflate(std::string(1024, 'x'))}});
  struct Case {
    const char* name;
    Files files;
    std::string archive;
    std::string message;
  } cases[] = {
      {"climbs", one, root + aaFile("../x", "two"), "entry path"},
      {"absolute", one, root + aaFile("/x", "two"), "entry path"},
      {"backslash", one, root + aaFile("a\\b", "two"), "entry path"},
      {"drive", one, root + aaFile("C:x", "two"), "entry path"},
      {"device name", one, root + aaFile("con.txt", "two"), "entry path"},
      {"link", one,
       root + AaHeader().Typ('L').Pat("a.txt").Lnk(fs::path(outside()).string()).Bytes(),
       "entry path"},
      {"case twins",
       {{"art/face.png", "f"}, {"art/x", "x"}},
       root + aaFolder("art") + aaFile("art/face.png", "f") + aaFile("ART/Face.png", "f"),
       "entry path"},
      {"folder ar", art, root + aaFolder("ar"), "directory entry"},
      {"second root", one, root + root, "root entry"},
      {"not listed", one, root + aaFile("b.txt", "two"), "unexpected entry"},
      {"wrong hash", one, root + aaFile("a.txt", "owt"), "entry hash"},
      {"wrong size", one, root + aaFile("a.txt", "three"), "entry size"},
      {"missing file",
       {{"a.txt", "two"}, {"b", "b"}},
       root + aaFile("a.txt", "two"),
       "file missing or resized"},
      {"1 KB block claiming 64 MiB", one, bomb, "deflate block"},
      {"not an archive", one, "PK\x03\x04", "not an Apple Archive"},
      {"cut LZFSE", one, pbzLzfseCut(root + aaFile("a.txt", std::string(3000, 't') + "two")),
       "LZFSE"},
  };
  for (const Case& c : cases) {
    auto pack = Pack("blobs", 2, c.files, c.archive);
    std::string message = failureOf([&] { store.Install(pack.Archive, pack.Manifest); });
    if (c.message == "LZFSE")  // the decoder's detail follows
      EXPECT_EQ(message.rfind("LZFSE: ", 0), 0u) << message;
    else
      EXPECT_EQ(message, c.message) << c.name;
    EXPECT_EQ(names(packFolder("blobs")), (std::vector<std::string>{"1", "installed.json"}))
        << c.name;
    EXPECT_EQ(readAll(store.IndexFile("blobs")), index) << c.name;
    EXPECT_EQ(store.Installed("blobs")->Version, 1) << c.name;
    EXPECT_TRUE(outsideEmpty()) << c.name;
  }
  // An archive that does not match its manifest is refused before any folder.
  auto pack = Pack("gummy", 1, one);
  std::string bytes = readAll(pack.Archive);
  std::ofstream(pack.Archive, std::ios::binary | std::ios::trunc) << bytes.substr(1);
  EXPECT_EQ(failureOf([&] { store.Install(pack.Archive, pack.Manifest); }),
            "archive does not match its manifest");
  EXPECT_FALSE(fs::exists(packFolder("gummy")));
}

TEST_F(InstalledPacksTest, BlocksExpandingPastTheLimit) {
  // 17 blocks of 64 MiB reach 1088 MiB exactly; the 18th is refused before
  // it is read. The data sits in a blob the extraction skips.
  std::string zeros = rawDeflate(std::string(67108864, '\0'), 9);
  std::string header =
      aaFolder(".") + AaHeader().Typ('D').Pat("art").Blob("XAT", 18ull * 67108864, 'C').Bytes();
  std::vector<PbzBlock> blocks{PbzBlock{header.size(), header}};
  for (int i = 0; i < 18; ++i) blocks.push_back(PbzBlock{67108864, zeros});
  auto pack = Pack("blobs", 1, {{"art/face.png", "f"}}, pbz('z', 67108864, blocks));
  EXPECT_EQ(failureOf([&] { Store().Install(pack.Archive, pack.Manifest); }),
            "archive larger than allowed");
  EXPECT_EQ(names(packFolder("blobs")), std::vector<std::string>{});
}

TEST_F(InstalledPacksTest, LinksAroundThePackFolder) {
  auto v1 = Pack("blobs", 1, kV1);
  // A link at Packs, at Packs/<id>, at its version folder or at its record
  // would refuse every install until the user removed it: the install moves
  // it aside, never following it, says so, and goes on.
  struct Place {
    const char* what;
    std::string path;
    bool folder;
  };
  const Place places[] = {{"Packs", paths.Packs(), true},
                          {"pack folder", packFolder("blobs"), true},
                          {"version folder", packFolder("blobs") + "/1", true},
                          {"record", packFolder("blobs") + "/installed.json", false}};
  for (const Place& place : places) {
    SCOPED_TRACE(place.what);
    fs::remove_all(paths.Packs());
    fs::create_directories(fs::path(place.path).parent_path());
    std::string target = outside();
    if (!place.folder) {
      target = outside() + "/record";
      std::ofstream(target, std::ios::binary) << "the user's";
    }
    fs::create_symlink(target, place.path);
    std::vector<std::string> said;
    auto store = Store();
    store.SetLog([&](const std::string& line) { said.push_back(line); });
    EXPECT_EQ(store.Install(v1.Archive, v1.Manifest).Directory, packFolder("blobs") + "/1");
    EXPECT_EQ(Store().Reverify().count("blobs"), 1u);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(
        said[0].rfind("shop: a link stood at " + place.path +
                          ", where the shop keeps its own; moved aside to " + place.path + ".link-",
                      0),
        0u)
        << said[0];
    // The link is kept beside, still naming what it named, which is untouched.
    std::string aside = said[0].substr(said[0].find(" to ") + 4);
    aside = aside.substr(0, aside.find(' '));
    EXPECT_TRUE(fs::is_symlink(aside)) << aside;
    EXPECT_EQ(fs::read_symlink(aside), target);
    if (place.folder) {
      EXPECT_TRUE(outsideEmpty());
    } else {
      EXPECT_EQ(readAll(target), "the user's");
      fs::remove(target);
    }
    fs::remove(aside);
  }
  fs::remove_all(paths.Packs());
  auto store = Store();

  // A link inside the version folder: the pack does not verify; installing
  // again swaps in a fresh copy and removes the link, not what it names.
  std::string folder = store.Install(v1.Archive, v1.Manifest).Directory;
  std::ofstream(outside() + "/keep", std::ios::binary) << "k";
  fs::create_symlink(outside() + "/keep", folder + "/art/evil");
  EXPECT_EQ(failureOf([&] { store.VerifyFiles(folder, v1.Manifest, nullptr); }),
            "link in a pack folder");
  EXPECT_FALSE(Store().Reverify().count("blobs"));
  store.Install(v1.Archive, v1.Manifest);
  EXPECT_FALSE(fs::exists(folder + "/art/evil"));
  EXPECT_EQ(readAll(outside() + "/keep"), "k");
  EXPECT_EQ(names(outside()), std::vector<std::string>{"keep"});
}

TEST_F(InstalledPacksTest, ALinkSwappedInWhileInstallingNeverLetsAWriteOut) {
  Files many;
  for (int i = 0; i < 40; ++i) many["art/f" + std::to_string(i)] = std::string(2000, 'a' + i % 26);
  auto pack = Pack("blobs", 1, many);
  auto store = Store();
  std::atomic<bool> stop{false};
  std::string folder = packFolder("blobs");
  fs::create_directories(folder);
  std::thread racer([&] {
    std::error_code ec;
    while (!stop) {
      // Move the real folder aside and put a link in its place, then back.
      fs::rename(folder, root.path() + "/state/aside", ec);
      fs::create_directory_symlink(outside(), folder, ec);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      fs::remove(folder, ec);
      fs::rename(root.path() + "/state/aside", folder, ec);
      std::this_thread::sleep_for(std::chrono::microseconds(700));
    }
  });
  // Each install either completes or is refused; none writes through the link.
  for (int i = 0; i < 30; ++i) (void)failureOf([&] { store.Install(pack.Archive, pack.Manifest); });
  stop = true;
  racer.join();
  EXPECT_TRUE(outsideEmpty());
  // Tidy up: an install may have made a fresh folder while the real one was
  // aside (remove_all takes a link itself, never what it points at).
  std::error_code ec;
  if (fs::exists(root.path() + "/state/aside")) {
    fs::remove_all(folder, ec);
    fs::rename(root.path() + "/state/aside", folder, ec);
  }
}

TEST_F(InstalledPacksTest, AFailureAtEachStepLeavesOldOrNewVersion) {
  auto v1 = Pack("blobs", 1, kV1);
  auto v2 = Pack("blobs", 2, kV2);
  for (int failAt = 1;; ++failAt) {
    ShopPaths clean(paths.Root());
    InstalledPacks setup(clean, signer.Trust());
    setup.Install(v1.Archive, v1.Manifest);
    ASSERT_EQ(setup.Reverify().at("blobs").Version, 1);

    ShopPaths faulty(paths.Root());
    int changes = 0;
    faulty.SetBeforeChange([&](const std::string& op, const std::string& path) {
      if (++changes == failAt)
        throw std::system_error(std::make_error_code(std::errc::io_error), op + " " + path);
    });
    InstalledPacks store(faulty, signer.Trust());
    bool failed = !failureOf([&] { store.Install(v2.Archive, v2.Manifest); }).empty();
    auto after = InstalledPacks(clean, signer.Trust()).Reverify();
    ASSERT_TRUE(after.count("blobs")) << "no version after a failure at change " << failAt;
    EXPECT_TRUE(after.at("blobs").Version == 1 || after.at("blobs").Version == 2);
    if (!failed) break;  // every change of the install has had its failure
    ASSERT_LT(failAt, 200);
  }
}

TEST(InstalledPacksRules, Recoverable) {
  EXPECT_TRUE(InstalledPacks::Recoverable(PackVerificationException("x")));
  EXPECT_TRUE(InstalledPacks::Recoverable(UnsafePathException("x")));
  EXPECT_TRUE(InstalledPacks::Recoverable(ArchiveFormatException("x")));
  EXPECT_TRUE(
      InstalledPacks::Recoverable(std::system_error(std::make_error_code(std::errc::io_error))));
  EXPECT_FALSE(InstalledPacks::Recoverable(CancelledException()));
  EXPECT_FALSE(InstalledPacks::Recoverable(std::bad_alloc()));
  EXPECT_FALSE(InstalledPacks::Recoverable(std::logic_error("x")));
}

}  // namespace
}  // namespace oskel::shop
