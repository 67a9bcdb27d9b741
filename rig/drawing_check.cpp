#include "rig/drawing_check.h"

#include <exception>

#include "base/file_io.h"
#include "rig/comp/retained_tree.h"
#include "rig/gfx/graphics.h"
#include "rig/pack.h"
#include "rig/traced/performance.h"
#include "rig/traced/traced_scene.h"

namespace oskel::rig {

std::optional<std::string> DrawingCheck::Refusal(const std::string& folder) {
  std::shared_ptr<Pack> pack;
  try {
    pack = Pack::Load(folder);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  comp::RetainedCompositor compositor;
  gfx::Graphics graphics(compositor);
  traced::ScenePack scenePack{pack->Folder, pack->Rig};
  for (int i = 0; i < static_cast<int>(pack->Characters.size()); ++i) {
    std::string file;
    try {
      file = pack->PerformanceFile(i, CharacterState::Idle,
                                   pack->FirstVariant(i, CharacterState::Idle));
      auto bytes = base::readFileLimited(file, Pack::kPerformanceFileLimit);
      if (!bytes) return Pack::FileName(file) + ": " + bytes.error().message;
      auto performance = traced::Performance::Load(*bytes);
      traced::SceneOptions options;
      options.Size = kSize;
      options.Scale = kScale;
      // The boils' pictures are what a still draws, not what bounds a scene.
      options.BoilLevels = 1;
      traced::TracedScene::Build(graphics, nullptr, scenePack, *performance, options)->Release();
    } catch (const std::exception& e) {
      return (file.empty() ? "character " + std::to_string(i) : Pack::FileName(file)) + ": " +
             e.what();
    }
  }
  return std::nullopt;
}

}  // namespace oskel::rig
