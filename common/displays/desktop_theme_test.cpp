#include "common/displays/desktop_theme.h"

#include <gtest/gtest.h>

namespace oskel::common {
namespace {

TEST(DesktopTheme, TheDesktopsOwnSettingThenGtkThenLight) {
  const DesktopTheme light{true, true}, dark{false, true};
  struct Case {
    std::optional<std::string> name, variable;
    std::vector<std::string> files;
    DesktopTheme expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, {}, light},
      {"Adwaita-dark", std::nullopt, {}, dark},
      {"Adwaita", "Adwaita:dark", {}, light},
      {std::nullopt, "Adwaita:dark", {}, dark},
      {std::nullopt, std::nullopt, {"[Settings]\ngtk-application-prefer-dark-theme=1\n"}, dark},
      {std::nullopt, std::nullopt, {"[Settings]\ngtk-application-prefer-dark-theme = true"}, dark},
      {std::nullopt, std::nullopt, {"[Settings]\ngtk-theme-name=Yaru-Dark\n"}, dark},
      {std::nullopt, std::nullopt, {"[Other]\ngtk-application-prefer-dark-theme=1\n"}, light},
      {std::nullopt,
       std::nullopt,
       {"[Settings]\ngtk-theme-name=Adwaita\n", "[Settings]\ngtk-theme-name=Adwaita-dark\n"},
       light},
      {std::nullopt, std::nullopt, {"", "[Settings]\ngtk-theme-name=Adwaita-dark\n"}, dark},
      {"HighContrast", std::nullopt, {}, DesktopTheme{true, false}},
      {"HighContrastInverse-dark", std::nullopt, {}, DesktopTheme{false, false}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DesktopTheme::Decide(c.name, c.variable, c.files), c.expected)
        << c.name.value_or("-") << " " << c.variable.value_or("-");
}

TEST(DesktopTheme, PersonalizeValuesAreOnWhenNonZeroOrMissing) {
  using V = std::optional<std::uint32_t>;
  EXPECT_EQ(DesktopTheme::FromPersonalize(V(), V()), (DesktopTheme{true, true}));
  EXPECT_EQ(DesktopTheme::FromPersonalize(V(0), V(1)), (DesktopTheme{false, true}));
  EXPECT_EQ(DesktopTheme::FromPersonalize(V(1), V(0)), (DesktopTheme{true, false}));
  EXPECT_EQ(DesktopTheme::FromPersonalize(V(2), V()), (DesktopTheme{true, true}));
}

}  // namespace
}  // namespace oskel::common
