#include "rig/traced/traced_scene.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "base/file_io.h"
#include "base/json_writer.h"
#include "base/scratch_folder.h"
#include "rig/comp/counting_compositor.h"
#include "rig/comp/retained_tree.h"
#include "rig/gfx/cairo_renderer.h"
#include "rig/gfx/work_limit.h"
#include "rig/traced/costly_scenes_test_support.h"
#include "rig/traced/track_math.h"

namespace oskel::rig::traced {
namespace {

using comp::AsRetained;

TEST(TrackMathTest, ShownLocateRiseActing) {
  EXPECT_DOUBLE_EQ(TrackMath::Shown(1.1, 0, 2, false), 0.55);
  EXPECT_DOUBLE_EQ(TrackMath::Shown(3, 0, 2, true), 1);
  EXPECT_DOUBLE_EQ(TrackMath::Shown(1.5, 1, 2, false), 0.25);
  EXPECT_EQ(TrackMath::Locate({0, 0.5, 1}, 0.75), (KeyPosition{0.5, 1, 2}));
  EXPECT_EQ(TrackMath::Locate({0, 0.5, 1}, 0), (KeyPosition{0, 0, 1}));
  EXPECT_EQ(TrackMath::Locate({0, 0.5}, 0.8), (KeyPosition{1.6, 0, 1}));
  EXPECT_THROW(TrackMath::Locate({}, 0.5), RigError);

  EXPECT_EQ(TrackMath::Risen({1, 0, 0, 1, 0, -5}, 10)[5], -5);
  EXPECT_NEAR(TrackMath::Risen({1, 0, 0, 1, 0, -20}, 10)[5], -9.993, 0.001);
  auto amp = TrackMath::Amplified({{1, 0, 0, 1, 0, 0}, {0.4, 0, 0, 1, 0, 0}}, 2);
  EXPECT_EQ(amp[0][0], 1);
  EXPECT_EQ(amp[1][0], 0.02);
  EXPECT_TRUE(TrackMath::WigglesInPlace({{1, 0, 0, 1, 0, 0}, {1.2, 0, 0, 1, 5, 0}}, 100));
  EXPECT_FALSE(TrackMath::WigglesInPlace({{1, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 50, 0}}, 100));
  double phase = TrackMath::MotionPhase("gradient", 3, 7);
  EXPECT_GE(phase, 0);
  EXPECT_LT(phase, 32);
  EXPECT_EQ(phase, TrackMath::MotionPhase("gradient", 3, 7));
  EXPECT_NE(phase, TrackMath::MotionPhase("gradient", 3, 8));
}

// A looping 2 s performance of a small character: a body with a gradient,
// an eye at the origin, a moving arm, a masked and a filtered group.
const char* kScene = R"json({"name":"test","duration":2,"once":false,"vb":[0,0,100,100],"nodes":[
 {"id":"root","tag":"svg","props":{},"tracks":{}},
 {"id":"defs","tag":"defs","parent":"root","props":{},"tracks":{}},
 {"id":"grad","tag":"radialGradient","parent":"defs","attrs":{"id":"g1"},"props":{},"tracks":{}},
 {"id":"s1","tag":"stop","parent":"grad","props":{"offset":[0],"stop-color":"#ff0000"},"tracks":{}},
 {"id":"s2","tag":"stop","parent":"grad","props":{"offset":[1],"stop-color":"#0000ff","stop-opacity":[0.5]},"tracks":{}},
 {"id":"clip","tag":"clipPath","parent":"defs","attrs":{"id":"c1"},"props":{},"tracks":{}},
 {"id":"cp","tag":"path","parent":"clip","props":{"path":"M0 0 H50 V100 H0 Z"},"tracks":{}},
 {"id":"blurf","tag":"filter","parent":"defs","attrs":{"id":"f1"},"props":{},"tracks":{}},
 {"id":"fb","tag":"feGaussianBlur","parent":"blurf","props":{"stdDeviation":[2]},"tracks":{}},
 {"id":"ff","tag":"feFlood","parent":"blurf","props":{},"tracks":{}},
 {"id":"huef","tag":"filter","parent":"defs","attrs":{"id":"f2"},"props":{},"tracks":{}},
 {"id":"fh","tag":"feColorMatrix","parent":"huef","props":{"type":"hueRotate","values":[0]},
  "tracks":{"values":{"times":[0,1],"values":[[0],[350]],"discrete":false}}},
 {"id":"body","tag":"circle","parent":"root","props":{"path":"M20 50 A30 30 0 1 1 80 50 A30 30 0 1 1 20 50 Z","fill":"url(#g1)"},"tracks":{}},
 {"id":"eye","tag":"circle","parent":"root","attrs":{"cx":"0","cy":"0"},"props":{"path":"M-5 0 A5 5 0 1 1 5 0 A5 5 0 1 1 -5 0 Z","fill":"#121212","transform":[1,0,0,1,40,40]},"tracks":{}},
 {"id":"arm","tag":"path","parent":"root","props":{"path":"M10 10 L20 20","stroke":"#00ff00","stroke-width":[3],"fill":"none"},
  "tracks":{"transform":{"times":[0.25,1],"values":[[1,0,0,1,0,0],[1,0,0,1,10,0]],"discrete":false},
            "opacity":{"times":[0,0.5,1],"values":[[1],[0],[1]],"discrete":true}}},
 {"id":"half","tag":"g","parent":"root","props":{"clip-path":"url(#c1)","filter":"url(#f2)"},"tracks":{}},
 {"id":"hb","tag":"path","parent":"half","props":{"path":"M0 80 H100 V90 H0 Z","fill":"#ffff00"},"tracks":{}},
 {"id":"soft","tag":"g","parent":"root","props":{"filter":"url(#f1)"},"tracks":{}},
 {"id":"sb","tag":"path","parent":"soft","props":{"path":"M60 0 H90 V20 H60 Z","fill":"rgba(0, 0, 255, 0.5)"},"tracks":{}},
 {"id":"gone","tag":"g","parent":"root","props":{"opacity":[0]},"tracks":{}},
 {"id":"gk","tag":"path","parent":"gone","props":{"path":"M0 0 L1 1"},"tracks":{}},
 {"id":"blink","tag":"g","parent":"root","attrs":{"class":"eye"},"props":{"present":"1"},
  "tracks":{"present":{"times":[0,0.5],"values":["1","0"],"discrete":true}}}
]})json";

struct Fixture {
  comp::RetainedCompositor inner;
  comp::CountingCompositor comp{inner};
  gfx::Graphics graphics{comp};
  ScenePack pack{"/nonexistent", RigKind::Gradient};
  std::unique_ptr<Performance> perf = Performance::Load(Performance::Deflate(kScene));

  std::shared_ptr<SceneResult> Build(SceneOptions o) {
    o.Size = o.Size > 0 ? o.Size : 100;
    o.Scale = 1;
    return TracedScene::Build(graphics, nullptr, pack, *perf, o);
  }
};

