#pragma once
// A short text (a badge's count, the "+n" chip) that rolls to its new value
// instead of jumping: for 0.28 s the old text slides out as the new one
// slides in.

#include <limits>
#include <optional>
#include <string>

namespace oskel::motion {

// What the drawer needs of a rolling figure. The new text is shifted by
// Direction × (1 − Progress) line heights and the previous one by
// −Direction × Progress (y downward).
struct RollView {
  std::string Text;
  std::optional<std::string> Previous;  // absent when nothing rolls
  double Progress = 1;                  // eased, 0..1
  int Direction = 0;                    // +1, -1, or 0 when nothing rolls

  bool operator==(const RollView&) const = default;
};

class RollingFigure {
 public:
  static constexpr double kRollSeconds = 0.28;

  // Sets the text at stage time `t`. `direction` is the sign of the change;
  // a figure rolls only when asked, with a direction, and once it had a text.
  void Set(const std::string& text, int direction, bool animate, double t);
  RollView At(double t) const;
  bool MovingAt(double t) const;

  const std::string& Text() const { return text_; }
  bool HasText() const { return hasText_; }

 private:
  std::string text_;
  std::optional<std::string> previous_;
  double changedAt_ = -std::numeric_limits<double>::infinity();
  int direction_ = 0;
  bool hasText_ = false;
};

}  // namespace oskel::motion
