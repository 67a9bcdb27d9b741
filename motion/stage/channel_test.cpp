/*
 * Samples channels and their tween, spring and key-frame animations at chosen times and compares
 * the values. Time is a plain number handed to At, so nothing waits on a clock. The Anim tests
 * cover how an animation starts, ends and refuses bad input; the Channel tests cover which of
 * several animations shows and when the model returns.
 */
#include "motion/stage/channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace oskel::motion {
namespace {

// The curve is linear, so an expected value is from + (to - from) times the elapsed share of the
// duration.
std::unique_ptr<TweenAnim<Num>> tween(const char* name, double start, double duration, double from,
                                      double to, bool hold = false) {
  return std::make_unique<TweenAnim<Num>>(name, start, duration, from, to, Bezier::Linear, hold);
}

TEST(Anim, ZeroLengthSpringAndTween) {
  Channel<Num> channel(7);
  channel.Add(std::make_unique<SpringAnim<Num>>("s", 1, 0, 10, SpringSpec{190, 23, 0}));
  EXPECT_EQ(channel.At(1).V, 7);  // never active from its start on
  // Filling backwards shows From before the start at 1, but adds nothing from there on: with zero
  // length the model is back at once.
  auto filling = std::make_unique<SpringAnim<Num>>("f", 1, 3, 10, SpringSpec{190, 23, 0});
  filling->FillBackwards = true;
  channel.Add(std::move(filling));
  EXPECT_EQ(channel.At(0.5).V, 3);  // gives From before its start
  EXPECT_EQ(channel.At(1).V, 7);

  Channel<Num> held(1);
  held.Add(tween("t", 2, 0, 0, 5, true));
  EXPECT_EQ(held.At(1.9).V, 1);
  // A held tween of zero length jumps to its end value at its start and stays there.
  EXPECT_EQ(held.At(2).V, 5);
  EXPECT_EQ(held.At(1e6).V, 5);
  Channel<Num> unheld(1);
  unheld.Add(tween("t", 2, -4, 0, 5));  // a negative duration counts as 0
  EXPECT_EQ(unheld.At(2).V, 1);
}

TEST(Anim, SpringFollowsElapsedTimeAndOvershoots) {
  SpringAnim<Vec> spring("s", 0, Vec{0, 0}, Vec{100, 0}, SpringSpec::Move);
  // Just before its end the spring is still past the target; at 0.42 it snaps to exactly 100 and,
  // the end being exclusive, is no longer active.
  EXPECT_NEAR(spring.At(0.41).X, 100.861, 5e-4);
  EXPECT_EQ(spring.At(0.42).X, 100);
  EXPECT_FALSE(spring.ActiveAt(0.42));
  EXPECT_EQ(spring.Duration, 0.42);
}

TEST(Anim, KeyFramesWithARepeatedTimeJump) {
  KeyAnim<Num> jump("k", 0, 1, {0, 10, 20, 30}, {0, 0.5, 0.5, 1});
  EXPECT_EQ(jump.At(0.5).V, 10);                 // the second value at exactly 0.5
  EXPECT_NEAR(jump.At(0.5 + 1e-6).V, 20, 1e-3);  // continuing from the third just after
  EXPECT_EQ(jump.At(0.75).V, 25);
  EXPECT_EQ(jump.At(1).V, 30);

  KeyAnim<Num> late("k", 0, 10, {4, 8}, {0.2, 1});
  EXPECT_EQ(late.At(0).V, 4);
  EXPECT_EQ(late.At(2).V, 4);
  // Key times are shares of the duration: 0.2 and 1 of 10 s are 2 s and 10 s, so 6 s is halfway
  // from 4 to 8.
  EXPECT_EQ(late.At(6).V, 6);

  KeyAnim<Num> short_("k", 0, 1, {1, 2}, {0, 0.5});
  EXPECT_EQ(short_.At(0.9).V, 2);  // beyond the last time: the last value
}

TEST(Anim, KeyFramesRefuseMismatchedLists) {
  // Returns the exception's message, so one comparison checks both that the lists were refused and
  // why.
  auto make = [](std::vector<Num> values, std::vector<double> times) {
    try {
      KeyAnim<Num>("k", 0, 1, std::move(values), std::move(times));
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  EXPECT_EQ(make({1}, {0}), "key frames");
  EXPECT_EQ(make({1, 2, 3}, {0, 1}), "key frames");
  EXPECT_EQ(make({}, {}), "key frames");
  EXPECT_EQ(make({1, 2}, {0, 1}), "accepted");
}

TEST(Channel, NewestActiveAnimationWins) {
  Channel<Num> channel(0);
  channel.Add(tween("a", 5, 10, 100, 200));
  channel.Add(tween("b", 0, 10, 0, 10));  // added later, started earlier
  EXPECT_EQ(channel.At(6).V, 6);
  // The order of adding decides, not the start time. Here a is 7 s into its 10 s, giving 100 + 0.7
  // * 100 = 170.
  EXPECT_EQ(channel.At(12).V, 170);  // b has ended, a shows through
  EXPECT_EQ(channel.At(20).V, 0);    // both over: the model
}

TEST(Channel, SameNameReplacesAndRemoveForgets) {
  Channel<Num> channel(0);
  channel.Add(tween("x", 0, 10, 0, 10));
  channel.Add(tween("x", 0, 10, 50, 60));
  EXPECT_TRUE(channel.Has("x"));
  EXPECT_FALSE(channel.Has("X"));
  EXPECT_EQ(channel.At(5).V, 55);
  channel.Remove("x");
  EXPECT_FALSE(channel.Has("x"));
  EXPECT_EQ(channel.At(5).V, 0);
  channel.Add(nullptr);
  EXPECT_EQ(channel.At(5).V, 0);
}

TEST(Channel, MovingAndPrune) {
  Channel<Num> channel(3);
  channel.Add(tween("future", 10, 1, 0, 1));
  EXPECT_EQ(channel.At(0).V, 3);
  EXPECT_TRUE(channel.Moving(0));  // not started yet, but still to come
  channel.Add(tween("held", 0, 1, 0, 9, true));
  // The tween "future" ends at 10 + 1 = 11, and Prune drops an animation at exactly its end.
  channel.Prune(11);
  EXPECT_FALSE(channel.Has("future"));
  EXPECT_TRUE(channel.Has("held"));
  EXPECT_FALSE(channel.Moving(11));
  EXPECT_EQ(channel.At(11).V, 9);  // the ended held animation hides the model
  // The new model shows only once Clear has taken away the held animation covering it.
  channel.Model(4);
  channel.Clear();
  EXPECT_EQ(channel.At(11).V, 4);
}

TEST(Channel, XformThroughThreeKinds) {
  Channel<Xform> channel(Xform::Identity());
  channel.Add(std::make_unique<SpringAnim<Xform>>("spring", 0, Xform::Identity(), Xform::Scale(2),
                                                  SpringSpec::Move));
  channel.Add(std::make_unique<KeyAnim<Xform>>(
      "keys", 0, 1, std::vector<Xform>{Xform::Tilt(0), Xform::Tilt(1)}, std::vector<double>{0, 1}));
  // The spring lasts 0.42 s and is over by now, so the key frames, halfway through, give the
  // value.
  EXPECT_EQ(channel.At(0.5), Xform::Tilt(0.5));
  EXPECT_EQ(channel.At(2), Xform::Identity());
  Channel<Box> boxes(Box{0, 0, 10, 10});
  boxes.Add(std::make_unique<SpringAnim<Box>>("s", 0, Box{0, 0, 10, 10}, Box{10, 0, 10, 10},
                                              SpringSpec::Move));
  EXPECT_EQ(boxes.At(0.42), (Box{0, 0, 10, 10}));  // a settled spring is over: the model shows
}

}  // namespace
}  // namespace oskel::motion
