#pragma once
// Draws the stage. Each sampled stage frame is brought into a composition
// tree under the island's root visual: the pill with its ground look and
// halo, the characters of the teams, the edge strip, the overflow chip, the
// coins, the finish moment, the count badges, the bubbles and the opened
// panel. The binding never interpolates: every property is set to the
// sampled value and the compositor glides there over one sampling interval.
// A property goes to the compositor only when it differs from the value
// sent last, so an unchanged frame costs no composition call.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/text/l10n.h"
#include "island/logic/ground.h"
#include "island/stage/island_cast.h"
#include "motion/stage/stage_frame.h"
#include "rig/comp/composition.h"
#include "rig/gfx/canvas.h"

namespace oskel::island {

namespace comp = rig::comp;
using Glides = std::shared_ptr<const comp::ImplicitAnimationCollection>;

// An opacity for the compositor: clamped to 0..1, NaN as 0.
float Opacity01(double value);
// A text style of the binding's painted texts in `locale`.
rig::gfx::TextStyle TextStyleOf(const std::string& locale, double size, int weight, bool centre,
                                bool wrap = false);

// One composition object and the last value sent for each property.
class Node {
 public:
  explicit Node(comp::ObjectRef object) : object_(std::move(object)) {}
  const comp::ObjectRef& Object() const { return object_; }

  void Glide(const Glides& glides);
  void Offset(comp::Vector3 v);
  void Scale(comp::Vector3 v);
  void Centre(comp::Vector3 v);
  void Size(comp::Vector2 v);
  void Opacity(float v);
  void Orientation(comp::Quaternion q);
  void ShapeOffset(comp::Vector2 v);
  void ShapeSize(comp::Vector2 v);

  const std::optional<comp::Vector2>& LastShapeOffset() const { return shapeOffset_; }
  const std::optional<comp::Vector2>& LastShapeSize() const { return shapeSize_; }

 private:
  comp::ObjectRef object_;
  bool glideSet_ = false;
  Glides glide_;
  std::optional<comp::Vector3> offset_, scale_, centre_;
  std::optional<comp::Vector2> size_, shapeOffset_, shapeSize_;
  std::optional<float> opacity_;
  std::optional<comp::Quaternion> orientation_;
};

class StageBinding;

// A text that rolls: the new text slides in from one box height away while
// the old one slides out the other way.
class Roll {
 public:
  Roll(StageBinding& binding, const comp::ObjectRef& parent, rig::gfx::TextStyle style,
       rig::gfx::Ink colour);
  void Show(const motion::RollView& view, double width, double height, bool smooth);
  void Forget();
  const std::vector<std::string>& Texts() const { return texts_; }
  const comp::ObjectRef& Box() const { return box_; }

 private:
  struct Line {
    comp::ObjectRef Visual;
    std::unique_ptr<Node> N;
  };
  StageBinding& binding_;
  comp::ObjectRef box_;
  std::map<std::string, Line> sprites_;
  std::vector<std::string> texts_;
  double width_ = 0, height_ = 0;
  rig::gfx::TextStyle style_;
  rig::gfx::Ink colour_;
};

// The count badge over a stage character.
class BadgeFigure {
 public:
  BadgeFigure(StageBinding& binding, const comp::ObjectRef& parent);
  void Show(const motion::BadgeView& view, double x, bool smooth);
  void Hide();
  bool Shown() const { return shown_; }
  Roll& Text() { return *roll_; }

