#pragma once
// The page builders' numbers and the text dumps the capture harness writes
// of them (boxes, line counts, accessibility, picture widths), apart from
// the widgets they are read from. Numbers are invariant, "0.#".

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace oskel::settings {

struct UiDumps {
  // The keyboard walk lists at most this many stops.
  static constexpr int kTabOrderLimit = 24;

  // At most one decimal, none for a whole number.
  static std::string Number(double value);
  // "120x44 at (0, 10)".
  static std::string Box(double width, double height, double x, double y);
  // "(2 line(s))": the height over the line height (the font size × 1.33
  // without one), halves to even.
  static std::string Lines(double height, double fontSize, double lineHeight);
  // "[Button \"Play\" help \"…\", focusable]".
  static std::string Automation(std::string_view role, std::string_view name, std::string_view help,
                                bool focusable);
  // "1 pictures of 48 px, 2 pictures of 96 px", or "no pictures".
  static std::string DecodedWidths(std::vector<std::int32_t> widths);
  // The page column: as wide as the viewer, at most the content and its two
  // paddings (28 each side).
  static double PageBodyWidth(double viewerWidth, double contentWidth);
};

}  // namespace oskel::settings
