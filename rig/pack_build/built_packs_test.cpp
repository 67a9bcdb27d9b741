// The packs the build made from resources/packs: each loads as the island
// loads it, has the descriptor's characters and every state, and every one
// of its performances builds into a scene with nothing left undrawn.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numbers>
#include <set>
#include <thread>

#include "base/current_thread.h"
#include "base/file_io.h"
#include "base/scratch_folder.h"
#include "motion/vocabulary/pack_info.h"
#include "rig/comp/retained_tree.h"
#include "rig/composition_host.h"
#include "rig/drawing_check.h"
#include "rig/gfx/cairo_renderer.h"
#include "rig/gfx/graphics.h"
#include "rig/gfx/work_limit.h"
#include "rig/pack.h"
#include "rig/traced/costly_scenes_test_support.h"
#include "rig/traced/known_drawings.h"
#include "rig/traced/traced_scene.h"
#include "rig/working_motion.h"

namespace oskel::rig::packbuild {
namespace {

const char* const kCatalogue[] = {"gradient2", "gradient", "blobs", "soft", "heads", "gummy"};

std::string Folder(const std::string& id) {
  return std::string(OSKEL_BUILT_PACKS_DIR) + "/" + id;
}

TEST(BuiltPacks, EveryCataloguePackLoadsWithEveryState) {
  for (const char* id : kCatalogue) {
    SCOPED_TRACE(id);
    std::shared_ptr<Pack> pack;
    ASSERT_NO_THROW(pack = Pack::Load(Folder(id)));
    EXPECT_EQ(pack->Id, id);
    EXPECT_FALSE(pack->Preview);
    for (std::size_t i = 0; i < pack->Catalog.size(); ++i)
      for (int s = 0; s < kCharacterStates; ++s) {
        auto state = static_cast<CharacterState>(s);
        EXPECT_GT(pack->Catalog[i].States.count(std::string(StateName(state))), 0u)
            << i << " " << StateName(state);
        std::string file = pack->PerformanceFile(static_cast<int>(i), state, 0);
        EXPECT_TRUE(base::fileExists(file)) << file;
        auto [found, seconds] = pack->Length(static_cast<int>(i), state, 0);
        EXPECT_TRUE(found && seconds > 0) << file;
      }
  }
}

TEST(BuiltPacks, AllThreeRigKindsAreAmongThem) {
  std::set<RigKind> kinds;
  for (const char* id : kCatalogue) kinds.insert(Pack::Load(Folder(id))->Rig);
  EXPECT_EQ(kinds.size(), 3u);
}

// The pieces the working tables name are drawn: every (state, variant) a
// character works with has a performance file, both through the
// descriptor's phrases and through the built-in table (with its acts) that
// a pack without phrases falls back to.
TEST(BuiltPacks, WorkingPiecesHaveTheirDrawings) {
  for (const char* id : kCatalogue) {
    SCOPED_TRACE(id);
    auto pack = Pack::Load(Folder(id));
    Pack unphrased = *pack;
    unphrased.Working.reset();
    WorkingPack phrased = WorkingPack::Make(*pack), table = WorkingPack::Make(unphrased);
    EXPECT_FALSE(phrased.Phrases.empty());
    for (int i = 0; i < static_cast<int>(pack->Characters.size()); ++i) {
      auto pieces = WorkingPack::Pieces(i, *pack, phrased);
      auto more = WorkingPack::Pieces(i, unphrased, table);
      pieces.insert(pieces.end(), more.begin(), more.end());
      for (const auto& piece : pieces) {
        auto [found, seconds] = pack->Length(i, piece.State, piece.Variant);
        EXPECT_TRUE(found) << i << " " << StateName(piece.State) << "." << piece.Variant << " ("
                           << piece.Name << ")";
      }
    }
    // The acts of the table are each character's last think variant.
    for (const auto& [index, act] : table.Acts) {
      if (index < static_cast<int>(pack->Catalog.size())) {
        EXPECT_GT(pack->Catalog[static_cast<std::size_t>(index)].States.at("think"), 1) << index;
      }
    }
  }
}

// The drawings are laid out as each rig looks for eyes: a gradient rig's
// eyes are circles at the origin, a face rig's pupils are the first child of
// its figure's third part, a soft rig's eyes are groups of "#121212" paths.
TEST(BuiltPacks, IdleCharactersHaveEyesTheRigCanMove) {
  comp::RetainedCompositor compositor;
  gfx::Graphics graphics(compositor);
  for (const char* id : kCatalogue) {
    SCOPED_TRACE(id);
    auto pack = Pack::Load(Folder(id));
    for (int i = 0; i < static_cast<int>(pack->Characters.size()); ++i) {
      auto bytes = base::readFileLimited(pack->PerformanceFile(i, CharacterState::Idle, 0),
                                         Pack::kPerformanceFileLimit);
      ASSERT_TRUE(bytes.ok());
      auto performance = traced::Performance::Load(*bytes);
      traced::SceneOptions options;
      options.Size = 40;
      auto scene = traced::TracedScene::Build(graphics, nullptr, {pack->Folder, pack->Rig},
                                              *performance, options);
      switch (pack->Rig) {
        case RigKind::Gradient:
          EXPECT_EQ(scene->GazeLayers.size(), 2u) << i;
          break;
        case RigKind::Face:
          EXPECT_EQ(scene->GazeLayers.size(), 1u) << i;
          break;
        case RigKind::Soft:
          ASSERT_EQ(scene->GazeLayers.size(), 1u) << i;
          EXPECT_EQ(scene->GazeLayers[0]->Children.at(0)->Name.rfind("eye.", 0), 0u) << i;
          EXPECT_FALSE(scene->BlinkTargets.empty()) << i;
          break;
      }
      scene->Release();
    }
  }
}

TEST(BuiltPacks, EveryPerformanceBuildsWithNothingUndrawn) {
  comp::RetainedCompositor compositor;
  gfx::Graphics graphics(compositor);
  std::set<std::string> notes;
  std::int64_t mostSegments = 0, mostEdges = 0;
  double farthest = 0, widest = 0, painted = 0, live = 0, blur = 0;
  double stops = 0, stopSteps = 0, clipPairs = 0, rows = 0, crossings = 0;
  for (const char* id : kCatalogue) {
    auto pack = Pack::Load(Folder(id));
    // The smallest size a program draws, where rounding up weighs most.
    DrawingCheck::DrawSize smallest = DrawingCheck::Sizes(*pack).front();
    traced::ScenePack scenePack{pack->Folder, pack->Rig};
    int built = 0;
    for (const auto& entry : std::filesystem::directory_iterator(pack->Folder)) {
      std::string name = entry.path().filename().string();
      if (name.size() < 10 || name.substr(name.size() - 10) != ".json.zlib") continue;
      SCOPED_TRACE(name);
      auto bytes = base::readFileLimited(entry.path().string(), Pack::kPerformanceFileLimit);
      ASSERT_TRUE(bytes.ok());
      auto performance = traced::Performance::Load(*bytes);
      traced::SceneOptions options;
      options.Size = 40;
      options.Scale = 1;
      auto scene = traced::TracedScene::Build(graphics, nullptr, scenePack, *performance, options);
      EXPECT_TRUE(scene->Unsupported.empty()) << scene->Unsupported.front();
      notes.insert(scene->Notes.begin(), scene->Notes.end());
      mostSegments = std::max(mostSegments, scene->SegmentCount);
      // The island draws boils in all their levels.
      live = std::max(live, scene->LivePictures);
      painted = std::max(painted, scene->PaintedPictures);
      scene->Release();
      // The largest a character is drawn on a page: the Recruit stage's 160
      // at twice the pixels.
      options.Size = 160;
      options.Scale = 2;
      options.BoilLevels = 1;  // the boils' pictures are not what is measured
      scene = traced::TracedScene::Build(graphics, nullptr, scenePack, *performance, options);
      mostEdges = std::max(mostEdges, scene->EdgeCount);
      farthest = std::max(farthest, scene->Reach);
      widest = std::max(widest, scene->WidestStroke);
      // What a frame paints and keeps alive, at the largest and smallest sizes.
      painted = std::max(painted, scene->PaintedPictures);
      live = std::max(live, scene->LivePictures);
      blur = std::max(blur, scene->WidestBlur);
      // Stops, clips and crossings do not change with the size; rows grow with it.
      stops = std::max(stops, scene->StopsKept);
      stopSteps = std::max(stopSteps, scene->StopSteps);
      clipPairs = std::max(clipPairs, scene->ClipPairs);
      rows = std::max(rows, scene->EdgeRows);
      crossings = std::max(crossings, scene->EdgeCrossings);
      scene->Release();
      options.Size = smallest.Size;
      options.Scale = smallest.Scale;
      scene = traced::TracedScene::Build(graphics, nullptr, scenePack, *performance, options);
      painted = std::max(painted, scene->PaintedPictures);
      live = std::max(live, scene->LivePictures);
      scene->Release();
      ++built;
    }
    EXPECT_GT(built, 0) << id;
  }
  // The bound on a scene's geometry leaves our own art a wide margin.
  std::printf("the largest built-in scene draws %lld path segments (bound %lld)\n",
              static_cast<long long>(mostSegments), static_cast<long long>(traced::kSegmentLimit));
  EXPECT_GT(mostSegments, 0);
  EXPECT_LE(mostSegments * 10, traced::kSegmentLimit);
  // So do the bounds on what a frame costs at the largest size a page draws,
  // on how far past the view box a point lies and on a stroke's width.
  std::printf(
      "at 320 px it flattens to %lld edges (bound %lld); the farthest point lies %.3f view boxes "
      "outside (bound %d), the widest stroke is %.4f view boxes (bound %d)\n",
      static_cast<long long>(mostEdges), static_cast<long long>(traced::kEdgeLimit), farthest,
      traced::kReachLimit, widest, traced::kStrokeLimit);
  EXPECT_GT(mostEdges, 0);
  EXPECT_LE(mostEdges * 10, traced::kEdgeLimit);
  EXPECT_LE(farthest * 10, traced::kReachLimit);
  EXPECT_LE(widest * 10, traced::kStrokeLimit);
  // And the bounds on what a frame paints, on the offscreens and groups it
  // keeps alive, both in pictures of the drawing's size, and on a blur.
  std::printf(
      "a frame paints at most %.1f pictures of its size (bound %.0f), keeps %.1f alive (bound "
      "%.0f); the widest blur is %.4f view boxes (bound %.2f)\n",
      painted, traced::kPaintedPicturesLimit, live, traced::kLivePicturesLimit, blur,
      traced::kBlurLimit);
  EXPECT_GT(painted, 0);
  EXPECT_LE(painted * 4, traced::kPaintedPicturesLimit);
  EXPECT_LE(live * 4, traced::kLivePicturesLimit);
  EXPECT_LE(blur * 4, traced::kBlurLimit);
  // And the bounds on what rasterising costs beyond the edges, on what fills
  // under clips meet and on gradient stops.
  std::printf(
      "at 320 px its edges cross %.0f rows (bound %.0f) and cross %.0f times (bound "
      "%.0f); its fills under clips meet %.0f pairs of clip edges (bound %.0f); its gradients "
      "keep %.0f stops (bound %.0f), added in %.0f steps (bound %.0f)\n",
      rows, traced::kEdgeRowLimit, crossings, traced::kEdgeCrossingLimit, clipPairs,
      traced::kClipPairLimit, stops, traced::kStopLimit, stopSteps, traced::kStopStepLimit);
  EXPECT_GT(rows, 0);
  EXPECT_GT(stops, 0);
  EXPECT_GT(clipPairs, 0);
  EXPECT_LE(rows * 10, traced::kEdgeRowLimit);
  EXPECT_LE(crossings * 10, traced::kEdgeCrossingLimit);
  EXPECT_LE(clipPairs * 10, traced::kClipPairLimit);
  EXPECT_LE(stops * 10, traced::kStopLimit);
  EXPECT_LE(stopSteps * 10, traced::kStopStepLimit);
  // Among the packs: a blur, an offscreen mask, a colour filter and a boil.
  auto has = [&](const std::string& prefix) {
    return std::any_of(notes.begin(), notes.end(),
                       [&](const std::string& n) { return n.rfind(prefix, 0) == 0; });
  };
  EXPECT_TRUE(has("offscreen blur"));
  EXPECT_TRUE(has("offscreen mask"));
  EXPECT_TRUE(has("offscreen colour filter"));
  EXPECT_TRUE(has("displacement flipbook"));
}

// The mean hue in degrees of a picture's coloured, opaque pixels (weighted
// by saturation, averaged on the wheel), or NaN when none is coloured.
double MeanHue(const comp::Pixels& picture) {
  double sx = 0, sy = 0;
  for (int y = 0; y < picture.Height; ++y)
    for (int x = 0; x < picture.Width; ++x) {
      const auto* p = picture.Row(y) + x * 4;
      if (p[3] < 250) continue;
      double b = p[0] / 255.0, g = p[1] / 255.0, r = p[2] / 255.0;
      double hi = std::max({r, g, b}), lo = std::min({r, g, b}), c = hi - lo;
      if (hi <= 0 || c / hi < 0.25) continue;
      double h = hi == r   ? std::fmod((g - b) / c + 6, 6)
                 : hi == g ? (b - r) / c + 2
                           : (r - g) / c + 4;
      double a = h * std::numbers::pi / 3;
      sx += c * std::cos(a);
      sy += c * std::sin(a);
    }
  if (sx == 0 && sy == 0) return std::nan("");
  return std::atan2(sy, sx) * 180 / std::numbers::pi;
}

// Flowing colours move within a character's own hue: over the whole clip
// each character's colour stays near where it started, so teams worn by
// neighbouring characters stay told apart by colour.
TEST(BuiltPacks, FlowingColoursKeepEachCharactersHue) {
  comp::RetainedCompositor compositor;
  gfx::Graphics graphics(compositor);
  PixelsTarget target;
  CompositionHost host(compositor, target, false);
  host.Resize(48, 48, 1);
  auto pack = Pack::Load(Folder("gradient"));
  traced::ScenePack scenePack{pack->Folder, pack->Rig};
  int checked = 0;
  for (int i = 0; i < static_cast<int>(pack->Catalog.size()); ++i) {
    std::string name = pack->PerformanceName(i, CharacterState::Think, 1);
    auto bytes = base::readFileLimited(pack->Folder + "/" + name, Pack::kPerformanceFileLimit);
    if (!bytes.ok()) continue;
    SCOPED_TRACE(name);
    auto performance = traced::Performance::Load(*bytes);
    std::optional<double> first;
    for (int k = 0; k < 10; ++k) {
      traced::SceneOptions options;
      options.Size = 48;
      options.Scale = 1;
      options.Time = pack->Length(i, CharacterState::Think, 1).second * k / 10.0;
      auto scene = traced::TracedScene::Build(graphics, nullptr, scenePack, *performance, options);
      host.Content()->InsertAtTop(scene->Visual);
      host.Draw(k);
      double hue = MeanHue(target.Last);
      host.Content()->Remove(scene->Visual);
      scene->Release();
      ASSERT_FALSE(std::isnan(hue)) << k;
      if (!first) first = hue;
      double apart = std::abs(std::remainder(hue - *first, 360.0));
      EXPECT_LE(apart, 20) << "frame " << k << ": hue " << hue << " from " << *first;
    }
    ++checked;
  }
  EXPECT_GT(checked, 0) << "the pack's characters have their colours-flow clip";
  host.Dispose();
}

// Every picture of the packs passes the PNG bounds by its header, with a
// wide margin.
TEST(BuiltPacks, TexturesAreFarWithinThePictureBounds) {
  std::int64_t most = 0;
  int pictures = 0;
  for (const char* id : kCatalogue)
    for (const auto& entry : std::filesystem::directory_iterator(Folder(id))) {
      if (entry.path().extension() != ".png") continue;
      SCOPED_TRACE(entry.path().string());
      auto bytes = base::readFileLimited(entry.path().string(), 64u << 20);
      ASSERT_TRUE(bytes.ok());
      auto header = gfx::ReadPngHeader(*bytes);
      ASSERT_TRUE(header.ok());
      EXPECT_TRUE(gfx::PngFits(*header).ok());
      most = std::max(most, header->Width * header->Height * 4);
      ++pictures;
    }
  std::printf("%d built-in pictures, the largest %lld bytes decoded (bound %zu)\n", pictures,
              static_cast<long long>(most), gfx::kPngPixelBytesLimit);
  EXPECT_LE(most * 8, static_cast<std::int64_t>(gfx::kPngPixelBytesLimit));
}

// What the programs keep alive at once, at the largest sizes they draw, for
// every character of a pack in its rest drawing with all its boils' levels:
// a preview sheet and the Recruit stage draw them still at 160 DIPs (a face
// a little smaller within its box) and two pixels per DIP; the island's
// strip moves them, none larger than a hovered head; the live Today page
// moves at most eight at 92 (when asked to by a developer's variable). Each
// built-in pack's worst keeps well within what a process's scenes may hold
// together, and the Today page's within it.
TEST(BuiltPacks, WhatTheProgramsKeepAtOnceIsFarWithinTheProcessBudget) {
  comp::RetainedCompositor compositor;
  gfx::Graphics graphics(compositor);
  struct Case {
    const char* what;
    double size;  // 0: the pack's hovered head
    bool moves;
    int most;      // characters at once
    double share;  // of the budget at most
  } cases[] = {{"a still sheet at 160", DrawingCheck::kSize, false, 1 << 30, 0.5},
               {"the island's moving heads", 0, true, 1 << 30, 0.5},
               {"a moving Today page at 92", 92, true, 8, 0.75}};
  for (const auto& k : cases) {
    std::size_t most = 0;
    std::string worst;
    for (const char* id : kCatalogue) {
      SCOPED_TRACE(std::string(k.what) + " " + id);
      // Measured in an account with room for all of it, to be told against
      // the budget below.
      traced::SceneMemory memory(std::size_t{1} << 40);
      auto pack = Pack::Load(Folder(id));
      traced::ScenePack scenePack{pack->Folder, pack->Rig};
      motion::PackInfo info;
      info.BodyFill = pack->BodyFill;
      traced::SceneOptions options;
      options.Size = k.size > 0 ? k.size : info.HoveredSize();
      if (pack->Rig == RigKind::Face && k.size > 0) options.Size *= 3.1 / 3.35;
      options.Scale = DrawingCheck::kScale;
      options.BoilLevels = 13;
      options.Animate = k.moves;
      std::vector<std::shared_ptr<traced::SceneResult>> alive;
      int n = std::min(k.most, static_cast<int>(pack->Characters.size()));
      for (int i = 0; i < n; ++i) {
        auto bytes = base::readFileLimited(
            pack->PerformanceFile(i, CharacterState::Idle,
                                  pack->FirstVariant(i, CharacterState::Idle)),
            Pack::kPerformanceFileLimit);
        ASSERT_TRUE(bytes.ok());
        auto performance = traced::Performance::Load(*bytes);
        alive.push_back(traced::TracedScene::Build(graphics, nullptr, scenePack, *performance,
                                                   options, memory));
      }
      std::printf("  %s: %zu characters hold %.1f MiB\n", id, alive.size(),
                  static_cast<double>(memory.Held()) / (1 << 20));
      if (memory.Held() > most) {
        most = memory.Held();
        worst = id;
      }
    }
    std::printf("%s: at most %.1f MiB (%s), %.0f%% of the %zu MiB budget\n", k.what,
                static_cast<double>(most) / (1 << 20), worst.c_str(),
                100.0 * static_cast<double>(most) / traced::SceneMemory::kProcessBudget,
                traced::SceneMemory::kProcessBudget >> 20);
    EXPECT_GT(most, 0u) << k.what;
    EXPECT_LE(static_cast<double>(most),
              k.share * static_cast<double>(traced::SceneMemory::kProcessBudget))
        << k.what;
  }
}

// A built-in pack can be drawn (every one builds at that size, above); a
// copy whose second character rests in a drawing the rig refuses is named
// by that file and the reason, also once the copy was found drawable and its
// verdict kept.
TEST(BuiltPacks, TheDrawingCheckPassesOursAndNamesARefusedDrawing) {
  EXPECT_EQ(DrawingCheck::Refusal(Folder("gradient")), std::nullopt);
  base::testing::ScratchFolder root;
  const std::string copy = root / "gradient";
  std::filesystem::copy(Folder("gradient"), copy, std::filesystem::copy_options::recursive);
  EXPECT_EQ(DrawingCheck::Refusal(copy), std::nullopt);
  EXPECT_NO_THROW(DrawingCheck::Load(copy));
  auto pack = Pack::Load(copy);
  std::string file =
      pack->PerformanceFile(1, CharacterState::Idle, pack->FirstVariant(1, CharacterState::Idle));
  std::string far = R"({"duration":1,"once":false,"vb":[0,0,100,100],"nodes":[
    {"id":"r","tag":"svg","props":{},"tracks":{}},
    {"id":"p","tag":"path","parent":"r","props":{"path":"M50 50 C8e6 8e6 -8e6 8e6 50 50"},"tracks":{}}]})";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << traced::Performance::Deflate(far);
  const std::string refusal =
      Pack::FileName(file) +
      ": performance: a point more than 10 view boxes outside the view box (at 8 × 1)";
  EXPECT_EQ(DrawingCheck::Refusal(copy), refusal);
  try {
    DrawingCheck::Load(copy);
    ADD_FAILURE() << "loaded";
  } catch (const RigError& e) {
    EXPECT_EQ(e.what(), "cannot be drawn: " + refusal);
  }
  EXPECT_NE(DrawingCheck::Refusal(root / "missing"), std::nullopt);
  // It is told at the size the drawing is refused at.
  EXPECT_EQ(DrawingCheck::Refusal(*pack, {{30, 2}}),
            Pack::FileName(file) +
                ": performance: a point more than 10 view boxes outside the view box (at 30 × 2)");
}

