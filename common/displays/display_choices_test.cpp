#include "common/displays/display_choices.h"

#include <gtest/gtest.h>

#include "common/displays/login_row.h"
#include "common/text/l10n.h"

namespace oskel::common {
namespace {

class FakeConfiguration final : public DisplayConfiguration {
 public:
  std::vector<DisplayQuery> answers;
  int asked = 0;
  DisplayQuery ActivePaths() override {
    DisplayQuery answer = answers[std::min<std::size_t>(asked, answers.size() - 1)];
    ++asked;
    return answer;
  }
};

class DisplaysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = L10n::Current();
    L10n::SetCurrent(Language::English);
  }
  void TearDown() override { L10n::SetCurrent(before_); }
  Language before_ = Language::English;
};

TEST_F(DisplaysTest, KeysFromTheConfiguration) {
  using O = DisplayQuery::Outcome;
  FakeConfiguration config;
  config.answers = {{O::Changed, {}},
                    {O::Done,
                     {{"\\\\.\\DISPLAY1", "\\\\?\\DISPLAY#DEL4321#5&ABC"},
                      {"\\\\.\\display1", "\\\\?\\OTHER"},
                      {"HDMI-1", ""},
                      {std::nullopt, "\\\\?\\NAMELESS"},
                      {"", "x"}}}};
  DisplayKeyMap keys = DisplayKeys::Current(config);
  EXPECT_EQ(config.asked, 2);
  EXPECT_EQ(keys, (DisplayKeyMap{{"\\\\.\\DISPLAY1", "\\\\?\\display#del4321#5&abc"},
                                 {"HDMI-1", "HDMI-1"}}));

  FakeConfiguration changing;
  changing.answers = {{O::Changed, {{"DP-1", "p"}}}};
  EXPECT_TRUE(DisplayKeys::Current(changing).empty());
  EXPECT_EQ(changing.asked, 3) << "at most three attempts";
  FakeConfiguration failing;
  failing.answers = {{O::Failed, {{"DP-1", "p"}}}};
  EXPECT_TRUE(DisplayKeys::Current(failing).empty());
}

TEST_F(DisplaysTest, StoredAndResolved) {
  for (const char* value : {"primary", "PRIMARY", ""})
    EXPECT_TRUE(DisplayChoices::IsPrimaryPreference(value)) << value;
  EXPECT_TRUE(DisplayChoices::IsPrimaryPreference(std::nullopt));
  EXPECT_FALSE(DisplayChoices::IsPrimaryPreference("primary "));

  DisplayKeyMap keys{{"DP-1", "\\\\?\\display#del#1"}, {"HDMI-1", "HDMI-1"}};
  EXPECT_EQ(DisplayChoices::Stored(" dp-1 ", keys), "\\\\?\\display#del#1");
  EXPECT_EQ(DisplayChoices::Stored("Primary", keys), "Primary");
  EXPECT_EQ(DisplayChoices::Stored("DP-9", keys), "DP-9");
  EXPECT_EQ(DisplayChoices::Resolve("\\\\?\\DISPLAY#DEL#1", keys), "DP-1");
  EXPECT_EQ(DisplayChoices::Resolve("\\\\?\\gone", keys), "\\\\?\\gone");
  EXPECT_EQ(DisplayChoices::Resolve("\\\\?\\gone", {}), "\\\\?\\gone");
}

TEST_F(DisplaysTest, ChooserRows) {
  std::vector<DisplayEntry> displays{{"DP-1", 0, 0, 2560, 1440, 144, true},
                                     {"HDMI-1", -1920, 0, 1920, 1080, 96, false}};
  using C = DisplayChoices::Choice;
  EXPECT_EQ(DisplayChoices::Ordered(displays).front().Device, "HDMI-1");

  EXPECT_EQ(DisplayChoices::Make(displays, "2", std::nullopt),
            (std::vector<C>{{"Primary display", "primary", false},
                            {"Display 1: 1920 × 1080, 100%", "HDMI-1", false},
                            {"Display 2 (primary): 2560 × 1440, 150%", "DP-1", true}}));
  std::vector<C> byDevice = DisplayChoices::Make(displays, "hdmi-1", "DP-1");
  EXPECT_FALSE(byDevice[1].Checked) << "the current device decides when it is given";
  EXPECT_TRUE(byDevice[2].Checked);
  std::vector<C> primary = DisplayChoices::Make(displays, "PRIMARY", "DP-1");
  EXPECT_TRUE(primary[0].Checked);
  EXPECT_FALSE(primary[2].Checked);

  std::vector<C> gone = DisplayChoices::Make(displays, "\\\\?\\gone", std::nullopt);
  ASSERT_EQ(gone.size(), 4u);
  EXPECT_EQ(gone[3], (C{"A display that is not connected", "\\\\?\\gone", true}));
  EXPECT_EQ(DisplayChoices::Make(displays, "\\\\?\\gone", "DP-1").size(), 3u);
  EXPECT_EQ(DisplayChoices::Make(displays, " +1 ", std::nullopt)[1].Checked, true);
}

TEST_F(DisplaysTest, LoginRows) {
  using S = LoginItemStatus;
  EXPECT_EQ(LoginRow::From(S::On, false, true),
            (LoginRow{true, true, "Starts when you log in.", false}));
  EXPECT_EQ(
      LoginRow::From(S::Off, false, true),
      (LoginRow{true, true, "Oskel will start when you log in once you close this window.", true}));
  EXPECT_EQ(LoginRow::From(S::Off, true, true), (LoginRow{false, true, "Off.", false}));
  EXPECT_EQ(LoginRow::From(S::OffInTaskManager, false, false).Enabled, false);
  EXPECT_EQ(LoginRow::From(S::OnByPolicy, true, false),
            (LoginRow{true, false, "Turned on by your organization.", false}));
  EXPECT_EQ(LoginRow::From(S::OffByPolicy, true, false).SwitchOn, false);
  EXPECT_EQ(LoginRow::From(S::OnForAnotherCopy, true, false).Enabled, true);
}

}  // namespace
}  // namespace oskel::common
