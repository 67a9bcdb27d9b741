/*
 * Exercises the shelf against real pack folders made in a scratch folder. MakePack writes the two
 * files that Holds looks for, and each test then breaks one condition, such as the identifier, the
 * path, a file or its content, to see the fallback. The overlay test is one long sequence whose
 * steps depend on the state the earlier ones left, the art cache above all.
 */
#include "common/packs/pack_shelf.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/scratch_folder.h"

namespace oskel::common {
namespace {

namespace fs = std::filesystem;

// Gives every test its own scratch folder and a helper for filling it.
class PackShelfTest : public ::testing::Test {
 protected:
  // Makes a pack folder under the scratch folder and gives its full path.
  std::string MakePack(const std::string& where, const std::string& id,
                       const std::string& descriptor,
                       const std::string& traced = "{\"characters\": []}") {
    std::string folder = scratch_ / where;
    fs::create_directories(folder);
    scratch_.write(where + "/pack.json", descriptor);
    // The file name carries the identifier, so the folder holds a pack for this identifier and no
    // other.
    scratch_.write(where + "/Traced-" + id + ".json", traced);
    return folder;
  }

  base::testing::ScratchFolder scratch_;
};

// The same cases in each system's own paths; shelves are named with "/".
struct ShelfPaths {
  const char* program;   // the program's folder...
  const char* beside;    // ...and the shelf beside it
  const char* full;      // a full OSKEL_PACKS with a trailing slash...
  const char* shelf;     // ...as the shelf's folder
  const char* rootless;  // not full on this system
};
#ifdef _WIN32
// The last path starts at the root but names no drive, so Windows does not count it as absolute.
constexpr ShelfPaths kShelf{"C:\\Program Files\\Oskel", "C:/Program Files/Oskel/Packs",
                            "D:\\packs\\", "D:/packs", "\\packs"};
#else
constexpr ShelfPaths kShelf{"/opt/oskel", "/opt/oskel/Packs", "/opt/packs/", "/opt/packs", "packs"};
#endif

TEST_F(PackShelfTest, BesideHonoursOnlyAFullPackFolder) {
  auto lookup = [](std::optional<std::string> value) {
    return EnvironmentLookup([value](const char*) { return value; });
  };
  EnvironmentLookup empty = lookup(""), relative = lookup("packs"),
                    rootless = lookup(kShelf.rootless), full = lookup(kShelf.full);
  EXPECT_EQ(PackShelf::Beside(kShelf.program, &empty)->RootFolder(), kShelf.beside);
  EXPECT_EQ(PackShelf::Beside(kShelf.program, &relative)->RootFolder(), kShelf.beside);
  EXPECT_EQ(PackShelf::Beside(kShelf.program, &rootless)->RootFolder(), kShelf.beside);
  EXPECT_EQ(PackShelf::Beside(kShelf.program, &full)->RootFolder(), kShelf.shelf);
  // With no lookup at all the shelf beside the program is used.
  EXPECT_EQ(PackShelf::Beside(kShelf.program, nullptr)->RootFolder(), kShelf.beside);
}

TEST_F(PackShelfTest, FindsPacksByValidIdentifierOnly) {
  // One character above the limit of 32. The folder below is complete, so a refusal can come from
  // the identifier alone.
  std::string longId(33, 'a');
  for (const std::string& id : {std::string("gradient"), std::string("Gradient"), longId}) {
    MakePack("Packs/" + id, id, R"({"characters": [{}, {}], "bodyFill": 0.704})");
  }
  MakePack("Packs/x", "x", "{}");
  // Leaves pack.json in place, so this folder fails on the second of the two files.
  fs::remove(scratch_ / "Packs/x/Traced-x.json");
  PackShelf shelf(scratch_ / "Packs");
  EXPECT_EQ(shelf.Folder("gradient"), scratch_ / "Packs/gradient");
  EXPECT_EQ(shelf.Folder("Gradient"), std::nullopt);
  EXPECT_EQ(shelf.Folder(longId), std::nullopt);
  EXPECT_EQ(shelf.Folder(""), std::nullopt);
  EXPECT_EQ(shelf.Folder("x"), std::nullopt)
      << "a folder without its performance catalogue holds no pack";
  EXPECT_EQ(shelf.Characters("gradient"), 2);
  EXPECT_EQ(shelf.Characters("missing"), 0);
  EXPECT_EQ(shelf.CacheName("gradient"), "gradient");
  EXPECT_FALSE(shelf.FromShop("gradient"));
}

TEST_F(PackShelfTest, DescriptorDefaults) {
  struct Case {
    std::string descriptor;
    double fill;
    std::int32_t characters;
  };
  // In order: a value in range, one below it, one above it, a text instead of a number, text that
  // is not JSON, 70 nested arrays against a depth limit of 64, and a file pushed past the size
  // limit by its padding. The last one holds a valid fill of 0.5, so getting 1 shows that it was
  // not read.
  const Case cases[] = {
      {R"({"bodyFill": 0.704, "characters": [1]})", 0.704, 1},
      {R"({"bodyFill": 0.05})", 1, 0},
      {R"({"bodyFill": 1.5, "characters": {}})", 1, 0},
      {R"({"bodyFill": "0.5"})", 1, 0},
      {"not json", 1, 0},
      {std::string(70, '[') + std::string(70, ']'), 1, 0},
      {R"({"bodyFill": 0.5, "pad": ")" + std::string(PackShelf::kDescriptorLimit, 'x') + "\"}", 1,
       0},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string id = "p" + std::to_string(n++);
    MakePack("Packs/" + id, id, c.descriptor);
    PackShelf shelf(scratch_ / "Packs");
    EXPECT_EQ(shelf.BodyFill(id), c.fill) << c.descriptor.substr(0, 40);
    EXPECT_EQ(shelf.Characters(id), c.characters) << c.descriptor.substr(0, 40);
  }
  // An identifier without a folder gives the same default as an unreadable descriptor.
  EXPECT_EQ(PackShelf(scratch_ / "Packs").BodyFill("nosuchpack"), 1);
}

TEST_F(PackShelfTest, OverlayTakesFullPathsThatHoldThePack) {
  MakePack("Packs/soft", "soft", R"({"bodyFill": 1})");
  std::string shop =
      MakePack("Shop/soft", "soft", R"({"bodyFill": 0.704})", R"({"preview": true})");
  MakePack("Shop/heads", "heads", "{}");
  PackShelf shelf(scratch_ / "Packs");
  int changes = 0;
  shelf.AddChangedHandler([&] { ++changes; });

  // Fills the art cache from the built-in pack, so that the later Preview proves the cache was
  // emptied.
  EXPECT_EQ(shelf.Art("soft"), PackArt::Full);
  // Just "soft" survives, without its trailing slash. "heads" has a relative folder, "Bad" an
  // invalid identifier, and "gummy" points to a folder that has no Traced-gummy.json.
  EXPECT_TRUE(shelf.SetOverlay(
      {{"soft", shop + "/"}, {"heads", "Shop/heads"}, {"Bad", shop}, {"gummy", shop}}));
  EXPECT_EQ(shelf.Overlay(), (std::map<std::string, std::string>{{"soft", shop}}));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(shelf.Folder("soft"), shop);
  EXPECT_TRUE(shelf.FromShop("soft"));
  EXPECT_EQ(shelf.BodyFill("soft"), 0.704);
  EXPECT_EQ(shelf.Art("soft"), PackArt::Preview) << "a new overlay forgets the art kinds";
  std::string name = shelf.CacheName("soft");
  EXPECT_EQ(name.size(), std::string("soft~").size() + 10);
  EXPECT_EQ(name.rfind("soft~", 0), 0u);
  // The search starts at 5, just after "soft~", and finds no character that is not a lower-case
  // hex digit.
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 5), std::string::npos);

  // The same overlay again changes nothing and keeps the cached art kind.
  scratch_.write("Shop/soft/Traced-soft.json", "{}");
  // The file now lacks "preview" and would read as Full, so Preview below can come from nowhere
  // but the cache.
  EXPECT_FALSE(shelf.SetOverlay({{"soft", shop}}));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(shelf.Art("soft"), PackArt::Preview);

  // A shop folder that loses its files falls back to the built-in pack.
  fs::remove(shop + "/pack.json");
  // The overlay still has its entry here; the lookup itself notices the missing file.
  EXPECT_EQ(shelf.Folder("soft"), scratch_ / "Packs/soft");
  // Dropping the one entry counts as a change, which empties the cache and lets the built-in art
  // be read again.
  EXPECT_TRUE(shelf.SetOverlay({}));
  EXPECT_EQ(shelf.Art("soft"), PackArt::Full);
  EXPECT_EQ(shelf.Art("nosuchpack"), PackArt::None);
  scratch_.write("Packs/soft/Traced-soft.json", "{broken");
  // Points the overlay at the built-in folder itself, purely to cause a change: without one, the
  // Full cached above would hide the broken file.
  EXPECT_TRUE(shelf.SetOverlay({{"soft", scratch_ / "Packs/soft"}}));
  EXPECT_EQ(shelf.Art("soft"), PackArt::None) << "an unreadable performance catalogue means no art";
}

