#include "rig/traced/performance.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>

#include "rig/comp/retained_tree.h"
#include "rig/gfx/work_limit.h"
#include "rig/traced/pack_read.h"
#include "rig/traced/scene_records.h"

namespace oskel::rig::traced {
namespace {

std::string Doc(const std::string& nodes, const std::string& extra = "") {
  return R"({"nodes":)" + nodes + R"(,"vb":[0,0,120,100],"duration":2,"once":false)" + extra + "}";
}

const char* kNodes = R"([
  {"id":"n0","tag":"svg","props":{},"tracks":{}},
  {"id":"n1","tag":"g","parent":"n0","attrs":{"id":"a","width":12,"on":true},"props":{"opacity":[0.25],"s":"0.25","sp":" 0.25","bare":0.25,"empty":[]},
   "tracks":{"opacity":{"times":[0,1],"values":[[0],[1]],"discrete":false}}},
  {"id":"n2","tag":"path","parent":"n0","attrs":{"id":"a"},"props":{},"tracks":{}},
  {"id":"n3","tag":"g","parent":"nobody","props":{},"tracks":{}}
])";

RigError::Kind LoadFails(const std::string& json) {
  try {
    Performance::Load(Performance::Deflate(json));
  } catch (const RigError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "loaded: " << json;
  return RigError::Kind::InvalidData;
}

TEST(PerformanceTest, LoadsNodesTreeAndReferences) {
  auto p = Performance::Load(
      Performance::Deflate(Doc(kNodes, R"(,"pack":"gradient","index":3,"variant":1)")));
  EXPECT_EQ(p->Nodes.size(), 4u);
  EXPECT_EQ(p->Key, "gradient:3::1") << "a missing state leaves its part empty";
  EXPECT_EQ(p->Name, "");
  EXPECT_EQ(p->ViewW, 120);
  EXPECT_EQ(p->ViewH, 100);
  EXPECT_EQ(p->ById("n0")->Children.size(), 2u) << "n3 names a parent nobody has";
  EXPECT_EQ(p->ById("n1")->Attrs.at("width"), "12");
  EXPECT_EQ(p->ById("n1")->Attrs.at("on"), "true");
  EXPECT_EQ(p->ById("n1")->TrackOf("opacity")->Times.size(), 2u);

  // Two nodes with the anchor "a": the later one wins.
  EXPECT_EQ(p->Reference("url(#a)"), p->ById("n2"));
  for (const char* t : {"url(a)", "#a", "url(#a", "url(#)"})
    EXPECT_EQ(p->Reference(t), nullptr) << t;

  const Node& n = *p->ById("n1");
  EXPECT_EQ(n.Num("opacity", 9), 0.25);
  EXPECT_EQ(n.Num("s", 9), 0.25);
  EXPECT_EQ(n.Num("sp", 9), 9);
  EXPECT_EQ(n.Num("bare", 9), 9);
  EXPECT_EQ(n.Num("empty", 9), 9);
  EXPECT_EQ(n.Num("missing", 9), 9);

  p->Dispose();
  EXPECT_TRUE(p->Disposed());
  EXPECT_EQ(p->ById("n1")->Num("opacity", 9), 9) << "nothing left to read, nothing dangling";
  p->Dispose();
}

TEST(PerformanceTest, ViewBoxAndFailureKinds) {
  auto square = Performance::Load(
      Performance::Deflate(R"({"nodes":[],"vb":[0,0,120],"duration":1,"once":true})"));
  EXPECT_EQ(square->ViewH, 120);

  using K = RigError::Kind;
  EXPECT_EQ(LoadFails(R"({"nodes":[],"vb":[0,0],"duration":1,"once":true})"), K::Index);
  EXPECT_EQ(LoadFails(R"({"vb":[0,0,1],"duration":1,"once":true})"), K::MissingKey);
  EXPECT_EQ(LoadFails(R"({"nodes":{},"vb":[0,0,1],"duration":1,"once":true})"), K::WrongType);
  EXPECT_EQ(LoadFails(R"({"nodes":[],"vb":[0,0,1],"duration":"1","once":true})"), K::WrongType);
  EXPECT_EQ(LoadFails(Doc(R"([{"id":"a","tag":"g","props":{}}])")), K::MissingKey);
  EXPECT_EQ(
      LoadFails(Doc(
          R"([{"id":"a","tag":"g","props":{},"tracks":{"x":{"times":["0"],"values":[],"discrete":true}}}])")),
      K::Format);
  EXPECT_EQ(LoadFails("not json"), K::Parse);
  EXPECT_EQ(LoadFails(std::string(200, '[') + std::string(200, ']')), K::Parse) << "too deep";
}

TEST(PerformanceTest, InflateRefusesHeadersTruncationAndBombs) {
  std::string json = R"({"nodes":[],"vb":[0,0,1],"duration":1,"once":true})";
  // The same JSON with a zlib header is not a raw stream.
  uLongf size = compressBound(static_cast<uLong>(json.size()));
  std::string zlib(size, '\0');
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(zlib.data()), &size,
                     reinterpret_cast<const Bytef*>(json.data()), static_cast<uLong>(json.size())),
            Z_OK);
  zlib.resize(size);
  ASSERT_EQ(static_cast<unsigned char>(zlib[0]), 0x78);
  try {
    Performance::Load(zlib);
    ADD_FAILURE() << "a zlib header loaded";
  } catch (const RigError& e) {
    EXPECT_EQ(e.kind(), RigError::Kind::Decompressor);
  }
  EXPECT_NO_THROW(Performance::Load(Performance::Deflate(json)));

  std::string raw = Performance::Deflate(json);
  EXPECT_THROW(Performance::Inflate(raw.substr(0, raw.size() / 2)), RigError);
  EXPECT_THROW(Performance::Inflate(""), RigError);

  // A small stream that inflates past the limit stops at the limit.
  std::string bomb = Performance::Deflate(std::string(1 << 20, ' '));
  EXPECT_LT(bomb.size(), 4096u);
  try {
    Performance::Inflate(bomb, 64 * 1024);
    ADD_FAILURE() << "inflated past the limit";
  } catch (const RigError& e) {
    EXPECT_EQ(e.kind(), RigError::Kind::Decompressor);
  }
}

