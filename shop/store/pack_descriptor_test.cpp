/*
 * Checks the Windows name rule, the pack descriptor reader and the traced catalog reader, mostly
 * through tables of input and expected answer. The descriptor rows begin from one small accepted
 * pack, edit its JSON tree and read the dumped text, so a failing row points at the rule its edit
 * touches. The catalog cases instead append different endings to one JSON prefix.
 */
#include "shop/store/pack_descriptor.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace oskel::shop {
namespace {

TEST(WindowsNames, SafeSegment) {
  // A device name counts whatever its case and also with an extension or a space before the dot,
  // so "con.txt" and "Con .png" are refused, while "COM10" and "console.png" merely begin like
  // one. Length is tested on both sides of the limit: 255 characters pass, 256 do not.
  struct Case {
    std::string segment;
    bool safe;
  } cases[] = {{"con.txt", false},
               {"Con .png", false},
               {"NUL", false},
               {"lpt\u00b9.json", false},
               {"a.", false},
               {"a ", false},
               {std::string(256, 'a'), false},
               {"a?b", false},
               {"a\x01", false},
               {"", false},
               {"COM10", true},
               {"console.png", true},
               {"a..b", true},
               {std::string(255, 'a'), true},
               {"conin$", false}};
  for (const Case& c : cases) EXPECT_EQ(WindowsNames::SafeSegment(c.segment), c.safe) << c.segment;
  EXPECT_TRUE(WindowsNames::Safe("art/face.png"));
  // One reserved segment in the middle is enough to refuse the whole path.
  EXPECT_FALSE(WindowsNames::Safe("art/aux/face.png"));
  EXPECT_FALSE(WindowsNames::Safe("art//face.png"));
}

// Builds a new tree on each call, so the edits of one case cannot reach the next.
base::Json descriptor() {
  return base::Json::parse(R"({"v":1,"id":"blobs","version":2,"minApp":"1.0","rig":"soft",
    "bodyFill":0.5,"characters":[{"body":[0,1,0,0,1]}]})");
}

TEST(PackDescriptor, Read) {
  auto read = [](const base::Json& d) {
    return PackDescriptor::Read(d.dump(), PackDescriptor::DefaultRigs());
  };
  EXPECT_EQ(read(descriptor()), (PackDescriptor{"blobs", 2, "1.0", "soft", 1}));
  using Edit = std::function<void(base::Json&)>;
  // Ranges are tested at their edges: a version runs from 1 to 2^53-1, and bodyFill must be above
  // 0 and at most 1.
  struct Case {
    const char* name;
    Edit edit;
    bool ok;
  } cases[] = {
      {"version 2^53-1", [](base::Json& d) { d["version"] = 9007199254740991; }, true},
      {"version 2^53", [](base::Json& d) { d["version"] = 9007199254740992; }, false},
      {"version 0", [](base::Json& d) { d["version"] = 0; }, false},
      {"bodyFill 1", [](base::Json& d) { d["bodyFill"] = 1; }, true},
      {"bodyFill 0", [](base::Json& d) { d["bodyFill"] = 0; }, false},
      {"bodyFill 1.0000001", [](base::Json& d) { d["bodyFill"] = 1.0000001; }, false},
      {"no characters", [](base::Json& d) { d["characters"] = base::Json::array(); }, false},
      {"body 1,1",
       [](base::Json& d) {
         d["characters"][0]["body"] = {1, 1, 0, 0, 1};
       },
       false},
      {"body 5",
       [](base::Json& d) {
         d["characters"][0]["body"] = {0, 1, 0, 0, 5};
       },
       false},
      {"body of 4",
       [](base::Json& d) {
         d["characters"][0]["body"] = {0, 1, 0, 1};
       },
       false},
      {"gaze null", [](base::Json& d) { d["gaze"] = nullptr; }, true},
      {"gaze 3", [](base::Json& d) { d["gaze"] = 3; }, false},
      {"temperament text", [](base::Json& d) { d["characters"][0]["temperament"] = "x"; }, false},
      {"unknown rig", [](base::Json& d) { d["rig"] = "lava"; }, false},
      {"v 1.0", [](base::Json& d) { d["v"] = 1.0; }, false},
  };
  for (const Case& c : cases) {
    base::Json d = descriptor();
    c.edit(d);
    EXPECT_EQ(read(d).has_value(), c.ok) << c.name;
  }
  // The rig name must still be readable from a descriptor that Read refuses, because the caller
  // names the unknown rig in its error.
  base::Json lava = descriptor();
  lava["rig"] = "lava";
  EXPECT_EQ(PackDescriptor::RigName(lava.dump()), "lava");
  base::Json many = descriptor();
  // The descriptor starts with one character and the loop adds 4095, giving the accepted maximum
  // of 4096; the next one makes 4097.
  for (int i = 1; i < 4096; ++i) many["characters"].push_back(many["characters"][0]);
  EXPECT_TRUE(read(many));
  many["characters"].push_back(many["characters"][0]);
  EXPECT_FALSE(read(many));
}

TEST(TracedCatalog, Read) {
  // The outer object is left open here; each use adds its own end.
  std::string base = R"({"version":1,"source":"s","sourceSHA256":"h","textures":["t"],
    "characters":[{"name":"n","states":{"idle":2},"signatures":{"idle":1}}])";
  auto catalog = TracedCatalog::Read(base + "}");
  ASSERT_TRUE(catalog);
  EXPECT_EQ(catalog->Characters[0].States.at("idle"), 2);
  // A missing "preview" and a null one both read as no value, but a value of the wrong type
  // refuses the whole catalog.
  EXPECT_FALSE(catalog->Preview);
  EXPECT_EQ(TracedCatalog::Read(base + R"(,"preview":null})")->Preview, std::nullopt);
  EXPECT_EQ(TracedCatalog::Read(base + R"(,"preview":true})")->Preview, true);
  EXPECT_FALSE(TracedCatalog::Read(base + R"(,"preview":"yes"})"));
  EXPECT_FALSE(TracedCatalog::Read(R"({"version":1,"source":"s","sourceSHA256":"h","textures":[],
    "characters":[{"name":"n","states":{"idle":1.5}}]})"));
}

}  // namespace
}  // namespace oskel::shop
