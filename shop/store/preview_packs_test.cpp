/*
 * Runs preview installation, reuse, refusal and garbage collection against real folders from the
 * store fixture. Small archives are built in memory, and the matching catalogue row is derived
 * from their bytes, so the digest check passes and the later checks can be reached. File times
 * serve as the evidence of whether a bank was reused or unpacked again.
 */
#include "shop/store/preview_packs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shop/store/installed_packs_test_support.h"

namespace oskel::shop {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Size and hash are taken from the archive given, while the other values are fixed: 2 is the
// character count and 3 the version, as the descriptor expected in the first test shows.
CatalogueEntry entryFor(const std::string& archive) {
  return CatalogueEntry{
      "blobs",
      PackTier::Paid,
      "Blobs",
      "",
      false,
      2,
      3,
      "1.0",
      Digest{static_cast<std::int64_t>(archive.size()), base::sha256Hex(archive)}};
}

// Some 400 days back, so a file written during the test cannot have the same time by chance.
const fs::file_time_type kOld = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);

class PreviewPacksTest : public ::testing::Test, public StoreFixture {};

TEST_F(PreviewPacksTest, InstallsReusesAndUnpacksAgain) {
  PreviewPacks previews(paths);
  std::string archive = pbzDeflate(flat(previewFiles()), 4096);
  CatalogueEntry entry = entryFor(archive);
  PreviewBank bank = previews.Install(archive, entry);
  EXPECT_EQ(bank.Directory, paths.Catalogue() + "/blobs-" + entry.Preview->Sha256);
  EXPECT_EQ(bank.Descriptor, (PackDescriptor{"blobs", 3, "1.0", "soft", 2}));
  // The descriptor, the catalog, one texture and two states for each of two characters make 7
  // files.
  EXPECT_EQ(names(bank.Directory).size(), 7u);

  // An old time on the descriptor, recorded in the stamp file: a bank that
  // is unpacked again gets a new one.
  fs::last_write_time(bank.Directory + "/pack.json", kOld);
  // Changing the time has made the recorded stamp stale, so it is written anew; otherwise the next
  // Cached call would unpack again and the reuse could not be seen.
  std::ofstream(bank.Directory + ".stamp", std::ios::binary | std::ios::trunc)
      << PreviewPacks::StampJson(previews.Stamps(bank.Directory));
  EXPECT_EQ(previews.Cached(entry), bank);
  EXPECT_EQ(fs::last_write_time(bank.Directory + "/pack.json"), kOld);  // reused

  std::string stamp = readAll(bank.Directory + ".stamp");
  // Moves only the texture's time by three seconds, which must be enough to make the bank count as
  // changed.
  fs::last_write_time(
      bank.Directory + "/" + kTexture,
      fs::last_write_time(bank.Directory + "/" + kTexture) + std::chrono::seconds(3));
  EXPECT_EQ(previews.Cached(entry), bank);
  EXPECT_NE(fs::last_write_time(bank.Directory + "/pack.json"), kOld);  // unpacked again
  // Unpacking again must also have recorded new stamps, or the bank would never be reused from
  // then on.
  EXPECT_EQ(readAll(bank.Directory + ".stamp"),
            PreviewPacks::StampJson(previews.Stamps(bank.Directory)));

  // A cached archive one byte longer than the catalogue says goes.
  std::ofstream(previews.ArchiveFile(*entry.Preview), std::ios::app) << "x";
  // Without the stamp the bank cannot be reused, so Cached has to turn to the altered archive.
  fs::remove(bank.Directory + ".stamp");
  EXPECT_EQ(previews.Cached(entry), std::nullopt);
  EXPECT_FALSE(fs::exists(previews.ArchiveFile(*entry.Preview)));
}

TEST_F(PreviewPacksTest, UnknownRig) {
  PreviewPacks previews(paths);
  std::string archive = flat(previewFiles("lava"));
  CatalogueEntry entry = entryFor(archive);
  EXPECT_EQ(failureOf([&] { previews.Install(archive, entry); }), "unknown rig lava");
  // Install leaves the refused archive in place; it is the following Cached call that removes it.
  EXPECT_TRUE(fs::exists(previews.ArchiveFile(*entry.Preview)));
  EXPECT_EQ(previews.Cached(entry), std::nullopt);
  EXPECT_FALSE(fs::exists(previews.ArchiveFile(*entry.Preview)));
}