// The check's scenes hold from the process's account: while another scene
// holds most of it, a pack that fits the account alone is not drawable just
// now, with no verdict told or kept, and the same check passes once that
// scene is released.
TEST(BuiltPacks, TheDrawingCheckAnswersNotNowWhileOtherScenesHoldTheRoom) {
  base::testing::ScratchFolder root;
  const std::string copy = root / "gradient";
  std::filesystem::copy(Folder("gradient"), copy, std::filesystem::copy_options::recursive);
  traced::SceneMemory& process = traced::SceneMemory::Process();
  auto other = std::make_unique<traced::SceneMemory::Hold>(process);
  ASSERT_TRUE(other->GrowTo({process.Budget() - process.Held() - 4096}));
  other->Built();
  EXPECT_THROW(DrawingCheck::Refusal(copy), RoomHeldError);
  try {
    DrawingCheck::Load(copy);
    ADD_FAILURE() << "loaded";
  } catch (const RoomHeldError& e) {
    EXPECT_EQ(std::string(e.what()).rfind(
                  "cannot be drawn just now: the process's drawings hold the room ", 0),
              0u)
        << e.what();
  }
  other.reset();
  EXPECT_EQ(DrawingCheck::Refusal(copy), std::nullopt);
  EXPECT_NO_THROW(DrawingCheck::Load(copy));
}

