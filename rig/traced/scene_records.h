#pragma once
// What a traced scene's builder, its key-frame binding and the character
// pass between them: the drawing-unit rectangle `Box`, the `Layer` that
// mirrors one visual of the built tree, the options a character asks a
// scene with, and the result it gets back and later releases.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rig/comp/composition.h"
#include "rig/traced/scene_memory.h"

namespace oskel::rig::traced {

using comp::Matrix3x2;
using comp::ObjectRef;
using comp::Vector2;

// How a pack's drawings find their eyes: gradient characters by the circles
// at their origin, face characters by one node of their face group, soft
// characters by the groups that hold their dark pupils.
enum class RigKind { Gradient, Face, Soft };

// What a scene needs of its pack: the folder its pictures are in, its rig kind.
struct ScenePack {
  std::string Folder;
  RigKind Rig = RigKind::Gradient;
};

// The height of the place a view gives a character `width` wide: a face
// character's is taller than wide, every other's square. A scene fits its
// drawing's view box into it, whatever the view box's shape.
inline double PlaceHeight(RigKind rig, double width) {
  return rig == RigKind::Face ? width * 3.35 / 3.1 : width;
}

// The full path of a plain file name inside `folder`, or none for a name
// that is empty, absolute, holds a separator or "..", or resolves (through a
// link) outside the folder.
std::optional<std::string> FileInFolder(const std::string& folder, const std::string& name);

// In drawing units; not the stage's box.
struct Box {
  double X = 0, Y = 0, W = 0, H = 0;
  bool operator==(const Box&) const = default;

  double MidX() const { return X + W / 2; }
  double MidY() const { return Y + H / 2; }
  double Right() const { return X + W; }
  double Bottom() const { return Y + H; }
  // The smallest box holding both; an empty box still counts with its position.
  Box Union(const Box& other) const;
  Box Inflate(double d) const { return {X - d, Y - d, W + 2 * d, H + 2 * d}; }
  // The bounds of the four corners after `m`.
  Box Apply(const Matrix3x2& m) const;
  // X, Y, W, H, MidX, MidY, Right, Bottom.
  std::string toString() const;
};

class Layer {
 public:
  Layer(ObjectRef visual, std::string name) : Visual(std::move(visual)), Name(std::move(name)) {}

  ObjectRef Visual;
  std::string Name;
  Layer* Parent = nullptr;
  std::vector<std::shared_ptr<Layer>> Children;
  double Opacity = 1;
  bool Masked = false;
  bool Solid = false;
  Matrix3x2 Transform;
  // The outline's bounds, for a shape painted with a solid colour (`Solid`)
  // or with a gradient.
  std::optional<Box> ShapeBounds;
  std::optional<Box> ImageRect;

  // Links the child and puts its visual on top of this layer's visual's children.
  void Add(std::shared_ptr<Layer> child);
  // The bounds of what the layer draws, in its own units; none when nothing
  // (with `anyOpacity`, what it draws at any opacity; with `gradients`, the
  // shapes painted with a gradient too).
  std::optional<Box> DrawnBounds(bool includeImages, bool anyOpacity = false,
                                 bool gradients = false) const;
};
using LayerRef = std::shared_ptr<Layer>;

struct SceneOptions {
  // The width of the character's place in DIPs (its height by
  // `PlaceHeight`), which the drawing's view box is fitted into.
  double Size = 0;
  double Scale = 0;
  double Time = 1.1;
  bool Animate = false;
  double Phase = 0;
  double Acting = 1;
  bool LinearLight = true;
  int BoilLevels = 13;
  std::optional<double> RiseLimit;
  double Speed = 1;
  bool operator==(const SceneOptions&) const = default;
  SceneOptions Clone() const { return *this; }
};

// A scene's registration with the rig clock: the controller its key-frame
// animations follow.
class ClockRegistration {
 public:
  virtual ~ClockRegistration() = default;
  virtual ObjectRef Controller() const = 0;
  virtual void Dispose() = 0;
};

// The clock a scene registers with when it animates: one registration per
// looping (or once-played) timeline of `length` seconds.
class SceneClock {
 public:
  virtual ~SceneClock() = default;
  // None when the clock runs no registrations (animations then run on their own).
  virtual std::shared_ptr<ClockRegistration> Register(double length, bool once, double offset,
                                                      double speed) = 0;
};

class SceneResult {
 public:
  ObjectRef Visual;
  LayerRef Root;
  std::vector<LayerRef> GazeLayers;
  std::vector<std::pair<LayerRef, Vector2>> BlinkTargets;
  std::string Name;
  std::vector<std::string> Unsupported;
  std::vector<std::string> Notes;
  std::shared_ptr<ClockRegistration> Registration;
  std::vector<std::pair<ObjectRef, std::string>> Started;
  double Duration = 0;
  int AnimationCount = 0;
  int VisualCount = 0;
  // Path segments the scene draws, each as often as it is drawn.
  std::int64_t SegmentCount = 0;
  // Edges those segments flatten and outline into at the scene's size.
  std::int64_t EdgeCount = 0;
  // The farthest a point lies outside the view box and the widest stroke,
  // both in view-box sides.
  double Reach = 0;
  double WidestStroke = 0;
  // What a frame costs at the scene's size: the device pixels of one picture
  // (the view box drawn), the pixels a frame paints and the bytes of the
  // offscreen pictures and groups alive at once, both in such pictures; the
  // widest blur's deviation, in view-box sides.
  double PictureArea = 0;
  double PaintedPictures = 0;
  double LivePictures = 0;
  double WidestBlur = 0;
  // The gradient stops its brushes keep, and the steps a frame takes to add
  // them; the pairs of clip edges its fills meet, and the device rows its
  // edges cross and the pairs of them that may cross, at its size.
  double StopsKept = 0;
  double StopSteps = 0;
  double ClipPairs = 0;
  double EdgeRows = 0;
  double EdgeCrossings = 0;
  bool Once = false;
  // What the scene draws in: the options' `Size` wide, as tall as the view
  // box is at that width, or the place's height when that is less.
  Vector2 Size;
  // The processor time its build took, on the thread that built it.
  double BuildSeconds = 0;
  bool Released = false;
  // The bytes it keeps alive, held from its process's account until it is
  // released or destroyed.
  std::shared_ptr<SceneMemory::Hold> Memory;

  // Stops what the scene runs, disposes its visual and gives back its memory; once.
  void Release();
};

}  // namespace oskel::rig::traced