TEST(TracedSceneTest, BuildsLayersBindsTracksAndDraws) {
  Fixture f;
  SceneOptions o;
  o.Animate = true;
  auto r = f.Build(o);
  EXPECT_EQ(r->Name, "test");
  EXPECT_EQ(r->Root->Name, "character");
  EXPECT_EQ(r->Root->Children[0]->Name, "frame");
  EXPECT_EQ(r->Unsupported, (std::vector<std::string>{"filter primitive feFlood"}));
  EXPECT_EQ(r->Notes, (std::vector<std::string>{"offscreen colour filter", "offscreen blur"}));
  ASSERT_EQ(r->GazeLayers.size(), 2u);
  EXPECT_EQ(r->GazeLayers[0]->Name, "gaze.eye");
  EXPECT_EQ(r->GazeLayers[1]->Name, "gaze.blink");
  ASSERT_EQ(r->BlinkTargets.size(), 1u) << "the eye group draws nothing; the origin circle blinks";
  EXPECT_EQ(r->BlinkTargets[0].first->Name, "traced.eye");
  EXPECT_EQ(r->BlinkTargets[0].second, (comp::Vector2{0, 0}));
  EXPECT_EQ(r->VisualCount, static_cast<int>(f.comp.Count().Visuals()));
  EXPECT_GT(r->AnimationCount, 0);
  EXPECT_EQ(r->Started.size(), f.comp.Count().Started);

  // The arm's transform: a looping 2 s clip runs 2.22 s; a key at 1.0 lands
  // at 0.9009, a key at 0 is added, and the loop closes on the first value.
  auto arm =
      std::find_if(r->Started.begin(), r->Started.end(), [](auto& s) { return s.second == "T"; });
  ASSERT_NE(arm, r->Started.end());
  auto a = AsRetained(arm->first)->AnimationOf("T");
  EXPECT_NEAR(a->Duration, 2.22, 1e-12);
  ASSERT_EQ(a->Keys.size(), 4u);
  EXPECT_EQ(a->Keys[0].Progress, 0);
  EXPECT_NEAR(a->Keys[2].Progress, 2 / 2.22, 1e-6);
  EXPECT_EQ(a->Keys[3].Progress, 1);
  EXPECT_EQ(std::get<comp::Vector2>(a->Keys[3].KeyValue), (comp::Vector2{0, 0}));
  EXPECT_EQ(a->Iteration, comp::IterationBehavior::Forever);

  // The discrete opacity steps after its first key; the hue closes on a whole turn.
  for (auto& [object, name] : r->Started) {
    auto an = AsRetained(object)->AnimationOf(name);
    if (name == "Opacity" && an && an->Kind == comp::AnimationKind::KeyFrame &&
        an->Keys.size() == 4) {
      EXPECT_EQ(an->Keys[0].Ease->Kind, comp::EasingKind::Linear);
      EXPECT_EQ(an->Keys[1].Ease->Kind, comp::EasingKind::Step);
    }
    if (name == "Hue") {
      EXPECT_EQ(std::get<double>(an->Keys.back().KeyValue), 360);
    }
  }

  comp::Pixels p = gfx::CairoRenderer::Render(*r->Visual, 0.5, 100, 100, 1);
  auto alpha = [&](int x, int y) { return p.Row(y)[x * 4 + 3]; };
  EXPECT_GT(alpha(50, 50), 200) << "the body";
  EXPECT_GT(alpha(20, 85), 200) << "the clipped band's left half";
  EXPECT_EQ(alpha(80, 85), 0) << "its right half is clipped";
  EXPECT_GT(alpha(75, 22), 0) << "the blur reaches below the blue box";

  r->Release();
  EXPECT_GE(f.comp.Count().Stopped, r->AnimationCount > 0 ? 1u : 0u);
}

TEST(TracedSceneTest, StillScenesCyclesAndPaths) {
  Fixture f;
  SceneOptions still;
  still.Time = 0.5;  // progress 0.25
  auto r = f.Build(still);
  EXPECT_EQ(f.comp.Count().Started, f.comp.Count().Expressions)
      << "a still scene starts no key frames";
  EXPECT_EQ(r->Registration, nullptr);

  // A "use" that refers to itself fails at depth 40.
  std::string cyclic = R"({"duration":1,"once":true,"vb":[0,0,10],"nodes":[
    {"id":"r","tag":"svg","props":{},"tracks":{}},
    {"id":"u","tag":"use","parent":"r","attrs":{"id":"me"},"props":{"href":"#me"},"tracks":{}}]})";
  auto p = Performance::Load(Performance::Deflate(cyclic));
  try {
    TracedScene::Build(f.graphics, nullptr, f.pack, *p, still);
    ADD_FAILURE();
  } catch (const RigError& e) {
    EXPECT_STREQ(e.what(), "Compiled SVG nested more than 40 deep (or a reference cycle)");
  }

  // Pictures must come from the pack's folder.
  std::string image = R"({"duration":1,"once":true,"vb":[0,0,10],"nodes":[
    {"id":"r","tag":"svg","props":{},"tracks":{}},
    {"id":"i","tag":"image","parent":"r","props":{"href":"../../etc/passwd","width":[4],"height":[4]},"tracks":{}}]})";
  auto q = Performance::Load(Performance::Deflate(image));
  EXPECT_THROW(TracedScene::Build(f.graphics, nullptr, f.pack, *q, still), RigError);

  // Path morphs between different structures play discretely and say so.
  std::string morph = R"({"duration":1,"once":false,"vb":[0,0,10],"nodes":[
    {"id":"r","tag":"svg","props":{},"tracks":{}},
    {"id":"m","tag":"path","parent":"r","props":{"path":"M0 0 L5 5"},
     "tracks":{"path":{"times":[0,1],"values":["M0 0 L5 5","M0 0 Q1 1 5 5 L6 6"],"discrete":false}}}]})";
  auto m = Performance::Load(Performance::Deflate(morph));
  SceneOptions moving;
  moving.Animate = true;
  moving.Size = 10;
  auto mr = TracedScene::Build(f.graphics, nullptr, f.pack, *m, moving);
  EXPECT_EQ(mr->Unsupported,
            (std::vector<std::string>{"interpolated path track (played discretely)"}));
}

std::string TestData(const std::string& name) {
  auto bytes =
      base::readFileLimited(std::string(OSKEL_TESTDATA_DIR) + "/testdata/" + name, 1 << 20);
  EXPECT_TRUE(bytes.ok()) << name;
  return bytes.ok() ? *bytes : "";
}

// Small performances that once hung a scene build, took gigabytes to draw
// or cast a NaN to an integer.
TEST(TracedSceneTest, HostilePerformancesFailClearlyOrStaySmall) {
  struct Case {
    const char* file;
    RigKind rig;
    const char* error;  // null: builds and draws
  } cases[] = {
      // Soft rigs look for eye groups through the whole tree: a parent cycle
      // made that walk endless.
      {"performance-2-soft-cycle.json", RigKind::Soft, "Cyclic compiled SVG reference"},
      // `use` fanning out under the depth limit: 196,608 visuals from 3.9 KB.
      {"performance-3-use-fanout.json", RigKind::Gradient, "performance: more than 10000 visuals"},
      // Ten levels of `use` drawing one path of 1,400 curves (then lines)
      // 1,024 times, within the visual count: seconds a frame. The curves'
      // control points lie a thousand view boxes away, which is refused
      // first; the lines cross each other all over, which is refused before
      // their count passes the segment bound.
      {"performance-6-curve-fanout.json", RigKind::Gradient,
       "performance: a point more than 10 view boxes outside the view box"},
      {"performance-7-line-fanout.json", RigKind::Soft,
       "performance: edges cross more than 300000 times a frame"},
      // A clip reaching y = 10050 over a drawing that covers nothing: its
      // surfaces were sized by the clip's own bounds (gigabytes). A clip
      // that far past the view box is now refused outright; the sizing of
      // surfaces by what a drawing shows is tested below within reach.
      {"performance-5-oom.json", RigKind::Gradient,
       "performance: a point more than 10 view boxes outside the view box"},
      // A hue track over a clip of no duration, and a NaN colour component.
      {"performance-1.json", RigKind::Gradient, nullptr},
      {"performance-4.json", RigKind::Soft, nullptr},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.pack.Rig = c.rig;
    auto perf = Performance::Load(Performance::Deflate(TestData(c.file)));
    for (bool animate : {false, true}) {
      SceneOptions o;
      o.Size = 24;
      o.Scale = 1;
      o.Animate = animate;
      try {
        auto r = TracedScene::Build(f.graphics, nullptr, f.pack, *perf, o);
        EXPECT_EQ(c.error, nullptr) << c.file;
        for (double t : {0.0, 0.5, 1.5}) {
          comp::Pixels p = gfx::CairoRenderer::Render(*r->Visual, t, 24, 24, 1);
          EXPECT_EQ(p.Width, 24) << c.file;
        }
        r->Release();
      } catch (const RigError& e) {
        ASSERT_NE(c.error, nullptr) << c.file << ": " << e.what();
        EXPECT_STREQ(e.what(), c.error) << c.file;
      }
    }
  }
}

