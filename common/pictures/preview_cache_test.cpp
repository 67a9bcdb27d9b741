/*
 * Checks the picture cache's path rules, job lists, child arguments, clean-up and names against a
 * scratch folder laid out like a state folder, with packs under Packs and builds under
 * Cache/Previews. No picture is drawn: a finished set is imitated by an empty marker file, and the
 * cache is then asked what is still missing. Most expectations compare whole job texts or argument
 * lists, so a changed order, size or separator fails as surely as a lost job.
 */
#include "common/pictures/preview_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/scratch_folder.h"
#include "common/state/state_root.h"

namespace oskel::common {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test and runs SetUp first, so every test starts with
// the same three packs. Only "soft" has a body fill below 1, so it alone shows the box arithmetic.
class PreviewCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakePack("soft", 0.704);
    MakePack("gradient", 1);
    MakePack("heads", 1);
  }
  // std::to_string writes six decimals, so 0.704 reaches pack.json as 0.704000 and 1 as 1.000000.
  void MakePack(const std::string& id, double fill) {
    fs::create_directories(scratch_ / ("Packs/" + id));
    scratch_.write("Packs/" + id + "/pack.json", "{\"bodyFill\": " + std::to_string(fill) + "}");
    scratch_.write("Packs/" + id + "/Traced-" + id + ".json", "{}");
  }
  // The marker is empty, as its name alone carries the meaning. The temporary stream closes at the
  // end of the statement, so the file is in place before the next check.
  void Mark(const std::string& folder, const std::string& marker) {
    fs::create_directories(folder);
    std::ofstream(folder + "/" + marker) << "";
  }

  // Must stay declared before build_, whose initializer uses it: members are initialized in
  // declaration order.
  base::testing::ScratchFolder scratch_;
  std::string build_ = scratch_ / "Cache/Previews/0123456789ABCDEF";
};

TEST_F(PreviewCacheTest, MissingPreviewsFollowTheBodyFill) {
  PackShelf shelf(scratch_ / "Packs");
  std::vector<PreviewJob> soft = PreviewCache::Missing(shelf, build_, 1, "soft", {});
  // With a fill of 0.704 the sleeping size 60 becomes 60 / 0.704 = 85.2, so 85, and the pose size
  // 92 becomes 130.7, so 131. The small picture stays at 32, not divided by the fill.
  EXPECT_EQ(PreviewCache::JobsArgument(soft),
            "soft:85:asleep,soft:131,soft:131:think,soft:131:read,soft:131:edit,soft:131:run,soft:"
            "131:done,soft:32");
  // "heads" is given twice and "nosuch" has no folder: the repeat is listed once and the unknown
  // pack is passed over, leaving one pair of sizes after the main pack's jobs.
  std::vector<PreviewJob> gradient =
      PreviewCache::Missing(shelf, build_, 1, "gradient", {"heads", "nosuch", "heads"});
  EXPECT_EQ(PreviewCache::JobsArgument(gradient),
            "gradient:60:asleep,gradient:92,gradient:92:think,gradient:92:read,gradient:92:edit,"
            "gradient:92:run,"
            "gradient:92:done,gradient:32,heads:40,heads:160");
  EXPECT_TRUE(PreviewCache::Missing(shelf, build_, 1, "nosuch", {}).empty());

  EXPECT_EQ(PreviewCache::FolderName("soft", 92, std::nullopt), "soft-92");
  EXPECT_EQ(PreviewCache::FolderName("soft", 92, "idle"), "soft-92");
  EXPECT_EQ(PreviewCache::FolderName("soft", 92, "think"), "soft-92-think");

  std::string percent = PreviewCache::PercentFolder(build_, 1.25);
  EXPECT_EQ(fs::path(percent).filename(), "125");
  Mark(percent + "/gradient-92-think", "done.txt");
  // A folder alone doesn't count as drawn, so a set that was broken off halfway is listed again.
  fs::create_directories(percent + "/gradient-92-read");  // drawn, but not marked finished
  std::vector<PreviewJob> rest = PreviewCache::Missing(shelf, build_, 1.25, "gradient", {});
  // The full list has eight sets: asleep, idle, five other poses and the small one. Only the
  // marked "think" drops out.
  EXPECT_EQ(rest.size(), 7u);
  for (const PreviewJob& job : rest) EXPECT_NE(job.State, "think");
}

TEST_F(PreviewCacheTest, JobsTextRoundTripsAndDropsMalformedItems) {
  // The fields are pack, state, size, while the text puts the size before the state. 40.5 checks
  // that a fraction survives the round trip.
  std::vector<PreviewJob> jobs{
      {"soft", "asleep", 85}, {"soft", std::nullopt, 131}, {"heads", std::nullopt, 40.5}};
  EXPECT_EQ(PreviewCache::ParseJobs(PreviewCache::JobsArgument(jobs)), jobs);
  // Two items survive. "idle" is read as no state, and 2.56e2 is 256, the largest size allowed.
  // The others fail by an empty item, a size of 300, 0, -1 or nan, a missing or unreadable size,
  // or a fourth field.
  EXPECT_EQ(PreviewCache::ParseJobs(
                "soft:92:idle,,soft:300,soft:0,soft,soft:x,a:1:b:c,soft:2.56e2,soft:-1,soft:nan"),
            (std::vector<PreviewJob>{{"soft", std::nullopt, 92}, {"soft", std::nullopt, 256}}));
  EXPECT_TRUE(PreviewCache::ParseJobs("").empty());
}

