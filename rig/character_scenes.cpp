// The scenes a working figure keeps to show again. A thinking figure
// alternates between a few pieces every few seconds, and building a piece's
// scene anew (reading its file, knowing it by its digest, building the
// traced scene) cost some 7 % of an animating island; the scene it faded out
// is kept instead, while the process's account has room to spare, and shown
// again as a scene built at that moment would show: its timeline registered
// again from then, and what the figure's cross-fade, blinks and gaze changed
// on it put back as it was built.

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "rig/character.h"
#include "rig/rig_clock.h"
#include "rig/traced/scene_memory.h"

namespace oskel::rig {

namespace {

std::atomic<std::size_t> keptBytes{0};

// A value as built, or the property's own default where the build set none.
comp::Value AsBuilt(const comp::Value& built, comp::Value unset) {
  return std::holds_alternative<std::monostate>(built) ? unset : built;
}

}  // namespace

std::size_t Character::KeptSceneBytes() {
  return keptBytes.load();
}

void Character::NoteFile(const std::string& file, Drawn& drawn) {
  namespace fs = std::filesystem;
  std::error_code size, time;
  const fs::path path(std::u8string(file.begin(), file.end()));
  const auto bytes = fs::file_size(path, size);
  const auto written = fs::last_write_time(path, time);
  drawn.Keeps = !size && !time;
  drawn.FileBytes = drawn.Keeps ? bytes : 0;
  drawn.FileWritten = drawn.Keeps ? written.time_since_epoch().count() : 0;
}

void Character::NoteBuilt(const traced::SceneResult& scene, const traced::SceneOptions& options,
                          const std::string& file, Drawn& drawn) const {
  // Only a looping scene on the rig clock shows again what a new build
  // shows: everything it moves follows its registration's controller.
  drawn.Keeps = drawn.Keeps && !picture_ && options.Animate && !scene.Once && scene.Registration &&
                scene.Memory && scene.Visual && !file.empty();
  if (!drawn.Keeps) return;
  drawn.Options = options;
  drawn.Opacity = scene.Visual->Get(comp::prop::Opacity);
  drawn.Blinks.clear();
  for (const auto& [layer, centre] : scene.BlinkTargets)
    drawn.Blinks.emplace_back(
        layer && layer->Visual ? layer->Visual->Get(comp::prop::Scale) : comp::Value{},
        layer && layer->Visual ? layer->Visual->Get(comp::prop::CenterPoint) : comp::Value{});
  drawn.Gaze.clear();
  for (const auto& g : scene.GazeLayers)
    drawn.Gaze.push_back(g && g->Visual ? g->Visual->Get(comp::prop::Offset) : comp::Value{});
}

void Character::Retire(const std::shared_ptr<traced::SceneResult>& scene, const Drawn& drawn) {
  if (!scene) return;
  const std::size_t bytes = scene->Memory ? scene->Memory->Bytes() : 0;
  const auto& account = traced::SceneMemory::Process();
  const bool keeps =
      context_.KeepScenes && drawn.Keeps && !disposed_ && !picture_ && !scene->Released &&
      scene->Registration && bytes > 0 && Presence() == CharacterPresence::Working &&
      static_cast<double>(keptBytes.load() + bytes) <=
          kKeptShare * static_cast<double>(account.Budget()) &&
      static_cast<double>(account.Held()) <= kKeepBelow * static_cast<double>(account.Budget());
  if (!keeps) {
    Remove(scene);
    return;
  }
  if (auto* parent = scene->Visual->Parent()) parent->Remove(scene->Visual);
  // One scene kept per drawing, the latest; the oldest go past the count.
  for (std::size_t i = 0; i < kept_.size();)
    if (kept_[i].drawn.File == drawn.File && kept_[i].drawn.Options == drawn.Options) {
      keptBytes -= kept_[i].Bytes;
      Remove(kept_[i].Scene);
      kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  while (kept_.size() >= kKeptScenes) {
    keptBytes -= kept_.front().Bytes;
    Remove(kept_.front().Scene);
    kept_.erase(kept_.begin());
  }
  kept_.push_back({scene, drawn, bytes});
  keptBytes += bytes;
}

std::shared_ptr<traced::SceneResult> Character::Revive(const std::string& file,
                                                       const traced::SceneOptions& options,
                                                       Drawn& drawn) {
  auto it = std::find_if(kept_.begin(), kept_.end(), [&](const KeptScene& k) {
    return k.drawn.File == file && k.drawn.Options == options;
  });
  if (it == kept_.end()) return nullptr;
  KeptScene kept = std::move(*it);
  kept_.erase(it);
  keptBytes -= kept.Bytes;
  auto& scene = kept.Scene;
  // A file changed since, or a drawing refused since, is drawn from its file.
  Drawn now;
  NoteFile(file, now);
  auto held = std::dynamic_pointer_cast<RigClock::Registration>(scene->Registration);
  if (picture_ || !now.Keeps || now.FileBytes != kept.drawn.FileBytes ||
      now.FileWritten != kept.drawn.FileWritten || context_.Overran(kept.drawn.Key) || !held ||
      scene->Released) {
    Remove(scene);
    return nullptr;
  }
  auto renewed = context_.Clock().Renew(*held);
  if (!renewed) {
    Remove(scene);
    return nullptr;
  }
  scene->Registration = renewed;
  using comp::Vector3;
  scene->Visual->StopAnimation(comp::prop::Opacity);
  scene->Visual->Set(comp::prop::Opacity, AsBuilt(kept.drawn.Opacity, 1.0));
  for (std::size_t i = 0; i < scene->BlinkTargets.size() && i < kept.drawn.Blinks.size(); ++i) {
    const auto& layer = scene->BlinkTargets[i].first;
    if (!layer || !layer->Visual) continue;
    layer->Visual->StopAnimation(comp::prop::Scale);
    layer->Visual->Set(comp::prop::Scale, AsBuilt(kept.drawn.Blinks[i].first, Vector3{1, 1, 1}));
    layer->Visual->Set(comp::prop::CenterPoint,
                       AsBuilt(kept.drawn.Blinks[i].second, Vector3{0, 0, 0}));
  }
  for (std::size_t i = 0; i < scene->GazeLayers.size() && i < kept.drawn.Gaze.size(); ++i) {
    const auto& layer = scene->GazeLayers[i];
    if (!layer || !layer->Visual) continue;
    layer->Visual->StopAnimation(comp::prop::Offset);
    layer->Visual->Set(comp::prop::Offset, AsBuilt(kept.drawn.Gaze[i], Vector3{0, 0, 0}));
  }
  drawn = std::move(kept.drawn);
  sceneBytes_ = kept.Bytes;
  ++revived_;
  return scene;
}

bool Character::LetGoKept() {
  if (kept_.empty()) return false;
  for (auto& k : kept_) {
    keptBytes -= k.Bytes;
    Remove(k.Scene);
  }
  kept_.clear();
  return true;
}

}  // namespace oskel::rig