// The check builds at every size a program draws the pack's characters at:
// the island's strip and hovered heads for the pack's body fill, its board's
// smallest helpers, the Recruit stage and the Today figures, at one and two
// pixels per DIP.
TEST(BuiltPacks, TheDrawingCheckCoversEverySizeTheProgramsDraw) {
  auto pack = Pack::Load(Folder("gradient"));
  auto sizes = DrawingCheck::Sizes(*pack);
  motion::PackInfo info;
  info.BodyFill = pack->BodyFill;
  for (double scale : {1.0, 2.0})
    for (double side : {8.0, info.CharacterSize(), info.HoveredSize(), 50.0, DrawingCheck::kSize})
      EXPECT_NE(std::find(sizes.begin(), sizes.end(), DrawingCheck::DrawSize{side, scale}),
                sizes.end())
          << side << " x " << scale;
  Pack narrow = *pack;
  narrow.BodyFill = 0.25;
  sizes = DrawingCheck::Sizes(narrow);
  EXPECT_NE(std::find(sizes.begin(), sizes.end(), DrawingCheck::DrawSize{120, 2}), sizes.end())
      << "a hovered head of a body filling a quarter of its box";
  EXPECT_NE(std::find(sizes.begin(), sizes.end(), DrawingCheck::DrawSize{368, 2}), sizes.end())
      << "a Today figure of that body, larger than the Recruit stage";
  EXPECT_TRUE(DrawingCheck::Measured(narrow, {184, 4}));
  EXPECT_FALSE(DrawingCheck::Measured(narrow, {185, 4}));
}

