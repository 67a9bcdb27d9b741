/*
 * Repeats one pass over a fresh snapshot until the duration is used up, a stop is signalled or an
 * output line fails. run() takes each snapshot, hands it to runFramePass() and carries the last
 * frame's capture time into heartbeatWait(), which may lengthen the wait the schedule gives. The
 * first pass runs even when a stop came earlier, because the signal is looked at only in the wait
 * after a pass.
 */
#include "engine/main/frame_loop.h"

#include "engine/core/access/state_location.h"
#include "engine/core/frames/display_frame_builder.h"

namespace oskel::engine {

FramePassOutcome runFramePass(const FrameLoopParts& parts, const PanelSnapshot& snapshot,
                              LineOutput& output) {
  FramePassOutcome outcome;
  {
    // The enriched copy lives only in this block, so it is gone before the refresh starts.
    const PanelSnapshot enriched = parts.enrich ? parts.enrich(snapshot) : snapshot;
    if (std::optional<DisplayFrame> frame = parts.next(enriched)) {
      outcome.frameAt = enriched.capturedAt;
      // A frame that cannot be coded is dropped; its sequence number is
      // simply missing from the output.
      if (base::Expected<std::string> line = parts.line(*frame)) {
        if (!output.emit(*line)) {
          outcome.outputFailed = true;
          return outcome;
        }
      }
    }
  }
  if (parts.refresh) parts.refresh(snapshot);
  return outcome;
}

FrameLoop::FrameLoop(FrameLoopParts parts, LineOutput& output, MessageOutput& errors,
                     SelfReporter& reporter, std::shared_ptr<StopControl> stop,
                     std::function<base::Instant()> clock)
    : parts_(std::move(parts)),
      output_(output),
      errors_(errors),
      reporter_(reporter),
      stop_(std::move(stop)),
      clock_(std::move(clock)) {}

int FrameLoop::run(double interval, std::optional<double> duration) {
  std::optional<double> limit;
  // The extra millisecond absorbs rounding: 3 * 0.1 comes out just above 0.3 and would otherwise
  // end a 0.3 s run one scan early.
  if (duration) limit = *duration + 0.001;

  base::Instant start = clock_();
  base::Instant scanStart = clock_();
  PanelSnapshot snapshot = parts_.snapshot();
  scans_ = 1;
  WindowsRunSchedule schedule(interval, start);
  std::optional<base::Instant> lastFrameAt;

  for (;;) {
    const FramePassOutcome pass = runFramePass(parts_, snapshot, output_);
    if (pass.frameAt) lastFrameAt = pass.frameAt;
    // Neither the self report nor the exit report is written on this path.
    if (pass.outputFailed) return 0;  // the reader went away
    reporter_.reportSelf("self", start, scanStart);

    if (limit && static_cast<double>(scans_) * interval > *limit) {
      reporter_.reportExit(scans_, start);
      return 0;
    }

    const base::Instant now = clock_();
    const double wait = heartbeatWait(schedule.advance(now), now, lastFrameAt, interval);
    if (stop_->signal().wait(wait)) {
      // Wake any later waiter on the same control too.
      stop_->signal().signal();
      if (reporter_.selfStats()) errors_.write("engine stopping: " + stop_->reason() + "\n");
      reporter_.reportExit(scans_, start);
      return 0;
    }

    scanStart = clock_();
    snapshot = parts_.snapshot();
    ++scans_;
  }
}

double FrameLoop::heartbeatWait(double wait, base::Instant now,
                                std::optional<base::Instant> lastFrameAt, double interval) {
  if (!lastFrameAt) return wait;
  const base::Instant due = *lastFrameAt + DisplayFrameBuilder::heartbeat;
  const base::Instant next = now + wait;
  // A quarter interval bounds the move: it absorbs capture jitter, never a
  // pass of its own.
  if (next < due && due - next <= interval / 4) return due - now;
  return wait;
}

}  // namespace oskel::engine