// Performances within the segment bound that still cost seconds a frame:
// curves whose control points lie 80,000 view boxes away, and 19,000 lines
// stroked a million units wide with round joins, or 1 wide but crossing each
// other. Each is refused while its scene is built, at any size, and scales,
// offsets and strokes reached through transforms count as well.
TEST(TracedSceneTest, CostlyFramesAreRefusedBeforeTheFirst) {
  const std::string far = "performance: a point more than 10 view boxes outside the view box";
  const std::string wide = "performance: a stroke wider than 1 view boxes";
  const std::string edges = "performance: more than 30000 edges to draw at this size";
  std::string stroke = Performance::Inflate(TestData("performance-9-wide-stroke.json.zlib"));
  std::string thin = stroke;
  thin.replace(thin.find("1000000.0"), 9, "1");
  auto small = [](const std::string& props, const std::string& path) {
    return R"json({"duration":1,"once":false,"vb":[0,0,100,100],"nodes":[
      {"id":"r","tag":"svg","props":{},"tracks":{}},
      {"id":"g","tag":"g","parent":"r","props":{)json" +
           props + R"json(},"tracks":{}},
      {"id":"p","tag":"path","parent":"g","props":{"path":")json" +
           path + R"json(","stroke":"#ff0000","stroke-width":[0.5]},"tracks":{}}]})json";
  };
  std::string curves;
  for (int i = 0; i < 40; ++i) curves += " C100 0 0 100 50 50";
  struct Case {
    std::string what, json, error;
  } cases[] = {
      {"far curves", Performance::Inflate(TestData("performance-8-far-curves.json.zlib")), far},
      {"far curves, compact", TestData("performance-10-far-curves-compact.json"), far},
      {"wide stroke", stroke, wide},
      {"thin crossing stroke", thin, edges},
      {"curves scaled a thousand times",
       small(R"("transform":[1000,0,0,1000,0,0])", "M50 50" + curves), edges},
      {"an offset far away", small(R"("transform":[1,0,0,1,5000,0])", "M0 0 L1 1"), far},
      {"a moving offset far away",
       R"json({"duration":1,"once":false,"vb":[0,0,100,100],"nodes":[
         {"id":"r","tag":"svg","props":{},"tracks":{}},
         {"id":"p","tag":"path","parent":"r","props":{"path":"M0 0 L1 1"},"tracks":{"transform":
          {"times":[0,1],"values":[[1,0,0,1,0,0],[1,0,0,1,0,-1e9]],"discrete":false}}}]})json",
       far},
      {"a point that is no number", small("", "M0 0 L1e999 1"), far},
      {"an offset near, inside a transform that takes it far",
       R"json({"duration":1,"once":false,"vb":[0,0,100,100],"nodes":[
         {"id":"r","tag":"svg","props":{},"tracks":{}},
         {"id":"g","tag":"g","parent":"r","props":{"transform":[100,0,0,100,0,0]},"tracks":{}},
         {"id":"p","tag":"path","parent":"g","props":{"path":"M0 0 L1 1","transform":[1,0,0,1,50,0]},"tracks":{}}]})json",
       far},
      {"an image far past the view box",
       R"json({"duration":1,"once":false,"vb":[0,0,100,100],"nodes":[
         {"id":"r","tag":"svg","props":{},"tracks":{}},
         {"id":"i","tag":"image","parent":"r","props":{"href":"x.png","width":[5000],"height":[10]},"tracks":{}}]})json",
       far},
  };
  for (const auto& c : cases) {
    auto perf = Performance::Load(Performance::Deflate(c.json));
    for (double size : {24.0, 96.0}) {
      Fixture f;
      SceneOptions o;
      o.Size = size;
      o.Scale = 1;
      o.Animate = true;
      try {
        TracedScene::Build(f.graphics, nullptr, f.pack, *perf, o)->Release();
        ADD_FAILURE() << c.what << " built at " << size;
      } catch (const RigError& e) {
        EXPECT_EQ(e.what(), c.error) << c.what << " at " << size;
      }
    }
  }
  // The same small drawing, unscaled and near, builds.
  Fixture f;
  SceneOptions o;
  o.Size = 96;
  o.Scale = 2;
  auto perf = Performance::Load(Performance::Deflate(small("", "M50 50" + curves)));
  auto r = TracedScene::Build(f.graphics, nullptr, f.pack, *perf, o);
  EXPECT_GT(r->EdgeCount, 40);
  EXPECT_LT(r->EdgeCount, kEdgeLimit);
  r->Release();
}

// One small file holding a 4096 x 4096 picture (64 MiB decoded), shown by
// twenty images of widths 200 to 219: every size past the picture's own is
// one decode and one texture, and a scene whose different sizes of one
// picture would hold more than 64 MiB is refused.
TEST(TracedSceneTest, APictureIsDecodedOncePerSizeItCanShowAndScenesAreBounded) {
  base::testing::ScratchFolder dir;
  const std::string name = "Traced-0123456789abcdef0123.png";
  {
    std::string png = TestData("picture-4096-1bit.png");
    ASSERT_FALSE(png.empty());
    std::ofstream(dir / name, std::ios::binary) << png;
  }
  ScenePack pack{dir.path(), RigKind::Gradient};
  std::set<const comp::Object*> surfaces;
  std::function<void(const comp::RetainedObject&)> walk = [&](const comp::RetainedObject& v) {
    if (auto brush = AsRetained(v.ObjectAt(comp::prop::Brush, 0)))
      if (auto s = AsRetained(brush->ObjectAt(comp::prop::Surface, 0))) surfaces.insert(s);
    for (const auto& k : v.Children())
      if (auto* c = AsRetained(k.get())) walk(*c);
  };
  {
    comp::RetainedCompositor c;
    gfx::Graphics g(c);
    auto perf = Performance::Load(
        Performance::Deflate(TestData("performance-11-twenty-sizes-of-one-picture.json")));
    SceneOptions o;
    o.Size = 24;
    o.Scale = 1;
    // Within the scene's own bound, and more than a process's scenes may
    // take together.
    SceneMemory roomy(1u << 30);
    EXPECT_THROW(TracedScene::Build(g, nullptr, pack, *perf, o), RigError);
    auto r = TracedScene::Build(g, nullptr, pack, *perf, o, roomy);
    walk(*AsRetained(r->Visual.get()));
    EXPECT_EQ(surfaces.size(), 1u);
    // Larger than the caches' whole share: not kept there.
    EXPECT_EQ(g.PictureCacheSize(), 0u);
    comp::Pixels p = gfx::CairoRenderer::Render(*r->Visual, 0, 24, 24, 1);
    EXPECT_EQ(p.Width, 24);
    r->Release();
  }
  // Two sizes under the picture's own, drawn through a transform a hundred
  // times larger: about 49 and 50 MiB.
  comp::RetainedCompositor c;
  gfx::Graphics g(c);
  std::string two = R"json({"duration":1,"once":false,"vb":[0,0,1,1],"nodes":[
    {"id":"r","tag":"svg","props":{},"tracks":{}},
    {"id":"g","tag":"g","parent":"r","props":{"transform":[100,0,0,100,0,0]},"tracks":{}},
    {"id":"a","tag":"image","parent":"g","props":{"href":")json" +
                    name + R"json(","width":[1],"height":[1]},"tracks":{}},
    {"id":"b","tag":"image","parent":"g","props":{"href":")json" +
                    name + R"json(","width":[1.01],"height":[1.01]},"tracks":{}}]})json";
  auto perf = Performance::Load(Performance::Deflate(two));
  SceneOptions o;
  o.Size = 24;
  o.Scale = 1;
  SceneMemory roomy(1u << 30);
  try {
    TracedScene::Build(g, nullptr, pack, *perf, o, roomy)->Release();
    ADD_FAILURE() << "built";
  } catch (const RigError& e) {
    EXPECT_STREQ(e.what(), "performance: pictures take more than 64 MiB decoded");
  }
}