// Busy loops on one and a half times the machine's cores while they live.
class BusyMachine {
 public:
  BusyMachine() {
    unsigned n = (std::max(1u, std::thread::hardware_concurrency()) * 3 + 1) / 2;
    for (unsigned i = 0; i < n; ++i)
      loops_.emplace_back([this] {
        volatile std::uint64_t spin = 0;
        while (!stop_.load(std::memory_order_relaxed)) spin = spin + 1;
      });
  }
  BusyMachine(const BusyMachine&) = delete;
  BusyMachine& operator=(const BusyMachine&) = delete;
  ~BusyMachine() {
    stop_ = true;
    for (auto& t : loops_) t.join();
  }
  std::size_t Loops() const { return loops_.size(); }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> loops_;
};

// Every built-in pack is drawn whole beside a load of one and a half times
// the cores: the budgets are told on each thread's own processor clock, so
// a busy machine slows the drawings without bringing them nearer their
// budgets. The drawing check passes every pack at every size the programs
// draw it at (each character's rest drawing built within the build budget
// at each, and built moving and drawn within the frame budget at the
// largest), and each character's rest drawing built moving with every
// level of its boils and drawn at the island's hovered head, as the island
// builds and draws it, stays within both; the dearest are printed beside
// the budgets.
// How far two pictures of one size are apart: the mean difference of a
// channel, and the share of pixels with a channel more than 16 apart.
struct Apart {
  double Mean = 0, Off = 0;
};
Apart Compare(const gfx::Pixels& a, const gfx::Pixels& b) {
  std::size_t total = 0, off = 0, pixels = static_cast<std::size_t>(a.Width) * a.Height;
  for (std::size_t i = 0; i < pixels; ++i) {
    int most = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int d = std::abs(int((*a.Bgra)[i * 4 + k]) - int((*b.Bgra)[i * 4 + k]));
      total += static_cast<std::size_t>(d);
      most = std::max(most, d);
    }
    off += most > 16;
  }
  double n = static_cast<double>(std::max<std::size_t>(1, pixels));
  return {static_cast<double>(total) / (4 * n), static_cast<double>(off) / n};
}

