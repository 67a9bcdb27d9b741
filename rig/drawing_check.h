#pragma once
// Whether a pack's characters can be drawn at all, told before any is
// shown: each character's first rest drawing is read and built as the
// largest page draws it, in a compositor of its own, so that a pack the
// rig refuses (a drawing over a bound, a picture over its size, a broken
// file) is named with its file and reason instead of showing nothing.

#include <optional>
#include <string>

namespace oskel::rig {

struct DrawingCheck {
  // The size a page draws a character at most (the Recruit stage) and its pixels per DIP.
  static constexpr double kSize = 160;
  static constexpr double kScale = 2;

  // "<file>: <reason>" for the first drawing of the pack in `folder` that
  // cannot be drawn (or the pack itself when it does not load); none when
  // every character's rest drawing builds.
  static std::optional<std::string> Refusal(const std::string& folder);
};

}  // namespace oskel::rig
