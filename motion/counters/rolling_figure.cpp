/*
 * Keeps a short text and, for 0.28 s after an animated change, the text it replaced. Set records
 * the change and its time, and At works out the view from the time it is given, so nothing needs
 * ticking.
 */
#include "motion/counters/rolling_figure.h"

#include <algorithm>
#include <limits>

#include "motion/vocabulary/easing.h"

namespace oskel::motion {

void RollingFigure::Set(const std::string& text, int direction, bool animate, double t) {
  if (hasText_ && text == text_) return;
  std::string old = std::move(text_);
  bool had = hasText_;
  text_ = text;
  hasText_ = true;
  if (animate && direction != 0 && had) {
    previous_ = std::move(old);
    direction_ = direction > 0 ? 1 : -1;
    changedAt_ = t;
  } else {
    previous_.reset();
    direction_ = 0;
    changedAt_ = -std::numeric_limits<double>::infinity();
  }
}

bool RollingFigure::MovingAt(double t) const {
  return previous_ && t < changedAt_ + kRollSeconds;
}

RollView RollingFigure::At(double t) const {
  if (!MovingAt(t)) return {text_, std::nullopt, 1, 0};
  // A time before the change counts as its start, so progress stays at 0.
  double progress = Bezier::QuickOut.At(std::max(0.0, t - changedAt_) / kRollSeconds);
  return {text_, previous_, progress, direction_};
}

}  // namespace oskel::motion
