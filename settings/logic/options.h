#pragma once
// The settings program's switches. Parsing never fails: a switch it cannot
// take keeps its field's default, and an unknown argument is skipped. The
// start refuses a misspelt switch before parsing (`Unknown`), so a typo is
// not taken for a normal launch.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oskel::settings {

enum class ElementTheme { Default, Light, Dark };

struct Options {
  std::optional<std::string> Pane;
  std::optional<std::string> OskelExe;
  bool Close = false;
  ElementTheme Theme = ElementTheme::Default;
  std::optional<std::string> Language;
  bool Demo = false;
  std::set<std::string> Owned;
  std::optional<std::string> Capture;
  bool Screen = false;
  std::set<std::string> CapturePanes;
  std::optional<std::string> CaptureTag;
  std::optional<double> CaptureRescale;
  std::pair<double, double> CaptureSize{1100, 720};
  bool ScreenOnly = false;
  bool CaptureMaximised = false;
  std::optional<double> TodayCap;
  std::optional<std::int32_t> Bench;
  bool BenchBusy = false;

  bool operator==(const Options&) const = default;

  static Options Parse(const std::vector<std::string>& args);

  // A number written the invariant way: white space around it, a sign, a
  // decimal point and an exponent allowed; nothing else.
  static std::optional<double> Number(std::string_view text);
  // A whole number in plain decimal digits with an optional sign.
  static std::optional<std::int32_t> Integer(std::string_view text);
  // A capture tag names files in the capture folder: one that could climb
  // out of it ("/" or "..") is refused.
  static bool SafeTag(std::string_view tag);

  // "--help", "-h" or "-?" anywhere on the command line.
  static bool AsksForHelp(const std::vector<std::string>& args);
  // The first argument that looks like a switch ("-" first) and is none of
  // ours; the value a switch takes is never judged.
  static std::optional<std::string> Unknown(const std::vector<std::string>& args);
  static const char* Usage();
};

// The review switches (captures, benches, made-up data) only count under a
// test state root; elsewhere they are dropped.
struct WindowSwitches {
  static const std::vector<std::string>& WithValue();
  static const std::vector<std::string>& WithoutValue();
  // The arguments this run honours; `ignored` receives the dropped switches
  // as written, in the order met.
  static std::vector<std::string> Honoured(const std::vector<std::string>& args, bool testRoot,
                                           std::vector<std::string>& ignored);
};

}  // namespace oskel::settings