// A document read on a thread whose end is asked stops part way, with no
// verdict on it, whether it holds many values or a few long ones (a path
// track of 300 long paths); the same document reads whole otherwise.
TEST(PerformanceTest, ALargeDocumentStopsAtItsThreadsEnd) {
  std::string many = R"([{"id":"n0","tag":"svg","props":{},"tracks":{}})";
  for (int i = 1; i < 3'000; ++i)
    many +=
        R"(,{"id":"n)" + std::to_string(i) + R"(","tag":"g","parent":"n0","props":{},"tracks":{}})";
  std::string path = "M0 0", times, paths;
  for (int i = 0; i < 2'000; ++i) path += " L1 1";
  for (int k = 0; k < 300; ++k) {
    times += (k ? "," : "") + std::to_string(k / 300.0);
    paths += (k ? ",\"" : "\"") + path + "\"";
  }
  const std::string few =
      R"([{"id":"n0","tag":"svg","props":{},"tracks":{}},{"id":"p","tag":"path","parent":"n0",)"
      R"("props":{},"tracks":{"path":{"times":[)" +
      times + "],\"values\":[" + paths + R"(],"discrete":true}}})";
  for (const std::string& nodes : {many, few}) {
    const std::string bytes = Performance::Deflate(Doc(nodes + "]"));
    bool end = false;
    int looks = 0;
    // Asked once the read has begun.
    gfx::StopDrawingWhen([&] { return end && ++looks > 1; });
    struct Reset {
      ~Reset() { gfx::StopDrawingWhen(nullptr); }
    } reset;
    EXPECT_NO_THROW(Performance::Load(bytes));
    end = true;
    EXPECT_THROW(Performance::Load(bytes), gfx::WorkEnded);
    // Once the end is asked, no read begins.
    EXPECT_THROW(Performance::Load(bytes), gfx::WorkEnded);
    EXPECT_EQ(looks, 3);
  }
}

// A drawing's white space keeps nothing once parsed, and reading it is all
// the same charged, timed and stoppable: its text is held from the account
// while it is read (one whose text the account has no room for is refused
// as room held, though what it keeps would fit), the end is looked at
// inside it, as often as its size asks, and one longer than any drawing's
// text is refused by its size as it is inflated, before it is whole. As
// found (63 MiB after the first brace, in 69 KB of DEFLATE) and at other
// sizes and places.
TEST(PerformanceTest, WhiteSpaceIsChargedAndStoppedAsItIsRead) {
  struct Case {
    const char* what;
    std::size_t blanks;
    bool inside;  // between two nodes, else after the first brace
    bool refused;
  } cases[] = {
      {"63 MiB after the first brace", std::size_t{63} << 20, false, true},
      {"a byte more than any drawing's text", Performance::kInflateLimit, true, true},
      {"3 MiB between two nodes", std::size_t{3} << 20, true, false},
      {"1 MiB after the first brace", std::size_t{1} << 20, false, false},
  };
  const std::string tooLong = "performance: its text inflates past " +
                              std::to_string(Performance::kInflateLimit) + " bytes";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::string text = Doc(kNodes);
    const std::string blanks = std::string(k.blanks / 2, ' ') + std::string(k.blanks / 4, '\n') +
                               std::string(k.blanks - k.blanks / 2 - k.blanks / 4, '\t');
    text.insert(k.inside ? text.find("},") + 2 : 1, blanks);
    const std::string bytes = Performance::Deflate(text);
    EXPECT_LT(bytes.size(), 128u * 1024) << "few compressed bytes";
    if (k.refused) {
      // Room for the longest text as it grows and little more: refused by
      // its size, not by the room its whole text would take.
      SceneMemory account(2 * Performance::kInflateLimit);
      try {
        Performance::Load(bytes, account);
        ADD_FAILURE() << "loaded";
      } catch (const RigError& e) {
        EXPECT_EQ(e.kind(), RigError::Kind::Decompressor);
        EXPECT_EQ(e.what(), tooLong);
      }
      EXPECT_EQ(account.Held(), 0u);
      continue;
    }
    SceneMemory tight(k.blanks / 2);
    EXPECT_THROW(Performance::Load(bytes, tight), RoomHeldError) << "its text is charged";
    EXPECT_EQ(tight.Held(), 0u);
    SceneMemory roomy(std::size_t{1} << 30);
    int looks = 0;
    gfx::StopDrawingWhen([&] {
      ++looks;
      return false;
    });
    struct Reset {
      ~Reset() { gfx::StopDrawingWhen(nullptr); }
    } reset;
    {
      auto p = Performance::Load(bytes, roomy);
      EXPECT_EQ(p->InflatedBytes, text.size());
      EXPECT_LT(p->ParsedBytes, 64u * 1024) << "white space keeps nothing";
      EXPECT_EQ(roomy.Held(), p->ParsedBytes);
    }
    // Looked at as it is inflated and again as it is parsed.
    const int whole = looks;
    EXPECT_GE(whole, static_cast<int>(k.blanks / (64 * 1024) + k.blanks / PackRead::kLookEvery));
    // The end asked at a look inside the white space, as it is parsed.
    looks = 0;
    gfx::StopDrawingWhen([&] { return ++looks >= whole - 2; });
    EXPECT_THROW(Performance::Load(bytes, roomy), gfx::WorkEnded);
    EXPECT_EQ(looks, whole - 2);
    EXPECT_EQ(roomy.Held(), 0u);
  }
}

// A document of `nodes` nodes, the first holding `keys` key frames in one
// track and `text` bytes of one attribute: each form a document may hold
// much of in few compressed bytes.
std::string Document(int nodes, int keys, std::size_t text) {
  std::string out = R"({"duration":1,"once":false,"vb":[0,0,100,100],"nodes":[)";
  std::string times, values;
  for (int i = 0; i < keys; ++i) {
    times += i ? ",0.5" : "0.5";
    values += i ? ",[1]" : "[1]";
  }
  out += R"({"id":"r","tag":"svg","attrs":{"note":")" + std::string(text, 'x') +
         R"("},"props":{},"tracks":{"opacity":{"times":[)" + times + R"(],"values":[)" + values +
         R"(],"discrete":true}}})";
  for (int i = 1; i < nodes; ++i)
    out += R"(,{"id":"s)" + std::to_string(i) +
           R"(","tag":"stop","parent":"r","props":{"offset":[0.5]},"tracks":{}})";
  return Performance::Deflate(out + "]}");
}

