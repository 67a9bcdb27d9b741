#pragma once
// The segmented control's state and the flat control looks' colours, apart
// from the widgets that show them: which tab is chosen, how each tab looks,
// where the thumb goes, and the seven colours of each theme.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace oskel::settings {

// A colour as (alpha, red, green, blue).
struct Argb {
  std::uint8_t A = 0, R = 0, G = 0, B = 0;
  bool operator==(const Argb&) const = default;
  // "rgba(255,255,255,0.702)" for a style sheet.
  std::string Css() const;
};

struct VuzColours {
  Argb Track, Thumb, ThumbBorder, Fill, FillHover, FillPressed, Border;
  bool operator==(const VuzColours&) const = default;
  static VuzColours For(bool dark);
};

class CapsuleTabsModel {
 public:
  struct Sizes {
    double Height, FontSize, PadLeft, PadTop, PadRight, PadBottom, MinWidth, TabHeight;
    bool operator==(const Sizes&) const = default;
  };
  struct Thumb {
    bool Visible = false;
    double X = 0, Width = 0, Height = 0;
    bool operator==(const Thumb&) const = default;
  };
  static constexpr double kDimmed = 0.82;

  CapsuleTabsModel(std::size_t tabs, bool compact) : tabs_(tabs), compact_(compact) {}
  static Sizes SizesFor(bool compact);
  const Sizes& Size() const;

  std::int32_t SelectedIndex() const { return selected_; }
  // Setting it raises nothing.
  void SetSelectedIndex(std::int32_t index);
  // A click on a tab: the index to raise as chosen, none for the tab that is
  // chosen already.
  std::optional<std::int32_t> Click(std::int32_t index);
  bool Checked(std::size_t tab) const { return static_cast<std::int32_t>(tab) == selected_; }
  double Opacity(std::size_t tab) const { return Checked(tab) ? 1.0 : kDimmed; }

  // Places the thumb under the chosen tab given its laid-out box; a tab not
  // laid out yet (width 0) leaves the thumb as it was, no choice hides it.
  const Thumb& Place(double tabX, double tabWidth, double tabHeight);
  const Thumb& ThumbNow() const { return thumb_; }

 private:
  std::size_t tabs_;
  bool compact_;
  std::int32_t selected_ = -1;
  Thumb thumb_;
};

}  // namespace oskel::settings
