#include "rig/drawing_check.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "base/file_io.h"
#include "motion/vocabulary/geometry.h"
#include "motion/vocabulary/pack_info.h"
#include "rig/comp/retained_tree.h"
#include "rig/gfx/graphics.h"
#include "rig/pack.h"
#include "rig/traced/performance.h"
#include "rig/traced/traced_scene.h"

namespace oskel::rig {

std::vector<DrawingCheck::DrawSize> DrawingCheck::Sizes(const Pack& pack) {
  motion::PackInfo info;
  info.BodyFill = pack.BodyFill;
  // The board's helpers, figures and rows, the edge strip's eye reading
  // and the settings program's recruit strip; then the island's heads.
  std::vector<double> sides{8, 15, 20, 22, 40, 50, 100, kSize};
  sides.push_back(info.CharacterSize());
  sides.push_back(info.HoveredSize());
  std::sort(sides.begin(), sides.end());
  sides.erase(std::unique(sides.begin(), sides.end()), sides.end());
  std::vector<DrawSize> out;
  for (double scale : {1.0, kScale})
    for (double side : sides) out.push_back({side, scale});
  return out;
}

std::optional<std::string> DrawingCheck::Refusal(const std::string& folder) {
  std::shared_ptr<Pack> pack;
  try {
    pack = Pack::Load(folder);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return Refusal(*pack, Sizes(*pack));
}

std::shared_ptr<Pack> DrawingCheck::Load(const std::string& folder) {
  auto pack = Pack::Load(folder);
  if (auto refusal = Refusal(*pack, Sizes(*pack)))
    throw RigError(RigError::Kind::InvalidData, "cannot be drawn: " + *refusal);
  return pack;
}

std::optional<std::string> DrawingCheck::Refusal(const Pack& pack,
                                                 const std::vector<DrawSize>& sizes) {
  // Whether one scene fits a process at all, not whether it fits beside the
  // scenes this process shows now: that changes as they come and go, and a
  // pack is refused or not for good. So the check's scenes hold from an
  // account of their own, as large as the process's, and one check runs at
  // a time: a process needs at most that much more while it checks a pack.
  static std::mutex one;
  static traced::SceneMemory memory(traced::SceneMemory::kProcessBudget);
  std::lock_guard checking(one);
  comp::RetainedCompositor compositor;
  gfx::Graphics graphics(compositor);
  traced::ScenePack scenePack{pack.Folder, pack.Rig};
  for (int i = 0; i < static_cast<int>(pack.Characters.size()); ++i) {
    std::string file;
    try {
      file =
          pack.PerformanceFile(i, CharacterState::Idle, pack.FirstVariant(i, CharacterState::Idle));
      auto bytes = base::readFileLimited(file, Pack::kPerformanceFileLimit);
      if (!bytes) return Pack::FileName(file) + ": " + bytes.error().message;
      auto performance = traced::Performance::Load(*bytes);
      for (const DrawSize& size : sizes) {
        traced::SceneOptions options;
        options.Size = size.Size;
        options.Scale = size.Scale;
        // The boils' pictures are what a still draws, not what bounds a scene.
        options.BoilLevels = 1;
        try {
          traced::TracedScene::Build(graphics, nullptr, scenePack, *performance, options, memory)
              ->Release();
        } catch (const std::exception& e) {
          return Pack::FileName(file) + ": " + e.what() + " (at " +
                 motion::formatNumber(size.Size) + " × " + motion::formatNumber(size.Scale) + ")";
        }
      }
    } catch (const std::exception& e) {
      return (file.empty() ? "character " + std::to_string(i) : Pack::FileName(file)) + ": " +
             e.what();
    }
  }
  return std::nullopt;
}

}  // namespace oskel::rig
