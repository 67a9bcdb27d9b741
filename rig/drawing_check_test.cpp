#include "rig/drawing_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "rig/character_test_support.h"

namespace oskel::rig {
namespace {

// The check holds every drawing a view may play, not only the rest ones: a
// pack of 800 squares in place of every drawing but the rest ones was
// accepted, and the island, with no room for the poses beside each other,
// showed the rest drawing in place of every pose.
TEST(DrawingCheckTest, APackWhosePosesCannotBeDrawnIsRefusedForThem) {
  struct Case {
    const char* what;
    std::map<std::string, int> states;
    bool preview;
    // The file put in place, and what it holds (empty: the file is taken away).
    const char* file;
    std::string bytes;
    // The refusal's beginning and a part of it; none: accepted.
    const char* refused;
    const char* reason;
  } cases[] = {
      {"a pose too large to be shown beside others",
       {{"idle", 1}, {"think", 2}, {"done", 1}},
       false,
       "Traced-gradient-1-think-1.json.zlib",
       traced::Performance::Deflate(testing::SquaresScene(800)),
       "Traced-gradient-1-think-1.json.zlib: ",
       " one view shows at once would keep more than "},
      {"a second rest drawing, which a second visit to rest draws",
       {{"idle", 2}, {"done", 1}},
       false,
       "Traced-gradient-0-idle-1.json.zlib",
       "not a drawing",
       "Traced-gradient-0-idle-1.json.zlib: ",
       ""},
      {"a pose missing",
       {{"idle", 1}, {"run", 2}},
       false,
       "Traced-gradient-1-run-0.json.zlib",
       "",
       "Traced-gradient-1-run-0.json.zlib: ",
       ""},
      // What a view never plays is no part of the check: a state the
      // catalogue does not list (the rest drawing stands in, as it should),
      // and a shop preview's poses other than rest and cheer.
      {"a file of a state the catalogue does not list",
       {{"idle", 1}, {"think", 1}},
       false,
       "Traced-gradient-0-help-0.json.zlib",
       "not a drawing",
       nullptr,
       nullptr},
      {"a preview's pose it never plays",
       {{"idle", 1}, {"think", 1}, {"done", 1}},
       true,
       "Traced-gradient-0-think-0.json.zlib",
       "not a drawing",
       nullptr,
       nullptr},
      {"a preview's cheer",
       {{"idle", 1}, {"think", 1}, {"done", 1}},
       true,
       "Traced-gradient-1-done-0.json.zlib",
       "not a drawing",
       "Traced-gradient-1-done-0.json.zlib: ",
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
    auto refusal = DrawingCheck::Refusal(p.dir.path());
    if (!k.refused) {
      EXPECT_EQ(refusal, std::nullopt) << k.what;
      continue;
    }
    ASSERT_TRUE(refusal) << k.what;
    EXPECT_EQ(refusal->rfind(k.refused, 0), 0u) << k.what << ": " << *refusal;
    EXPECT_NE(refusal->find(k.reason), std::string::npos) << k.what << ": " << *refusal;
    EXPECT_THROW(DrawingCheck::Load(p.dir.path()), RigError) << k.what;
  }
}

}  // namespace
}  // namespace oskel::rig