// A character drawn frame after frame as the island draws it (over the
// frame before, only where parts changed, effects and colours from what
// they kept, values read once a time) shows at each frame what a twin shows,
// built alike and drawn afresh at that time: nothing the renderer keeps from
// frame to frame drifts from what the tree shows. The twin is drawn by a
// renderer of its own a frame before too, so that both paint what stands
// still under a moving transform from a picture of it (whose edges show a
// little apart from those drawn shape by shape). Working and idle figures
// of every pack, at scales 1 and 2, over more than a second.
TEST(BuiltPacks, FramesDrawnOneAfterAnotherShowWhatAFreshTwinShows) {
  comp::RetainedCompositor compositor;
  gfx::Graphics graphics(compositor);
  int compared = 0;
  for (const char* id : kCatalogue) {
    SCOPED_TRACE(id);
    auto pack = Pack::Load(Folder(id));
    traced::ScenePack scenePack{pack->Folder, pack->Rig};
    for (double scale : {1.0, 2.0})
      for (CharacterState state : {CharacterState::Think, CharacterState::Idle})
        for (int i = 0; i < static_cast<int>(pack->Characters.size()); ++i) {
          std::string file = pack->PerformanceFile(i, state, pack->FirstVariant(i, state));
          SCOPED_TRACE(testing::Message() << Pack::FileName(file) << " at scale " << scale);
          auto bytes = base::readFileLimited(file, Pack::kPerformanceFileLimit);
          ASSERT_TRUE(bytes.ok());
          auto performance = traced::Performance::Load(*bytes);
          traced::SceneOptions options;
          options.Size = 40;
          options.Scale = scale;
          options.Animate = true;
          auto build = [&] {
            compositor.SetTime(0);
            return traced::TracedScene::Build(graphics, nullptr, scenePack, *performance, options);
          };
          auto drawn = build();
          const int w = static_cast<int>(std::ceil(drawn->Size.X * scale)),
                    h = static_cast<int>(std::ceil(drawn->Size.Y * scale));
          gfx::FrameRenderer frames;
          for (int frame = 0; frame <= 36; ++frame) {
            const double t = frame / 30.0;
            frames.Render(*drawn->Visual, t, w, h, scale);
            if (frame % 12 != 11) continue;
            auto twin = build();
            gfx::FrameRenderer fresh;
            for (int before = 3; before >= 0; --before)
              fresh.Render(*twin->Visual, t - before / 30.0, w, h, scale);
            ASSERT_EQ(frames.Picture().Width, fresh.Picture().Width);
            ASSERT_EQ(frames.Picture().Height, fresh.Picture().Height);
            Apart apart = Compare(frames.Picture(), fresh.Picture());
            EXPECT_LE(apart.Mean, 0.5) << "at " << t << " s";
            EXPECT_LE(apart.Off, 0.001) << "at " << t << " s";
            ++compared;
            twin->Release();
          }
          drawn->Release();
          performance->Dispose();
        }
  }
  EXPECT_GT(compared, 0);
}

