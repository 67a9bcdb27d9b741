/*
 * Keeps a segmented control's chosen tab and thumb box, and supplies its sizes and colours from
 * fixed tables. Choosing a tab changes only the index; the thumb follows when Place is next called
 * with that tab's box.
 */
#include "settings/logic/capsule_tabs.h"

#include "motion/vocabulary/geometry.h"

namespace oskel::settings {

std::string Argb::Css() const {
  std::string alpha = motion::formatDecimals(A / 255.0, 3);
  return "rgba(" + std::to_string(R) + "," + std::to_string(G) + "," + std::to_string(B) + "," +
         alpha + ")";
}

// Values go by position, alpha first, in the order VuzColours declares its fields; reordering
// those would silently shift the colours.
VuzColours VuzColours::For(bool dark) {
  if (!dark)
    return {{20, 0, 0, 0},        {255, 255, 255, 255}, {20, 0, 0, 0}, {179, 255, 255, 255},
            {230, 255, 255, 255}, {128, 255, 255, 255}, {31, 0, 0, 0}};
  return {{28, 255, 255, 255}, {77, 255, 255, 255}, {38, 255, 255, 255}, {31, 255, 255, 255},
          {46, 255, 255, 255}, {20, 255, 255, 255}, {38, 255, 255, 255}};
}

CapsuleTabsModel::Sizes CapsuleTabsModel::SizesFor(bool compact) {
  if (compact) return {24, 12, 9, 0, 9, 1, 26, 20};
  return {32, 14, 16, 0, 16, 1, 56, 28};
}

const CapsuleTabsModel::Sizes& CapsuleTabsModel::Size() const {
  // Static, so the returned reference stays valid after the call.
  static const Sizes regular = SizesFor(false), compact = SizesFor(true);
  return compact_ ? compact : regular;
}

void CapsuleTabsModel::SetSelectedIndex(std::int32_t index) {
  selected_ = index;
}

std::optional<std::int32_t> CapsuleTabsModel::Click(std::int32_t index) {
  // Read before the index is overwritten, or no click would ever count as a change.
  std::int32_t old = selected_;
  SetSelectedIndex(index);
  if (index == old) return std::nullopt;
  return index;
}

const CapsuleTabsModel::Thumb& CapsuleTabsModel::Place(double tabX, double tabWidth,
                                                       double tabHeight) {
  // An index past the last tab is not valid, yet it leaves the thumb as it was.
  bool valid = selected_ >= 0 && static_cast<std::size_t>(selected_) < tabs_;
  if (valid && tabWidth > 0)
    thumb_ = {true, tabX, tabWidth, tabHeight};
  else if (selected_ < 0)
    thumb_.Visible = false;
  return thumb_;
}

}  // namespace oskel::settings