// A catalogue or descriptor at its file limit whose document would keep
// many times its text is unreadable (refused as it is read, the file left
// as it is); one padded with blanks to the limit is read.
TEST_F(PackShelfTest, AFileThatWouldKeepTooMuchIsUnreadable) {
  // The pack's own members after a padding member made of `item`, to `size`.
  auto padded = [](const std::string& item, std::size_t size, const std::string& members) {
    // The 2 stands for the braces, so the text comes out at exactly `size` bytes.
    if (item.empty()) return "{" + std::string(size - members.size() - 2, ' ') + members + "}";
    std::string text = "{\"junk\":[";
    // Keeps two bytes back for the comma before the members and the closing brace.
    const std::size_t room = size - members.size() - 2;
    for (std::string each = item + ","; text.size() + each.size() <= room;) text += each;
    // Turns the last comma into the bracket that closes the array, without changing the length.
    text.back() = ']';
    return text + "," + members + "}";
  };
  int n = 0;
  // Short items give the most values for the bytes they take; the empty one stands for padding
  // with blanks.
  for (const std::string item : {"[]", "{}", "7", ""}) {
    SCOPED_TRACE(item.empty() ? "white space" : item);
    const bool read = item.empty();
    std::string id = "k" + std::to_string(n++);
    std::string catalogue =
        padded(item, PackShelf::kPerformanceCatalogueLimit, R"("preview": true)");
    std::string descriptor =
        padded(item, PackShelf::kDescriptorLimit, R"("bodyFill": 0.5, "characters": [1, 2])");
    // Both files fit the size limit, so a refusal below must come from what the parsed document
    // would keep.
    ASSERT_LE(catalogue.size(), PackShelf::kPerformanceCatalogueLimit);
    ASSERT_LE(descriptor.size(), PackShelf::kDescriptorLimit);
    MakePack("Packs/" + id, id, descriptor, catalogue);
    PackShelf shelf(scratch_ / "Packs");
    EXPECT_EQ(shelf.Art(id), read ? PackArt::Preview : PackArt::None);
    EXPECT_EQ(shelf.BodyFill(id), read ? 0.5 : 1);
    EXPECT_EQ(shelf.Characters(id), read ? 2 : 0);
    EXPECT_EQ(fs::file_size(scratch_ / ("Packs/" + id + "/Traced-" + id + ".json")),
              catalogue.size());
  }
}

}  // namespace
}  // namespace oskel::common