TEST(BuiltPacks, EveryPackIsDrawnWholeBesideALoadOfOneAndAHalfTimesTheCores) {
  BusyMachine busy;
  comp::RetainedCompositor compositor;
  gfx::Graphics graphics(compositor);
  struct Dearest {
    double Seconds = 0;
    std::string What;
    void Take(double seconds, const std::string& what) {
      if (seconds > Seconds) *this = {seconds, what};
    }
  } build, frame;
  for (const char* id : kCatalogue) {
    SCOPED_TRACE(id);
    auto pack = Pack::Load(Folder(id));
    EXPECT_EQ(DrawingCheck::Refusal(*pack, DrawingCheck::Sizes(*pack)), std::nullopt);
    traced::ScenePack scenePack{pack->Folder, pack->Rig};
    motion::PackInfo info;
    info.BodyFill = pack->BodyFill;
    traced::SceneOptions options;
    options.Size = info.HoveredSize();
    options.Scale = DrawingCheck::kScale;
    options.Animate = true;
    for (int i = 0; i < static_cast<int>(pack->Characters.size()); ++i) {
      std::string file = pack->PerformanceFile(i, CharacterState::Idle,
                                               pack->FirstVariant(i, CharacterState::Idle));
      SCOPED_TRACE(file);
      auto bytes = base::readFileLimited(file, Pack::kPerformanceFileLimit);
      ASSERT_TRUE(bytes.ok());
      auto performance = traced::Performance::Load(*bytes);
      std::shared_ptr<traced::SceneResult> scene;
      ASSERT_NO_THROW(
          scene = traced::TracedScene::Build(graphics, nullptr, scenePack, *performance, options));
      build.Take(scene->BuildSeconds, Pack::FileName(file));
      int side = static_cast<int>(std::ceil(options.Size * options.Scale));
      gfx::CairoRenderer::Render(*scene->Visual, 0.5, side, side, options.Scale);
      gfx::FrameCost cost = gfx::LastFrameCost();
      EXPECT_FALSE(cost.Overran);
      frame.Take(cost.Seconds, Pack::FileName(file));
      scene->Release();
    }
  }
  std::printf(
      "beside %zu busy loops, moving at the hovered size x %g: the dearest build %.3f s "
      "of processor time (%s; budget %g s), the dearest frame %.3f s (%s; budget %g s)\n",
      busy.Loops(), DrawingCheck::kScale, build.Seconds, build.What.c_str(), gfx::kBuildSeconds,
      frame.Seconds, frame.What.c_str(), gfx::kFrameSeconds);
}

