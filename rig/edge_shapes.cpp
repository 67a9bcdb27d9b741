/*
 * Answers from a cache; on a miss it takes the body box from the pack's description first, so a
 * character that fails to build still yields a shape, without eyes.
 */
#include "rig/edge_shapes.h"

#include "rig/character.h"

namespace oskel::rig {

std::optional<motion::BodyShape> RigEdgeShapes::Shape(int drawing) const {
  auto pack = worn_ ? worn_() : nullptr;
  if (!pack || drawing < 0 || static_cast<std::size_t>(drawing) >= pack->Characters.size())
    return std::nullopt;
  auto key = std::make_tuple(pack->Id, pack->Folder, drawing);
  if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  const CharacterInfo& info = pack->Characters[static_cast<std::size_t>(drawing)];
  motion::BodyShape shape;
  shape.Body = {info.Left, info.Top, info.Right - info.Left, info.Foot - info.Top};
  try {
    auto character =
        context_.CreateCharacter(pack, drawing, CharacterState::Idle, 100, MotionLevel::Still, 1);
    // Bounds come at side 100: a width of 20 becomes 0.2 of the box, the body's unit.
    if (auto eyes = character->EyesBounds())
      shape.Eyes =
          motion::Box{eyes->X / 100.0, eyes->Y / 100.0, eyes->Width / 100.0, eyes->Height / 100.0};
    character->Dispose();
  } catch (const std::exception& e) {
    if (log_)
      log_("edge: no eyes read for " + pack->Id + " drawing " + std::to_string(drawing) + ": " +
           e.what());
  }
  // Tested before the insert, so the map can reach 513 entries; the next miss empties it whole.
  if (cache_.size() > kCacheLimit) cache_.clear();
  cache_[key] = shape;
  return shape;
}

}  // namespace oskel::rig
