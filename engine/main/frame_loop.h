#pragma once
// The --frames run mode: every interval one snapshot of the machine's agents,
// enriched with task details, turned into a display frame when the picture
// changed and written as one line. Scan times follow a wall-clock deadline
// that is corrected for drift; the wait between scans is timed on the
// monotonic clock and ends at once on a stop request.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/expected.h"
#include "base/time.h"
#include "engine/core/frames/display_frame.h"
#include "engine/core/model/panel_snapshot.h"
#include "engine/main/console.h"
#include "engine/main/self_report.h"
#include "engine/main/stop_control.h"

namespace oskel::engine {

// The parts one pass calls, in pass order.
struct FrameLoopParts {
  std::function<PanelSnapshot()> snapshot;
  // An enriched copy with the task details collected so far; empty: as is.
  std::function<PanelSnapshot(const PanelSnapshot&)> enrich;
  std::function<std::optional<DisplayFrame>(const PanelSnapshot&)> next;
  // Schedules background detail collection for the snapshot as the monitor
  // gave it; empty: nothing.
  std::function<void(const PanelSnapshot&)> refresh;
  std::function<base::Expected<std::string>(const DisplayFrame&)> line = &DisplayFrameCodec::line;
};

// What one pass made of the snapshot it was given.
struct FramePassOutcome {
  // The capture time of the frame the pass built, when it built one; a frame
  // that could not be coded counts too.
  std::optional<base::Instant> frameAt;
  // The line could not be written (the reader went away): the pass ended
  // there, without starting the refresh.
  bool outputFailed = false;
};

// One pass over a snapshot just taken, as the loop runs it: the snapshot
// enriched with the task details collected so far, the frame built from
// that, coded and written to `output` when one is due, then the refresh
// started from the snapshot as the watch gave it. The line goes out before
// the refresh is started, so that starting the collection never delays it.
FramePassOutcome runFramePass(const FrameLoopParts& parts, const PanelSnapshot& snapshot,
                              LineOutput& output);

class FrameLoop {
 public:
  FrameLoop(FrameLoopParts parts, LineOutput& output, MessageOutput& errors, SelfReporter& reporter,
            std::shared_ptr<StopControl> stop, std::function<base::Instant()> clock = base::now);

  // Runs until a stop request, the end of the duration or a failed output
  // line; answers the exit code (always 0).
  int run(double interval, std::optional<double> duration);

  std::int64_t scans() const { return scans_; }

  // The wait before the next pass, moved so that the pass that falls just
  // short of the heartbeat after the last written frame comes when it is
  // due instead: a capture a few milliseconds late would otherwise leave
  // 9.997 s to the grid's next pass, skip that heartbeat and write it one
  // interval later. Passes further from the heartbeat keep the grid.
  static double heartbeatWait(double wait, base::Instant now,
                              std::optional<base::Instant> lastFrameAt, double interval);

 private:
  FrameLoopParts parts_;
  LineOutput& output_;
  MessageOutput& errors_;
  SelfReporter& reporter_;
  std::shared_ptr<StopControl> stop_;
  std::function<base::Instant()> clock_;
  std::int64_t scans_ = 0;
};

}  // namespace oskel::engine
