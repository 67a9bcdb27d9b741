/*
 * Runs the builder on a tiny pack written to a scratch folder and checks both what it writes and
 * what it refuses. The fixture lays down a descriptor, a shared include, a template and an
 * art.json that builds. One test loads the result through Pack and Performance, so the files are
 * judged by the rig's own readers; the other replaces art.json with a faulty one per case and
 * looks for a fragment of the error message.
 */
#include "rig/pack_build/pack_builder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/file_io.h"
#include "base/json.h"
#include "base/scratch_folder.h"
#include "rig/pack.h"
#include "rig/traced/performance.h"

namespace oskel::rig::packbuild {
namespace {

// A two-character pack: one template, a texture, an act for character 1.
class PackBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(src_ / "tiny");
    std::filesystem::create_directories(src_ / "shared");
    src_.write(
        "tiny.json",
        R"({"v": 1, "id": "tiny", "version": 3, "minApp": "1.0.0", "rig": "gradient", "bodyFill": 0.8,
      "characters": [{"body": [0.2, 0.8, 0.5, 0.1, 0.9]}, {"body": [0.1, 0.9, 0.5, 0.2, 0.8]}]})");
    src_.write("shared/dot.svg",
               R"(<svg viewBox="0 0 10 10"><circle cx="5" cy="5" r="4" fill="{{dot}}"/></svg>)");
    // The only "idle" clip comes from here, so a successful build also shows that included clips
    // are used. The "mouth" default holds placeholders itself, which must be expanded with the
    // body numbers of the character being drawn.
    src_.write("shared/common.json",
               R"({"defaults": {"dot": "#ff0000", "mouth": "M{{MX-5}} {{F-10}} H{{MX+5}}"},
      "clips": [{"state": "idle", "variant": 0, "duration": 2, "name": "rest"}]})");
    src_.write("tiny/body.svg", R"(<svg viewBox="0 0 100 100">
      <circle cx="{{MX}}" cy="{{T+H/2}}" r="{{W/2}}" fill="{{colour}}"><animate attributeName="opacity" values="1;{{fade}}"/></circle>
      <path d="{{mouth}}" stroke="#000000"/>
      <image href="dot.png" x="0" y="0" width="10" height="10"/>
    </svg>)");
    // "fade" is set twice on purpose: 0.5 as a default and 0 in the slots of think 1, so the
    // drawing tells which layer won. The second character has no name, to reach the fallback.
    WriteArt(R"({"include": ["shared/common.json"], "template": "tiny/body.svg",
      "textures": [{"file": "dot.png", "template": "shared/dot.svg", "size": 8}],
      "defaults": {"fade": 0.5},
      "characters": [{"name": "Red", "colour": "#ff0000"}, {"colour": "#0000ff"}],
      "clips": [
        {"state": "think", "variant": 0, "duration": 1.5},
        {"state": "think", "variant": 1, "duration": 0.8, "characters": [1], "slots": {"fade": 0}},
        {"state": "read", "variant": 0, "duration": 1}, {"state": "edit", "variant": 0, "duration": 1},
        {"state": "run", "variant": 0, "duration": 1}, {"state": "help", "variant": 0, "duration": 1},
        {"state": "done", "variant": 0, "duration": 1, "once": true}, {"state": "dizzy", "variant": 0, "duration": 1},
        {"state": "asleep", "variant": 0, "duration": 3}]})");
  }

  void WriteArt(const std::string& text) { src_.write("tiny/art.json", text); }
  PackBuildSummary Build() {
    return PackBuilder::Build({"tiny", src_.path(), src_ / "tiny.json"}, out_ / "tiny");
  }

  base::testing::ScratchFolder src_, out_;
};

