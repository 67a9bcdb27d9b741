/*
 * Checks the command line rules: what Parse makes of an argument list, which switches Honoured
 * drops without a test root, and which arguments Unknown and AsksForHelp catch. Parse and Unknown
 * are driven by tables of cases, and each row's arguments are joined into the failure message so
 * that the failing row can be found.
 */
#include "settings/logic/options.h"

#include <gtest/gtest.h>

#include <functional>

namespace oskel::settings {
namespace {

using Args = std::vector<std::string>;

// Each row gives only the difference from a default Options, and the whole value is compared, so a
// switch that also touched another field would fail its row.
TEST(Options, EverySwitchOfTheTable) {
  struct Case {
    Args args;
    std::function<void(Options&)> expect;  // changes the defaults into the expected options
  };
  // A row whose function does nothing expects plain defaults: the value was missing or refused, or
  // a later switch reset the field.
  const Case cases[] = {
      {{}, [](Options&) {}},
      {{"--pane", "  General "}, [](Options& o) { o.Pane = "general"; }},
      {{"--PANE", "home"}, [](Options& o) { o.Pane = "home"; }},
      {{"--pane"}, [](Options&) {}},
      {{"--pane", "--close"}, [](Options& o) { o.Pane = "--close"; }},
      {{"--oskel", "/Opt/Oskel"}, [](Options& o) { o.OskelExe = "/Opt/Oskel"; }},
      {{"--oskel"}, [](Options&) {}},
      {{"--Close"}, [](Options& o) { o.Close = true; }},
      {{"--theme", "DARK"}, [](Options& o) { o.Theme = ElementTheme::Dark; }},
      {{"--theme", "light"}, [](Options& o) { o.Theme = ElementTheme::Light; }},
      {{"--theme", "dark", "--theme", "blue"}, [](Options&) {}},
      {{"--theme"}, [](Options&) {}},
      {{"--lang", "zh-Hans"}, [](Options& o) { o.Language = "zh-Hans"; }},
      {{"--demo"}, [](Options& o) { o.Demo = true; }},
      {{"--owned", " a, ,b ,,a"},
       [](Options& o) {
         // One row covers trimming, empty parts and a repeated id.
         o.Owned = {"a", "b"};
       }},
      {{"--owned", "x", "--owned"}, [](Options&) {}},
      {{"--capture", "/tmp/c"}, [](Options& o) { o.Capture = "/tmp/c"; }},
      {{"--capture-panes", "today,general"},
       [](Options& o) {
         o.CapturePanes = {"general", "today"};
       }},
      {{"--capture-tag", "night"}, [](Options& o) { o.CaptureTag = "night"; }},
      {{"--capture-tag", "../up"}, [](Options&) {}},
      {{"--capture-tag", "a/b"}, [](Options&) {}},
      {{"--capture-size", "800x600"},
       [](Options& o) {
         o.CaptureSize = {800, 600};
       }},
      {{"--capture-size", " 1e3 x 2.5 "},
       [](Options& o) {
         // Number accepts the spaces and the exponent on either side of the x, so 1e3 is a width
         // of 1000.
         o.CaptureSize = {1000, 2.5};
       }},
      {{"--capture-size", "800X600"}, [](Options&) {}},
      {{"--capture-size", "0x600"}, [](Options&) {}},
      {{"--capture-size", "8x6x4"}, [](Options&) {}},
      {{"--capture-rescale", "1.5"}, [](Options& o) { o.CaptureRescale = 1.5; }},
      {{"--capture-rescale", "4"}, [](Options& o) { o.CaptureRescale = 4; }},
      {{"--capture-rescale", "0.5"}, [](Options&) {}},
      {{"--capture-rescale", "5"}, [](Options&) {}},
      {{"--capture-rescale", "1,5"}, [](Options&) {}},
      {{"--capture-maximised"}, [](Options& o) { o.CaptureMaximised = true; }},
      {{"--screen"}, [](Options& o) { o.Screen = true; }},
      {{"--screen-only"}, [](Options& o) { o.Screen = o.ScreenOnly = true; }},
      {{"--today-cap", "3"}, [](Options& o) { o.TodayCap = 3; }},
      {{"--today-cap", "-1"}, [](Options&) {}},
      {{"--today-cap", "inf"}, [](Options&) {}},
      {{"--bench-today"}, [](Options& o) { o.Bench = 0; }},
      {{"--bench-today", "12"}, [](Options& o) { o.Bench = 12; }},
      {{"--bench-today", "-3"}, [](Options& o) { o.Bench = 0; }},
      {{"--bench-today", "1.5"}, [](Options& o) { o.Bench = 0; }},
      {{"--bench-today", "99999999999"}, [](Options& o) { o.Bench = 0; }},
      {{"--bench-today", "--bench-busy"}, [](Options& o) { o.Bench = 0; }},
      {{"--bench-busy"}, [](Options& o) { o.BenchBusy = true; }},
      {{"--pane", "today", "--pane", "recruit"}, [](Options& o) { o.Pane = "recruit"; }},
      {{"stray", "--nothing", "--close"}, [](Options& o) { o.Close = true; }},
  };
  for (const auto& c : cases) {
    // Starting from the defaults means a new field of Options is compared here without a change to
    // the loop, as operator== is defaulted.
    Options expected;
    c.expect(expected);
    std::string shown;
    // The brackets keep arguments apart that hold spaces or are empty.
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(Options::Parse(c.args), expected) << shown;
  }
}

TEST(WindowSwitches, ReviewSwitchesNeedATestRoot) {
  // "--DEMO" shows that matching ignores case. "--bench-today" takes "--close" as its value, so
  // "--close" turns up neither among the kept arguments nor among the ignored ones.
  const Args args{"--capture", "/tmp/c", "--pane", "general", "--DEMO", "--bench-today", "--close"};
  std::vector<std::string> ignored;
  EXPECT_EQ(WindowSwitches::Honoured(args, true, ignored), args);
  EXPECT_TRUE(ignored.empty());

  EXPECT_EQ(WindowSwitches::Honoured(args, false, ignored), (Args{"--pane", "general"}));
  // Names are reported as typed, and the values dropped with them are not reported.
  EXPECT_EQ(ignored, (Args{"--capture", "--DEMO", "--bench-today"}));
  // Without a test root the capture run is a plain launch on the General page.
  auto o = Options::Parse(WindowSwitches::Honoured(args, false, ignored));
  EXPECT_FALSE(o.Capture);
  EXPECT_EQ(o.Pane, "general");

  // Honoured only appends, and the two calls without a test root have each added their names.
  ignored.clear();
  EXPECT_EQ(WindowSwitches::Honoured({"--lang", "en", "--owned"}, false, ignored),
            (Args{"--lang", "en"}));
  // A switch at the end of the list has no value to drop, but is still reported.
  EXPECT_EQ(ignored, (Args{"--owned"}));
}

// The expected value is the first unknown switch as typed, or nullopt when the whole list is
// accepted.
TEST(Options, RefusesOnlySwitchesItDoesNotKnow) {
  struct Case {
    Args args;
    std::optional<std::string> unknown;
  };
  // The rows also cover what must pass: other letter case, a word without a dash, and a switch
  // whose value is missing.
  const Case cases[] = {
      {{}, std::nullopt},
      {{"--PANE", "General", "--Theme", "dark", "--bench-today", "--bench-busy"}, std::nullopt},
      // A value is never judged, even one that looks like a switch.
      {{"--lang", "-x", "--oskel", "--nonsense"}, std::nullopt},
      {{"general"}, std::nullopt},
      {{"--pane", "today", "--pain", "general"}, "--pain"},
      {{"-x"}, "-x"},
      {{"--capture-size"}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(Options::Unknown(c.args), c.unknown) << shown;
  }
  // Neither letter case nor position matters for the help words.
  EXPECT_TRUE(Options::AsksForHelp({"--pane", "today", "--HELP"}));
  EXPECT_TRUE(Options::AsksForHelp({"-?"}));
  EXPECT_FALSE(Options::AsksForHelp({"--pane", "general"}));
}

}  // namespace
}  // namespace oskel::settings
