/*
 * Turns the settings program's command line into an Options value, and answers the questions that
 * come before it: whether help is wanted, whether a switch is unknown, and which switches count
 * without a test state root. Switch names are compared in lower case, while a value keeps its case
 * unless its branch folds it. The switch table, the chain in Parse and the two WindowSwitches
 * lists are separate, so a new switch has to be entered in each one that concerns it. Parse knows
 * nothing of the test root: the list has to go through Honoured first.
 */
#include "settings/logic/options.h"

#include "base/lowercase.h"
#include "base/utf8.h"
#include "common/text/invariant_number.h"

namespace oskel::settings {
namespace {

std::string_view trimmed(std::string_view text) {
  return base::trimWhitespaceAndNewlines(text);
}

// Splits at commas, trims each part and drops the empty ones; the set removes repeats. " a, ,b
// ,,a" gives a and b. Case is kept.
std::set<std::string> idList(std::string_view text) {
  std::set<std::string> out;
  while (true) {
    auto comma = text.find(',');
    // For the last part comma is npos, and substr(0, npos) takes all that is left.
    auto part = trimmed(text.substr(0, comma));
    if (!part.empty()) out.emplace(part);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// Exactly one lower-case x must part two numbers above zero. "800x600" splits at index 3 into 800
// and 600; "8x6x4" fails on its second x and "0x600" on its zero width.
std::optional<std::pair<double, double>> sizeOf(std::string_view text) {
  auto x = text.find('x');
  if (x == std::string_view::npos || text.find('x', x + 1) != std::string_view::npos)
    return std::nullopt;
  auto w = Options::Number(text.substr(0, x));
  auto h = Options::Number(text.substr(x + 1));
  if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
  return std::pair{*w, *h};
}

// The match is exact, so the caller has to pass a word already in lower case.
bool contains(const std::vector<std::string>& names, const std::string& word) {
  for (const auto& n : names)
    if (n == word) return true;
  return false;
}

// Every switch, and whether it takes the next argument as its value.
constexpr std::pair<std::string_view, bool> kSwitches[] = {
    {"--pane", true},
    {"--oskel", true},
    {"--close", false},
    {"--theme", true},
    {"--lang", true},
    {"--demo", false},
    {"--owned", true},
    {"--capture", true},
    {"--capture-panes", true},
    {"--capture-tag", true},
    {"--capture-size", true},
    {"--capture-rescale", true},
    {"--capture-maximised", false},
    {"--screen", false},
    {"--screen-only", false},
    {"--today-cap", true},
    {"--bench-today", true},
    {"--bench-busy", false},
    {"--version", false},
};

}  // namespace

// The position is not looked at, so a help word standing where a value belongs counts too: "--lang
// -h" asks for help.
bool Options::AsksForHelp(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    std::string word = base::lowercased(a);
    if (word == "--help" || word == "-h" || word == "-?") return true;
  }
  return false;
}

std::optional<std::string> Options::Unknown(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string word = base::lowercased(args[i]);
    bool known = false;
    for (auto [name, takesValue] : kSwitches)
      if (word == name) {
        known = true;
        // Steps over the value, so "--lang -x" does not report "-x". For a switch at the end of
        // the list this moves i past the size, which just ends the loop.
        if (takesValue) ++i;
        break;
      }
    // A word without a leading dash, such as "general", is let through here and skipped by Parse.
    // The argument is returned as typed, not in lower case.
    if (!known && !word.empty() && word[0] == '-') return args[i];
  }
  return std::nullopt;
}

// The text is a string literal: the pointer stays valid for the whole run and must not be freed.
const char* Options::Usage() {
  return "Usage: OskelSettings [options]\n"
         "The settings window of Oskel: who is at work today, how the island looks, the\n"
         "characters to recruit and the general options. Started again while its window is\n"
         "open, it brings that window forward.\n"
         "\n"
         "  --pane today|appearance|recruit|general|settings\n"
         "                          the page to show first\n"
         "  --lang LANGUAGE         the language (en, zh-Hans); else OSKEL_LANG, then the\n"
         "                          system's\n"
         "  --theme light|dark      a light or dark window whatever the desktop uses\n"
         "  --close                 close the open settings window\n"
         "  --oskel PATH            the island program to start (a full path)\n"
         "  --today-cap N           the most live characters on the Today page\n"
         "  --version               print the version\n"
         "  --help                  print this text\n"
         "\n"
         "Only with a test state folder (OSKEL_STATE_ROOT):\n"
         "  --capture FOLDER        pictures of every page and state, then quit\n"
         "  --capture-panes A,B     only these states\n"
         "  --capture-tag TAG       added to the pictures' names\n"
         "  --capture-size WxH      the window's size (1100x720)\n"
         "  --capture-rescale S     pictures at a display scale from 1 to 4\n"
         "  --capture-maximised     the window maximised\n"
         "  --screen | --screen-only\n"
         "                          also (or only) a picture of the whole screen\n"
         "  --bench-today [N] [--bench-busy]\n"
         "                          Today with N made-up teams, its memory logged\n"
         "  --demo                  made-up agents and updates\n"
         "  --owned ID,...          made-up owned packs\n"
         "\n"
         "Exit codes: 0 done, 1 failure, 2 an unknown switch, 3 no open window took the\n"
         "request, 5 test identity without OSKEL_STATE_ROOT, 6 no state folder.\n";
}

std::optional<double> Options::Number(std::string_view text) {
  return common::InvariantNumber::Parse(text);
}

std::optional<std::int32_t> Options::Integer(std::string_view text) {
  auto value = common::InvariantNumber::Integer(text);
  // The range is checked before the cast, so 99999999999 gives no value instead of a wrapped one.
  if (!value || *value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

// A backslash and a zero character are refused as well. The search is for plain substrings, so
// "a..b" is refused too.
bool Options::SafeTag(std::string_view tag) {
  return tag.find('/') == std::string_view::npos && tag.find("..") == std::string_view::npos &&
         tag.find('\\') == std::string_view::npos && tag.find('\0') == std::string_view::npos;
}

// One pass in which a later switch overrides an earlier one. A missing or refused value mostly
// puts its field back to the default instead of keeping the earlier value: "--theme dark --theme
// blue" ends at Default. CaptureSize and Bench differ, as noted at their branches.
Options Options::Parse(const std::vector<std::string>& args) {
  Options o;
  const std::size_t n = args.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string name = base::lowercased(args[i]);
    // The next argument, whatever it is; none at the end of the list.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= n) return std::nullopt;
      // Moving the loop's own i keeps the value from being read as a switch: "--pane --close" sets
      // Pane to "--close" and leaves Close false.
      return args[++i];
    };
    if (name == "--pane") {
      auto v = value();
      // "  General " becomes "general". The name is not checked against the existing pages here.
      o.Pane = v ? std::optional(base::lowercased(trimmed(*v))) : std::nullopt;
    } else if (name == "--oskel") {
      o.OskelExe = value();
    } else if (name == "--close") {
      o.Close = true;
    } else if (name == "--theme") {
      auto v = value();
      std::string word = v ? base::lowercased(*v) : "";
      o.Theme = word == "light"  ? ElementTheme::Light
                : word == "dark" ? ElementTheme::Dark
                                 : ElementTheme::Default;
    } else if (name == "--lang") {
      o.Language = value();
    } else if (name == "--demo") {
      o.Demo = true;
    } else if (name == "--owned") {
      auto v = value();
      o.Owned = v ? idList(*v) : std::set<std::string>{};
    } else if (name == "--capture") {
      o.Capture = value();
    } else if (name == "--capture-panes") {
      auto v = value();
      o.CapturePanes = v ? idList(*v) : std::set<std::string>{};
    } else if (name == "--capture-tag") {
      auto v = value();
      o.CaptureTag = v && SafeTag(*v) ? v : std::nullopt;
    } else if (name == "--capture-size") {
      auto v = value();
      // A bad or missing size leaves the field as it is: "--capture-size 800x600 --capture-size
      // 8x6x4" keeps 800 by 600.
      if (auto size = v ? sizeOf(*v) : std::nullopt) o.CaptureSize = *size;
    } else if (name == "--capture-rescale") {
      auto v = value();
      auto scale = v ? Number(*v) : std::nullopt;
      // Both ends are included: 1 and 4 are taken, 0.5 and 5 clear the field.
      o.CaptureRescale = scale && *scale >= 1 && *scale <= 4 ? scale : std::nullopt;
    } else if (name == "--capture-maximised") {
      o.CaptureMaximised = true;
    } else if (name == "--screen") {
      o.Screen = true;
    } else if (name == "--screen-only") {
      // Both flags are set, so a test of Screen alone covers this switch too.
      o.Screen = true;
      o.ScreenOnly = true;
    } else if (name == "--today-cap") {
      auto v = value();
      auto cap = v ? Number(*v) : std::nullopt;
      // A cap of 0 is a real cap and differs from nullopt, which means none was given.
      o.TodayCap = cap && *cap >= 0 ? cap : std::nullopt;
    } else if (name == "--bench-today") {
      auto v = value();
      auto count = v ? Integer(*v) : std::nullopt;
      // The switch's presence alone gives Bench a value: a missing, negative, fractional or too
      // large count becomes 0, and nullopt is left to mean that the switch was absent.
      o.Bench = count && *count >= 0 ? *count : 0;
    } else if (name == "--bench-busy") {
      o.BenchBusy = true;
    }
  }
  return o;
}

// A name listed here makes Honoured drop the argument after it as well, so the list must agree
// with the value flag in kSwitches. Names are in lower case, as they are compared with a
// lowercased word.
const std::vector<std::string>& WindowSwitches::WithValue() {
  static const std::vector<std::string> names{
      "--capture",         "--capture-panes", "--capture-tag", "--capture-size",
      "--capture-rescale", "--owned",         "--bench-today"};
  return names;
}

// These are dropped alone; the argument after them is looked at in its own right.
const std::vector<std::string>& WindowSwitches::WithoutValue() {
  static const std::vector<std::string> names{"--screen", "--screen-only", "--capture-maximised",
                                              "--demo", "--bench-busy"};
  return names;
}

// With a test root the list comes back whole and `ignored` is untouched. Without one, dropped
// switches are appended to `ignored`, which is not cleared first.
std::vector<std::string> WindowSwitches::Honoured(const std::vector<std::string>& args,
                                                  bool testRoot,
                                                  std::vector<std::string>& ignored) {
  if (testRoot) return args;
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string word = base::lowercased(args[i]);
    if (contains(WithValue(), word)) {
      ignored.push_back(args[i]);
      ++i;  // its value goes with it
    } else if (contains(WithoutValue(), word)) {
      ignored.push_back(args[i]);
    } else {
      kept.push_back(args[i]);
    }
  }
  return kept;
}

}  // namespace oskel::settings
