/*
 * Resolves picture names inside a folder, works out boxes, links layers and tears a built scene
 * down. `Layer::Add` keeps the layer tree and the visual tree in step; `DrawnBounds` walks the
 * former, bringing each child's box into its parent's units with `Box::Apply`.
 */
#include "rig/traced/scene_records.h"

#include <algorithm>
#include <limits>

#include "base/file_io.h"
#include "base/json_writer.h"

namespace oskel::rig::traced {

std::optional<std::string> FileInFolder(const std::string& folder, const std::string& name) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\:") != std::string::npos || name.find('\0') != std::string::npos)
    return std::nullopt;
  std::string path = folder + "/" + name;
  // A link inside the folder must not lead out of it.
  auto root = base::realPath(folder);
  auto real = base::realPath(path);
  if (root && real) {
    // The character after the shared prefix must be a separator: with the folder at /a/pack,
    // /a/packs/x matches the prefix but has an "s" there and is refused.
    if (real->size() <= root->size() || real->compare(0, root->size(), *root) != 0 ||
        (*real)[root->size()] != '/')
      return std::nullopt;
  }
  return path;
}

Box Box::Union(const Box& o) const {
  double x = std::min(X, o.X), y = std::min(Y, o.Y);
  // The far edges are joined, not the sizes: {0, 0, 10, 10} with {20, 5, 0, 0} gives {0, 0, 20,
  // 10}.
  return {x, y, std::max(Right(), o.Right()) - x, std::max(Bottom(), o.Bottom()) - y};
}

Box Box::Apply(const Matrix3x2& m) const {
  const float big = std::numeric_limits<float>::max();
  float minX = big, minY = big, maxX = -big, maxY = -big;
  const Vector2 corners[] = {{static_cast<float>(X), static_cast<float>(Y)},
                             {static_cast<float>(Right()), static_cast<float>(Y)},
                             {static_cast<float>(X), static_cast<float>(Bottom())},
                             {static_cast<float>(Right()), static_cast<float>(Bottom())}};
  // A turn can make any corner the extreme one, so all four are mapped: {0, 0, 2, 1} under (x, y)
  // to (-y, x) becomes {-1, 0, 1, 2}.
  for (Vector2 c : corners) {
    Vector2 p = m.Apply(c);
    minX = std::min(minX, p.X);
    minY = std::min(minY, p.Y);
    maxX = std::max(maxX, p.X);
    maxY = std::max(maxY, p.Y);
  }
  return {minX, minY, static_cast<double>(maxX) - minX, static_cast<double>(maxY) - minY};
}

std::string Box::toString() const {
  std::string s;
  for (double v : {X, Y, W, H, MidX(), MidY(), Right(), Bottom()}) {
    if (!s.empty()) s += ", ";
    s += base::formatShortestDouble(v);
  }
  return s;
}

void Layer::Add(std::shared_ptr<Layer> child) {
  // `Parent` is a plain pointer that owns nothing, so it is valid only while this layer lives at
  // the same address.
  child->Parent = this;
  if (Visual && child->Visual) Visual->InsertAtTop(child->Visual);
  Children.push_back(std::move(child));
}

std::optional<Box> Layer::DrawnBounds(bool includeImages, bool anyOpacity, bool gradients) const {
  if (Opacity <= 0 && !anyOpacity) return std::nullopt;
  std::optional<Box> joined;
  auto join = [&](const Box& b) { joined = joined ? joined->Union(b) : b; };
  if ((Solid || gradients) && ShapeBounds && ShapeBounds->W > 0 && ShapeBounds->H > 0)
    join(*ShapeBounds);
  for (const auto& c : Children) {
    // An image child's rectangle is joined as it stands, without the child's `Transform`, and the
    // layers below that child are not visited.
    if (includeImages && c->ImageRect && !c->Solid) {
      if (c->Opacity > 0 || anyOpacity) join(*c->ImageRect);
      continue;
    }
    if (auto b = c->DrawnBounds(includeImages, anyOpacity, gradients)) join(b->Apply(c->Transform));
  }
  return joined;
}

void SceneResult::Release() {
  if (Released) return;
  Released = true;
  if (Visual) Visual->StopAnimation(comp::prop::Opacity);
  for (auto& [layer, _] : BlinkTargets)
    if (layer && layer->Visual) layer->Visual->StopAnimation(comp::prop::Scale);
  for (auto& g : GazeLayers)
    if (g && g->Visual) g->Visual->StopAnimation(comp::prop::Offset);
  for (auto& [object, name] : Started)
    if (object) object->StopAnimation(name);
  Started.clear();
  if (Registration) Registration->Dispose();
  if (Visual) Visual->Dispose();
  // Drops only this reference, after the visual is disposed; the account gets the bytes back when
  // the last owner of the hold lets go.
  Memory.reset();
}

}  // namespace oskel::rig::traced