// A PNG of one bit a pixel, all black: a few kilobytes for millions of pixels.
std::string GreyPng(std::uint32_t w, std::uint32_t h) {
  auto word = [](std::size_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (24 - 8 * i) & 0xFF);
    return s;
  };
  auto chunk = [&](const char* type, const std::string& data) {
    std::string body = std::string(type, 4) + data;
    auto crc =
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return word(data.size()) + body + word(crc);
  };
  std::string rows(static_cast<std::size_t>((w + 7) / 8 + 1) * h, '\0');
  uLongf size = compressBound(rows.size());
  std::string packed(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                      reinterpret_cast<const Bytef*>(rows.data()), rows.size(), 9),
            Z_OK);
  packed.resize(size);
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         chunk("IHDR", word(w) + word(h) + std::string("\x01\x00\x00\x00\x00", 5)) +
         chunk("IDAT", packed) + chunk("IEND", "");
}

// A picture reserves what decoding it takes: its file and its width x
// height x 4 bytes while the picture shown is made from it, and that
// picture. A thin one costs its own pixels, not a square of its longer
// side, and a square that fits the process's account is drawn; one that
// does not is refused with the account's reason.
TEST(TracedSceneTest, APictureReservesWhatItsDecodeTakes) {
  const std::string full =
      "performance: the scenes alive in this process would keep more than 48 MiB of offscreen "
      "and decoded pictures";
  struct Case {
    std::uint32_t w, h;
    bool drawn;
  } cases[] = {
      {2520, 10, true},    {4096, 64, true},    {2500, 2500, true},   {3400, 3400, true},
      {3700, 3700, false}, {4096, 4096, false}, {16384, 1024, false},
  };
  std::string scene = R"json({"duration":1,"once":false,"vb":[0,0,100,100],"nodes":[
    {"id":"r","tag":"svg","props":{},"tracks":{}},
    {"id":"i","tag":"image","parent":"r","props":{"href":"p.png","width":[100],"height":[100]},"tracks":{}}]})json";
  auto perf = Performance::Load(Performance::Deflate(scene));
  for (const auto& c : cases) {
    std::string what = std::to_string(c.w) + " x " + std::to_string(c.h);
    base::testing::ScratchFolder dir;
    std::ofstream(dir / "p.png", std::ios::binary) << GreyPng(c.w, c.h);
    comp::RetainedCompositor compositor;
    gfx::Graphics g(compositor);
    ScenePack pack{dir.path(), RigKind::Gradient};
    SceneMemory account(SceneMemory::kProcessBudget);
    SceneOptions o;
    o.Size = 24;
    o.Scale = 1;
    try {
      auto r = TracedScene::Build(g, nullptr, pack, *perf, o, account);
      EXPECT_TRUE(c.drawn) << what << " built";
      comp::Pixels p = gfx::CairoRenderer::Render(*r->Visual, 0, 24, 24, 1);
      EXPECT_GT(p.Row(12)[12 * 4 + 3], 200) << what << " shows";
      r->Release();
    } catch (const RigError& e) {
      EXPECT_FALSE(c.drawn) << what << ": " << e.what();
      EXPECT_EQ(e.what(), full) << what;
    }
    EXPECT_EQ(account.Held(), 0u) << what;
  }
}

// Scenes that cost by the area they paint and the offscreens and groups they
// keep alive, as the fuzzers found them and at other counts and spans: each
// is refused at every size the programs draw a character at, or built at
// every one within the bounds, so that every program decides alike.
TEST(TracedSceneTest, AreaHeavyScenesAreRefusedAtEverySizeOrBuiltWithinTheBounds) {
  using testing::CostlyKind;
  using testing::CostlyScene;
  base::testing::ScratchFolder dir;
  std::ofstream(dir / testing::kCostlyPicture, std::ios::binary)
      << TestData("picture-4096-1bit.png");
  ScenePack pack{dir.path(), RigKind::Gradient};
  const std::string painted = "performance: a frame paints more than 400 pictures of its size";
  const std::string live =
      "performance: offscreen pictures and groups alive at once take more than 256 pictures of "
      "its size";
  const std::string blur = "performance: a blur wider than 0.5 view boxes";
  const std::string far = "performance: a point more than 10 view boxes outside the view box";
  struct Case {
    CostlyScene scene;
    std::string error;  // empty: built
  } cases[] = {
      // The fuzzers' finds: 1,000 and 100 paths over a 19-box offscreen, 36
      // levels of opacity inside one, also scaled 3.5 times.
      {{CostlyKind::Stack, 1000, 19, 1}, live},
      {{CostlyKind::Stack, 100, 19, 1}, live},
      {{CostlyKind::Nest, 36, 19, 1}, live},
      {{CostlyKind::Nest, 36, 19, 3.5}, live},
      // Within the view box the offscreen is allowed, and what is painted
      // over it counts.
      {{CostlyKind::Stack, 1000, 1, 1}, painted},
      {{CostlyKind::Stack, 10, 1, 1}, ""},
      {{CostlyKind::Nest, 36, 1, 1}, painted},
      {{CostlyKind::Nest, 4, 1, 1}, ""},
      // Image nodes over one 4,096-pixel picture, each scaled eight times down.
      {{CostlyKind::Images, 2000, 8, 1}, painted},
      {{CostlyKind::Images, 8, 8, 1}, ""},
      {{CostlyKind::Images, 8, 19, 1}, far},
      // Blurs many view boxes wide, and a glow's.
      {{CostlyKind::Blur, 1, 20, 1}, blur},
      {{CostlyKind::Blur, 1, 0.04, 1}, ""},
      {{CostlyKind::Blur, 200, 0.04, 1}, painted},
  };
  const std::pair<double, double> sizes[] = {{8, 1}, {17, 1}, {30, 2}, {50, 2}, {160, 2}};
  comp::RetainedCompositor c;
  gfx::Graphics g(c);
  for (const auto& k : cases) {
    auto perf = Performance::Load(Performance::Deflate(testing::CostlyJson(k.scene)));
    for (auto [size, scale] : sizes) {
      std::string what = std::to_string(static_cast<int>(k.scene.Kind)) + " x" +
                         std::to_string(k.scene.Count) + " over " + std::to_string(k.scene.Span) +
                         " at " + std::to_string(size) + "x" + std::to_string(scale);
      SceneOptions o;
      o.Size = size;
      o.Scale = scale;
      // A scene's own bounds, whatever a process's scenes may take together
      // (one 4,096-pixel picture is more than that to decode).
      SceneMemory roomy(1u << 30);
      try {
        auto r = TracedScene::Build(g, nullptr, pack, *perf, o, roomy);
        EXPECT_EQ(k.error, "") << what << " built";
        EXPECT_GT(r->PaintedPictures, 0) << what;
        EXPECT_LE(r->PaintedPictures, kPaintedPicturesLimit) << what;
        EXPECT_LE(r->LivePictures, kLivePicturesLimit) << what;
        r->Release();
      } catch (const RigError& e) {
        EXPECT_EQ(e.what(), k.error) << what;
      }
    }
  }
}

