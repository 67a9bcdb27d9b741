/*
 * Plays a finish moment at a screen edge. The constructor does the layout once: for a speaker with
 * a known drawing it works out a resting, an outer and a sunk centre, then the words and the
 * bubble's box. At reads those results and turns a time into a view without changing the scene, so
 * times may be sampled in any order. Parts hold window coordinates and At subtracts HalfWidth from
 * x, whereas BubbleBox has had that done already.
 */
#include "motion/stage/edge_moment.h"

#include <algorithm>
#include <cmath>

#include "motion/vocabulary/easing.h"

namespace oskel::motion {

namespace {

// Flat at its end, so the hop slows to a stop at the top before the fall begins.
const Bezier kHopUp{0, 0, 0.58, 1};

}  // namespace

EdgeMomentScene::EdgeMomentScene(const MomentGroup& group, const StageSettings& settings,
                                 const EdgeLayout& layout, const RestPlaces& restPlaces,
                                 const ShapeOf& shapeOf, const OrdinalMap<int>* drawings,
                                 bool perAgent) {
  HalfWidth = settings.WindowWidth / 2;
  Length = group.Length;
  Serial = group.Serial;
  BeganAt = group.BeganAt;
  ReduceMotion = settings.ReduceMotion;
  Mirrored = layout.Mirrored();
  const bool strip = layout.Strip.has_value();
  const bool bottom = layout.IsBottom();
  const PackInfo& pack = settings.Pack;

  std::optional<Box> anchor;
  auto speakers = perAgent ? group.Runs() : group.Characters();
  for (std::size_t i = 0; i < speakers.size(); ++i) {
    const FinishMoment& finish = speakers[i];
    std::string key = perAgent ? finish.RunId : finish.TeamId;
    std::optional<int> drawing;
    if (drawings) {
      if (auto it = drawings->find(key); it != drawings->end()) drawing = it->second;
    }
    if (!drawing && finish.Ordinal) drawing = pack.Drawing(*finish.Ordinal);
    // A speaker found neither in the map nor by ordinal gets no part. Its index still counts, so
    // later speakers keep their own slots and Z order.
    if (!drawing) continue;
    BodyShape shape = shapeOf(*drawing);
    double larger = shape.Larger();
    // These widths make the body's larger side 30 when out and 26 at rest, or 22 in a strip. The
    // body is scaled by width alone; the face rig's factor changes only the drawing's height.
    double o = 30 / larger;
    double u = (strip ? 22 : 26) / larger;
    double oh = pack.FaceRig ? o * 3.35 / 3.1 : o;
    double uh = pack.FaceRig ? u * 3.35 / 3.1 : u;
    Box bodyOut = shape.At(o).Body;
    Box bodyPeek = shape.At(u).Body;
    double along = layout.Along(0) + layout.Pitch() * static_cast<double>(i);
    // Without a known resting place the head starts in slot i with reach 0, wholly behind the
    // edge.
    double reach = 0;
    if (auto rest = restPlaces.find(key); rest != restPlaces.end())
      std::tie(along, reach) = rest->second;
    double extentOut = bottom ? bodyOut.Height : bodyOut.Width;
    double extentPeek = bottom ? bodyPeek.Height : bodyPeek.Width;
    // Leaves 8 between the body and the screen edge, or the strip's inner side at its inset + 36.
    double base = strip ? layout.StripInset() + 44 : 8;
    Vec out = layout.Point(along, base + extentOut / 2);
    Vec rest = layout.Point(along, reach - extentPeek / 2);
    Vec sunk = strip ? rest : layout.Point(along, -2 - extentPeek / 2);
    // Turns a wanted body centre into the drawing's centre. Mirroring flips the whole drawing, so
    // a body centred at 15 in a width of 40 then sits at 25.
    auto drawingCentre = [&](Vec point, const Box& body, double dw, double dh) {
      double bx = Mirrored ? dw - (body.X + body.Width / 2) : body.X + body.Width / 2;
      return Vec{point.X - bx + dw / 2, point.Y - (body.Y + body.Height / 2) + dh / 2};
    };
    Part part;
    part.Finish = finish;
    part.Drawing = *drawing;
    part.OutWidth = o;
    part.OutHeight = oh;
    part.Out = drawingCentre(out, bodyOut, o, oh);
    part.Rest = drawingCentre(rest, bodyPeek, u, uh);
    part.Sunk = drawingCentre(sunk, bodyPeek, u, uh);
    part.StartScale = u / o;
    part.Index = static_cast<int>(i);
    part.InStrip = strip;
    part.Key = key;
    if (!anchor)
      anchor =
          Box{out.X - bodyOut.Width / 2, out.Y - bodyOut.Height / 2, bodyOut.Width, bodyOut.Height};
    Parts.push_back(std::move(part));
  }
  Words = BubbleWords::MomentWords(group.Items, settings.Names, settings.Language);
  // With no part to point at, a small box at slot 0 still gives the bubble a place.
  if (!anchor) {
    Vec p = layout.Point(layout.Anchor, 4);
    anchor = Box{p.X - 1, p.Y - 1, 2, 2};
  }
  BubbleBox =
      layout.BubbleFrame(*anchor, EdgeLayout::EdgeBubbleWidth(Words, "", *settings.Measure), 30);
  // Comes last because BubbleFrame keeps the box inside the window in window coordinates.
  BubbleBox.X -= HalfWidth;
}

std::vector<std::string> EdgeMomentScene::Speakers() const {
  std::vector<std::string> names;
  for (const auto& part : Parts)
    names.push_back(part.Finish.Name.empty() ? part.Finish.TeamId : part.Finish.Name);
  return names;
}

MomentView EdgeMomentScene::At(double t) const {
  double x = t - BeganAt;
  std::vector<MomentCharacterView> characters;
  for (const auto& part : Parts) {
    Vec position = part.Out;
    double scale = 1;
    double opacity = 1;
    // Reduced motion leaves the drawing at its outer place and full size and only fades it in and
    // out.
    if (ReduceMotion) {
      opacity = MomentScene::Keys(x / Length, {0, 1, 1, 0}, {0, 0.01, 0.97, 1});
    } else {
      double p = SpringSpec::Edge.Progress(x);
      position = Vec::Mix(part.Rest, part.Out, p);
      scale = part.StartScale + (1 - part.StartScale) * p;
      // The hop lasts from 0.35 s to 0.78 s and peaks at 0.565 s, lifting by 32 up the screen
      // whichever edge is used.
      if (x > 0.35 && x < 0.78) {
        double h = (x - 0.35) / 0.43;
        double lift = h < 0.5 ? kHopUp.At(2 * h) : 1 - Bezier::EaseIn.At(2 * (h - 0.5));
        position.Y -= 32 * lift;
      }
      // The last 0.5 s overwrite the position and scale set above. With Length 3.7 the sinking
      // starts at 3.2 s and the scale is done at 3.5 s; a Length under 0.5 sinks from the start.
      double v = x - std::max(0.0, Length - 0.5);
      if (v > 0) {
        position = Vec::Mix(part.Out, part.Sunk, SpringSpec::EdgeSink.Progress(v));
        double target = part.InStrip ? 0.05 : part.StartScale;
        scale = 1 + (target - 1) * std::clamp(v / 0.3, 0.0, 1.0);
      }
    }
    MomentCharacterView view;
    view.TeamId = part.Finish.TeamId;
    view.Drawing = part.Drawing;
    view.State = RigState::Done;
    view.Pose = 1.1;
    view.Box = {position.X - HalfWidth - part.OutWidth / 2, position.Y - part.OutHeight / 2,
                part.OutWidth, part.OutHeight};
    view.Transform = Xform::Scale(Mirrored ? -scale : scale, scale);
    view.Opacity = opacity;
    view.Z = 16 + part.Index;
    view.Key = part.Key;
    characters.push_back(std::move(view));
  }
  // Key times are shares of Length, and the min and max keep them in order for short moments. For
  // 3.7 s the bubble fades in from 0.3 s, starts fading at 3.1 s and is gone at about 3.32 s.
  double a1 = std::min(0.4, 0.3 / Length);
  double a3 = std::max(a1, 1 - 0.6 / Length);
  BubbleView bubble;
  if (Parts.size() == 1) bubble.TeamId = Parts[0].Finish.TeamId;
  bubble.Lines = shareList<std::string>({Words});
  bubble.Box = BubbleBox;
  bubble.Tail = BubbleBox.Centre();
  bubble.Opacity =
      MomentScene::Keys(x / Length, {0, 0, 1, 1, 0, 0},
                        {0, a1, std::min(a3, a1 + 0.08), a3, std::min(1.0, a3 + 0.06), 1});
  bubble.Z = 25;
  bubble.Style = BubbleStyle::Edge;

  MomentView view;
  view.Serial = static_cast<std::uint64_t>(Serial);
  view.BeganAt = BeganAt;
  view.EndsAt = BeganAt + Length;
  view.Characters = shareList(std::move(characters));
  view.Bubble = std::move(bubble);
  view.Clip = Box{0, 0, 0, 0};
  return view;
}

}  // namespace oskel::motion
