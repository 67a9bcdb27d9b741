/*
 * Both helpers work only on their arguments: one scans resource text line by line for a DPI, the
 * other compares two rectangles' edges.
 */
#include "island/desktop/desktop_facts.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

namespace oskel::island::DesktopFacts {

std::int32_t DpiFromResources(const std::string& resources) {
  std::size_t at = 0;
  while (at < resources.size()) {
    std::size_t end = resources.find('\n', at);
    if (end == std::string::npos) end = resources.size();
    std::string line = resources.substr(at, end - at);
    at = end + 1;
    constexpr std::string_view key = "Xft.dpi:";
    if (line.compare(0, key.size(), key) != 0) continue;
    const char* text = line.c_str() + key.size();
    char* stop = nullptr;
    double dpi = std::strtod(text, &stop);
    if (stop == text) continue;
    while (*stop == ' ' || *stop == '\t') ++stop;
    // NaN would slip past both range comparisons, hence isfinite. A rejected line such as
    // "Xft.dpi: 96x" doesn't end the search; a later valid one still counts.
    if (*stop != '\0' || !std::isfinite(dpi) || dpi < 24 || dpi > 2400) continue;
    return static_cast<std::int32_t>(std::lround(dpi));
  }
  return 96;
}

std::string EdgeWord(const RectI& bar, const RectI& m) {
  bool wide = bar.Width() >= bar.Height();
  // A square bar counts as wide, so it never yields "left" or "right".
  if (wide) return bar.Top <= m.Top ? "top" : "bottom";
  if (bar.Left <= m.Left) return "left";
  if (bar.Right >= m.Right) return "right";
  return "bottom";
}

}  // namespace oskel::island::DesktopFacts