// Scenes that cost by a count however small they are drawn: many gradient
// stops in one brush or over many brushes, fills under a nest of clips
// whose edges cross, and one path of edges that each span every row. As
// found (three of them as files) and at other counts, each is refused at
// every size the programs draw a character at, before its first frame, or
// built at every one within the bounds.
TEST(TracedSceneTest, ScenesThatCostByACountAreRefusedAtEverySizeOrBuiltWithinTheBounds) {
  using testing::CountedKind;
  using testing::CountedScene;
  const std::string kept = "performance: gradients keep more than 4000 stops";
  const std::string steps =
      "performance: a frame takes more than 1000000 steps to add its gradient stops";
  const std::string clips =
      "performance: fills under clips meet more than 1000000 pairs of clip edges a frame";
  const std::string rows = "performance: edges cross more than 500000 rows a frame at this size";
  const std::string crossings = "performance: edges cross more than 300000 times a frame";
  const std::string share = "performance: the parsed document would keep more than 16 MiB";
  struct Case {
    std::string what, json;
    std::set<std::string> errors;  // empty: built
  };
  auto made = [](CountedScene s) { return testing::CountedJson(s); };
  const Case cases[] = {
      // A triangle under one gradient of 50,000 stops took a second a frame.
      {"20,000 stops", made({CountedKind::Stops, 20000}), {kept, share}},
      {"2,000 stops", made({CountedKind::Stops, 2000}), {steps}},
      {"1,000 stops", made({CountedKind::Stops, 1000}), {}},
      // 4,000 triangles each with a brush of 200 stops: 430 MB.
      {"4,000 brushes of 200 stops",
       Performance::Inflate(TestData("performance-18-brush-per-path-200x4000.json.zlib")),
       {kept}},
      {"600 brushes of 30 stops", made({CountedKind::BrushPerPath, 600, 30}), {kept}},
      {"100 brushes of 10 stops", made({CountedKind::BrushPerPath, 100, 10}), {}},
      // 350 fills under 36 nested clips: seconds a frame.
      {"350 fills under 36 clips",
       Performance::Inflate(TestData("performance-17-clip-nest-36x350.json.zlib")),
       {clips}},
      {"50 fills under 12 clips", made({CountedKind::ClipNest, 12, 50}), {clips}},
      {"20 fills under 2 clips", made({CountedKind::ClipNest, 2, 20}), {}},
      // 19,000 segments across every row, 1,138 bytes: a second a frame. At
      // large sizes the rows they cross are refused first.
      {"19,000 segments across every row",
       Performance::Inflate(TestData("performance-16-zigzag-19000.json.zlib")),
       {crossings, rows}},
      {"2,000 segments across every row", made({CountedKind::CrossRows, 2000}), {crossings, rows}},
      {"400 segments across every row", made({CountedKind::CrossRows, 400}), {}},
      // A path track shows one outline at a time: 500 outlines of 200
      // crossing lines each cost what the dearest one does.
      {"a path track of 500 crossing outlines", made({CountedKind::PathKeyframes, 500, 200}), {}},
  };
  const std::pair<double, double> sizes[] = {{8, 1}, {17, 1}, {30, 2}, {50, 2}, {160, 2}};
  for (const auto& k : cases) {
    std::shared_ptr<Performance> perf;
    try {
      perf = Performance::Load(Performance::Deflate(k.json));
    } catch (const RigError& e) {
      // A document that takes more than its share is refused as it is read.
      EXPECT_TRUE(k.errors.count(e.what())) << k.what << ": " << e.what();
      continue;
    }
    for (auto [size, scale] : sizes) {
      std::string what = k.what + " at " + std::to_string(size) + "x" + std::to_string(scale);
      Fixture f;
      SceneOptions o;
      o.Size = size;
      o.Scale = scale;
      o.Animate = true;
      try {
        auto r = TracedScene::Build(f.graphics, nullptr, f.pack, *perf, o);
        EXPECT_TRUE(k.errors.empty()) << what << " built";
        EXPECT_TRUE(testing::CountedCostsWithinBounds(*r)) << what;
        r->Release();
      } catch (const RigError& e) {
        EXPECT_TRUE(k.errors.count(e.what())) << what << ": " << e.what();
      }
    }
  }
}

// Sizes drawn at the same device pixels build scenes that cost the same,
// which lets the drawing check build each such size once.
TEST(TracedSceneTest, SizesOfTheSameDevicePixelsCostAlike) {
  struct Case {
    double size, scale, rise;
    double otherSize, otherScale, otherRise;  // rise 0: none
    bool same;
  } cases[] = {
      {20, 2, 0, 40, 1, 0, true},    {50, 2, 0, 100, 1, 0, true},  {40, 1, 0, 40, 1, 0, true},
      {20, 2, 0, 20, 1, 0, false},   {8, 0.5, 0, 4, 1, 0, false},  {20, 2, 10, 40, 1, 20, true},
      {20, 2, 10, 40, 1, 10, false}, {20, 2, 10, 40, 1, 0, false},
  };
  Fixture f;
  for (const auto& k : cases) {
    SceneOptions a, b;
    a.Size = k.size;
    a.Scale = k.scale;
    if (k.rise > 0) a.RiseLimit = k.rise;
    b.Size = k.otherSize;
    b.Scale = k.otherScale;
    if (k.otherRise > 0) b.RiseLimit = k.otherRise;
    std::string what = std::to_string(k.size) + "x" + std::to_string(k.scale) + " and " +
                       std::to_string(k.otherSize) + "x" + std::to_string(k.otherScale);
    EXPECT_EQ(TracedScene::SameCost(a, b), k.same) << what;
    EXPECT_EQ(TracedScene::SameCost(b, a), k.same) << what;
    if (!k.same) continue;
    auto x = TracedScene::Build(f.graphics, nullptr, f.pack, *f.perf, a);
    auto y = TracedScene::Build(f.graphics, nullptr, f.pack, *f.perf, b);
    EXPECT_EQ(x->SegmentCount, y->SegmentCount) << what;
    EXPECT_EQ(x->EdgeCount, y->EdgeCount) << what;
    EXPECT_EQ(x->Reach, y->Reach) << what;
    EXPECT_EQ(x->PictureArea, y->PictureArea) << what;
    EXPECT_EQ(x->PaintedPictures, y->PaintedPictures) << what;
    EXPECT_EQ(x->LivePictures, y->LivePictures) << what;
    EXPECT_EQ(x->Memory->Bytes(), y->Memory->Bytes()) << what;
    EXPECT_EQ(x->Notes, y->Notes) << what;
    x->Release();
    y->Release();
  }
}

