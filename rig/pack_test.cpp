/*
 * Loads small packs, a descriptor and a catalogue written to a scratch folder, and checks what is
 * kept, refused or worked out from them. The tests start from the same valid pair of texts in
 * PackFolder, edit a piece where they need to, then call Load or Fails, which write both files
 * afresh. Some put performance files beside them to check lengths, and the last counts how often a
 * long read asks whether to stop.
 */
#include "rig/pack.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/scratch_folder.h"
#include "rig/gfx/work_limit.h"
#include "rig/traced/pack_read.h"
#include "rig/traced/performance.h"

namespace oskel::rig {
namespace {

using base::testing::ScratchFolder;

// The texts are plain members, so a test can edit them before loading. Some entries have the wrong
// type or range and still load: the 3 among the pieces, a number as work, lengths of 0 and -1, and
// a null texture.
struct PackFolder {
  ScratchFolder dir;
  std::string descriptor =
      R"({"id":"gradient","rig":"gradient","bodyFill":0.7,"gaze":"eyes",
          "characters":[{"body":[0.2,0.8,0.5,0.3,0.9],"temperament":0.5,"work":"hasty"},{"body":[0.1,0.9,0.5,0.2,0.95]},{"body":[0.1,0.9,0.5,0.2,0.95],"work":3}],
          "working":{"carrier":"light","pieces":["think.0",3,"read.0"],"waiting":"idle.0"}})";
  std::string catalogue =
      R"({"characters":[{"name":"one","states":{"idle":1,"think":3},"signatures":{"idle":0},"lengths":{"think.0":1.5,"think.1":0,"think.2":-1}},
                         {"states":{"idle":2,"done":1}},{"states":{"idle":1,"think":1}}],"textures":["a.png",null]})";

  std::shared_ptr<Pack> Load() {
    dir.write("pack.json", descriptor);
    dir.write("Traced-gradient.json", catalogue);
    return Pack::Load(dir.path());
  }
  // Gives the message of a RigError, or "loaded" when there was none, so one comparison covers
  // both outcomes. An exception of another type passes through and fails the test.
  std::string Fails() {
    try {
      Load();
    } catch (const RigError& e) {
      return e.what();
    }
    return "loaded";
  }
};

// Changes the first occurrence only. ASSERT_NE returns from this helper alone, so when the text is
// not found the calling test goes on with the string unchanged.
void Replace(std::string& s, const std::string& from, const std::string& to) {
  auto at = s.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  s.replace(at, from.size(), to);
}

TEST(PackTest, LoadsDescriptorAndCatalogue) {
  PackFolder f;
  auto p = f.Load();
  EXPECT_EQ(p->Id, "gradient");
  EXPECT_EQ(p->Rig, RigKind::Gradient);
  EXPECT_TRUE(p->GazeEyes);
  ASSERT_EQ(p->Characters.size(), 3u);
  EXPECT_EQ(p->Characters[0], (CharacterInfo{0.2, 0.8, 0.5, 0.3, 0.9, 0.5, "hasty"}));
  EXPECT_EQ(p->Characters[2].Work, std::nullopt);
  EXPECT_EQ(p->Working->Pieces, (std::vector<std::string>{"think.0", "read.0"}));
  EXPECT_EQ(p->Working->Waiting, "idle.0");
  EXPECT_EQ(p->Textures, (std::vector<std::string>{"a.png", ""}));
  EXPECT_EQ(p->Catalog[0].Lengths->size(), 1u) << "only positive finite lengths stay";
  EXPECT_EQ(p->Wrap(-1), 2);
  EXPECT_EQ(p->Wrap(3), 0);
}