TEST_F(PreviewPacksTest, RefusedPreviews) {
  Files good = previewFiles();
  auto without = [&](const std::string& name) {
    Files f = good;
    f.erase(name);
    return f;
  };
  auto with = [&](const std::string& name, const std::string& bytes) {
    Files f = good;
    f[name] = bytes;
    return f;
  };
  // Moves the catalog to an upper-case name with the same content, so nothing but the spelling is
  // wrong.
  Files upper = without("Traced-blobs.json");
  upper["TRACED-BLOBS.JSON"] = good.at("Traced-blobs.json");
  Files renamed = without(kTexture);
  renamed["TRACED-0123456789ABCDEF0123.PNG"] = "png";
  base::Json threeStates = base::Json::parse(good.at("Traced-blobs.json"));
  // Adds a third state beside the two required ones, which breaks the exact comparison of the
  // state map.
  threeStates["characters"][0]["states"]["think"] = 1;
  base::Json variant = base::Json::parse(good.at("Traced-blobs.json"));
  variant["characters"][1]["signatures"]["idle"] = 1;
  // The expected text tells which check refused the archive, so a row cannot pass by failing
  // somewhere else. The entries added after the good files are stopped while unpacking, the others
  // when the unpacked folder is checked.
  struct Case {
    const char* name;
    std::string archive;
    std::string failure;
  } cases[] = {
      {"subfolder", flat(good) + aaFile("a/b.png", "x"), "preview entry"},
      {"folder entry", flat(good) + aaFolder("a"), "preview entry"},
      {"case twins", flat(good) + aaFile("PACK.JSON", "x"), "preview entry"},
      {"link", flat(good) + AaHeader().Typ('L').Pat("l").Lnk("/etc").Bytes(), "entry path"},
      {"texture missing", flat(without(kTexture)), "preview files"},
      {"extra file", flat(with("notes.txt", "x")), "preview files"},
      {"texture named in other case", flat(renamed), "preview files"},
      {"catalog named in other case", flat(upper), "preview catalog"},
      {"no descriptor", flat(without("pack.json")), "preview without descriptor"},
      {"three states", flat(with("Traced-blobs.json", threeStates.dump())),
       "a preview carries only rest and one cheer"},
      {"variant", flat(with("Traced-blobs.json", variant.dump())), "preview variant"},
  };
  PreviewPacks previews(paths);
  for (const Case& c : cases) {
    EXPECT_EQ(failureOf([&] { previews.Install(c.archive, entryFor(c.archive)); }), c.failure)
        << c.name;
    // Each refusal must also have removed its staging folder.
    for (const std::string& name : names(paths.Catalogue()))
      EXPECT_NE(name.rfind(".staging-", 0), 0u) << c.name;
  }
  // Both texts are three bytes long, so only the hash can tell them apart.
  CatalogueEntry entry = entryFor("abc");
  EXPECT_EQ(failureOf([&] { previews.Install("abd", entry); }),
            "preview does not match the catalogue");
}

TEST_F(PreviewPacksTest, CollectGarbage) {
  PreviewPacks previews(paths);
  std::string archive = flat(previewFiles());
  CatalogueEntry entry = entryFor(archive);
  previews.Install(archive, entry);
  // Adds two folders and a file that are not previews and must survive, and a leftover staging
  // folder that must go.
  fs::create_directories(paths.Catalogue() + "/notes");
  fs::create_directories(paths.Catalogue() + "/gradient-notes");
  fs::create_directories(paths.Catalogue() + "/.staging-abc");
  std::ofstream(paths.Catalogue() + "/catalogue.json") << "{}";
  previews.CollectGarbage({entry.Preview->Sha256});
  // Left are the archive, its bank, the bank's stamp and the three unrelated names.
  EXPECT_EQ(names(paths.Catalogue()).size(), 6u);  // the staging folder went
  // With nothing to keep, the archive, bank and stamp go as well.
  previews.CollectGarbage({});
  EXPECT_EQ(names(paths.Catalogue()),
            (std::vector<std::string>{"catalogue.json", "gradient-notes", "notes"}));
}

}  // namespace
}  // namespace oskel::shop
