#pragma once
// How long drawing work may run, and when it must end. A scene's build and
// each frame are timed against a budget on the processor clock of the thread
// that does them: a busy machine makes them slower by the wall clock, never
// by that one, so a drawing that fits its budget fits it however loaded the
// machine is, while a drawing that costs seconds is stopped after a fraction
// of one whatever shape its cost takes. Both also look at the end a program
// asks of the thread (`StopDrawingWhen`), so that an ending program never
// waits for a costly build or frame.

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace oskel::rig::gfx {

// How many times the processor time of the programs we ship this build
// takes for the same build and frame. Unoptimised code (the sanitized test
// build, the Windows test build) runs the builder's own loops ten to forty
// times slower (the dearest built-in build about fourteen times), but a
// frame's time is partly cairo's, optimised in every build (a frame of our
// blurs sixteen times slower, one long path alike): the budgets grow by
// these, so that such a build stops the same drawings and passes ours.
#if defined(__OPTIMIZE__)
inline constexpr double kSlowBuilds = 1;
inline constexpr double kSlowFrames = 1;
#else
inline constexpr double kSlowBuilds = 10;
inline constexpr double kSlowFrames = 4;
#endif

// The processor time a scene's build and one frame may take. The built-in
// characters' dearest build and frame at the largest size drawn take a
// fraction of these (0.22 s and 0.03 s in the programs we ship), so a
// character of ours is never stopped; what costs more is dropped (the
// builder refuses the scene, the drawing check refuses a pack whose frames
// overrun, and frames that overrun in a running program drop the drawing
// they were cut in: `FrameOverrun` in the renderer). One frame alone over
// its budget refuses nothing, and neither does one read or build over
// its own: a clock that charges time slept, as a virtual machine's now and
// then does, or a laptop paused mid-frame, reads so too. The drawing is
// read, built or drawn again, and a second overrun of it decides.
inline constexpr double kBuildSeconds = 1.0 * kSlowBuilds;
inline constexpr double kFrameSeconds = 0.25 * kSlowFrames;

// Frames drawn and scenes built on the calling thread look at `stopped`
// between shapes and visuals, and between nodes and inside long loops; once
// it answers true, a frame stops where it is (running no effect and keeping
// no picture cut short for later frames) and later frames draw nothing while
// it does; a build throws `WorkEnded`, and so does every build begun while
// it does. A program that is ending asks this so that it never waits for a
// costly frame or build. An empty function: work never stops.
void StopDrawingWhen(std::function<bool()> stopped);

// Whether the calling thread's end is asked (what `StopDrawingWhen` gave it
// answers true).
bool EndAsked();

// Thrown by work stopped because its thread's end was asked: no verdict on
// what it was doing, which is neither refused nor kept.
class WorkEnded : public std::runtime_error {
 public:
  explicit WorkEnded(const std::string& what) : std::runtime_error(what) {}
};

// The next `budgets` budgets made on the calling thread start `seconds`
// spent: what a clock that charges time slept (a virtual machine's now and
// then, a laptop paused mid-build) does to a read, a build or a frame. What
// one such charge does is tested so; the programs never call it.
void ChargeNextBudgets(double seconds, int budgets = 1);

// A budget of processor time on the calling thread, counted from when it is
// made; it is read on that thread only.
class WorkBudget {
 public:
  explicit WorkBudget(double seconds);
  // Whether the thread has used more than the budget since it was made.
  bool Spent() const;
  // The processor seconds the thread has used since.
  double Used() const;
  // The processor time the thread may still use (none once it is spent).
  std::chrono::nanoseconds Left() const;
  double Seconds() const { return seconds_; }

 private:
  double seconds_;
  std::uint64_t start_;
  std::uint64_t limit_;
};

// The last frame the calling thread drew (its outermost picture): the
// processor seconds it took, and whether it stopped at `kFrameSeconds`
// (then it shows only what was drawn before).
struct FrameCost {
  double Seconds = 0;
  bool Overran = false;
};
FrameCost LastFrameCost();

// Frames drawn on the calling thread while one lives draw `frames` frames'
// worth at once: a picture child's sheet of characters or of islands, each
// of which one frame's budget bounds alone (the drawing check draws one
// character's frame). Their budget is that many frames', so that a sheet
// of many characters a pack draws within budget one by one is not cut; the
// innermost counts.
class FramesAtOnce {
 public:
  explicit FramesAtOnce(double frames);
  FramesAtOnce(const FramesAtOnce&) = delete;
  FramesAtOnce& operator=(const FramesAtOnce&) = delete;
  ~FramesAtOnce();

 private:
  double was_;
};

// The renderer's side: a frame timed from its making to its end on the
// calling thread, against `kFrameSeconds` (times a `FramesAtOnce`). A frame
// drawn inside another (a picture the outer one paints) is part of the
// outer one's time.
class TimedFrame {
 public:
  TimedFrame();
  TimedFrame(const TimedFrame&) = delete;
  TimedFrame& operator=(const TimedFrame&) = delete;
  ~TimedFrame();

 private:
  bool outermost_;
};

// Whether the frame being drawn on the calling thread must stop now: its
// thread's end is asked or its budget is spent (and stays spent).
bool FrameStopped();

}  // namespace oskel::rig::gfx