TEST(PackTest, RefusesBrokenDescriptors) {
  struct Case {
    std::string from, to, message;
  } cases[] = {
      {R"("rig":"gradient")", R"("rig":"pixel")", "pack.json: unknown rig 'pixel'"},
      {R"("rig":"gradient")", R"("rig":null)", "pack.json: unknown rig ''"},
      {R"("bodyFill":0.7)", R"("bodyFill":0)", "pack.json: bodyFill"},
      {R"("bodyFill":0.7)", R"("bodyFill":1.0001)", "pack.json: bodyFill"},
      {"[0.2,0.8,0.5,0.3,0.9]", "[0.2,0.2,0.5,0.3,0.8]", "pack.json: body"},
      {"[0.2,0.8,0.5,0.3,0.9]", "[0.2,0.8,0.5,0.3,0.9,1]", "pack.json: body"},
      {R"("id":"gradient")", R"("id":null)", "pack.json: id"},
      {R"("id":"gradient")", R"("id":"../up")", "pack.json: id"},
      {R"("id":"gradient")", R"("id":"Gradient")", "pack.json: id"},
  };
  // A new folder for each case keeps one edit from reaching the next. bodyFill 0 and 1.0001 are
  // refused here while 1 loads below, so the range leaves out 0 and takes in 1.
  for (const auto& c : cases) {
    PackFolder f;
    Replace(f.descriptor, c.from, c.to);
    EXPECT_EQ(f.Fails(), c.message) << c.to;
  }
  PackFolder one;
  Replace(one.catalogue, R"(,{"states":{"idle":1,"think":1}}])", "]");
  EXPECT_EQ(one.Fails(), "gradient: catalogue lists 2 drawings, descriptor 3");

  PackFolder dup;
  Replace(dup.catalogue, R"("states":{"idle":2,"done":1})", R"("states":{"idle":2,"idle":1})");
  EXPECT_NE(dup.Fails().find("written twice"), std::string::npos);
  PackFolder fmt;
  Replace(fmt.catalogue, R"("idle":2,"done":1)", R"("idle":2.5)");
  EXPECT_NE(fmt.Fails().find("not an integer"), std::string::npos);

  PackFolder bodyOne;
  Replace(bodyOne.descriptor, R"("bodyFill":0.7)", R"("bodyFill":1)");
  EXPECT_EQ(bodyOne.Fails(), "loaded");
  PackFolder gaze;
  Replace(gaze.descriptor, R"("gaze":"eyes")", R"("gaze":"Eyes")");
  EXPECT_FALSE(gaze.Load()->GazeEyes);
}

TEST(PackTest, RefusesTexturesOutsideThePack) {
  // Four backslashes here are two in the JSON text, which parse to one in the name.
  for (const char* name : {"../a.png", "/etc/passwd", "sub/a.png", "..", "a\\\\b.png"}) {
    PackFolder f;
    Replace(f.catalogue, "\"a.png\"", std::string("\"") + name + "\"");
    EXPECT_NE(f.Fails().find("is not a file of the pack"), std::string::npos) << name;
  }
  PackFolder link;
  // The name a.png is a plain one, so it is the link's target outside the folder that gets it
  // refused.
  std::filesystem::create_symlink("/etc/hostname", link.dir / "a.png");
  EXPECT_NE(link.Fails().find("is not a file of the pack"), std::string::npos);
}

