// Every built-in pack the shop may also deliver (all but the included
// "gradient"), repacked as a shop pack, installs through the store and the
// rig loads and draws it from the installed folder: the packs the program
// ships keep to the rules the shop holds its packs to.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "base/file_io.h"
#include "rig/comp/retained_tree.h"
#include "rig/gfx/cairo_renderer.h"
#include "rig/gfx/graphics.h"
#include "rig/pack.h"
#include "rig/traced/traced_scene.h"
#include "shop/store/installed_packs.h"
#include "shop/store/installed_packs_test_support.h"

namespace oskel::shop {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The parameter is the pack's id, which also names its source folder and forms part of its
// catalog's file name.
class BuiltPackInstall : public ::testing::TestWithParam<const char*> {};

TEST_P(BuiltPackInstall, ARepackedBuiltInPackInstallsLoadsAndDraws) {
  const std::string id = GetParam();
  std::string source = std::string(OSKEL_BUILT_PACKS_DIR) + "/" + id;
  Files files;
  // Only plain files directly in the folder are packed, each under its bare name, so nothing from
  // a subfolder would reach the archive.
  for (const auto& e : fs::directory_iterator(source))
    if (e.is_regular_file()) files[e.path().filename().string()] = readAll(e.path().string());
  ASSERT_TRUE(files.count("pack.json") && files.count("Traced-" + id + ".json"));
  // Version and character count are taken from the pack's own descriptor, because ValidateBank
  // refuses a manifest that differs from it in either.
  auto descriptor = PackDescriptor::Read(files.at("pack.json"), PackDescriptor::DefaultRigs());
  ASSERT_TRUE(descriptor);

  StoreFixture fixture;
  auto pack = fixture.Pack(id, descriptor->Version, files, pbzLzfse(aaArchive(files), 1 << 16),
                           descriptor->Characters);
  InstalledPacks store(fixture.paths, fixture.signer.Trust());
  InstalledPack installed = store.Install(pack.Archive, pack.Manifest);
  // This reads back the installed.json that Install wrote, so the record, its signature and the
  // files must lead to the same id, version and folder.
  EXPECT_EQ(store.Reverify().at(id), installed);

  auto loaded = rig::Pack::Load(installed.Directory);
  ASSERT_EQ(loaded->Characters.size(), static_cast<std::size_t>(descriptor->Characters));
  rig::comp::RetainedCompositor compositor;
  rig::gfx::Graphics graphics(compositor);
  rig::traced::ScenePack scenePack{loaded->Folder, loaded->Rig};
  // Character 0, idle, performance 0 is a file ValidateBank insists on, since each state needs a
  // count of at least 1.
  auto bytes = base::readFileLimited(
      loaded->Folder + "/" + loaded->PerformanceName(0, rig::CharacterState::Idle, 0),
      rig::Pack::kPerformanceFileLimit);
  ASSERT_TRUE(bytes);
  auto performance = rig::traced::Performance::Load(*bytes);
  rig::traced::SceneOptions options;
  options.Size = 92;
  auto scene = rig::traced::TracedScene::Build(graphics, nullptr, scenePack, *performance, options);
  auto pixels =
      rig::gfx::CairoRenderer::Render(*scene->Visual, 0, static_cast<int>(std::ceil(scene->Size.X)),
                                      static_cast<int>(std::ceil(scene->Size.Y)), 1);
  int painted = 0;
  // A pixel is four bytes with alpha last, so starting at 3 and stepping by 4 counts the pixels
  // that are not fully transparent.
  for (std::size_t i = 3; i < pixels.Bgra->size(); i += 4) painted += (*pixels.Bgra)[i] != 0;
  EXPECT_GT(painted, 100);
  // The scene was built from the performance, so it is released first.
  scene->Release();
  performance->Dispose();
}

INSTANTIATE_TEST_SUITE_P(EveryShippedPack, BuiltPackInstall,
                         ::testing::Values("gradient2", "blobs", "soft", "heads", "gummy"));

}  // namespace
}  // namespace oskel::shop