// A view box of any shape is fitted into the character's place, keeping its
// aspect: a tall one (a fuzzed drawing 100 by 3,000 was drawn thirty places
// tall, over the island's names and off its panel; its squares reach 1,500) as tall as the place
// and centred across it, a wide one as wide as the place and at its top, as before. Nothing of a
// drawing that fills its view box lands outside.
TEST(TracedSceneTest, AViewBoxOfAnyShapeIsFittedIntoItsPlace) {
  struct Case {
    const char* what;
    double w, h;
    RigKind rig;
    float sceneH;               // the scene's height at 50 DIPs wide
    float left, right, bottom;  // where the fill lands, in pixels
  } cases[] = {
      {"square", 100, 100, RigKind::Gradient, 50, 0, 50, 50},
      {"four times as tall", 100, 400, RigKind::Gradient, 50, 18.75f, 31.25f, 50},
      {"fifteen times as tall", 100, 1500, RigKind::Soft, 50, 23.33f, 26.67f, 50},
      {"four times as wide", 400, 100, RigKind::Gradient, 12.5f, 0, 50, 12.5f},
      // A face's place is taller than wide: its square drawings keep their
      // size, a tall one fills the place's height.
      {"square face", 100, 100, RigKind::Face, 50, 0, 50, 50},
      {"tall face", 100, 400, RigKind::Face, 54.032f, 18.25f, 31.75f, 54.032f},
  };
  for (const auto& k : cases) {
    const std::string w = base::formatShortestDouble(k.w), h = base::formatShortestDouble(k.h);
    auto perf = Performance::Load(Performance::Deflate(
        R"({"duration":1,"once":false,"vb":[0,0,)" + w + "," + h + R"(],"nodes":[
      {"id":"root","tag":"svg","props":{},"tracks":{}},
      {"id":"all","tag":"path","parent":"root","props":{"path":"M0 0 H)" +
        w + " V" + h + R"( H0 Z","fill":"#ff0000"},"tracks":{}}]})"));
    Fixture f;
    f.pack.Rig = k.rig;
    SceneOptions o;
    o.Size = 50;
    o.Scale = 1;
    auto r = TracedScene::Build(f.graphics, nullptr, f.pack, *perf, o);
    EXPECT_EQ(r->Size.X, 50) << k.what;
    EXPECT_NEAR(r->Size.Y, k.sceneH, 1e-3) << k.what;
    // Drawn on a canvas four places tall and twice as wide.
    comp::Pixels p = gfx::CairoRenderer::Render(*r->Visual, 0, 100, 200, 1);
    int inside = 0, outside = 0;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 100; ++x) {
        if (p.Row(y)[x * 4 + 3] == 0) continue;
        // Pixels the fill's edges only touch count as inside.
        if (x + 1 > k.left && x < k.right && y < k.bottom)
          ++inside;
        else
          ++outside;
      }
    EXPECT_EQ(outside, 0) << k.what;
    EXPECT_GE(inside, static_cast<int>((k.right - k.left) * k.bottom) - 1) << k.what;
    EXPECT_GT(p.Row(static_cast<int>(k.bottom) - 1)[25 * 4 + 3], 200) << k.what;
    r->Release();
  }
  // A view box of no width or height, or turned inside out, draws nothing
  // outside the place either (one of no width is fitted by its height).
  for (const char* vb : {"0,0,0,100", "0,0,100,0", "0,0,-100,100", "0,0,100,-400", "0,0,0,0"}) {
    auto perf = Performance::Load(Performance::Deflate(
        std::string(R"({"duration":1,"once":false,"vb":[)") + vb + R"(],"nodes":[
      {"id":"root","tag":"svg","props":{},"tracks":{}},
      {"id":"all","tag":"path","parent":"root","props":{"path":"M-50 -50 H50 V50 H-50 Z","fill":"#ff0000"},"tracks":{}}]})"));
    Fixture f;
    SceneOptions o;
    o.Size = 50;
    o.Scale = 1;
    try {
      auto r = TracedScene::Build(f.graphics, nullptr, f.pack, *perf, o);
      comp::Pixels p = gfx::CairoRenderer::Render(*r->Visual, 0, 100, 200, 1);
      int outside = 0;
      for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 100; ++x)
          if (p.Row(y)[x * 4 + 3] != 0 && (x >= 50 || y >= 50)) ++outside;
      EXPECT_EQ(outside, 0) << vb;
      r->Release();
    } catch (const RigError&) {
      // Refused (a box of no size leaves every point outside it): so be it.
    }
  }
}

// A path counts its segments each time it is drawn: through every `use`,
// and as the longest of the outlines its track steps through.
TEST(TracedSceneTest, CountsEachPathOncePerUse) {
  std::string scene = R"json({"duration":1,"once":false,"vb":[0,0,100,100],"nodes":[
    {"id":"r","tag":"svg","props":{},"tracks":{}},
    {"id":"d","tag":"defs","parent":"r","props":{},"tracks":{}},
    {"id":"p","tag":"path","parent":"d","attrs":{"id":"p1"},"props":{"path":"M0 0 L1 0 L1 1 Z"},"tracks":{}},
    {"id":"u1","tag":"use","parent":"r","props":{"href":"#p1"},"tracks":{}},
    {"id":"u2","tag":"use","parent":"r","props":{"href":"#p1"},"tracks":{}},
    {"id":"u3","tag":"use","parent":"r","props":{"href":"#p1"},"tracks":{}},
    {"id":"m","tag":"path","parent":"r","props":{"path":"M0 0 L5 5"},
     "tracks":{"path":{"times":[0,0.5],"values":["M0 0 L5 5","M0 0 L1 1 L2 2 L3 3 L4 4 Z"],"discrete":true}}}]})json";
  Fixture f;
  auto perf = Performance::Load(Performance::Deflate(scene));
  for (bool animate : {false, true}) {
    SceneOptions o;
    o.Size = 24;
    o.Animate = animate;
    auto r = TracedScene::Build(f.graphics, nullptr, f.pack, *perf, o);
    EXPECT_EQ(r->SegmentCount, 3 * 4 + 6) << animate;
    r->Release();
  }
}