TEST(PackTest, PerformanceFilesAndLengths) {
  PackFolder f;
  auto p = f.Load();
  // Variants wrap by a floored remainder: character 0 has 3 thinks, so -7 gives 2, where C++'s %
  // would give -1, and 4 gives 1 below.
  EXPECT_EQ(p->PerformanceFile(0, CharacterState::Think, -7),
            f.dir / "Traced-gradient-0-think-2.json.zlib");
  EXPECT_EQ(p->PerformanceFile(3, CharacterState::Think, 4),
            f.dir / "Traced-gradient-0-think-1.json.zlib");
  try {
    p->PerformanceFile(1, CharacterState::Dizzy, 0);
    ADD_FAILURE();
  } catch (const RigError& e) {
    EXPECT_STREQ(e.what(), "gradient #1 has no 'dizzy'");
  }
  EXPECT_TRUE(p->EveryCharacterHas(CharacterState::Idle, 0));
  // Characters 0 and 2 have a single idle; the variant is not wrapped here as PerformanceFile
  // wraps it.
  EXPECT_FALSE(p->EveryCharacterHas(CharacterState::Idle, 1));

  EXPECT_EQ(p->Length(0, CharacterState::Think, 0), (std::pair<bool, double>{true, 1.5}));
  // Listed as 0: falls back to the file, which is missing, and that answer is kept.
  EXPECT_EQ(p->Length(0, CharacterState::Think, 1), (std::pair<bool, double>{false, 0}));
  // A valid file now appears where the call above found none, yet the answer stays {false, 0}.
  f.dir.write(
      "Traced-gradient-0-think-1.json.zlib",
      traced::Performance::Deflate(R"({"nodes":[],"vb":[0,0,1],"duration":2.5,"once":true})"));
  EXPECT_EQ(p->Length(0, CharacterState::Think, 1), (std::pair<bool, double>{false, 0}));
  EXPECT_EQ(p->Length(3, CharacterState::Think, 1), (std::pair<bool, double>{false, 0}))
      << "3 wraps to 0";
  EXPECT_EQ(p->Length(0, CharacterState::Think, 2), (std::pair<bool, double>{false, 0}));
  f.dir.write("Traced-gradient-1-idle-0.json.zlib", "broken");
  EXPECT_EQ(p->Length(1, CharacterState::Idle, 0), (std::pair<bool, double>{false, 0}));
  // Variant 1 was not asked about before, so nothing is kept for it and the file is read.
  f.dir.write(
      "Traced-gradient-1-idle-1.json.zlib",
      traced::Performance::Deflate(R"({"nodes":[],"vb":[0,0,1],"duration":3,"once":false})"));
  EXPECT_EQ(p->Length(1, CharacterState::Idle, 1), (std::pair<bool, double>{true, 3}));

  // A preview pack plays only idle and done, in their signature variants.
  PackFolder pv;
  Replace(pv.catalogue, R"("textures")", R"("preview":true,"textures")");
  auto q = pv.Load();
  // Think with variant 5 turns into idle with variant 0, the one the catalogue's signatures give
  // for idle.
  EXPECT_EQ(q->PerformanceFile(0, CharacterState::Think, 5),
            pv.dir / "Traced-gradient-0-idle-0.json.zlib");
  EXPECT_EQ(ParseState("think"), CharacterState::Think);
  EXPECT_EQ(ParseState("Think"), std::nullopt);
  EXPECT_EQ(ParseState("thinking"), std::nullopt);
}

// A pack's descriptor and catalogue are read as its drawings are: charged,
// stoppable and bounded by what they keep once parsed, whatever their text
// holds. Megabytes of white space keep nothing and are looked at as they are
// read; megabytes of short values under a key nothing reads keep more than
// a document may.
TEST(PackTest, ItsDescriptorAndCatalogueAreReadAsItsDrawingsAre) {
  const std::string blanks(7 << 20, ' ');
  // At two bytes a value, 7 MiB of text holds about 3.7 million zeros, so it is the parsed size
  // and not the text's that passes 16 MiB.
  std::string values = R"("unread":[0)";
  while (values.size() < (7u << 20)) values += ",0";
  values += "],";
  struct Case {
    const char* what;
    bool catalogue;  // else the descriptor
    std::string inserted;
    std::string refusal;  // empty: loaded
  } cases[] = {
      {"a catalogue of white space", true, blanks, ""},
      {"a descriptor of white space", false, std::string(900 << 10, '\n'), ""},
      {"a catalogue of short values", true, values,
       "Traced-gradient.json: the parsed document would keep more than 16 MiB"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    PackFolder f;
    std::string& text = k.catalogue ? f.catalogue : f.descriptor;
    // Just after the opening brace, where white space or a whole member with its trailing comma
    // leaves valid JSON.
    text.insert(1, k.inserted);
    EXPECT_EQ(f.Fails(), k.refusal.empty() ? "loaded" : k.refusal);
    if (!k.refusal.empty() || !k.catalogue) continue;
    // Looked at as often as its size asks, and stopped inside the white
    // space when the end is asked there.
    int looks = 0;
    gfx::StopDrawingWhen([&] {
      ++looks;
      return false;
    });
    EXPECT_NO_THROW(f.Load());
    const int whole = looks;
    EXPECT_GE(whole, static_cast<int>(k.inserted.size() / traced::PackRead::kLookEvery));
    looks = 0;
    // Asks for the end two looks before the last; the count must then stand still, which shows
    // that nothing looked again after the stop.
    gfx::StopDrawingWhen([&] { return ++looks >= whole - 2; });
    EXPECT_THROW(f.Load(), gfx::WorkEnded);
    // The callback holds references to looks and whole, which end with this pass of the loop, so
    // it is cleared before they go.
    gfx::StopDrawingWhen(nullptr);
    EXPECT_EQ(looks, whole - 2);
  }
}

}  // namespace
}  // namespace oskel::rig
