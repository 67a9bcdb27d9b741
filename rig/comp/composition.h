#pragma once
// The composition seam: the retained tree of visuals, shapes, brushes,
// clips, shadows and surfaces that the rig and the island build, and the
// animations that move it. Platforms implement `Compositor`; on Linux it is
// our own retained tree (rig/comp/retained_tree.h), drawn in software by the
// cairo renderer (rig/gfx/cairo_renderer.h).
//
// Objects are reference types addressed by property name, as the platform
// compositor addresses them for animation: `Set(prop::Offset, Vector3{..})`
// stores a static value, `StartAnimation(prop::Offset, ..)` moves it. Any
// object also keeps properties of other names (a property set is nothing
// else), which expressions read as `p.Name`.

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rig/comp/path_data.h"
#include "rig/comp/values.h"

namespace oskel::rig::comp {

class Object;
class RetainedObject;
using ObjectRef = std::shared_ptr<Object>;

// A composition path: an outline and its fill rule, immutable once made.
struct CompositionPath {
  PathData Data;
  bool EvenOdd = false;
};
using PathRef = std::shared_ptr<const CompositionPath>;

// Scalars are kept in double precision so that clock time stays exact over
// hours; everything else is float, as the platform keeps it.
using Value =
    std::variant<std::monostate, double, Vector2, Vector3, Vector4, Quaternion, Color, Matrix3x2,
                 Matrix4x4, bool, std::int32_t, std::string, PathRef, Pixels, ObjectRef>;

enum class ValueKind {
  None,
  Scalar,
  Vector2,
  Vector3,
  Vector4,
  Quaternion,
  Color,
  Matrix3x2,
  Matrix4x4,
  Bool,
  Int,
  Text,
  Path,
  Pixels,
  Object
};
inline ValueKind KindOf(const Value& v) {
  return static_cast<ValueKind>(v.index());
}
const char* ToString(ValueKind kind);
// "(1, 2)", "#80FF0000", "[1 0 0 1 0 0]"; objects by kind.
std::string ToText(const Value& v);

enum class ObjectKind {
  ContainerVisual,
  SpriteVisual,
  ShapeVisual,
  LayerVisual,
  ColorBrush,
  LinearGradientBrush,
  RadialGradientBrush,
  SurfaceBrush,
  MaskBrush,
  EffectBrush,
  HostBackdropBrush,
  ColorStop,
  DropShadow,
  DrawingSurface,
  VisualSurface,
  GeometricClip,
  InsetClip,
  PathGeometry,
  RectangleGeometry,
  RoundedRectangleGeometry,
  EllipseGeometry,
  SpriteShape,
  ContainerShape,
  PropertySet,
  AnimationController,
  EffectFactory,
};
const char* ToString(ObjectKind kind);
bool IsVisual(ObjectKind kind);
bool IsBrush(ObjectKind kind);

// Enumerations stored as `std::int32_t` values.
enum class Stretch : std::int32_t { None = 0, Fill = 1, Uniform = 2, UniformToFill = 3 };
enum class BorderMode : std::int32_t { Inherit = 0, Soft = 1, Hard = 2 };
enum class MappingMode : std::int32_t { Absolute = 0, Relative = 1 };
enum class ShadowSourcePolicy : std::int32_t { Default = 0, InheritFromVisualContent = 1 };
enum class BitmapInterpolation : std::int32_t { NearestNeighbor = 0, Linear = 1 };
enum class StrokeCap : std::int32_t { Flat = 0, Square = 1, Round = 2, Triangle = 3 };
enum class StrokeLineJoin : std::int32_t { Miter = 0, Bevel = 1, Round = 2 };

// Property names. Visuals: Offset (Vector3), Size (Vector2), Opacity, Scale
// (Vector3), CenterPoint (Vector3), AnchorPoint (Vector2), RotationAngle
// (radians), RotationAxis (Vector3), Orientation, TransformMatrix (Matrix4x4),
// RelativeSizeAdjustment / RelativeOffsetAdjustment, IsVisible, BorderMode,
// Clip (object), Brush (sprite), Shadow (sprite, layer visual). Shapes:
// Geometry, FillBrush, StrokeBrush, StrokeThickness, caps and joins, Offset
// (Vector2), Scale (Vector2), CenterPoint (Vector2), RotationAngle,
// TransformMatrix (Matrix3x2).
namespace prop {
inline constexpr std::string_view Offset = "Offset", Size = "Size", Opacity = "Opacity",
                                  Scale = "Scale", CenterPoint = "CenterPoint",
                                  AnchorPoint = "AnchorPoint", RotationAngle = "RotationAngle",
                                  RotationAxis = "RotationAxis", Orientation = "Orientation",
                                  TransformMatrix = "TransformMatrix",
                                  RelativeSizeAdjustment = "RelativeSizeAdjustment",
                                  RelativeOffsetAdjustment = "RelativeOffsetAdjustment",
                                  IsVisible = "IsVisible", BorderMode = "BorderMode", Clip = "Clip",
                                  Brush = "Brush", Shadow = "Shadow", Comment = "Comment";
// Brushes and their parts.
inline constexpr std::string_view Color = "Color", StartPoint = "StartPoint", EndPoint = "EndPoint",
                                  EllipseCenter = "EllipseCenter", EllipseRadius = "EllipseRadius",
                                  GradientOriginOffset = "GradientOriginOffset",
                                  MappingMode = "MappingMode", Surface = "Surface",
                                  Stretch = "Stretch",
                                  BitmapInterpolationMode = "BitmapInterpolationMode",
                                  Source = "Source", Mask = "Mask";
// Surfaces: Pixels (drawing surface), SourceVisual, SourceOffset, SourceSize.
inline constexpr std::string_view Pixels = "Pixels", SourceVisual = "SourceVisual",
                                  SourceOffset = "SourceOffset", SourceSize = "SourceSize";
// Shadows: BlurRadius, Color, Offset, Opacity, SourcePolicy, Mask.
inline constexpr std::string_view BlurRadius = "BlurRadius", SourcePolicy = "SourcePolicy";
// Clips and geometries.
inline constexpr std::string_view Geometry = "Geometry", Path = "Path", LeftInset = "LeftInset",
                                  TopInset = "TopInset", RightInset = "RightInset",
                                  BottomInset = "BottomInset", CornerRadius = "CornerRadius",
                                  Center = "Center", Radius = "Radius";
// Shapes.
inline constexpr std::string_view FillBrush = "FillBrush", StrokeBrush = "StrokeBrush",
                                  StrokeThickness = "StrokeThickness",
                                  StrokeStartCap = "StrokeStartCap", StrokeEndCap = "StrokeEndCap",
                                  StrokeDashCap = "StrokeDashCap",
                                  StrokeLineJoin = "StrokeLineJoin",
                                  StrokeMiterLimit = "StrokeMiterLimit";
// Animation controllers: Progress (0..1), PlaybackRate, IsPaused.
inline constexpr std::string_view Progress = "Progress", PlaybackRate = "PlaybackRate",
                                  IsPaused = "IsPaused";
}  // namespace prop

// ----- Animations: plain descriptions, copied when started -----

enum class EasingKind { Linear, Step, CubicBezier };
struct Easing {
  EasingKind Kind = EasingKind::Linear;
  Vector2 ControlPoint1;  // cubic Bézier only
  Vector2 ControlPoint2;
  static std::shared_ptr<const Easing> Linear();
  // Holds the earlier value and jumps at the next key's time.
  static std::shared_ptr<const Easing> Step();
  static std::shared_ptr<const Easing> CubicBezier(Vector2 c1, Vector2 c2);
  // The eased fraction of `t` in [0, 1].
  double Apply(double t) const;
};
using EasingRef = std::shared_ptr<const Easing>;

struct KeyFrame {
  float Progress = 0;      // 0..1 of one iteration
  Value KeyValue;          // the value, when `Expression` is empty
  std::string Expression;  // an expression key frame ("this.StartingValue" ...)
  EasingRef Ease;          // none: linear
};

enum class AnimationKind { KeyFrame, Expression };
enum class IterationBehavior { Count, Forever };
enum class StopBehavior { LeaveCurrentValue, SetToInitialValue, SetToFinalValue };

// Colours blend channel by channel in RGB; quaternions blend linearly and are
// normalised; paths, booleans and texts jump at the end of their key's span.
struct Animation {
  AnimationKind Kind = AnimationKind::KeyFrame;
  ValueKind Type = ValueKind::Scalar;  // of the key frames
  std::vector<KeyFrame> Keys;          // key frames, in insertion order
  double Duration = 0;                 // seconds of one iteration
  double DelayTime = 0;
  IterationBehavior Iteration = IterationBehavior::Count;
  int IterationCount = 1;
  StopBehavior Stop = StopBehavior::SetToFinalValue;
  std::string Expression;                   // expression animations
  std::map<std::string, Value> Parameters;  // scalars, vectors, matrices; objects are references
  std::string Target;                       // implicit animations: the property it moves