TEST_F(PreviewCacheTest, ChildArgumentsKeepEveryValueWhole) {
  // The folder name holds a space, a semicolon, a comma and a colon, the last two being separators
  // of the jobs text. It must still arrive as one unbroken element.
  std::string shop = scratch_ / "Shop/soft; rm -rf ~,x:y";
  fs::create_directories(shop);
  scratch_.write("Shop/soft; rm -rf ~,x:y/pack.json", "{}");
  scratch_.write("Shop/soft; rm -rf ~,x:y/Traced-soft.json", "{}");
  PackShelf shelf(scratch_ / "Packs");
  ASSERT_TRUE(shelf.SetOverlay({{"soft", shop}}));
  std::vector<PreviewJob> jobs{
      {"soft", "asleep", 85}, {"soft", std::nullopt, 131}, {"gradient", std::nullopt, 40}};
  // "soft" has two jobs but gets one --pack-dir. "gradient" comes from the shelf's own folder, not
  // the overlay, and gets none.
  EXPECT_EQ(PreviewCache::ChildArguments(shelf, "/p/100", 1.5, jobs),
            (std::vector<std::string>{"--previews", "/p/100", "--scale", "1.5", "--jobs",
                                      "soft:85:asleep,soft:131,gradient:40", "--pack-dir",
                                      "soft=" + shop}));

  BoardJob job{"/p/100/boards-x-en-plain", {"--pack", "soft", "--part", "styles"}};
  EXPECT_EQ(
      BoardPictureCache::ChildArguments(shelf, job, 1, "soft"),
      (std::vector<std::string>{"--boards", "/p/100/boards-x-en-plain", "--scale", "1", "--pack",
                                "soft", "--part", "styles", "--pack-dir", "soft=" + shop}));
}

TEST_F(PreviewCacheTest, BoardJobs) {
  PackShelf shelf(scratch_ / "Packs");
  std::string set =
      BoardPictureCache::SetFolder(build_, 1, "gradient", Language::SimplifiedChinese, true);
  EXPECT_EQ(fs::path(set).filename(), "boards-gradient-zh-Hans-cards");
  // The set has done.txt but only one part marker. The widgets job is still expected below,
  // because the ready-made boards are listed part by part from their own markers.
  Mark(set, "styles.done");
  Mark(set, "done.txt");
  BoardStyle style = *ReadyBoards::All().front().Style;
  std::string mine =
      BoardPictureCache::MineFolder(build_, 1, "gradient", Language::SimplifiedChinese, style);
  EXPECT_EQ(fs::path(mine).filename(),
            "mine-gradient-zh-Hans-" + BoardPictureCache::Hash(style.Text()));
  EXPECT_EQ(
      BoardPictureCache::Missing(shelf, build_, 1, "gradient", Language::SimplifiedChinese, true,
                                 style),
      (std::vector<BoardJob>{
          {set, {"--pack", "gradient", "--lang", "zh-Hans", "--cards", "1", "--part", "widgets"}},
          {mine, {"--pack", "gradient", "--lang", "zh-Hans", "--style", style.Text()}}}));
  // For the user's own board done.txt is enough: its job goes, and the widgets job is the one
  // left.
  Mark(mine, "done.txt");
  EXPECT_EQ(BoardPictureCache::Missing(shelf, build_, 1, "gradient", Language::SimplifiedChinese,
                                       true, style)
                .size(),
            1u);
  EXPECT_EQ(BoardPictureCache::Hash("abc"), "ba7816bf8f01");
}