// Drawings that passed every bound their kind had once and still cost
// seconds a frame or gigabytes (counted scenes: many stops, a brush per path,
// nested clips, long key-frame tracks, a long path track, stops nobody
// uses), each at the size that was found and at others, are refused by the
// drawing check before any frame of them is shown: by a bound
// of what it draws, the memory its document or scene would keep, or the
// processor time its build or frame takes, with its file named; nothing it
// took stays held.
TEST(BuiltPacks, TheDrawingCheckRefusesCostlyDrawingsOfEveryKindAndSize) {
  using Kind = traced::testing::CountedKind;
  auto counted = [](traced::testing::CountedScene scene) {
    return traced::testing::CountedJson(scene);
  };
  struct Case {
    const char* what;
    std::string json;
  } cases[] = {
      {"a triangle over 50,000 stops", counted({Kind::Stops, 50000})},
      {"a triangle over 15,000 stops", counted({Kind::Stops, 15000})},
      {"4,000 brushes over 200 stops", counted({Kind::BrushPerPath, 4000, 200})},
      {"1,500 brushes over 500 stops", counted({Kind::BrushPerPath, 1500, 500})},
      {"350 fills under 36 clips", counted({Kind::ClipNest, 36, 350})},
      {"300 fills under 30 clips", counted({Kind::ClipNest, 30, 300})},
      {"100 tracks of 10,000 key frames", counted({Kind::Keyframes, 100, 10000})},
      {"2 tracks of 200,000 key frames", counted({Kind::Keyframes, 2, 200000})},
      {"a path track of 300,000 values", counted({Kind::PathKeyframes, 300000, 2})},
      {"500,000 stops nobody uses", counted({Kind::Unused, 500000})},
  };
  base::testing::ScratchFolder root;
  const std::string copy = root / "gradient";
  std::filesystem::copy(Folder("gradient"), copy, std::filesystem::copy_options::recursive);
  auto pack = Pack::Load(copy);
  std::string file =
      pack->PerformanceFile(1, CharacterState::Idle, pack->FirstVariant(1, CharacterState::Idle));
  // What the process holds beside the drawings it keeps read.
  auto held = [] {
    return traced::SceneMemory::Process().Held() - traced::KnownDrawings::Process().KeptBytes();
  };
  const std::size_t before = held();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << traced::Performance::Deflate(k.json);
    std::optional<std::string> refusal;
    ASSERT_NO_THROW(refusal = DrawingCheck::Refusal(*pack, DrawingCheck::Sizes(*pack)));
    ASSERT_TRUE(refusal.has_value()) << "drawn";
    EXPECT_EQ(refusal->rfind(Pack::FileName(file) + ": ", 0), 0u) << *refusal;
    std::printf("  %s: %s\n", k.what, refusal->c_str());
    EXPECT_EQ(held(), before);
  }
}