TEST_F(PackBuilderTest, WritesAPackTheRigLoads) {
  std::filesystem::create_directories(out_ / "tiny");
  // Named for a character 5 that the pack does not have, so the build cannot overwrite it; it can
  // only vanish through the clean-up.
  out_.write("tiny/Traced-tiny-5-idle-0.json.zlib", "left from an earlier build");
  PackBuildSummary summary = Build();
  EXPECT_EQ(summary.Characters, 2);
  // Ten clips in all, one of them included. Character 0 lacks think 1 and gets 9, character 1 gets
  // 10.
  EXPECT_EQ(summary.Performances, 19);
  EXPECT_EQ(summary.Textures, 1);
  EXPECT_FALSE(base::fileExists(out_ / "tiny/Traced-tiny-5-idle-0.json.zlib"));

  auto pack = Pack::Load(out_ / "tiny");
  EXPECT_EQ(pack->Textures, std::vector<std::string>{"dot.png"});
  EXPECT_EQ(pack->Catalog[0].Name, "Red");
  EXPECT_EQ(pack->Catalog[1].Name, "tiny 1");
  EXPECT_EQ(pack->Catalog[0].States.at("think"), 1);
  EXPECT_EQ(pack->Catalog[1].States.at("think"), 2);
  EXPECT_EQ(pack->Length(1, CharacterState::Think, 1), std::make_pair(true, 0.8));
  EXPECT_TRUE(base::fileExists(out_ / "tiny/dot.png"));

  // The descriptor goes out as it is kept; the catalogue carries what the
  // shop checks.
  EXPECT_EQ(*base::readFileLimited(out_ / "tiny/pack.json", 1 << 20),
            *base::readFileLimited(src_ / "tiny.json", 1 << 20));
  auto catalogue = base::parseJson(*base::readFileLimited(out_ / "tiny/Traced-tiny.json", 1 << 20));
  // Taken from the descriptor's "version", not from its "v", which is 1.
  EXPECT_EQ((*catalogue)["version"], 3);
  EXPECT_EQ((*catalogue)["source"], "resources/packs/tiny");
  // SHA-256 is 32 bytes, hence 64 hex digits; the value itself is not pinned, so editing the
  // fixture does not break this.
  EXPECT_EQ((*catalogue)["sourceSHA256"].get<std::string>().size(), 64u);

  // Each character's clip is drawn from its own parameters and body.
  auto bytes = base::readFileLimited(pack->PerformanceFile(1, CharacterState::Think, 1), 1 << 20);
  auto performance = traced::Performance::Load(*bytes);
  EXPECT_EQ(performance->Key, "tiny:1:think:1");
  // Nodes are numbered in document order with the svg root as 0. The animate element gets no node,
  // so the circle is 1 and the path 2.
  const traced::Node& circle = *performance->Nodes[1];
  EXPECT_EQ(*circle.Text("fill"), "#0000ff");
  // Character 1 spans 10 to 90 across and 20 to 80 down in a box of 100: MX is (10 + 90) / 2 = 50,
  // and T+H/2 is 20 + 60 / 2 = 50.
  EXPECT_EQ(*circle.Attr("cx"), "50");
  EXPECT_EQ(*circle.Attr("cy"), "50");
  EXPECT_EQ(traced::Values::Scalar(circle.TrackOf("opacity")->Values[1]), 0);
  // MX-5 = 45, F-10 = 80 - 10 = 70 and MX+5 = 55. Character 0, whose F is 90, would have 80 in the
  // middle.
  EXPECT_EQ(*performance->Nodes[2]->Text("path"), "M45 70 H55");
}

TEST_F(PackBuilderTest, SourcesThatDoNotMakeAWholePackAreRefused) {
  // Each case breaks one rule, and the message shows which check stopped it. The two "think" cases
  // rely on think being checked before the other missing states: the included file supplies only
  // idle.
  struct Case {
    const char* art;
    const char* message;
  } cases[] = {
      {R"({"template": "tiny/body.svg", "characters": [{}], "clips": [{"state": "idle", "variant": 0, "duration": 1}]})",
       "1 characters, the descriptor has 2"},
      {R"({"include": ["shared/common.json"], "template": "tiny/body.svg", "defaults": {"fade": 1, "colour": "red"}, "characters": [{}, {}],
           "clips": [{"state": "think", "variant": 1, "duration": 1}]})",
       "the think variants are not 0 to 0"},
      {R"({"include": ["shared/common.json"], "template": "tiny/body.svg", "defaults": {"fade": 1, "colour": "red"},
           "characters": [{}, {}]})",
       "tiny #0 has no think"},
      {R"({"include": ["shared/common.json"], "template": "../tiny/body.svg", "characters": [{}, {}]})",
       "not a path of plain names"},
      {R"({"include": ["/etc/passwd"], "template": "tiny/body.svg", "characters": [{}, {}]})",
       "not a path of plain names"},
      {R"({"include": ["shared/common.json"], "template": "tiny/body.svg", "characters": [{}, {}]})",
       "unknown parameter"},
      {R"({"include": ["shared/common.json"], "template": "tiny/body.svg", "defaults": {"fade": 1, "colour": "red"},
           "characters": [{}, {}], "clips": [{"state": "idle", "variant": 0, "duration": 1}]})",
       "listed twice"},
      {R"({"include": ["shared/common.json"], "template": "tiny/body.svg", "characters": [{}, {}],
           "clips": [{"state": "Idle", "variant": 0, "duration": 1}]})",
       "not a state word"},
      {R"({"include": ["shared/common.json"], "template": "tiny/body.svg", "characters": [{}, {}],
           "clips": [{"state": "idle", "variant": 1, "duration": 0}]})",
       "duration"},
  };
  for (const auto& c : cases) {
    WriteArt(c.art);
    try {
      Build();
      // Records a failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "built: " << c.art;
    } catch (const PackBuildError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace oskel::rig::packbuild