  // Inserts a key keeping the keys ordered by progress (a key at an equal
  // progress replaces the earlier one).
  void Insert(float progress, Value value, EasingRef ease = {});
  void InsertExpression(float progress, std::string expression, EasingRef ease = {});
  static std::shared_ptr<Animation> KeyFrames(ValueKind type);
  static std::shared_ptr<Animation> ExpressionOf(std::string expression);
};
using AnimationRef = std::shared_ptr<const Animation>;

// Property name that triggers → the animation it starts.
using ImplicitAnimationCollection = std::map<std::string, AnimationRef, std::less<>>;

// ----- Effect descriptions, handed to effect factories -----

enum class EffectType {
  HueRotation,
  ColorMatrix,
  ArithmeticComposite,
  GammaTransfer,
  GaussianBlur,
  DisplacementMap
};
using EffectValue = std::variant<float, std::uint32_t, bool, std::vector<float>>;
enum class EffectMapping { Direct = 1, VectorX = 2, VectorY = 3, VectorZ = 4, VectorW = 5 };
struct EffectNode;
// An input: another effect, or a named source parameter of the brush.
using EffectSource = std::variant<std::shared_ptr<const EffectNode>, std::string>;
struct EffectNode {
  std::string Name;
  EffectType Type = EffectType::HueRotation;
  std::vector<EffectValue> Properties;
  std::map<std::string, std::pair<int, EffectMapping>> Mapping;
  std::vector<EffectSource> Sources;
};
using EffectRef = std::shared_ptr<const EffectNode>;

// ----- Objects -----

class Object {
 public:
  virtual ~Object() = default;
  virtual ObjectKind Kind() const = 0;