// The check holds a drawing to what the view that keeps the most characters
// at once keeps of it: one that the boards' 265 scenes could not hold but
// that many can (twelve paths, each with a brush of its own over 42 stops)
// is drawable, one that many cannot (over 330 stops) is refused for it, and
// rest drawings whose documents together keep more than the account, each
// fitting beside its own scenes, are drawable: no view keeps their
// documents, which give way to the scenes shown.
TEST(BuiltPacks, TheDrawingCheckHoldsADrawingToWhatOneViewKeeps) {
  using Kind = traced::testing::CountedKind;
  base::testing::ScratchFolder root;
  const std::string copy = root / "gradient";
  std::filesystem::copy(Folder("gradient"), copy, std::filesystem::copy_options::recursive);
  auto pack = Pack::Load(copy);
  const int n = static_cast<int>(pack->Characters.size());
  auto rest = [&](int i) {
    return pack->PerformanceFile(i, CharacterState::Idle,
                                 pack->FirstVariant(i, CharacterState::Idle));
  };
  // Every character rests in the drawing `json(i)`; the check's verdict.
  auto wear = [&](const std::function<std::string(int)>& json) {
    for (int i = 0; i < n; ++i)
      std::ofstream(rest(i), std::ios::binary | std::ios::trunc)
          << traced::Performance::Deflate(json(i));
    return DrawingCheck::Refusal(*pack, DrawingCheck::Sizes(*pack));
  };
  const std::string twelveOf42 = traced::testing::CountedJson({Kind::BrushPerPath, 12, 42}),
                    twelveOf330 = traced::testing::CountedJson({Kind::BrushPerPath, 12, 330});
  EXPECT_EQ(wear([&](int) { return twelveOf42; }), std::nullopt);
  const auto refused = wear([&](int) { return twelveOf330; });
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->rfind(Pack::FileName(rest(0)) + ": performance: a scene of it keeps ", 0), 0u)
      << *refused;
  EXPECT_NE(refused->find(" KiB at the boards' sizes, and the " +
                          std::to_string(DrawingCheck::kMostInOneView) +
                          " one view shows at once would keep more than 48 MiB beside its "
                          "document"),
            std::string::npos)
      << *refused;

  // Each character its own drawing of stops nobody uses.
  auto unused = [](int i) { return traced::testing::CountedJson({Kind::Unused, 2500 + i}); };
  std::size_t documents = 0;
  for (int i = 0; i < n; ++i)
    documents += traced::Performance::Load(traced::Performance::Deflate(unused(i)))->ParsedBytes;
  ASSERT_GT(documents, traced::SceneMemory::kProcessBudget) << "the documents together";
  EXPECT_EQ(wear(unused), std::nullopt);
}

// A drawing of a pack refused outside the check, for the processor time a
// state other than rest took, refuses the pack from then on, until a file
// of it changes; then the pack is checked again.
TEST(BuiltPacks, AnOverrunKeptForAPackHoldsUntilItChanges) {
  base::testing::ScratchFolder root;
  const std::string copy = root / "gradient";
  std::filesystem::copy(Folder("gradient"), copy, std::filesystem::copy_options::recursive);
  EXPECT_EQ(DrawingCheck::Refusal(copy), std::nullopt);
  const std::string overran =
      "Traced-gradient-3-run-0.json.zlib: performance: building the scene "
      "takes more than 1 s of processor time";
  DrawingCheck::Refuse(copy, overran);
  EXPECT_EQ(DrawingCheck::Refusal(copy), overran);
  EXPECT_THROW(DrawingCheck::Load(copy), RigError);
  std::ofstream(copy + "/note.txt") << "changed";
  EXPECT_EQ(DrawingCheck::Refusal(copy), std::nullopt);
}

}  // namespace
}  // namespace oskel::rig::packbuild
