#include "rig/drawing_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "base/scratch_folder.h"
#include "rig/character_test_support.h"

namespace oskel::rig {
namespace {

// The check holds every drawing a view may play, not only the rest ones, and
// refuses a pack only for what its rest drawings cannot do: a pose that
// cannot be drawn is named with its file and reason, and its character
// draws its rest drawing in its place. One broken pose of the built-in
// `soft` refused the whole pack, and the island wore another.
TEST(DrawingCheckTest, APoseThatCannotBeDrawnIsNamedAndTheRestDrawingsRefuse) {
  struct Case {
    const char* what;
    std::map<std::string, int> states;
    bool preview;
    // The file put in place, and what it holds (empty: the file is taken away).
    const char* file;
    std::string bytes;
    // Refused whole (a rest drawing), or a pose named; a part of the reason.
    bool whole;
    bool named;
    const char* reason;
  } cases[] = {
      {"a pose too large to be shown beside others",
       {{"idle", 1}, {"think", 2}, {"done", 1}},
       false,
       "Traced-gradient-1-think-1.json.zlib",
       traced::Performance::Deflate(testing::SquaresScene(800)),
       false,
       true,
       " one view shows at once would keep more than "},
      {"a second rest drawing, which a second visit to rest draws",
       {{"idle", 2}, {"done", 1}},
       false,
       "Traced-gradient-0-idle-1.json.zlib",
       "not a drawing",
       false,
       true,
       ""},
      {"a pose missing",
       {{"idle", 1}, {"run", 2}},
       false,
       "Traced-gradient-1-run-0.json.zlib",
       "",
       false,
       true,
       ""},
      {"a pose of eight bytes of junk",
       {{"idle", 1}, {"think", 2}},
       false,
       "Traced-gradient-0-think-1.json.zlib",
       std::string("\x00\xff\x13junk!", 8),
       false,
       true,
       ""},
      {"a rest drawing missing",
       {{"idle", 1}, {"think", 2}},
       false,
       "Traced-gradient-1-idle-0.json.zlib",
       "",
       true,
       false,
       ""},
      {"a rest drawing of junk",
       {{"idle", 1}, {"think", 2}},
       false,
       "Traced-gradient-0-idle-0.json.zlib",
       "not a drawing",
       true,
       false,
       ""},
      // What a view never plays is no part of the check: a state the
      // catalogue does not list (the rest drawing stands in, as it should),
      // and a shop preview's poses other than rest and cheer.
      {"a file of a state the catalogue does not list",
       {{"idle", 1}, {"think", 1}},
       false,
       "Traced-gradient-0-help-0.json.zlib",
       "not a drawing",
       false,
       false,
       ""},
      {"a preview's pose it never plays",
       {{"idle", 1}, {"think", 1}, {"done", 1}},
       true,
       "Traced-gradient-0-think-0.json.zlib",
       "not a drawing",
       false,
       false,
       ""},
      {"a preview's cheer",
       {{"idle", 1}, {"think", 1}, {"done", 1}},
       true,
       "Traced-gradient-1-done-0.json.zlib",
       "not a drawing",
       false,
       true,
       ""},
  };
  for (const auto& k : cases) {
    testing::SmallPack p("gradient", "gradient", 2, k.states);
    if (k.preview) {
      std::string catalogue = R"({"preview":true,"characters":[)";
      for (int i = 0; i < 2; ++i) {
        catalogue += i ? "," : "";
        catalogue += R"({"states":{"idle":1,"think":1,"done":1}})";
      }
      p.dir.write("Traced-gradient.json", catalogue + "]}");
    }
    if (k.bytes.empty())
      std::filesystem::remove(p.dir.path() + "/" + k.file);
    else
      p.dir.write(k.file, k.bytes);
    const auto verdict = DrawingCheck::VerdictOn(p.dir.path());
    EXPECT_EQ(DrawingCheck::Refusal(p.dir.path()), verdict.Refusal) << k.what;
    if (k.whole) {
      ASSERT_TRUE(verdict.Refusal) << k.what;
      EXPECT_EQ(verdict.Refusal->rfind(std::string(k.file) + ": ", 0), 0u)
          << k.what << ": " << *verdict.Refusal;
      EXPECT_THROW(DrawingCheck::Load(p.dir.path()), RigError) << k.what;
      continue;
    }
    EXPECT_EQ(verdict.Refusal, std::nullopt) << k.what << ": " << *verdict.Refusal;
    auto pack = DrawingCheck::Load(p.dir.path());
    EXPECT_TRUE(pack->PosesJudged) << k.what;
    EXPECT_EQ(pack->RefusedPoses, verdict.Poses) << k.what;
    if (!k.named) {
      EXPECT_TRUE(verdict.Poses.empty()) << k.what << ": " << verdict.Poses.begin()->first;
      continue;
    }
    ASSERT_EQ(verdict.Poses.size(), 1u) << k.what;
    EXPECT_EQ(verdict.Poses.begin()->first, k.file) << k.what;
    EXPECT_NE(verdict.Poses.begin()->second.find(k.reason), std::string::npos)
        << k.what << ": " << verdict.Poses.begin()->second;
    EXPECT_TRUE(pack->DrawsAsRest(p.dir.path() + "/" + k.file)) << k.what;
  }
}

// The check tells its caller the pack once its rest drawings pass, before
// any pose is judged, with every pose drawn as the rest drawing until the
// caller tells it the verdict: a costly pack's figures stand while its poses
// are judged. Two poses that are one file are both named; the verdict is
// kept, poses and all, in the file the other programs take it from.
TEST(DrawingCheckTest, TellsTheRestDrawingsFirstAndKeepsThePosesInItsPass) {
  base::testing::ScratchFolder scratch("verdicts");
  const std::string root = scratch / "state", files = root + "/checked";
  std::filesystem::create_directory(root);
  DrawingCheck::KeepVerdictsIn(files, root);
  testing::SmallPack p("gradient", "gradient", 2, {{"idle", 1}, {"think", 2}});
  p.dir.write("Traced-gradient-0-think-1.json.zlib", "junk");
  p.dir.write("Traced-gradient-1-think-0.json.zlib", "junk");
  std::shared_ptr<Pack> early;
  auto checked = DrawingCheck::Check(p.dir.path(), [&](std::shared_ptr<Pack> pack) {
    EXPECT_FALSE(early) << "told twice";
    early = pack;
    EXPECT_FALSE(pack->PosesJudged);
    EXPECT_TRUE(pack->DrawsAsRest(p.dir.path() + "/Traced-gradient-0-think-0.json.zlib"));
  });
  ASSERT_TRUE(early) << "the rest drawings were never told";
  EXPECT_EQ(checked.Pack, early);
  EXPECT_FALSE(checked.Pack->PosesJudged) << "the caller tells it, on its own thread";
  EXPECT_EQ(checked.Verdict.Refusal, std::nullopt);
  ASSERT_EQ(checked.Verdict.Poses.size(), 2u);
  EXPECT_TRUE(checked.Verdict.Poses.count("Traced-gradient-0-think-1.json.zlib"));
  EXPECT_TRUE(checked.Verdict.Poses.count("Traced-gradient-1-think-0.json.zlib"));
  DrawingCheck::Tell(*checked.Pack, checked.Verdict);
  EXPECT_TRUE(checked.Pack->PosesJudged);
  EXPECT_FALSE(checked.Pack->DrawsAsRest(p.dir.path() + "/Traced-gradient-0-think-0.json.zlib"));
  EXPECT_TRUE(checked.Pack->DrawsAsRest("Traced-gradient-1-think-0.json.zlib"));

  // Kept: told at once, without a second pass and without the rests first.
  bool told = false;
  auto again = DrawingCheck::Check(p.dir.path(), [&](std::shared_ptr<Pack>) { told = true; });
  EXPECT_FALSE(told);
  EXPECT_EQ(again.Verdict, checked.Verdict);
  EXPECT_EQ(again.Pack->RefusedPoses, checked.Verdict.Poses);
  EXPECT_EQ(DrawingCheck::Kept(p.dir.path()), checked.Verdict);
  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(files)) {
    std::ifstream in(entry.path());
    kept.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].rfind("oskel drawing check 3\n" + p.dir.path() + "\n", 0), 0u) << kept[0];
  EXPECT_NE(kept[0].find("\npass\npose\tTraced-gradient-0-think-1.json.zlib\t"), std::string::npos)
      << kept[0];
  DrawingCheck::KeepVerdictsIn("", "");
}

}  // namespace
}  // namespace oskel::rig