  // Static values. Setting a property that has an implicit animation starts
  // it; setting one that is animated changes the value the animation leaves.
  virtual void Set(std::string_view name, Value value) = 0;
  // The static value (not the animated one); none when never set.
  virtual Value Get(std::string_view name) const = 0;

  // Starts (or replaces) the animation of one property. With a controller,
  // the controller's Progress moves it instead of time.
  virtual void StartAnimation(std::string_view name, AnimationRef animation,
                              ObjectRef controller = {}) = 0;
  // Stops it; the property keeps the value the animation showed at that moment.
  virtual void StopAnimation(std::string_view name) = 0;
  virtual void SetImplicitAnimations(
      std::shared_ptr<const ImplicitAnimationCollection> animations) = 0;

  // Ordered children: a container visual's visuals, a shape visual's or
  // container shape's shapes, a gradient brush's colour stops. The last one
  // is the top one.
  virtual void InsertAtTop(ObjectRef child) = 0;
  virtual void InsertAtBottom(ObjectRef child) = 0;
  virtual void InsertAbove(ObjectRef child, const ObjectRef& sibling) = 0;
  virtual void Remove(const ObjectRef& child) = 0;
  virtual void RemoveAll() = 0;
  virtual std::vector<ObjectRef> Children() const = 0;
  virtual Object* Parent() const = 0;

  // Releases what the object holds; later calls do nothing.
  virtual void Dispose() = 0;
  virtual bool Disposed() const = 0;

  // The object a decorator stands for; an implementation is its own.
  virtual const Object* Underlying() const { return this; }

  // The retained tree's object this one is or stands for, none for others
  // (see `AsRetained`). The renderer asks for every object of every frame,
  // where a virtual call and a type comparison showed.
  const RetainedObject* RetainedSelf() const { return retained_; }

 protected:
  void SetRetainedSelf(const RetainedObject* retained) { retained_ = retained; }

 private:
  const RetainedObject* retained_ = nullptr;
};

class Compositor {
 public:
  virtual ~Compositor() = default;
  // The compositor's time in seconds; animations start at the time of their
  // `StartAnimation` call.
  virtual double Now() const = 0;
  virtual ObjectRef Create(ObjectKind kind) = 0;
  // A factory of effect brushes over `effect`, whose listed properties
  // ("Blur.BlurAmount") may be set and animated on each brush.
  virtual ObjectRef CreateEffectFactory(EffectRef effect, std::vector<std::string> animatable) = 0;
  virtual ObjectRef CreateEffectBrush(const ObjectRef& factory) = 0;
};

}  // namespace oskel::rig::comp