// What a document keeps once parsed is counted as it is parsed, before it
// is kept, whatever form it takes: past its share it is refused as it grows;
// one that fits its share but not the room the account has left is refused
// as room held, not as a fault of its own; one that fits holds what it
// keeps from the account while it lives. A text longer than any drawing's
// is refused by its size before it is parsed. Each refusal leaves nothing
// held.
TEST(PerformanceTest, ADocumentKeepsNoMoreThanItsShareAndHoldsItFromTheAccount) {
  const std::string over = "performance: the parsed document would keep more than " +
                           std::to_string(Performance::kDocumentShare >> 20) + " MiB";
  const std::string tooLong = "performance: its text inflates past " +
                              std::to_string(Performance::kInflateLimit) + " bytes";
  struct Case {
    const char* what;
    std::string bytes;
    RigError::Kind kind;
    std::string words;
  } cases[] = {{"unused stops", Document(40000, 0, 0), RigError::Kind::InvalidData, over},
               {"key frames", Document(1, 150000, 0), RigError::Kind::InvalidData, over},
               {"text", Document(1, 0, Performance::kDocumentShare + 1),
                RigError::Kind::Decompressor, tooLong}};
  SceneMemory roomy(std::size_t{1} << 30);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_LT(k.bytes.size(), 2u << 20) << "few compressed bytes";
    try {
      Performance::Load(k.bytes, roomy);
      ADD_FAILURE() << "loaded";
    } catch (const RoomHeldError&) {
      ADD_FAILURE() << "refused as room held";
    } catch (const RigError& e) {
      EXPECT_EQ(e.kind(), k.kind);
      EXPECT_EQ(e.what(), k.words);
    }
    EXPECT_EQ(roomy.Held(), 0u);
  }

  const std::string fits = Document(2000, 2000, 1000);
  SceneMemory small(64 * 1024);
  EXPECT_THROW(Performance::Load(fits, small), RoomHeldError);
  EXPECT_EQ(small.Held(), 0u);
  {
    auto p = Performance::Load(fits, roomy);
    EXPECT_EQ(p->Nodes.size(), 2000u);
    EXPECT_GT(p->ParsedBytes, p->InflatedBytes) << "a parsed document keeps more than its text";
    EXPECT_LT(p->ParsedBytes, Performance::kDocumentShare);
    EXPECT_EQ(roomy.Held(), p->ParsedBytes);
  }
  EXPECT_EQ(roomy.Held(), 0u);
}

