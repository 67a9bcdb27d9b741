/*
 * Holds the fixed list of page states to capture, builds the picture file names, and does the
 * pixel work around a capture: placing a window within a screen grab, detecting a blank picture
 * and laying a picture over a background. It neither takes pictures nor writes files, and its only
 * stored data is the list, built once.
 */
#include "settings/logic/capture_plan.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace oskel::settings {

// Appearance is ruled out by page, so a new state there needs no entry here; the others are ruled
// out by exact name.
bool CaptureState::FullPicture() const {
  if (Page == "appearance") return false;
  return Name != "today-panel" && Name != "today-unmarked-panel" && Name != "today-off" &&
         Name != "today-engine";
}

const std::vector<CaptureState>& CapturePlan::All() {
  // Built on the first call and kept, so the reference stays valid. The order of the pushes is the
  // capture order.
  static const std::vector<CaptureState> all = [] {
    std::vector<CaptureState> v;
    for (const char* n :
         {"today", "today-teams", "today-panel", "today-one", "today-many", "today-unmarked",
          "today-unmarked-panel", "today-empty", "today-demo", "today-off", "today-engine"})
      v.push_back({n, "today"});
    for (const char* n :
         {"appearance", "appearance-closed", "appearance-open", "appearance-make",
          "appearance-make-hover", "appearance-make-drag", "appearance-place-right",
          "appearance-closed-right", "appearance-open-right", "appearance-closed-bottom",
          "appearance-closed-left", "appearance-closed-top"})
      v.push_back({n, "appearance"});
    v.push_back({"recruit", "recruit"});
    for (const char* n : {"general", "general-demo", "general-empty", "general-engine"})
      v.push_back({n, "general"});
    return v;
  }();
  return all;
}

// Walks the full list, so the result keeps capture order whatever the order of the set; names that
// match no state are ignored.
std::vector<CaptureState> CapturePlan::Kept(const std::set<std::string>& panes) {
  std::vector<CaptureState> kept;
  for (const auto& s : All())
    if (panes.empty() || panes.count(s.Name)) kept.push_back(s);
  return kept;
}

std::string CapturePlan::LanguageWord(bool chinese) {
  return chinese ? "zh-Hans" : "en";
}

std::string CapturePlan::ThemeWord(ElementTheme theme) {
  switch (theme) {
    case ElementTheme::Light:
      return "light";
    case ElementTheme::Dark:
      return "dark";
    case ElementTheme::Default:
      break;
  }
  return "system";
}

// A missing tag and an empty one both give no prefix, so no name begins with a bare dash.
std::string CapturePlan::Prefix(const std::optional<std::string>& tag) {
  return tag && !tag->empty() ? *tag + "-" : "";
}

std::string CapturePlan::WindowFile(const std::string& prefix, const std::string& name,
                                    const std::string& lang, const std::string& theme) {
  return prefix + name + "-" + lang + "-" + theme + ".png";
}

std::string CapturePlan::FullFile(const std::string& prefix, const std::string& name,
                                  const std::string& lang, const std::string& theme) {
  return prefix + name + "-" + lang + "-" + theme + "-full.png";
}

std::string CapturePlan::ScreenFile(const std::string& prefix, const std::string& name,
                                    const std::string& lang, const std::string& theme) {
  // The word goes before the prefix: the prefix "a-" gives "screen-a-today-en-dark.png".
  return "screen-" + WindowFile(prefix, name, lang, theme);
}

std::optional<std::string> CapturePlan::NotAPicture(const rig::comp::Pixels& picture) {
  // Negative sizes become 0 before the cast, which would otherwise turn them into huge numbers.
  // Each pixel takes four bytes.
  const std::size_t bytes = static_cast<std::size_t>(std::max(0, picture.Width)) *
                            static_cast<std::size_t>(std::max(0, picture.Height)) * 4;
  if (bytes == 0 || !picture.Bgra || picture.Bgra->size() < bytes) return "it has no pixels";
  const std::uint8_t* p = picture.Bgra->data();
  // Compares each later pixel with the first and stops at the first that differs. A picture of a
  // single pixel therefore always counts as blank.
  for (std::size_t i = 4; i < bytes; i += 4)
    if (std::memcmp(p, p + i, 4) != 0) return std::nullopt;
  auto n = [](std::uint8_t v) { return std::to_string(v); };
  // All pixels are equal here, so the first one describes the picture. Bytes lie in the order
  // blue, green, red, alpha.
  return "every pixel of its " + std::to_string(picture.Width) + " x " +
         std::to_string(picture.Height) + " is " +
         (p[3] == 0 ? std::string("transparent")
                    : "red " + n(p[2]) + ", green " + n(p[1]) + ", blue " + n(p[0]) + ", alpha " +
                          n(p[3]));
}

void CapturePlan::Underlay(rig::comp::Pixels& pixels, std::uint8_t r, std::uint8_t g,
                           std::uint8_t b) {
  if (!pixels.Bgra) return;
  auto& bytes = *pixels.Bgra;
  // The bound skips a last group of fewer than four bytes.
  for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
    // The share of the background that shows through. The colours are already multiplied by alpha,
    // so only the background is scaled: alpha 128 leaves 127, and a background of 255 adds 127.
    // Alpha must be read before it is set to 255 below.
    unsigned rest = 255u - bytes[i + 3];
    // The limit matters when a colour is larger than its alpha allows; without it the sum could
    // wrap round to a dark value.
    bytes[i] = static_cast<std::uint8_t>(std::min(255u, bytes[i] + b * rest / 255u));
    bytes[i + 1] = static_cast<std::uint8_t>(std::min(255u, bytes[i + 1] + g * rest / 255u));
    bytes[i + 2] = static_cast<std::uint8_t>(std::min(255u, bytes[i + 2] + r * rest / 255u));
    bytes[i + 3] = 255;
  }
}

PixelRect CapturePlan::WithinGrab(const PixelRect& window, std::int32_t originX,
                                  std::int32_t originY) {
  // In 64 bits: a hostile pair of corners cannot overflow; the grab's crop
  // clips what lies outside it.
  auto less = [](std::int32_t at, std::int32_t origin) {
    std::int64_t d = std::int64_t{at} - origin;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        d, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  };
  // Only the corner moves: a window at X 100 in a grab that starts at -1920 lies at 2020, with its
  // size unchanged.
  return {less(window.X, originX), less(window.Y, originY), window.Width, window.Height};
}

}  // namespace oskel::settings