 private:
  StageBinding& binding_;
  comp::ObjectRef holder_, plate_, plateGeometry_;
  std::unique_ptr<Node> node_;
  std::unique_ptr<Roll> roll_;
  comp::Vector2 plateSize_{-1, -1};
  bool shown_ = false;
};

// One drawn character: stage, coin, moment or panel character.
struct Figure {
  std::string Key;
  std::string TeamId;
  comp::ObjectRef Outer, Middle, Inner;
  std::unique_ptr<Node> MiddleNode, InnerNode;
  rig::Character* Character = nullptr;
  std::unique_ptr<BadgeFigure> Badge;
  std::uint64_t Seed = 1;
  double BuiltSize = 0;
  double LastSize = 0;
  int Drawing = 0;
  rig::CharacterState State = rig::CharacterState::Idle;
  rig::MotionLevel Motion = rig::MotionLevel::Accents;
  float Ratio = 1;
  bool Leaving = false;
  bool Previous = false;
  // A figure of the island's own strip (the pill): where the account
  // cannot hold every scene, it is served before places of its size
  // elsewhere (the panel's small rows).
  bool Pill = false;
  double X = 0, Y = 0, W = 0, H = 0;
};
using FigureRef = std::shared_ptr<Figure>;

// One painted surface.
struct Sprite {
  std::string Key;
  comp::ObjectRef Visual;
  std::unique_ptr<Node> N;
};

class StageBinding {
 public:
  StageBinding(comp::Compositor& compositor, comp::ObjectRef root, IslandCast& cast, LogLine log);
  ~StageBinding();
  StageBinding(const StageBinding&) = delete;
  StageBinding& operator=(const StageBinding&) = delete;

  void Apply(const motion::StageFrame& frame);

  void SetGround(const Ground& look);
  const Ground& GetGround() const { return ground_; }
  void SetEdgeGround(const std::optional<Ground>& look);
  const std::optional<Ground>& EdgeGround() const { return edgeGround_; }
  void SetSmooth(bool smooth);
  bool Smooth() const { return smooth_; }
  double CentreX() const;
  void LookAt(std::optional<comp::Vector2> point);
  void Clear();
  std::string Describe() const;
  void Dispose();

  void SetLanguage(common::Language language);
  const std::string& Locale() const { return locale_; }
  const std::optional<motion::StageFrame>& LastFrame() const { return last_; }
  // Whether pictures wait to come back to life: the host draws again soon.
  bool ComingBack() const { return comingBack_; }

  bool Posed = false;
  double PoseTime = 0;
  bool NoShadows = false;
  double PanelTransparency = 0;
  std::optional<int> Faint;
  // Panel labels in Chinese, Japanese or Korean drawn smaller than this, in
  // pixels, show as faint bars (0: always as text). Previews drawn small set it.
  double LegibleCjkPixels = 0;
  // Whether a label drawn `pixels` high reads as text: Chinese, Japanese and
  // Korean need `legible` pixels (0: any size) where Latin letters do not.
  static bool ReadsAsText(std::string_view text, double pixels, double legible);

  // ----- Shared with the painted parts -----
  comp::Compositor& Compositor() const { return compositor_; }
  IslandCast& Cast() const { return cast_; }
  const Glides& VisualGlide() const { return glide_; }
  Ground InkGround() const;
  bool InkLight() const;
  comp::ObjectRef TextBrush(const std::string& text, const rig::gfx::TextStyle& style,
                            const rig::gfx::Ink& colour, double width, double height);
  comp::ObjectRef ColourBrush(const GroundColour& colour);
  comp::ObjectRef Make(comp::ObjectKind kind) { return compositor_.Create(kind); }
  comp::ObjectRef SurfaceBrush(const comp::ObjectRef& surface);
  static comp::Color ToColor(const GroundColour& colour);
  static rig::gfx::Ink ToInk(const GroundColour& colour);
  static std::uint64_t Seed(const std::string& key);

  std::size_t TextBrushes() const { return brushes_.size(); }
  std::vector<std::string> OverflowTexts() const;
  int ShadowMode() const;

 private:
  // The pill and the characters.
  comp::ObjectRef Layer();
  void EnsureGlides();
  void ApplyPill(const motion::StageFrame& frame, double x);
  void ApplyGround();
  void Rehalo();
  void ApplyStrip(const motion::StageFrame& frame, double x);
  void OnRedressed();
  FigureRef NewFigure(const std::string& key, const std::string& teamId,
                      std::optional<std::uint64_t> seed, bool withBadge);
  void Place(Figure& figure, int drawing, motion::RigState state, double stateSince,
             motion::MotionLevel motion, const motion::Box& box, const motion::Xform& transform,
             double opacity, double x, bool notStage, std::optional<double> frozenTime,
             const std::optional<motion::Box>& home);
  void Drop(Figure& figure, const comp::ObjectRef& layer);
  void Give(Figure& figure);

