#include "rig/comp/retained_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "rig/comp/counting_compositor.h"

namespace oskel::rig::comp {
namespace {

std::shared_ptr<Animation> Scalars(std::initializer_list<std::pair<float, double>> keys,
                                   double duration, EasingRef ease = {}) {
  auto a = Animation::KeyFrames(ValueKind::Scalar);
  for (auto [p, v] : keys) a->Insert(p, v, ease);
  a->Duration = duration;
  return a;
}

double At(const ObjectRef& o, std::string_view name, double t) {
  return AsRetained(o)->ScalarAt(name, t, -1);
}

TEST(RetainedTreeTest, ComponentAnimationsOverrideTheirPartOfAVector) {
  RetainedCompositor comp;
  auto v = comp.Create(ObjectKind::ContainerVisual);
  v->Set(prop::Offset, Vector3{1, 2, 3});
  EXPECT_DOUBLE_EQ(At(v, "Offset.Y", 0), 2) << "a component reads from its vector";
  v->StartAnimation("Offset.Y", Scalars({{0, 10.0}, {1, 20.0}}, 2));
  auto* r = AsRetained(v);
  EXPECT_EQ(r->Vector3At(prop::Offset, 1), (Vector3{1, 15, 3}));
  v->Set(prop::Offset, Vector3{5, 6, 7});
  EXPECT_EQ(r->Vector3At(prop::Offset, 1), (Vector3{5, 15, 7})) << "the animation keeps its part";
  comp.SetTime(1);
  v->StopAnimation("Offset.Y");
  EXPECT_EQ(r->Vector3At(prop::Offset, 5), (Vector3{5, 15, 7})) << "stopping leaves the shown part";
  v->Set("Scale.X", 2.0);
  EXPECT_EQ(r->Vector3At(prop::Scale, 0), (Vector3{2, 0, 0})) << "an unset vector counts as zero";
}

// Keys stand in order of progress however they come (most come in order,
// and those go at the end unsearched), one at a progress: the later
// replaces it.
TEST(RetainedTreeTest, KeysAreOrderedByProgressAndReplacedAtTheSame) {
  struct Case {
    std::vector<std::pair<float, double>> in;
    std::vector<std::pair<float, double>> out;
  } cases[] = {
      {{{0, 1}, {0.5f, 2}, {1, 3}}, {{0, 1}, {0.5f, 2}, {1, 3}}},
      {{{1, 3}, {0, 1}, {0.5f, 2}}, {{0, 1}, {0.5f, 2}, {1, 3}}},
      {{{0, 1}, {1, 3}, {1, 4}}, {{0, 1}, {1, 4}}},
      {{{0, 1}, {0.5f, 2}, {1, 3}, {0.5f, 5}}, {{0, 1}, {0.5f, 5}, {1, 3}}},
  };
  for (const auto& c : cases) {
    auto a = Animation::KeyFrames(ValueKind::Scalar);
    for (auto [p, v] : c.in) a->Insert(p, v);
    std::vector<std::pair<float, double>> got;
    for (const auto& k : a->Keys) got.push_back({k.Progress, std::get<double>(k.KeyValue)});
    EXPECT_EQ(got, c.out);
  }
}

TEST(RetainedTreeTest, KeyFramesBlendStepAndEnd) {
  RetainedCompositor comp;
  comp.SetTime(10);
  auto v = comp.Create(ObjectKind::SpriteVisual);
  v->StartAnimation(prop::Opacity, Scalars({{0, 0.0}, {0.5, 1.0}, {1, 0.0}}, 2));
  EXPECT_DOUBLE_EQ(At(v, prop::Opacity, 10.5), 0.5);
  EXPECT_DOUBLE_EQ(At(v, prop::Opacity, 11), 1.0);
  EXPECT_DOUBLE_EQ(At(v, prop::Opacity, 11.5), 0.5);
  EXPECT_DOUBLE_EQ(At(v, prop::Opacity, 50), 0.0) << "one iteration, then the final value";

  // Step easing: a key's value holds until the next key's time.
  auto s = comp.Create(ObjectKind::SpriteVisual);
  auto stepped = Scalars({{0, 1.0}, {0.5, 2.0}, {1, 3.0}}, 1, Easing::Step());
  stepped->Iteration = IterationBehavior::Forever;
  s->StartAnimation(prop::Opacity, stepped);
  EXPECT_DOUBLE_EQ(At(s, prop::Opacity, 10.49), 1.0);
  EXPECT_DOUBLE_EQ(At(s, prop::Opacity, 10.5), 2.0);
  EXPECT_DOUBLE_EQ(At(s, prop::Opacity, 12.25), 1.0) << "loops";

  // A first key after 0 blends from the value the property had.
  auto w = comp.Create(ObjectKind::SpriteVisual);
  w->Set(prop::Opacity, 0.0);
  w->StartAnimation(prop::Opacity, Scalars({{0.5, 1.0}}, 2));
  EXPECT_DOUBLE_EQ(At(w, prop::Opacity, 10.5), 0.5);

  // Stopping keeps what was shown.
  comp.SetTime(11);
  v->StopAnimation(prop::Opacity);
  EXPECT_DOUBLE_EQ(At(v, prop::Opacity, 99), 1.0);
}

TEST(RetainedTreeTest, ControllersAndExpressionsFollowWhatTheyRead) {
  RetainedCompositor comp;
  auto clock = comp.Create(ObjectKind::PropertySet);
  clock->Set("T", 0.0);
  auto t = Scalars({{0, 0.0}, {1, 100.0}}, 100);
  clock->StartAnimation("T", t);

  auto controller = comp.Create(ObjectKind::AnimationController);
  auto drive = Animation::ExpressionOf("Mod(c.T, 4) / 4");
  drive->Parameters["c"] = clock;
  controller->StartAnimation(prop::Progress, drive);

  auto v = comp.Create(ObjectKind::ContainerVisual);
  v->StartAnimation(prop::Opacity, Scalars({{0, 0.0}, {1, 1.0}}, 4), controller);
  EXPECT_NEAR(At(v, prop::Opacity, 1), 0.25, 1e-9);
  EXPECT_NEAR(At(v, prop::Opacity, 6), 0.5, 1e-9);
  // A change to what they read shows at once, at the same time too.
  clock->StopAnimation("T");
  clock->Set("T", 3.0);
  EXPECT_NEAR(At(v, prop::Opacity, 6), 0.75, 1e-9);

  // Implicit animations: setting a value glides from the old one.
  auto glide = Animation::KeyFrames(ValueKind::Vector3);
  glide->InsertExpression(1, "this.FinalValue");
  glide->Duration = 1;
  auto implicit = std::make_shared<ImplicitAnimationCollection>();
  (*implicit)["Offset"] = glide;
  auto g = comp.Create(ObjectKind::ContainerVisual);
  g->Set(prop::Offset, Vector3{0, 0, 0});
  g->SetImplicitAnimations(implicit);
  comp.SetTime(2);
  g->Set(prop::Offset, Vector3{10, 0, 0});
  EXPECT_EQ(AsRetained(g)->Vector3At(prop::Offset, 2.5).X, 5);
  EXPECT_EQ(AsRetained(g)->Vector3At(prop::Offset, 9).X, 10);
}

TEST(RetainedTreeTest, ExpressionsShowEveryChangeOfWhatTheyRead) {
  // An expression is worked out again only when a property it read shows
  // something else, to the bit; a change to the object it drives counts too.
  RetainedCompositor comp;
  auto s = comp.Create(ObjectKind::PropertySet);
  auto u = comp.Create(ObjectKind::PropertySet);
  auto w = comp.Create(ObjectKind::PropertySet);
  s->Set("X", 2.0);
  s->Set("B", u);
  u->Set("V", 5.0);
  w->Set("V", 7.0);
  s->StartAnimation("Moving", Scalars({{0, 0.0}, {1, 10.0}}, 1));
  auto target = comp.Create(ObjectKind::PropertySet);
  target->Set("Y", 1.0);
  auto follow = [&](const char* property, const char* text) {
    auto e = Animation::ExpressionOf(text);
    e->Parameters["s"] = s;
    target->StartAnimation(property, e);
  };
  follow("Y", "this.CurrentValue + s.X * 10");
  follow("Inverse", "1 / s.X");
  follow("Through", "s.B.V");
  follow("Timed", "s.Moving * 2");

  EXPECT_EQ(At(target, "Y", 0), 21);
  EXPECT_EQ(At(target, "Y", 1), 21);
  s->Set("X", 3.0);
  EXPECT_EQ(At(target, "Y", 1), 31);
  target->Set("Y", 5.0);
  EXPECT_EQ(At(target, "Y", 1), 35);

  s->Set("X", 0.0);
  EXPECT_EQ(At(target, "Inverse", 2), INFINITY);
  s->Set("X", -0.0);
  EXPECT_EQ(At(target, "Inverse", 2), -INFINITY);

  EXPECT_EQ(At(target, "Through", 0), 5);
  s->Set("B", w);
  EXPECT_EQ(At(target, "Through", 0), 7);
  w->Set("V", 8.0);
  EXPECT_EQ(At(target, "Through", 0), 8);

  for (double t : {0.25, 0.5, 0.5, 0.75, 0.25})
    EXPECT_DOUBLE_EQ(At(target, "Timed", t), t * 20) << t;
}

TEST(RetainedTreeTest, ExpressionCyclesShowTheStaticValue) {
  RetainedCompositor comp;
  auto a = comp.Create(ObjectKind::PropertySet);
  auto b = comp.Create(ObjectKind::PropertySet);
  a->Set("X", 1.0);
  b->Set("X", 2.0);
  auto ea = Animation::ExpressionOf("o.X + 1");
  ea->Parameters["o"] = b;
  auto eb = Animation::ExpressionOf("o.X + 1");
  eb->Parameters["o"] = a;
  a->StartAnimation("X", ea);
  b->StartAnimation("X", eb);
  double x = At(a, "X", 0);
  EXPECT_TRUE(std::isfinite(x));
  EXPECT_THROW(a->StartAnimation("X", Animation::ExpressionOf("Sin(1)")), ExpressionError);
  // Parameters hold what they name, as on the platform: closing breaks the cycle.
  a->Dispose();
  b->Dispose();
}

// A renderer's note of an object's values holds while they cannot differ:
// on a still object until it changes, on a moving one for the time it was
// read at until anything in the compositor changes, since what it shows
// may follow another object through an expression.
TEST(RetainedTreeTest, NotesHoldWhileWhatTheObjectShowsCannotDiffer) {
  const char tag = 0, other = 0;
  struct Case {
    const char* Name;
    bool Moving;
    // Done after the note is set at t = 1; then the note is asked for at `Ask`.
    std::function<void(RetainedCompositor&, const ObjectRef& object, const ObjectRef& set)> Then;
    double Ask;
    bool Holds;
  } cases[] = {
      {"still, at another time", false, {}, 7, true},
      {"still, after another object changes", false,
       [](RetainedCompositor&, const ObjectRef&, const ObjectRef& set) { set->Set("X", 9.0); }, 1,
       true},
      {"still, after it changes", false,
       [](RetainedCompositor&, const ObjectRef& o, const ObjectRef&) {
         o->Set(prop::Opacity, 0.5);
       },
       1, false},
      {"moving, at the same time", true, {}, 1, true},
      {"moving, at another time", true, {}, 1.5, false},
      {"moving, after what its expression reads changes", true,
       [](RetainedCompositor&, const ObjectRef&, const ObjectRef& set) { set->Set("X", 9.0); }, 1,
       false},
      {"moving, after any change in the compositor", true,
       [](RetainedCompositor& c, const ObjectRef&, const ObjectRef&) {
         c.Create(ObjectKind::ContainerVisual)->Set(prop::Opacity, 0.2);
       },
       1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    RetainedCompositor comp;
    auto set = comp.Create(ObjectKind::PropertySet);
    set->Set("X", 2.0);
    auto o = comp.Create(ObjectKind::ContainerVisual);
    if (c.Moving) {
      auto follow = Animation::ExpressionOf("s.X * 10");
      follow->Parameters["s"] = set;
      o->StartAnimation("Offset.X", follow);
    }
    auto* r = AsRetained(o);
    r->SetNote(&tag, 1, std::make_shared<int>(5));
    ASSERT_NE(r->Note<int>(&tag, 1), nullptr);
    EXPECT_EQ(r->Note<int>(&other, 1), nullptr) << "another tag's note is not this one";
    if (c.Then) c.Then(comp, o, set);
    const int* kept = r->Note<int>(&tag, c.Ask);
    EXPECT_EQ(kept != nullptr, c.Holds);
    if (kept) {
      EXPECT_EQ(*kept, 5);
    }
  }
}

TEST(RetainedTreeTest, MotionReportsRunningAndNextStart) {
  RetainedCompositor comp;
  auto root = comp.Create(ObjectKind::ContainerVisual);
  auto child = comp.Create(ObjectKind::SpriteVisual);
  root->InsertAtTop(child);
  EXPECT_FALSE(comp.Motion(*root, 0).Animating);
  EXPECT_TRUE(std::isinf(comp.Motion(*root, 0).NextChange));

  auto later = Scalars({{0, 0.0}, {1, 1.0}}, 1);
  later->DelayTime = 5;
  child->StartAnimation(prop::Opacity, later);
  auto m = comp.Motion(*root, 1);
  EXPECT_FALSE(m.Animating);
  EXPECT_DOUBLE_EQ(m.NextChange, 5);
  EXPECT_TRUE(comp.Motion(*root, 5.5).Animating);
  EXPECT_TRUE(comp.Motion(*root, 5.5).Free);
  EXPECT_FALSE(comp.Motion(*root, 6.5).Animating);

  // A clock's running time moves only what follows it.
  auto clock = comp.Create(ObjectKind::PropertySet);
  clock->StartAnimation("T", Scalars({{0, 0.0}, {1, 100.0}}, 100));
  auto follow = Animation::ExpressionOf("c.T / 100");
  follow->Parameters["c"] = clock;
  child->StartAnimation(prop::RotationAngle, follow);
  EXPECT_TRUE(comp.Motion(*root, 7).Animating);
  EXPECT_FALSE(comp.Motion(*root, 7).Free);
  child->StopAnimation(prop::RotationAngle);

  // A brush's animation moves the visual that paints it.
  auto brush = comp.Create(ObjectKind::ColorBrush);
  auto colours = Animation::KeyFrames(ValueKind::Color);
  colours->Insert(0, Color{255, 0, 0, 0});
  colours->Insert(1, Color{255, 255, 0, 0});
  colours->Duration = 1;
  colours->Iteration = IterationBehavior::Forever;
  brush->StartAnimation(prop::Color, colours);
  child->Set(prop::Brush, brush);
  EXPECT_TRUE(comp.Motion(*root, 100).Animating);
  EXPECT_EQ(AsRetained(brush)->ColorAt(prop::Color, 100.5), (Color{255, 128, 0, 0}));
}

// What is worked out of a tree reached from a root is kept while nothing
// it reaches changes, whatever changes elsewhere, and follows every change
// within: an animation started deep down, a brush swapped for an animated
// one, a part taken away and freed.
TEST(RetainedTreeTest, WalksFollowChangesWithinAndOutliveChangesElsewhere) {
  RetainedCompositor comp;
  auto root = comp.Create(ObjectKind::ContainerVisual);
  auto child = comp.Create(ObjectKind::ContainerVisual);
  auto leaf = comp.Create(ObjectKind::SpriteVisual);
  leaf->Set(prop::Brush, comp.Create(ObjectKind::ColorBrush));
  child->InsertAtTop(leaf);
  root->InsertAtTop(child);
  auto elsewhere = comp.Create(ObjectKind::SpriteVisual);

  const std::uint64_t first = comp.LatestChange(*root);
  EXPECT_FALSE(comp.AnyAnimation(*root));
  elsewhere->Set(prop::Opacity, 0.5);
  elsewhere->StartAnimation(prop::RotationAngle, Scalars({{0, 0.0}, {1, 1.0}}, 1));
  EXPECT_EQ(comp.LatestChange(*root), first);
  EXPECT_FALSE(comp.AnyAnimation(*root));
  EXPECT_FALSE(comp.Motion(*root, 0.5).Animating);

  leaf->StartAnimation(prop::Opacity, Scalars({{0, 0.0}, {1, 1.0}}, 1));
  EXPECT_GT(comp.LatestChange(*root), first);
  EXPECT_TRUE(comp.AnyAnimation(*root));
  EXPECT_TRUE(comp.Motion(*root, 0.5).Animating);
  leaf->StopAnimation(prop::Opacity);
  EXPECT_FALSE(comp.AnyAnimation(*root));

  auto brush = comp.Create(ObjectKind::ColorBrush);
  auto colours = Animation::KeyFrames(ValueKind::Color);
  colours->Insert(0, Color{255, 0, 0, 0});
  colours->Insert(1, Color{255, 255, 0, 0});
  colours->Duration = 1;
  brush->StartAnimation(prop::Color, colours);
  leaf->Set(prop::Brush, brush);
  EXPECT_TRUE(comp.AnyAnimation(*root));
  EXPECT_TRUE(comp.Motion(*root, 0.5).Animating);

  child->Remove(leaf);
  leaf.reset();
  brush.reset();
  EXPECT_FALSE(comp.AnyAnimation(*root));
  EXPECT_FALSE(comp.Motion(*root, 0.5).Animating);
}

// A kept walk is checked again from its root down: a part freed after its
// holder let it go is never read, whichever way it was held (a child, a
// value, a controller, an animation's parameter seen through a decorator).
// Under the address sanitizer a read of a freed part fails the test.
TEST(RetainedTreeTest, KeptWalksNeverReadPartsFreedSince) {
  RetainedCompositor inner;
  CountingCompositor comp(inner);
  for (int holder = 0; holder < 4; ++holder) {
    SCOPED_TRACE(holder);
    auto root = comp.Create(ObjectKind::ContainerVisual);
    auto sprite = comp.Create(ObjectKind::SpriteVisual);
    root->InsertAtTop(sprite);
    auto part =
        comp.Create(holder == 2 ? ObjectKind::AnimationController : ObjectKind::PropertySet);
    auto deeper = comp.Create(ObjectKind::PropertySet);
    deeper->StartAnimation("A", Scalars({{0, 0.0}, {1, 1.0}}, 1));
    part->Set("Deeper", deeper);
    deeper.reset();
    auto e = Animation::ExpressionOf("p.A");
    e->Parameters["p"] = part;
    switch (holder) {
      case 0:
        sprite->InsertAtTop(part);
        break;
      case 1:
        sprite->Set(prop::Brush, part);
        break;
      case 2:
        sprite->StartAnimation(prop::Opacity, Scalars({{0, 0.0}, {1, 1.0}}, 1), part);
        break;
      case 3:
        sprite->StartAnimation(prop::Opacity, e);
        break;
    }
    e.reset();
    EXPECT_TRUE(inner.Motion(*root->Underlying(), 0.5).Animating);
    // Something elsewhere changes, so the walk is checked rather than taken as it is.
    inner.Create(ObjectKind::SpriteVisual)->Set(prop::Opacity, 0.5);
    if (holder == 0)
      sprite->RemoveAll();
    else if (holder == 1)
      sprite->Set(prop::Brush, ObjectRef{});
    else
      sprite->StopAnimation(prop::Opacity);
    part.reset();
    EXPECT_FALSE(inner.Motion(*root->Underlying(), 0.5).Animating);
  }
}

// A stage of figures, each a few containers deep. The walk of the whole
// keeps each figure's part as that part's own walk keeps it: a change deep
// in any one figure shows in the next answer about the whole, whether that
// part's own walk was asked for in between (as the renderer asks a moving
// visual's children) or not; an object two parts share, a part that reads
// back up the tree and a part taken away and freed are all seen as they are.
TEST(RetainedTreeTest, WalksOfTheWholeSeeChangesDeepInAnyPart) {
  RetainedCompositor comp;
  auto root = comp.Create(ObjectKind::ContainerVisual);
  struct Figure {
    ObjectRef Top, Deep, Leaf;
  };
  std::vector<Figure> figures;
  for (int i = 0; i < 3; ++i) {
    Figure f{comp.Create(ObjectKind::ContainerVisual), comp.Create(ObjectKind::ContainerVisual),
             comp.Create(ObjectKind::SpriteVisual)};
    f.Deep->InsertAtTop(f.Leaf);
    f.Deep->InsertAtTop(comp.Create(ObjectKind::SpriteVisual));
    auto middle = comp.Create(ObjectKind::ContainerVisual);
    middle->InsertAtTop(f.Deep);
    f.Top->InsertAtTop(middle);
    root->InsertAtTop(f.Top);
    figures.push_back(f);
  }
  auto forever = [] {
    auto a = Scalars({{0, 0.0}, {1, 1.0}}, 1);
    a->Iteration = IterationBehavior::Forever;
    return a;
  };
  auto still = [&](const ObjectRef& from) {
    return !comp.AnyAnimation(*from) && !comp.Motion(*from, 0.5).Animating;
  };
  ASSERT_TRUE(still(root));
  for (std::size_t i = 0; i < figures.size(); ++i) {
    SCOPED_TRACE(i);
    const Figure& f = figures[i];
    const std::uint64_t before = comp.LatestChange(*root);
    f.Leaf->StartAnimation(prop::Opacity, Scalars({{0, 0.0}, {1, 1.0}}, 1));
    if (i == 1) {
      EXPECT_TRUE(comp.AnyAnimation(*f.Deep));
    }
    EXPECT_GT(comp.LatestChange(*root), before);
    EXPECT_TRUE(comp.Motion(*root, 0.5).Animating);
    f.Leaf->StopAnimation(prop::Opacity);
    EXPECT_TRUE(still(root));
    // A brush with an animation of its own set deep down, then swapped for a still one.
    auto brush = comp.Create(ObjectKind::ColorBrush);
    brush->StartAnimation("Tint", forever());
    f.Leaf->Set(prop::Brush, brush);
    if (i == 2) {
      EXPECT_TRUE(comp.AnyAnimation(*f.Top));
    }
    EXPECT_TRUE(comp.Motion(*root, 0.5).Animating);
    f.Leaf->Set(prop::Brush, comp.Create(ObjectKind::ColorBrush));
    brush.reset();
    EXPECT_TRUE(still(root));
    EXPECT_TRUE(still(f.Top));
  }

  // A clock two figures read: their opacities follow it, and the whole
  // shows differently at two of its times until it stops.
  auto clock = comp.Create(ObjectKind::PropertySet);
  clock->Set("T", 0.0);
  clock->StartAnimation("T", forever());
  for (std::size_t i : {0u, 2u}) {
    auto follow = Animation::ExpressionOf("c.T");
    follow->Parameters["c"] = clock;
    figures[i].Leaf->StartAnimation(prop::Opacity, follow);
  }
  auto moving = comp.Motion(*root, 0.5);
  EXPECT_TRUE(moving.Animating);
  EXPECT_FALSE(moving.Free) << "only the clock runs on its own time";
  EXPECT_NE(comp.Digest(*root, 0.25), comp.Digest(*root, 0.75));
  clock->StopAnimation("T");
  EXPECT_FALSE(comp.Motion(*root, 0.5).Animating);
  EXPECT_EQ(comp.Digest(*root, 0.25), comp.Digest(*root, 0.75));

  // A figure that reads the root: the walks from its leaf's parent and from
  // its top reach every figure, and so does the whole's, whichever is asked
  // first.
  auto up = Animation::ExpressionOf("r.Opacity");
  up->Parameters["r"] = root;
  figures[1].Leaf->StartAnimation(prop::Opacity, up);
  const ObjectRef& reader = figures[1].Deep;
  struct Moved {
    std::size_t Figure;
    bool Top;
  };
  for (Moved m : {Moved{2, false}, Moved{0, false}, Moved{1, true}, Moved{1, false}}) {
    SCOPED_TRACE(m.Figure);
    const ObjectRef& moved = m.Top ? figures[m.Figure].Top : figures[m.Figure].Leaf;
    EXPECT_FALSE(comp.Motion(*reader, 0.5).Animating);
    moved->StartAnimation(prop::RotationAngle, forever());
    if (m.Figure == 0) {
      EXPECT_TRUE(comp.Motion(*reader, 0.5).Animating);
    }
    EXPECT_TRUE(comp.Motion(*root, 0.5).Animating);
    EXPECT_TRUE(comp.Motion(*reader, 0.5).Animating);
    EXPECT_TRUE(comp.Motion(*figures[1].Top, 0.5).Animating);
    EXPECT_EQ(comp.Motion(*figures[2].Top, 0.5).Animating, m.Figure == 2);
    moved->StopAnimation(prop::RotationAngle);
    EXPECT_FALSE(comp.Motion(*reader, 0.5).Animating);
    EXPECT_FALSE(comp.Motion(*root, 0.5).Animating);
  }

  // A figure taken away and freed is not read again (the address
  // sanitizer would fail the test), and is no longer counted.
  figures[2].Leaf->StartAnimation(prop::RotationAngle, forever());
  EXPECT_TRUE(comp.Motion(*root, 0.5).Animating);
  root->Remove(figures[2].Top);
  figures.pop_back();
  comp.Create(ObjectKind::SpriteVisual)->Set(prop::Opacity, 0.5);
  EXPECT_FALSE(comp.Motion(*root, 0.5).Animating);
  EXPECT_FALSE(comp.Motion(*figures[1].Deep, 0.5).Animating);
  // The root held through the leaf's animation holds the leaf in turn.
  figures[1].Leaf->StopAnimation(prop::Opacity);
}

TEST(RetainedTreeTest, ChildrenMoveBetweenParentsAndDumpInOrder) {
  RetainedCompositor comp;
  auto a = comp.Create(ObjectKind::ContainerVisual);
  auto b = comp.Create(ObjectKind::ContainerVisual);
  auto x = comp.Create(ObjectKind::SpriteVisual);
  auto y = comp.Create(ObjectKind::SpriteVisual);
  a->InsertAtTop(x);
  a->InsertAtBottom(y);
  EXPECT_EQ(a->Children(), (std::vector<ObjectRef>{y, x}));
  b->InsertAtTop(x);
  EXPECT_EQ(a->Children(), (std::vector<ObjectRef>{y}));
  EXPECT_EQ(x->Parent(), b.get());

  auto brush = comp.Create(ObjectKind::ColorBrush);
  brush->Set(prop::Color, Color{255, 255, 0, 0});
  y->Set(prop::Brush, brush);
  y->Set(prop::Size, Vector2{4, 2});
  y->StartAnimation(prop::Opacity, Scalars({{0, 0.0}, {1, 1.0}}, 2));
  EXPECT_EQ(RetainedCompositor::Dump(*a, 1),
            "ContainerVisual IsVisible=true Opacity=1\n"
            "  SpriteVisual Brush=ColorBrush IsVisible=true Opacity~=0.5 Size=(4, 2)\n"
            "    .Brush:\n"
            "      ColorBrush Color=#FFFF0000\n");

  y->Dispose();
  EXPECT_TRUE(a->Children().empty());
  y->Set(prop::Opacity, 1.0);  // nothing happens once disposed
  EXPECT_TRUE(std::holds_alternative<std::monostate>(y->Get(prop::Opacity)));
}

TEST(CountingCompositorTest, CountsAndPassesThrough) {
  RetainedCompositor inner;
  CountingCompositor comp(inner);
  auto root = comp.Create(ObjectKind::ContainerVisual);
  auto sprite = comp.Create(ObjectKind::SpriteVisual);
  auto brush = comp.Create(ObjectKind::ColorBrush);
  sprite->Set(prop::Brush, brush);
  root->InsertAtTop(sprite);
  auto set = comp.Create(ObjectKind::PropertySet);
  set->Set("A", 1.0);
  auto e = Animation::ExpressionOf("p.A * 2");
  e->Parameters["p"] = set;  // a counting object: the tree sees through it
  sprite->StartAnimation(prop::Opacity, e);
  sprite->StopAnimation(prop::Opacity);

  EXPECT_EQ(comp.Count().Visuals(), 2u);
  EXPECT_EQ(comp.Count().Of(ObjectKind::ColorBrush), 1u);
  EXPECT_EQ(comp.Count().Started, 1u);
  EXPECT_EQ(comp.Count().Expressions, 1u);
  EXPECT_EQ(comp.Count().Stopped, 1u);
  EXPECT_DOUBLE_EQ(AsRetained(sprite)->ScalarAt(prop::Opacity, 0, 0), 2.0);
  EXPECT_EQ(AsRetained(root)->Items().size(), 1u);
  EXPECT_EQ(AsRetained(AsRetained(root)->Items()[0])->ObjectAt(prop::Brush, 0).get(),
            brush->Underlying());
}

}  // namespace
}  // namespace oskel::rig::comp
