/*
 * Turns measured sizes and accessibility facts into short, stable text and works out the page
 * column's width. The functions are pure and keep no state; boxes go through the one number
 * format, so equal sizes print alike.
 */
#include "settings/logic/ui_dumps.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "motion/vocabulary/geometry.h"

namespace oskel::settings {

std::string UiDumps::Number(double value) {
  return motion::formatDecimals(value, 1);
}

std::string UiDumps::Box(double width, double height, double x, double y) {
  return Number(width) + "x" + Number(height) + " at (" + Number(x) + ", " + Number(y) + ")";
}

std::string UiDumps::Lines(double height, double fontSize, double lineHeight) {
  // A line height of zero or less counts as not given: font size 15 then yields 15 × 1.33 = 19.95.
  double line = lineHeight > 0 ? lineHeight : fontSize * 1.33;
  // `nearbyint` follows the current rounding mode, by default ties to even. The guard avoids
  // dividing by zero when the font size is zero too.
  double count = line > 0 ? std::nearbyint(height / line) : 0;
  return "(" + std::to_string(static_cast<long long>(count)) + " line(s))";
}

std::string UiDumps::Automation(std::string_view role, std::string_view name, std::string_view help,
                                bool focusable) {
  std::string text = "[" + std::string(role) + " \"" + std::string(name) + "\"";
  if (!help.empty()) text += " help \"" + std::string(help) + "\"";
  if (focusable) text += ", focusable";
  return text + "]";
}

std::string UiDumps::DecodedWidths(std::vector<std::int32_t> widths) {
  if (widths.empty()) return "no pictures";
  // The ordered map lists widths from small to large, whatever order they arrived in.
  std::map<std::int32_t, int> counts;
  for (auto w : widths) ++counts[w];
  std::string text;
  for (const auto& [width, count] : counts) {
    if (!text.empty()) text += ", ";
    text += std::to_string(count) + " pictures of " + std::to_string(width) + " px";
  }
  return text;
}

double UiDumps::PageBodyWidth(double viewerWidth, double contentWidth) {
  // The outer `max` turns a negative viewer width into 0.
  return std::max(0.0, std::min(viewerWidth, contentWidth + 56));
}

}  // namespace oskel::settings
