#pragma once
// The capture run's fixed plan: the page states it photographs, in order,
// the names of the pictures it writes and the underlay of its full-page
// pictures. What each state looks like is the pages' business.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "rig/comp/values.h"
#include "settings/logic/options.h"
#include "settings/logic/window_place.h"

namespace oskel::settings {

struct CaptureState {
  std::string Name;
  std::string Page;
  bool operator==(const CaptureState&) const = default;

  // Panel states and the two without a page to scroll get no full picture,
  // nor does Appearance (it has no scroller).
  bool FullPicture() const;
};

struct CapturePlan {
  // Every state in capture order; then those named in `panes` (all when
  // empty; exact names).
  static const std::vector<CaptureState>& All();
  static std::vector<CaptureState> Kept(const std::set<std::string>& panes);

  // "zh-Hans" or "en"; "light", "dark" or "system"; "tag-" or "".
  static std::string LanguageWord(bool chinese);
  static std::string ThemeWord(ElementTheme theme);
  static std::string Prefix(const std::optional<std::string>& tag);
  // "<prefix><name>-<lang>-<theme>.png", "...-full.png", "screen-<prefix>...".
  static std::string WindowFile(const std::string& prefix, const std::string& name,
                                const std::string& lang, const std::string& theme);
  static std::string FullFile(const std::string& prefix, const std::string& name,
                              const std::string& lang, const std::string& theme);
  static std::string ScreenFile(const std::string& prefix, const std::string& name,
                                const std::string& lang, const std::string& theme);

  // Where a window (in screen pixels) lies in a grab of the screen whose
  // first pixel shows the screen point (originX, originY): the virtual
  // screen starts left of or above the primary display's corner when a
  // display lies there, so its origin may be negative.
  static PixelRect WithinGrab(const PixelRect& window, std::int32_t originX, std::int32_t originY);

  // Why a picture taken of a page cannot be one, or none. A page always
  // shows its title bar's text on its ground, so a picture of one value
  // throughout (all transparent, all black) is the picture of a window that
  // had not been drawn, and one without pixels was never taken.
  static std::optional<std::string> NotAPicture(const rig::comp::Pixels& picture);

  // Lays a premultiplied picture over an opaque background colour.
  static void Underlay(rig::comp::Pixels& pixels, std::uint8_t r, std::uint8_t g, std::uint8_t b);
};

}  // namespace oskel::settings