// A translucent path costs a group wherever the renderer pushes one: a
// path both filled and stroked, or filled with a gradient, paints more than
// once at its opacity; one solid fill or one stroke paints alone in it.
TEST(TracedSceneTest, CountsTheGroupOfATranslucentPathAsTheRendererDrawsIt) {
  auto scene = [](const std::string& paint, double opacity) {
    return R"json({"duration":1,"once":false,"vb":[0,0,100,100],"nodes":[
    {"id":"r","tag":"svg","props":{},"tracks":{}},
    {"id":"d","tag":"defs","parent":"r","props":{},"tracks":{}},
    {"id":"g","tag":"linearGradient","parent":"d","attrs":{"id":"g1"},"props":{},"tracks":{}},
    {"id":"s1","tag":"stop","parent":"g","props":{"offset":[0],"stop-color":"#ff0000"},"tracks":{}},
    {"id":"s2","tag":"stop","parent":"g","props":{"offset":[1],"stop-color":"#0000ff"},"tracks":{}},
    {"id":"p","tag":"path","parent":"r","props":{"path":"M10 10 H90 V90 H10 Z",)json" +
           paint + R"(,"opacity":[)" + std::to_string(opacity) + "]},\"tracks\":{}}]}";
  };
  struct Case {
    const char* paint;
    bool group;
  } cases[] = {
      {R"("fill":"#ff0000")", false},
      {R"("fill":"none","stroke":"#00ff00","stroke-width":[2])", false},
      {R"("fill":"#ff0000","stroke":"#00ff00","stroke-width":[2])", true},
      {R"j("fill":"url(#g1)")j", true},
  };
  Fixture f;
  for (const auto& k : cases) {
    double live[2], painted[2];
    for (int translucent : {0, 1}) {
      auto perf = Performance::Load(Performance::Deflate(scene(k.paint, translucent ? 0.5 : 1)));
      auto r = TracedScene::Build(f.graphics, nullptr, f.pack, *perf, SceneOptions{100, 1});
      live[translucent] = r->LivePictures;
      painted[translucent] = r->PaintedPictures;
      r->Release();
    }
    if (k.group) {
      EXPECT_GT(live[1], live[0]) << k.paint;
      EXPECT_GT(painted[1], painted[0]) << k.paint;
    } else {
      EXPECT_EQ(live[1], live[0]) << k.paint;
      EXPECT_EQ(painted[1], painted[0]) << k.paint;
    }
  }
}

TEST(TracedSceneTest, MaskSurfacesCoverOnlyWhatTheDrawingShows) {
  // A clip of two outlines (drawn offscreen) far larger than the band it
  // clips (as far past the view box as a point may lie): the offscreen
  // surfaces are sized by the band, and the band still draws where the clip
  // lets it.
  std::string scene = R"json({"duration":1,"once":false,"vb":[0,0,100,100],"nodes":[
    {"id":"r","tag":"svg","props":{},"tracks":{}},
    {"id":"d","tag":"defs","parent":"r","props":{},"tracks":{}},
    {"id":"c","tag":"clipPath","parent":"d","attrs":{"id":"c1"},"props":{},"tracks":{}},
    {"id":"cp","tag":"path","parent":"c","props":{"path":"M0 0 H50 V1100 H0 Z"},"tracks":{}},
    {"id":"cq","tag":"path","parent":"c","props":{"path":"M0 0 H1 V1 Z"},"tracks":{}},
    {"id":"g","tag":"g","parent":"r","props":{"clip-path":"url(#c1)"},"tracks":{}},
    {"id":"b","tag":"path","parent":"g","props":{"path":"M0 80 H100 V90 H0 Z","fill":"#ffff00"},"tracks":{}}]})json";
  Fixture f;
  auto perf = Performance::Load(Performance::Deflate(scene));
  SceneOptions o;
  o.Size = 100;
  o.Scale = 1;
  auto r = TracedScene::Build(f.graphics, nullptr, f.pack, *perf, o);
  EXPECT_EQ(r->Notes, (std::vector<std::string>{"offscreen mask"}));
  std::vector<comp::Vector2> sizes;
  std::function<void(const comp::RetainedObject&)> walk = [&](const comp::RetainedObject& v) {
    if (auto brush = AsRetained(v.ObjectAt(comp::prop::Brush, 0)))
      for (const char* slot : {"Source", "Mask"})
        if (auto b = AsRetained(brush->ObjectAt(slot, 0)))
          if (auto s = AsRetained(b->ObjectAt(comp::prop::Surface, 0)))
            sizes.push_back(s->Vector2At(comp::prop::SourceSize, 0));
    for (const auto& k : v.Children())
      if (auto* c = AsRetained(k.get())) walk(*c);
  };
  walk(*AsRetained(r->Visual.get()));
  ASSERT_EQ(sizes.size(), 2u);
  for (auto s : sizes) {
    EXPECT_LE(s.X, 2 * 150) << "the band's width, inflated, at two pixels a unit";
    EXPECT_LE(s.Y, 2 * 60) << "the band's height, inflated";
  }
  comp::Pixels p = gfx::CairoRenderer::Render(*r->Visual, 0, 100, 100, 1);
  EXPECT_GT(p.Row(85)[20 * 4 + 3], 200) << "inside the clip";
  EXPECT_EQ(p.Row(85)[80 * 4 + 3], 0) << "outside it";
}

}  // namespace
}  // namespace oskel::rig::traced

namespace oskel::rig::traced {
namespace {

std::string Boil(double scale, bool withPath) {
  std::string content =
      withPath
          ? R"({"id":"p","tag":"path","parent":"b","props":{"path":"M0 0 H5 V5 Z"},"tracks":{}})"
          : R"({"id":"i","tag":"image","parent":"b","props":{"href":"dot.png","x":[2],"y":[2],"width":[6],"height":[6]},"tracks":{}})";
  return R"json({"duration":1,"once":false,"vb":[0,0,10],"nodes":[
    {"id":"r","tag":"svg","props":{},"tracks":{}},
    {"id":"f","tag":"filter","parent":"r","attrs":{"id":"boil"},"props":{},"tracks":{}},
    {"id":"t","tag":"feTurbulence","parent":"f","props":{},"tracks":{"seed":{"times":[0,0.5],"values":[[0],[1]],"discrete":true}}},
    {"id":"d","tag":"feDisplacementMap","parent":"f","props":{"scale":[)json" +
         std::to_string(scale) + R"json(]},"tracks":{}},
    {"id":"b","tag":"g","parent":"r","props":{"filter":"url(#boil)"},"tracks":{}},
    )json" +
         content + "]}";
}

// A colour filter over images alone is a brush on the sprites of the
// filtered node's own drawing: once on each, however often it shows the
// image, and not on the sprites the image makes elsewhere.
TEST(TracedSceneTest, AColourFilterOverImagesWrapsOnlyItsOwnSpritesOnce) {
  base::testing::ScratchFolder dir;
  comp::Pixels dot = comp::Pixels::Make(8, 8);
  for (auto& b : *dot.Bgra) b = 255;
  ASSERT_TRUE(gfx::WritePng(dot, dir / "dot.png").ok());
  std::string scene = R"json({"duration":1,"once":false,"vb":[0,0,10,10],"nodes":[
    {"id":"r","tag":"svg","props":{},"tracks":{}},
    {"id":"d","tag":"defs","parent":"r","props":{},"tracks":{}},
    {"id":"f","tag":"filter","parent":"d","attrs":{"id":"grey"},"props":{},"tracks":{}},
    {"id":"m","tag":"feColorMatrix","parent":"f","props":{"type":"saturate","values":[0]},"tracks":{}},
    {"id":"i","tag":"image","parent":"d","attrs":{"id":"dot"},"props":{"href":"dot.png","width":[4],"height":[4]},"tracks":{}},
    {"id":"plain","tag":"use","parent":"r","props":{"href":"#dot"},"tracks":{}},
    {"id":"g","tag":"g","parent":"r","props":{"filter":"url(#grey)"},"tracks":{}},
    {"id":"u1","tag":"use","parent":"g","props":{"href":"#dot"},"tracks":{}},
    {"id":"u2","tag":"use","parent":"g","props":{"href":"#dot"},"tracks":{}}]})json";
  comp::RetainedCompositor c;
  gfx::Graphics g(c);
  ScenePack pack{dir.path(), RigKind::Gradient};
  auto perf = Performance::Load(Performance::Deflate(scene));
  SceneOptions o;
  o.Size = 40;
  o.Scale = 1;
  auto r = TracedScene::Build(g, nullptr, pack, *perf, o);
  // How many colour brushes stand over each sprite's picture, in drawing order.
  std::vector<int> wraps;
  std::function<void(const comp::RetainedObject&)> walk = [&](const comp::RetainedObject& v) {
    if (auto brush = AsRetained(v.ObjectAt(comp::prop::Brush, 0))) {
      int n = 0;
      for (; brush && brush->Kind() == comp::ObjectKind::EffectBrush; ++n)
        brush = AsRetained(brush->ObjectAt("src", 0));
      EXPECT_TRUE(brush && brush->Kind() == comp::ObjectKind::SurfaceBrush);
      wraps.push_back(n);
    }
    for (const auto& k : v.Children())
      if (auto* child = AsRetained(k.get())) walk(*child);
  };
  walk(*AsRetained(r->Visual.get()));
  EXPECT_EQ(wraps, (std::vector<int>{0, 1, 1}));
  r->Release();
}

TEST(TracedSceneTest, BoilsBakeIntoFlipbooks) {
  base::testing::ScratchFolder dir;
  comp::Pixels dot = comp::Pixels::Make(8, 8);
  for (auto& b : *dot.Bgra) b = 255;
  ASSERT_TRUE(gfx::WritePng(dot, dir / "dot.png").ok());
  comp::RetainedCompositor c;
  gfx::Graphics g(c);
  ScenePack pack{dir.path(), RigKind::Gradient};
  SceneOptions o;
  o.Size = 40;
  o.Scale = 1;
  o.Animate = true;
  struct Case {
    double scale;
    int boil;
    bool path;
    const char* note;
  } cases[] = {{6, 13, false, "displacement flipbook (13 levels)"},
               {6, 12, false, "displacement flipbook (13 levels)"},
               {6, 1, false, "displacement flipbook (1 levels)"},
               {0, 13, false, "displacement flipbook (1 levels)"}};
  for (const auto& k : cases) {
    auto p = Performance::Load(Performance::Deflate(Boil(k.scale, k.path)));
    o.BoilLevels = k.boil;
    auto r = TracedScene::Build(g, nullptr, pack, *p, o);
    EXPECT_EQ(r->Notes, (std::vector<std::string>{k.note})) << k.scale << " " << k.boil;
    EXPECT_TRUE(r->Unsupported.empty());
    comp::Pixels px = gfx::CairoRenderer::Render(*r->Visual, 0.25, 40, 40, 1);
    EXPECT_GT(px.Row(20)[20 * 4 + 3], 200) << "the picture shows through its level";
  }
  // A scene that does not move shows one level for good and makes only
  // that one: it holds under a quarter of what the moving one does.
  {
    auto p = Performance::Load(Performance::Deflate(Boil(6, false)));
    o.BoilLevels = 13;
    o.Time = 0.75;
    SceneOptions still = o;
    still.Animate = false;
    auto moving = TracedScene::Build(g, nullptr, pack, *p, o);
    auto kept = TracedScene::Build(g, nullptr, pack, *p, still);
    EXPECT_EQ(kept->Notes, moving->Notes);
    EXPECT_LT(kept->Memory->Bytes() * 4, moving->Memory->Bytes());
    comp::Pixels px = gfx::CairoRenderer::Render(*kept->Visual, 0.75, 40, 40, 1);
    EXPECT_GT(px.Row(20)[20 * 4 + 3], 200) << "the still shows its level";
    o.Time = SceneOptions{}.Time;
  }
  auto p = Performance::Load(Performance::Deflate(Boil(6, true)));
  auto r = TracedScene::Build(g, nullptr, pack, *p, o);
  EXPECT_EQ(r->Unsupported,
            (std::vector<std::string>{
                "feDisplacementMap over moving or vector content (drawn undistorted)"}));
}

// A group whose opacity track holds `keys` key frames, each at a time of
// its own and given latest first: small to store, and dear to build moving
// (each key frame is put into its animation before all those before it),
// which no bound foretells.
std::string LongTrack(int keys) {
  std::string times, values;
  for (int i = 0; i < keys; ++i) {
    times += (i ? "," : "") + std::to_string(static_cast<double>(keys - 1 - i) / keys);
    values += i ? ",[1]" : "[1]";
  }
  return R"({"name":"long","duration":1,"once":false,"vb":[0,0,100,100],"nodes":[
    {"id":"root","tag":"svg","props":{},"tracks":{}},
    {"id":"g","tag":"g","parent":"root","props":{},"tracks":{"opacity":{"times":[)" +
         times + R"(],"values":[)" + values + R"(],"discrete":true}}},
    {"id":"p","tag":"path","parent":"g","props":{"path":"M10 10 H90 V90 Z","fill":"#ff0000"},"tracks":{}}]})";
}

// Memory the tests below leave out of the question.
SceneMemory& RoomyAccount() {
  static SceneMemory* const account = new SceneMemory(std::size_t{1} << 40);
  return *account;
}

// A build that would take many seconds is stopped at its processor budget
// and refused with the reason; built still, the same drawing costs little
// and is drawn.
TEST(TracedSceneTest, ABuildIsStoppedAtItsProcessorBudget) {
  Fixture f;
  auto perf = Performance::Load(Performance::Deflate(LongTrack(100000)));
  SceneOptions o{100, 1};
  o.Animate = true;
  try {
    TracedScene::Build(f.graphics, nullptr, f.pack, *perf, o, RoomyAccount());
    ADD_FAILURE() << "built";
  } catch (const BudgetError& e) {
    EXPECT_EQ(e.what(), "performance: building the scene takes more than " +
                            base::formatShortestDouble(gfx::kBuildSeconds) +
                            " s of processor time");
  }
  EXPECT_EQ(RoomyAccount().Building(), 0u);
  o.Animate = false;
  EXPECT_NO_THROW(TracedScene::Build(f.graphics, nullptr, f.pack, *perf, o)->Release());
}

// The end a program asks of a thread stops a build in progress there at
// its next look, whether it comes from the thread's own look or from
// another thread, and refuses a build begun while it is asked; neither
// leaves anything held.
TEST(TracedSceneTest, TheEndAskedStopsABuildInProgress) {
  struct Reset {
    ~Reset() { gfx::StopDrawingWhen(nullptr); }
  } reset;
  Fixture f;
  auto perf = Performance::Load(Performance::Deflate(LongTrack(100000)));
  SceneOptions o{100, 1};
  o.Animate = true;
  for (int at : {1, 2, 5}) {
    SCOPED_TRACE("the end at look " + std::to_string(at));
    int looks = 0;
    gfx::StopDrawingWhen([&] { return ++looks >= at; });
    EXPECT_THROW(TracedScene::Build(f.graphics, nullptr, f.pack, *perf, o, RoomyAccount()),
                 gfx::WorkEnded);
    EXPECT_EQ(looks, at) << "it stops at the look that saw the end";
    EXPECT_EQ(RoomyAccount().Held(), 0u);
  }
  gfx::StopDrawingWhen(nullptr);

  // On a worker, the end set by this thread once the build is under way.
  std::atomic<bool> looked{false}, end{false};
  std::promise<std::string> outcome;
  auto done = outcome.get_future();
  std::thread worker([&] {
    gfx::StopDrawingWhen([&] {
      looked = true;
      return end.load();
    });
    try {
      TracedScene::Build(f.graphics, nullptr, f.pack, *perf, o, RoomyAccount());
      outcome.set_value("built");
    } catch (const gfx::WorkEnded&) {
      outcome.set_value("ended");
    } catch (const std::exception& e) {
      outcome.set_value(e.what());
    }
    gfx::StopDrawingWhen(nullptr);
  });
  while (!looked) std::this_thread::yield();
  end = true;
  // A failure line, not a measure: the build stops at its next look.
  if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    worker.detach();
    FAIL() << "the build did not stop";
  }
  worker.join();
  EXPECT_EQ(done.get(), "ended");
  EXPECT_EQ(RoomyAccount().Held(), 0u);
}

