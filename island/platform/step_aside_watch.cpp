/*
 * Works out whether a fullscreen window on the island's monitor should make it step aside, and
 * reports the decision to the sink. Foreground changes, short delays and follow-up timers all lead
 * to Check, which gathers the desktop's state, asks StepAside::Decide and keeps the answer in
 * last_. Start creates the timers that the other paths use, and Dispose stops them and unhooks.
 */
#include "island/platform/step_aside_watch.h"

#include "common/log/program_log.h"

namespace oskel::island {
namespace {

std::string TrueFalse(bool b) {
  return b ? "True" : "False";
}

std::vector<WindowFacts> ReadToEnd(const WindowWalk& walk) {
  std::vector<WindowFacts> windows;
  while (auto next = walk()) windows.push_back(std::move(*next));
  return windows;
}

}  // namespace

StepAsideWatch::StepAsideWatch(DisplayConnection& connection, common::DispatcherQueue& queue,
                               MonitorSource monitor, DecisionSink decided)
    : connection_(connection),
      queue_(queue),
      monitor_(std::move(monitor)),
      decided_(std::move(decided)) {}

StepAsideWatch::~StepAsideWatch() {
  Dispose();
}

void StepAsideWatch::Start() {
  if (started_) return;
  started_ = true;
  Hook();
  auto make = [&](double seconds) {
    auto t = queue_.CreateTimer();
    t->SetInterval(seconds);
    t->SetRepeating(false);
    t->SetTick(
        [this] { common::UiQueue::Run("the step-aside check", [this] { Check("follow-up"); }); });
    return t;
  };
  quarter_ = make(0.25);
  one_ = make(1);
  three_ = make(3);
  eight_ = make(8);
  Follow(Foreground());
  Check("start");
}

void StepAsideWatch::ForegroundChanged(std::uint64_t window) {
  Follow(window);
  Check("foreground");
  // Stopping first makes the delays count from the latest change: a second change after 0.5 s puts
  // the one-second check at 1.5 s. These timers exist only once Start has run.
  for (auto& t : {one_, three_, eight_}) {
    t->Stop();
    t->Start();
  }
}

void StepAsideWatch::Soon() {
  // A running timer is left alone, so a burst shares one check: calls at 0, 0.1 and 0.2 s give one
  // at about 0.25 s.
  if (quarter_ && !quarter_->Running()) quarter_->Start();
}

void StepAsideWatch::Check(const std::string& why) {
  // This check also serves a pending Soon.
  if (quarter_) quarter_->Stop();
  auto monitor = monitor_ ? monitor_() : std::nullopt;
  // With no monitor, last_, the count and the sink are left untouched.
  if (!monitor) return;
  ++checks_;
  NotificationState state = Notifications();
  std::uint64_t foreground = Foreground();
  std::optional<bool> here;
  if (foreground) here = ForegroundHere(foreground, *monitor);
  auto decision = StepAside::Decide(state, foreground, here, monitor->Bounds, WalkZOrder());
  // A new Reason alone is not logged, though last_ and the sink still get it.
  if (decision.StepAside != last_.StepAside || decision.Exclusive != last_.Exclusive)
    connection_.Log()(std::string("fullscreen here ") + (decision.StepAside ? "ON" : "off") + " (" +
                      why + "): " + decision.Reason + "; notification state " + toString(state) +
                      "; " +
                      (decision.Exclusive ? "the island steps aside" : "the island stays on top"));
  last_ = decision;
  if (decided_) decided_(decision);
}

std::vector<WindowFacts> StepAsideWatch::Above(std::uint64_t handle) {
  return ReadToEnd(WalkAbove(handle));
}

std::vector<WindowFacts> StepAsideWatch::ZOrder() {
  return ReadToEnd(WalkZOrder());
}

std::string StepAsideWatch::Describe() {
  std::uint64_t foreground = Foreground();
  WindowFacts f;
  if (foreground) f = Facts(foreground);
  return std::string("fullscreen here ") + (last_.StepAside ? "ON" : "off") + ": " + last_.Reason +
         "; notification state " + toString(Notifications()) + "; foreground " + f.ClassName + " " +
         f.Bounds.Text() + " max=" + TrueFalse(f.Maximized) +
         " caption=" + TrueFalse(f.HasCaption) + " topmost=" + TrueFalse(f.Topmost) +
         "; checks so far " + std::to_string(checks_);
}

void StepAsideWatch::Dispose() {
  // The timers are null if Start never ran; started_ keeps a repeated Dispose from unhooking
  // twice.
  for (auto& t : {quarter_, one_, three_, eight_})
    if (t) t->Stop();
  if (started_) Unhook();
  started_ = false;
}

}  // namespace oskel::island