TEST(ValuesTest, NumbersAndTransforms) {
  struct Case {
    const char* text;
    std::optional<double> want;
  } cases[] = {{"0.5", 0.5}, {"-1.5e-3", -1.5e-3}, {".5", 0.5},        {"7.", 7.0}, {"+2", 2.0},
               {"", {}},     {" 1", {}},           {"1 ", {}},         {"1,5", {}}, {"inf", {}},
               {"abc", {}},  {"--1", {}},          {"1e999", INFINITY}};
  for (const auto& c : cases) EXPECT_EQ(Values::TryParse(c.text), c.want) << c.text;
  EXPECT_TRUE(std::isinf(*Values::TryParse("-Infinity")));
  EXPECT_TRUE(std::isnan(*Values::TryParse("NaN")));

  Json m = Json::parse("[2,0,0,2,10,20,99]");
  EXPECT_EQ(Values::Affine(&m), (std::array<double, 6>{2, 0, 0, 2, 10, 20}));
  Json five = Json::parse("[1,0,0,1,0]");
  EXPECT_EQ(Values::Affine(&five), (std::array<double, 6>{1, 0, 0, 1, 0, 0}));
  EXPECT_EQ(Values::Affine(nullptr), (std::array<double, 6>{1, 0, 0, 1, 0, 0}));
  Json bad = Json::parse(R"([1,0,"0",1,0,0])");
  EXPECT_THROW(Values::Affine(&bad), RigError);
  Json s = "0.25";
  EXPECT_EQ(Values::Scalar(&s), 0.25);
  Json b = 0.25;
  EXPECT_EQ(Values::Scalar(&b), 0);
}