// Of the five folders, "Keep" is no build name and "0123456789abcde" is one digit short, so both
// stay, as does the current build.
TEST_F(PreviewCacheTest, RemoveOtherBuildsNeverFollowsLinks) {
  std::string previews = scratch_ / "Cache/Previews";
  for (const char* name :
       {"Keep", "0123456789abcde", "none", "FEDCBA9876543210", "0123456789ABCDEF"}) {
    fs::create_directories(previews + "/" + name + "/100/soft-92");
  }
  // An old build whose tree links to folders outside the cache, and a link
  // named like a build.
  std::string outside = scratch_ / "Outside";
  fs::create_directories(outside);
  scratch_.write("Outside/precious.txt", "keep me");
  fs::create_directory_symlink(outside, previews + "/FEDCBA9876543210/100/link");
  fs::create_directory_symlink(outside, previews + "/AAAAAAAAAAAAAAAA");

  // The trailing slash matters: std::filesystem gives such a path an empty filename, yet the
  // current build must still be recognized and kept. The two counted are "none" and
  // "FEDCBA9876543210"; the link named like a build is neither removed nor counted.
  EXPECT_EQ(PreviewCache::RemoveOtherBuilds(build_ + "/"), 2);
  EXPECT_TRUE(fs::exists(previews + "/Keep"));
  EXPECT_TRUE(fs::exists(previews + "/0123456789abcde"));
  EXPECT_TRUE(fs::exists(previews + "/0123456789ABCDEF/100/soft-92"));
  EXPECT_FALSE(fs::exists(previews + "/none"));
  EXPECT_FALSE(fs::exists(previews + "/FEDCBA9876543210"));
  EXPECT_TRUE(fs::is_symlink(previews + "/AAAAAAAAAAAAAAAA"));
  EXPECT_TRUE(fs::exists(outside + "/precious.txt"));
  EXPECT_EQ(PreviewCache::RemoveOtherBuilds(scratch_ / "Nowhere/Previews/none"), 0);
}

// A picture child is given a percent folder (previews) or a set in one
// (boards): both lead to the build's folder, where the drawing check keeps
// its verdicts; a folder of another shape leads nowhere, so that a child
// given one writes nothing beside it.
TEST_F(PreviewCacheTest, APercentFolderOrASetInOneLeadsToItsBuild) {
  // The generic form has forward slashes on every platform, so the expected text also matches on
  // Windows.
  const std::string build = fs::path(build_).generic_string();
  // The test creates none of these folders, so the answers rest on the shape of the path. The last
  // four cases fail by being a build itself, lying outside a cache, having a parent that is no
  // build name, or going one level too deep.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {PreviewCache::PercentFolder(build_, 1.25), build},
      {PreviewCache::PercentFolder(build_, 2) + "/", build},
      {BoardPictureCache::SetFolder(build_, 1, "soft", Language::English, false), build},
      {scratch_ / "Cache/Previews/none/150",
       fs::path(scratch_ / "Cache/Previews/none").generic_string()},
      {build_, std::nullopt},
      {scratch_ / "previews", std::nullopt},
      {scratch_ / "Cache/Previews/Keep/100", std::nullopt},
      {PreviewCache::PercentFolder(build_, 1) + "/boards-soft-en-plain/deeper", std::nullopt},
  };
  for (const auto& [folder, leads] : cases) {
    EXPECT_EQ(PreviewCache::BuildOf(folder), leads) << folder;
  }
  EXPECT_EQ(PreviewCache::VerdictFolder(build), build + "/checked");
}

// A picture child draws for the state folder whose cache its folder lies
// in; a folder of another shape belongs to no state folder.
TEST_F(PreviewCacheTest, APictureFolderInACacheLeadsToItsStateFolder) {
  const std::string root = fs::path(scratch_.path()).generic_string();
  // A slash after the root or after the percent folder changes nothing. The cases without an
  // answer replace "Cache" or "Previews" with another name, or lack those levels.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {PreviewCache::PercentFolder(PreviewCache::For(root, "no-program"), 1.5), root},
      {PreviewCache::PercentFolder(PreviewCache::For(root + "/", "no-program"), 2) + "/", root},
      {BoardPictureCache::SetFolder(PreviewCache::For(root, "no-program"), 1, "soft",
                                    Language::English, false),
       root},
      {scratch_ / "Other/Previews/none/150", std::nullopt},
      {scratch_ / "Cache/Pictures/none/150", std::nullopt},
      {scratch_ / "previews", std::nullopt},
  };
  for (const auto& [folder, holder] : cases)
    EXPECT_EQ(PreviewCache::StateRootOf(folder), holder) << folder;
}

TEST_F(PreviewCacheTest, BuildStampAndMutexName) {
  EXPECT_EQ(fs::path(PreviewCache::For(scratch_.path(), scratch_ / "no-program")).filename(),
            "none");
  std::string program = scratch_.write("Oskel", "program bytes");
  std::string stamp = PreviewCache::BuildStamp(program);
  EXPECT_EQ(stamp.size(), 16u);
  EXPECT_EQ(stamp.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  // The bytes and the length stay as they were, so the write time alone has to change the stamp.
  fs::last_write_time(program, fs::last_write_time(program) + std::chrono::seconds(1));
  EXPECT_NE(PreviewCache::BuildStamp(program), stamp) << "a new build draws into a new folder";
  // The state folder is named in its full normal form, whatever way it is written.
#ifdef _WIN32
  EXPECT_EQ(PreviewCache::RunMutexName("C:\\Users\\u\\state\\"),
            StateRoot::InstanceName("C:/Users/u/state", "previews"));
#else
  EXPECT_EQ(PreviewCache::RunMutexName("/home/u/state/"),
            StateRoot::InstanceName("/home/u/state", "previews"));
#endif
}

}  // namespace
}  // namespace oskel::common