  // The edge strip, overflow, coins, moment, badges and bubbles.
  void ApplyEdgeStrip(const std::optional<motion::EdgeStripView>& strip, double x);
  void ApplyStripGround();
  void ApplyOverflow(const std::optional<motion::OverflowView>& overflow, double x);
  void ApplyChip(const std::optional<motion::Box>& chip, double opacity, double x);
  void DropOverflow();
  void ApplyCoins(const motion::StageFrame& frame, double x);
  void ApplyMoment(const std::optional<motion::MomentView>& moment, double x);
  void ApplyBadge(Figure& figure, const std::optional<motion::BadgeView>& badge, double x);
  std::unique_ptr<Sprite> ApplyBubble(std::unique_ptr<Sprite> current,
                                      const std::optional<motion::BubbleView>& view, double x);
  comp::ObjectRef PaintBubble(const motion::BubbleView& view);
  comp::ObjectRef PaintEdgeBubble(const motion::BubbleView& view);
  void ForgetText();

  // The panel.
  void ApplyPanel(const std::optional<motion::PanelView>& view, double x);
  void EnsurePanel();
  void RaisePanel();
  void PaintPanel(const motion::PanelScene& scene);
  void SyncGroups(const motion::PanelScene& scene);
  comp::ObjectRef PaintGroup(const motion::PanelGroup& group);
  void Dots(const comp::ObjectRef& container, const motion::Box& frame);
  void DropPanelFigures(const std::set<std::string>* keep);
  void ForgetGroups();
  double FaintOf(const std::string& key) const;

  comp::Compositor& compositor_;
  comp::ObjectRef root_;
  IslandCast& cast_;
  LogLine log_;
  std::string locale_;
  int redressed_ = 0;
  bool disposed_ = false;
  bool smooth_ = false;

  Ground ground_;
  std::optional<Ground> edgeGround_;
  bool stripShown_ = false;

  comp::ObjectRef momentLayer_, materialBox_, materialClip_, materialClipGeometry_, backdrop_,
      tone_, pillVisual_, pillShape_, pillGeometry_, overflowLayer_, characterLayer_, coinLayer_,
      bubbleLayer_, haloLayer_;
  std::unique_ptr<Node> pillNode_, pillGeometryNode_, materialClipNode_;
  bool shapeGlideAttached_ = false;
  Glides glide_, shapeGlide_;

  std::map<std::string, FigureRef> standing_;
  std::vector<FigureRef> leaving_, order_;
  std::map<std::string, FigureRef> coins_, moments_;
  std::set<std::string> redressKeys_;
  std::optional<motion::StageFrame> last_;
  bool comingBack_ = false;
  double lastScale_ = -1;
  int lastGeneration_ = -1;
  std::unique_ptr<Sprite> hoverBubble_, momentBubble_;
  std::map<std::string, comp::ObjectRef> brushes_;

  // Edge strip.
  comp::ObjectRef stripLayer_, stripVisual_, stripShape_, stripGeometry_, stripMaterial_,
      stripClip_, stripClipGeometry_, stripBackdrop_, stripTone_;
  std::unique_ptr<Node> stripGeometryNode_, stripClipNode_;

  // Overflow.
  comp::ObjectRef chipVisual_, chipGeometry_, countBox_;
  std::unique_ptr<Node> chipNode_, chipGeometryNode_, countNode_;
  std::unique_ptr<Roll> countRoll_;
  bool chipStyle_ = false;

  // Panel.
  comp::ObjectRef panelRoot_, panelShapeVisual_, panelShape_, panelGeometry_, panelMaterial_,
      panelMaterialClip_, panelMaterialGeometry_, panelTone_, panelContent_, panelContentGeometry_,
      panelSurface_, groupLayer_, panelGlow_, panelFigureLayer_, panelOverlay_, badgeSurface_;
  std::unique_ptr<Node> panelGeometryNode_, panelMaterialNode_, panelContentClipNode_,
      panelContentNode_, panelOverlayNode_;
  bool panelShown_ = false;
  std::map<std::string, FigureRef> panelFigures_;
  struct Group {
    comp::ObjectRef Visual;
    std::string Signature;
  };
  std::map<std::string, Group> groups_;
  std::vector<std::pair<comp::ObjectRef, double>> fading_;  // old groups and when their fade ends
  std::optional<motion::PanelScene> paintedScene_;
  double paintedScale_ = -1;
  double appliedTransparency_ = -1;
};

}  // namespace oskel::island