TEST(SceneRecordsTest, BoxesLayersAndRelease) {
  EXPECT_EQ(Box(0, 0, 10, 10).Union(Box(20, 5, 0, 0)), (Box{0, 0, 20, 10}));
  EXPECT_EQ(Box(1, 1, 2, 2).Inflate(1), (Box{0, 0, 4, 4}));
  EXPECT_EQ(Box(1, 1, 2, 2).Inflate(-1), (Box{2, 2, 0, 0}));
  EXPECT_EQ(Box(0, 0, 10, 20).Apply(comp::Matrix3x2{0, 1, -1, 0, 0, 0}), (Box{-20, 0, 20, 10}));

  comp::RetainedCompositor c;
  auto make = [&](const char* name) {
    return std::make_shared<Layer>(c.Create(comp::ObjectKind::ContainerVisual), name);
  };
  auto root = make("root");
  auto shape = make("shape");
  shape->Solid = true;
  shape->ShapeBounds = Box{0, 0, 4, 4};
  shape->Transform = comp::Matrix3x2::Translation(10, 0);
  root->Add(shape);
  auto image = make("sprite");
  image->ImageRect = Box{0, 20, 2, 2};
  root->Add(image);
  EXPECT_EQ(root->DrawnBounds(true), (Box{0, 0, 14, 22}));
  EXPECT_EQ(root->DrawnBounds(false), (Box{10, 0, 4, 4}));
  image->Opacity = 0;
  EXPECT_EQ(root->DrawnBounds(true), (Box{10, 0, 4, 4}))
      << "a hidden image adds nothing and is not searched";
  root->Opacity = 0;
  EXPECT_EQ(root->DrawnBounds(true), std::nullopt);
  EXPECT_EQ(comp::AsRetained(root->Visual)->Items().size(), 2u);

  SceneResult result;
  result.Visual = root->Visual;
  auto fade = comp::Animation::KeyFrames(comp::ValueKind::Scalar);
  fade->Insert(0, 0.0);
  fade->Insert(1, 1.0);
  fade->Duration = 1;
  shape->Visual->StartAnimation(comp::prop::Opacity, fade);
  result.Started.push_back({shape->Visual, "Opacity"});
  result.Release();
  EXPECT_FALSE(comp::AsRetained(shape->Visual)->Animated(comp::prop::Opacity));
  EXPECT_TRUE(root->Visual->Disposed());
  result.Release();
  EXPECT_TRUE(result.Released);
}

}  // namespace
}  // namespace oskel::rig::traced
