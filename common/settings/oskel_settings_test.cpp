/*
 * Checks how settings.json is read, written, refused and cached. The parsing tests go through
 * `parsed` and mostly look at the text `ToJson` gives back, so one pass covers both directions.
 * The tests of `Load` and `Update` put raw bytes in a scratch folder first, then check the outcome
 * or error and the bytes left on disk. The last tests cover the plain value helpers, the order of
 * stored places and how often the cache reads.
 */
#include "common/settings/oskel_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "common/state/file_access_test_support.h"

namespace oskel::common {
namespace {
using base::testing::Slurp;

using base::testing::ScratchFolder;

// A text that does not parse fails the test but still returns defaults, so the caller's further
// checks run instead of reading a result that is not there.
OskelSettings parsed(const std::string& text) {
  auto s = OskelSettings::Parse(text);
  EXPECT_TRUE(s.ok()) << text;
  return s.ok() ? *s : OskelSettings{};
}

TEST(OskelSettings, AnEmptyObjectIsWrittenAsTheDefaultsFile) {
  EXPECT_EQ(parsed("{}").ToJson(),
            Slurp(std::string(OSKEL_TESTDATA_DIR) + "/settings/testdata/settings-defaults.json"));
  // A default-built object has version 0 in memory, and it too must write the same text as a
  // parsed empty object.
  EXPECT_EQ(OskelSettings{}.ToJson(), parsed("{}").ToJson());
}

TEST(OskelSettings, EachValueIsAcceptedSnappedOrDefaulted) {
  struct Case {
    const char* member;
    const char* writtenLine;  // empty: the key is not written at all
    // Set only for rows whose key must be absent from the text; null means `writtenLine` is looked
    // for.
    const char* key;
  };
  // Sizes snap to the nearest allowed step: 112 is 12 from 100 and 13 from 125, so it gives 100,
  // while 113 gives 125. A number that fits an int but is too large snaps to 200; 99999999999 does
  // not fit and falls back to 100. The comma closing some expected lines stops a longer number
  // from matching: an unrounded 0.12345 also starts with 0.123.
  const Case cases[] = {
      {R"("size": 112)", R"("size": 100)", nullptr},
      {R"("size": 113)", R"("size": 125)", nullptr},
      {R"("size": 0)", R"("size": 100)", nullptr},
      {R"("size": -7)", R"("size": 100)", nullptr},
      {R"("size": 1000)", R"("size": 200)", nullptr},
      {R"("size": -2147483648)", R"("size": 100)", nullptr},
      {R"("size": 2147483647)", R"("size": 200)", nullptr},
      {R"("size": 99999999999)", R"("size": 100)", nullptr},
      {R"("size": 112.5)", R"("size": 100)", nullptr},
      {R"("size": "150")", R"("size": 100)", nullptr},
      {R"("glassClarity": 2)", R"("glassClarity": 1,)", nullptr},
      {R"("glassClarity": -1)", R"("glassClarity": 0,)", nullptr},
      {R"("glassClarity": 0.12345)", R"("glassClarity": 0.123,)", nullptr},
      {R"("glassClarity": 0.0625)", R"("glassClarity": 0.062,)", nullptr},  // half to even
      {R"("glassClarity": "0.7")", R"("glassClarity": 0.5,)", nullptr},
      {R"("panelTransparency": -0.0001)", R"("panelTransparency": 0,)", nullptr},
      {R"("panelTransparency": 7)", R"("panelTransparency": 1,)", nullptr},
      {R"("version": 4)", R"("version": 4,)", nullptr},
      {R"("version": 4.5)", R"("version": 1,)", nullptr},
      {R"("edgeShape": "Pill")", R"("edgeShape": "attached")", nullptr},
      {R"("edgeShape": "pill")", R"("edgeShape": "pill")", nullptr},
      {R"("wings": "frosted")", R"("wings": "frosted")", nullptr},
      {R"("monitor": "")", R"("monitor": "primary")", nullptr},
      {R"("settingsPane": "today")", "", "settingsPane"},
      {R"("settingsPane": "general")", R"("settingsPane": "general")", nullptr},
      {R"("tryOn": "")", "", "tryOn"},
      {R"("loginWanted": "yes")", "", "loginWanted"},
      {R"("loginWanted": false)", R"("loginWanted": false)", nullptr},
      {R"("names": 1)", R"("names": false)", nullptr},
      {R"("pack": "中文😀")", R"("pack": "中文\ud83d\ude00")", nullptr},
      {R"("panelBoard": "{\"width\":\"l\"}")", R"("width": "large")", nullptr},
  };
  for (const auto& c : cases) {
    std::string text = parsed(std::string("{") + c.member + "}").ToJson();
    // An empty `writtenLine` would be found in any text, so an absent key has to be searched for
    // by its quoted name.
    if (c.key != nullptr) {
      EXPECT_EQ(text.find(std::string("\"") + c.key + "\""), std::string::npos) << c.member;
    } else {
      EXPECT_NE(text.find(c.writtenLine), std::string::npos) << c.member << "\n" << text;
    }
  }
}

TEST(OskelSettings, CommentsAndTrailingCommasLoadAndAreNotWrittenBack) {
  OskelSettings s =
      parsed("// chosen by hand\n{\n  \"size\": 150, /* bigger */\n  \"names\": true,\n}\n");
  EXPECT_EQ(s.size, 150);
  EXPECT_TRUE(s.names);
  std::string text = s.ToJson();
  EXPECT_EQ(text.find("//"), std::string::npos);
  EXPECT_EQ(text.find("/*"), std::string::npos);
  // Looks for a comma before the final brace with the CRLF the writer uses; a bare line feed here
  // would never match.
  EXPECT_EQ(text.find(",\r\n}"), std::string::npos);
  EXPECT_EQ(parsed(text).ToJson(), text);
}

// Three entries are unusable and must not count towards the limit: the empty key, the key of 513
// units (one over the maximum) and the value that is no object. That leaves "only-place" first and
// d0 to d30 filling the other 31 slots.
TEST(OskelSettings, PlacementsKeepTheFirstThirtyTwoUsableEntries) {
  std::string places =
      "{\"\": {\"place\": \"side\"}, \"" + std::string(513, 'k') + "\": {\"place\": \"bottom\"},";
  places += "\"only-place\": {\"place\": \"side\"}, \"not-an-object\": 3";
  for (int i = 0; i < 40; ++i)
    places += ",\"d" + std::to_string(i) + "\": {\"place\": \"bottom\", \"side\": \"left\"}";
  places += "}";
  OskelSettings s = parsed("{\"placements\": " + places + "}");
  ASSERT_EQ(s.placements.size(), 32u);
  EXPECT_EQ(s.placements.front().first, "only-place");
  // The entry names no side, which reads as right.
  EXPECT_EQ(s.PlaceFor("only-place"), (PlaceChoice{IslandPlace::Side, EdgeSide::Right}));
  EXPECT_EQ(s.placements.back().first, "d30");
  EXPECT_EQ(s.PlaceFor("d30"), (PlaceChoice{IslandPlace::Bottom, EdgeSide::Left}));
  // d31 would be the 33rd usable entry. It was stored as bottom left, so getting the default place
  // shows that it was dropped.
  EXPECT_EQ(s.PlaceFor("d31"), PlaceChoice{});
  // Display keys are compared exactly, so the capital letter misses the stored d0.
  EXPECT_EQ(s.PlaceFor("D0"), PlaceChoice{});
  EXPECT_NE(s.ToJson().find(
                "\"d0\": {\r\n      \"place\": \"bottom\",\r\n      \"side\": \"left\"\r\n    }"),
            std::string::npos);
  EXPECT_EQ(s.placements.front().second.Text(), "side right");
}

TEST(OskelSettings, UnknownMembersSurviveAfterTheKnownOnes) {
  OskelSettings s =
      parsed(R"({"zeta": {"list": [1, {"b": null}, "x"]}, "size": 125, "alpha": true})");
  std::string text = s.ToJson();
  // With `loginWanted`, `tryOn` and `settingsPane` unset, `loginDecided` is the last known key
  // written, so `zeta` right behind it marks where the unknown members start.
  EXPECT_NE(text.find("\"loginDecided\": false,\r\n  \"zeta\": {"), std::string::npos) << text;
  EXPECT_NE(text.find("\"alpha\": true\r\n}"), std::string::npos) << text;
  OskelSettings again = parsed(text);
  EXPECT_EQ(again.Extra, s.Extra);
  EXPECT_EQ(again.ToJson(), text);
}

TEST(OskelSettings, UnusableFilesAreKeptAsideOnceAndDefaultsUsed) {
  ScratchFolder root;
  // Starts as a value other than the expected one, so the check for Missing proves that `Load` set
  // it.
  SmallRead outcome = SmallRead::Read;
  EXPECT_EQ(OskelSettings::Load(root.path(), outcome), OskelSettings{});
  EXPECT_EQ(outcome, SmallRead::Missing);

  root.write("settings.json", "[1, 2]");
  EXPECT_EQ(OskelSettings::Load(root.path(), outcome), OskelSettings{});
  // The outcome tells how reading the bytes went, not whether they made sense: an array reads well
  // and is still unusable as settings.
  EXPECT_EQ(outcome, SmallRead::Read);
  EXPECT_EQ(Slurp(root / "settings.unreadable.json"), "[1, 2]");
  EXPECT_EQ(Slurp(root / "settings.json"), "[1, 2]");  // left for the next save to replace

  // One byte over the 1048576 limit, one level deeper than the 64 allowed, and an object cut
  // short. The first copy must survive all three.
  for (const std::string& bad :
       {std::string(1048577, ' '), std::string(65, '[') + std::string(65, ']'), std::string("{")}) {
    root.write("settings.json", bad);
    EXPECT_EQ(OskelSettings::Load(root.path(), outcome), OskelSettings{});
    EXPECT_EQ(Slurp(root / "settings.unreadable.json"), "[1, 2]");
  }
  // This is the outcome of the last text, the lone brace: small enough to read, though it does not
  // parse.
  EXPECT_EQ(outcome, SmallRead::Read);

  // With the earlier copy gone, the next unusable file is kept again, and in full even though it
  // is too large to load.
  std::filesystem::remove(root / "settings.unreadable.json");
  root.write("settings.json", std::string(1048577, ' '));
  (void)OskelSettings::Load(root.path(), outcome);
  EXPECT_EQ(outcome, SmallRead::TooLarge);
  EXPECT_EQ(std::filesystem::file_size(root / "settings.unreadable.json"), 1048577u);
}

// Whatever keeps settings.json from being used, the load that falls back on
// the defaults says why in one line: what stands there, or that the content
// is unusable and where its bytes are kept.
TEST(OskelSettings, ALoadOnTheDefaultsSaysWhy) {
  struct Case {
    const char* what;
    // Runs in a fresh folder for its row. Most rows end in a comma expression that returns true
    // whatever `write` gives.
    std::function<bool(ScratchFolder&)> make;  // false: not on this system
    bool unusable;
    std::string said;  // after the file's path
  };
  // 200000 bytes are well within the size limit, so only the nesting makes this text unusable.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // A file at its limit of a member holding `item` again and again, before
  // the file's own members: its document would keep fifteen times its text.
  const auto padded = [](const std::string& item) {
    std::string text = "{\"junk\":[";
    // The 13 leaves room for the 12 characters of the closing `,"size":150}`, so the text ends
    // just within the limit and is not refused as oversized.
    for (std::string each = item + ","; text.size() + each.size() + 13 <= SmallFile::kLimit;)
      text += each;
    // Turns the last item's comma into the closing bracket, so the list ends cleanly without
    // growing.
    text.back() = ']';
    return text + ",\"size\":150}";
  };
  // `<kept>` stands for the path of the copy, which is known only once the row's folder exists;
  // the loop below fills it in.
  const std::vector<Case> cases = {
      {"garbage", [](ScratchFolder& r) { return r.write("settings.json", "{\"size\": 1"), true; },
       true, " could not be read: kept as <kept>; the defaults are used"},
      {"deep", [&](ScratchFolder& r) { return r.write("settings.json", deep), true; }, true,
       " could not be read: kept as <kept>; the defaults are used"},
      {"empty arrays",
       [&](ScratchFolder& r) { return r.write("settings.json", padded("[]")), true; }, true,
       " could not be read: kept as <kept>; the defaults are used"},
      {"empty objects",
       [&](ScratchFolder& r) { return r.write("settings.json", padded("{}")), true; }, true,
       " could not be read: kept as <kept>; the defaults are used"},
      {"one-digit numbers",
       [&](ScratchFolder& r) { return r.write("settings.json", padded("7")), true; }, true,
       " could not be read: kept as <kept>; the defaults are used"},
      {"oversized",
       [](ScratchFolder& r) { return r.write("settings.json", std::string(1048577, ' ')), true; },
       true,
       " could not be read: it is larger than any settings file (over 1048576 bytes); kept as "
       "<kept>; the defaults are used"},
      {"earlier copy",
       [](ScratchFolder& r) {
         r.write("settings.unreadable.json", "[1]");
         return r.write("settings.json", "[2]"), true;
       },
       true,
       " could not be read: <kept> holds an earlier unreadable version, so this one is not "
       "written over; the defaults are used"},
      {"folder",
       [](ScratchFolder& r) { return std::filesystem::create_directories(r / "settings.json"); },
       false, " could not be read: it is a folder; the defaults are used"},
      {"fifo",
       [](ScratchFolder& r) {
         // Where the system has no FIFOs this is false before one is created, and the row is
         // skipped.
         return base::testing::systemHasFifos() && base::testing::createFifo(r / "settings.json");
       },
       false, " could not be read: it is a FIFO (named pipe); the defaults are used"},
      {"link",
       [](ScratchFolder& r) {
         // The target is a good settings file of size 150, so a load that followed the link would
         // differ from the defaults and fail the row.
         r.write("elsewhere.json", "{\"size\": 150}");
         return base::testing::symbolicLinksWork() &&
                base::testing::createSymbolicLink(r / "elsewhere.json", r / "settings.json");
       },
       false,
       " could not be read: it is a link, which is neither followed nor written over; the "
       "defaults are used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder root;
    if (!c.make(root)) continue;
    SmallRead outcome;
    std::optional<OskelSettings::LoadProblem> problem;
    EXPECT_EQ(OskelSettings::Load(root.path(), outcome, problem), OskelSettings{});
    ASSERT_TRUE(problem);
    std::string said = c.said;
    const std::string kept = root / "settings.unreadable.json";
    // Only the rows with unusable content carry the placeholder; 6 is the length of `<kept>`.
    if (auto at = said.find("<kept>"); at != std::string::npos) said.replace(at, 6, kept);
    EXPECT_EQ(problem->Line, (root / "settings.json") + said);
    EXPECT_EQ(problem->Unusable, c.unusable);
    // In the "earlier copy" row the kept file still holds [1] while settings.json holds [2], so
    // the two must not be compared.
    if (c.unusable && std::string(c.what) != "earlier copy") {
      EXPECT_EQ(Slurp(kept), Slurp(root / "settings.json"));
    }
    // A folder, a FIFO or a link has no content to set aside, so no copy may appear.
    if (!c.unusable) {
      EXPECT_FALSE(std::filesystem::exists(kept));
    }
  }
  // A file that reads, or none at all, says nothing.
  ScratchFolder root;
  SmallRead outcome;
  std::optional<OskelSettings::LoadProblem> problem;
  (void)OskelSettings::Load(root.path(), outcome, problem);
  EXPECT_FALSE(problem);
  root.write("settings.json", "{}");
  (void)OskelSettings::Load(root.path(), outcome, problem);
  EXPECT_FALSE(problem);
  // Blanks to the limit keep nothing.
  root.write("settings.json", "{" + std::string(SmallFile::kLimit - 13, '\n') + "\"size\":150}");
  // The text is one byte below the limit. The size of 150 shows that it was really read, since a
  // fallback would give 100.
  EXPECT_EQ(OskelSettings::Load(root.path(), outcome, problem).size, 150);
  EXPECT_FALSE(problem);
}

TEST(OskelSettings, UpdateSavesTheChangeAndRefusesAFileItCannotRead) {
  ScratchFolder root;
  auto saved = OskelSettings::Update(root.path(), [](OskelSettings& s) { s.pack = "mint"; });
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  // A missing file does not stop an update: it starts from the defaults, and the saved settings
  // carry version 1.
  EXPECT_EQ(saved->version, 1);
  SmallRead outcome;
  EXPECT_EQ(OskelSettings::Load(root.path(), outcome).pack, "mint");

  std::string before = Slurp(root / "settings.json");
  testing::BusyFiles held;
  held.busyReads = 1000;
  bool changed = false;
  // The file is there but stays busy. Taking it for a missing one would write the defaults over
  // the saved "mint", so the update has to end in an error.
  auto refused = OskelSettings::Update(
      root.path(), [&](OskelSettings&) { changed = true; }, held);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            "settings.json is there but could not be read; nothing was written");
  // The change is applied only after a successful load, so a caller's callback must not count on
  // being run.
  EXPECT_FALSE(changed);
  EXPECT_EQ(Slurp(root / "settings.json"), before);
}

// A save that would write past what the programs read is refused with the
// file left as it was, and says what makes it so large: its largest member
// by name, and whether that is a setting or a member kept unread.
TEST(OskelSettings, ARefusedSaveNamesWhatMakesTheFileTooLarge) {
  // Builds a compact list that grows when rewritten. 200000 zeros take about 400000 bytes here,
  // but with four spaces, a digit, a comma and CRLF each they take about 8 bytes, or 1.6 million
  // in all, past the limit.
  auto zeros = [](const std::string& name, std::size_t count) {
    std::string list = "\"" + name + "\":[0";
    for (std::size_t i = 1; i < count; ++i) list += ",0";
    return list + "]";
  };
  const std::string longName(100, 'n');
  struct Case {
    const char* what;
    std::string file;
    std::string largest;
    bool known;
    std::string shown;
  };
  // The long monitor text makes a file of 1048514 bytes, only 62 short of the limit, so the other
  // known keys push the rewrite over it.
  const Case cases[] = {
      {"an unknown list", "{\"size\":125," + zeros("extra", 200000) + ",\"note\":\"hi\"}", "extra",
       false, "extra"},
      {"a setting's long text", "{\"monitor\":\"" + std::string(1048500, 'm') + "\"}", "monitor",
       true, "monitor"},
      {"an unknown list with a long name", "{" + zeros(longName, 200000) + "}", longName, false,
       std::string(40, 'n') + "\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder root;
    root.write("settings.json", c.file);
    // The file itself must be small enough to load; otherwise the update would fail on reading and
    // not on the size of what it would write.
    ASSERT_LE(c.file.size(), SmallFile::kLimit);
    // Turning `names` on adds next to nothing: it is writing the whole file out again that makes
    // it too large.
    auto refused = OskelSettings::Update(root.path(), [](OskelSettings& s) { s.names = true; });
    ASSERT_FALSE(refused.ok());
    const auto& error = refused.error();
    EXPECT_TRUE(error.Refused);
    ASSERT_TRUE(error.Cause);
    EXPECT_EQ(error.Cause->Largest, c.largest);
    EXPECT_EQ(error.Cause->Known, c.known);
    EXPECT_EQ(error.Cause->LargestShown(), c.shown);
    // Its size, and the member's share of it: the file without an unknown
    // member is shorter by its lines and the separator before them.
    SmallRead outcome;
    // Repeats the refused change in memory to get the exact text it would have written, against
    // which the reported sizes are checked.
    OskelSettings loaded = OskelSettings::Load(root.path(), outcome);
    loaded.names = true;
    const std::string whole = loaded.ToJson();
    EXPECT_EQ(error.Cause->Bytes, whole.size());
    if (c.known) {
      // The member counts as written, with its name and quotes, so it is longer than its 1048500
      // characters of text.
      EXPECT_GT(error.Cause->LargestBytes, 1048500u);
      EXPECT_LT(error.Cause->LargestBytes, whole.size());
    } else {
      loaded.Extra.erase(c.largest);
      // The 3 bytes are the comma, CR and LF that part the member from the one before it.
      EXPECT_EQ(error.Cause->LargestBytes + 3 + loaded.ToJson().size(), whole.size());
    }
    EXPECT_NE(error.message.find("settings.json is not written: as written it would be " +
                                 std::to_string(whole.size()) + " bytes"),
              std::string::npos)
        << error.message;
    EXPECT_NE(error.message.find(std::string("its largest member is ") +
                                 (c.known ? "the setting " : "") + "\"" + c.shown + "\""),
              std::string::npos)
        << error.message;
    EXPECT_NE(error.message.find("or moving the file away to start afresh"), std::string::npos)
        << error.message;
    // Comparing with the compact input also shows that the file was not merely rewritten with
    // indents.
    EXPECT_EQ(Slurp(root / "settings.json"), c.file);
  }
}

TEST(SettingsValues, SizesScalesAndPages) {
  EXPECT_EQ(IslandSize::Normalize(std::nullopt), 100);
  EXPECT_EQ(IslandSize::Normalize(137), 125);  // a tie goes to the smaller
  // 138 is 12 from 150 and 13 from 125.
  EXPECT_EQ(IslandSize::Normalize(138), 150);
  EXPECT_DOUBLE_EQ(IslandSize::Factor(175), 1.75);
  EXPECT_DOUBLE_EQ(IslandSize::Held(2.0, 1000, 400), 2.0);
  // The wanted scale needs 2.0 * 400 = 800 but has 600, so it is held to 600 / 400 = 1.5.
  EXPECT_DOUBLE_EQ(IslandSize::Held(2.0, 600, 400), 1.5);
  // 200 / 400 would be 0.5; the scale is not held below 1.0.
  EXPECT_DOUBLE_EQ(IslandSize::Held(2.0, 200, 400), 1.0);
  // A room of 0 does not limit anything, so the wanted scale stands.
  EXPECT_DOUBLE_EQ(IslandSize::Held(2.0, 0, 400), 2.0);
  EXPECT_EQ(WindowPages::Signal("home"), "today");
  EXPECT_EQ(WindowPages::Signal("recruit"), "settings");
  EXPECT_FALSE(WindowPages::IsSettingsPane("General"));
  EXPECT_EQ((PlaceChoice{IslandPlace::Side, EdgeSide::Left}).Edge(), ScreenEdge::Left);
  EXPECT_EQ(PlaceChoice{}.Edge(), std::nullopt);
  // A trailing slash or another letter case must give the same name, or two programs spelling the
  // folder differently would not share the lock.
  EXPECT_EQ(OskelSettings::MutexName("/srv/state/"), OskelSettings::MutexName("/srv/STATE"));
}

TEST(OskelSettings, SetPlaceKeepsTheNewest32Displays) {
  OskelSettings s;
  const PlaceChoice left{IslandPlace::Side, EdgeSide::Left};
  // Fills the list exactly to its limit with D0 to D31.
  for (int i = 0; i < 32; ++i) s.SetPlace("D" + std::to_string(i), PlaceChoice{});
  s.SetPlace("D0", left);  // set again: moves to the end, the map does not grow
  ASSERT_EQ(s.placements.size(), 32u);
  EXPECT_EQ(s.placements.front().first, "D1");
  EXPECT_EQ(s.placements.back(), (std::pair<std::string, PlaceChoice>{"D0", left}));
  s.SetPlace("D32", left);  // a 33rd display drops the one set longest ago
  ASSERT_EQ(s.placements.size(), 32u);
  // D1 had come to the front when D0 moved to the end, so D1 is the one dropped.
  EXPECT_EQ(s.placements.front().first, "D2");
  EXPECT_EQ(s.PlaceFor("D32"), left);
}

TEST(OskelSettings, CacheLoadsOnlyWhenTheFileChanged) {
  ScratchFolder root;
  OskelSettings::Cache cache(root.path());
  EXPECT_EQ(cache.Current(), OskelSettings{});
  EXPECT_EQ(cache.Current(), OskelSettings{});
  // A missing file is a state the cache remembers as well, so the second call does not load again.
  EXPECT_EQ(cache.Loads(), 1);
  root.write("settings.json", R"({"pack": "mint"})");
  EXPECT_EQ(cache.Current().pack, "mint");
  EXPECT_EQ(cache.Current().pack, "mint");
  EXPECT_EQ(cache.Loads(), 2);
  // The new text also differs in length, so the change is noticed even if both writes carry the
  // same time.
  root.write("settings.json", R"({"pack": "gradient", "size": 150})");
  EXPECT_EQ(cache.Current().size, 150);
  EXPECT_EQ(cache.Loads(), 3);
}

}  // namespace
}  // namespace oskel::common