// What a scene keeps of its tree is counted as it is made, so a scene that
// passes every bound of what it draws but keeps more objects than the
// process has room for is refused as it grows, with the reason, and holds
// nothing after; the same kind of scene at a size that fits holds what it
// keeps while it lives.
TEST(TracedSceneTest, WhatAScenesTreeKeepsIsCountedAgainstTheAccount) {
  Fixture f;
  // An account of a few MiB, so that the scene over it stays within the
  // bounds of stops and paths it draws.
  SceneMemory account(std::size_t{2} << 20);
  auto large = Performance::Load(
      Performance::Deflate(testing::CountedJson({testing::CountedKind::BrushPerPath, 3000, 1})));
  try {
    TracedScene::Build(f.graphics, nullptr, f.pack, *large, SceneOptions{100, 1}, account);
    ADD_FAILURE() << "built";
  } catch (const RigError& e) {
    EXPECT_EQ(e.what(), std::string("performance: the scenes alive in this process would keep "
                                    "more than 2 MiB of drawing (objects, paths, key frames and "
                                    "stops)"));
  }
  EXPECT_EQ(account.Held(), 0u);
  auto fitting = Performance::Load(
      Performance::Deflate(testing::CountedJson({testing::CountedKind::BrushPerPath, 100, 20})));
  auto r = TracedScene::Build(f.graphics, nullptr, f.pack, *fitting, SceneOptions{100, 1}, account);
  EXPECT_GT(r->Memory->Needs().Kept, 100u * 20 * 256) << "its stops are held";
  EXPECT_EQ(account.Held(), r->Memory->Bytes());
  r->Release();
  EXPECT_EQ(account.Held(), 0u);
}

}  // namespace
}  // namespace oskel::rig::traced
