#include "settings/logic/options.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "base/lowercase.h"
#include "base/utf8.h"

namespace oskel::settings {
namespace {

std::string_view trimmed(std::string_view text) {
  return base::trimWhitespaceAndNewlines(text);
}

// A sign, then a digit or a point: from_chars alone would take "inf", "nan"
// or a second sign.
bool takeSign(std::string_view& text, bool& negative) {
  negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  return !text.empty() &&
         (std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '.');
}

std::set<std::string> idList(std::string_view text) {
  std::set<std::string> out;
  while (true) {
    auto comma = text.find(',');
    auto part = trimmed(text.substr(0, comma));
    if (!part.empty()) out.emplace(part);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

std::optional<std::pair<double, double>> sizeOf(std::string_view text) {
  auto x = text.find('x');
  if (x == std::string_view::npos || text.find('x', x + 1) != std::string_view::npos)
    return std::nullopt;
  auto w = Options::Number(text.substr(0, x));
  auto h = Options::Number(text.substr(x + 1));
  if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
  return std::pair{*w, *h};
}

bool contains(const std::vector<std::string>& names, const std::string& word) {
  for (const auto& n : names)
    if (n == word) return true;
  return false;
}

}  // namespace

std::optional<double> Options::Number(std::string_view text) {
  text = trimmed(text);
  bool negative = false;
  if (!takeSign(text, negative)) return std::nullopt;
  double value = 0;
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return negative ? -value : value;
}

std::optional<std::int32_t> Options::Integer(std::string_view text) {
  text = trimmed(text);
  bool negative = false;
  if (!takeSign(text, negative) || text.front() == '.') return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

bool Options::SafeTag(std::string_view tag) {
  return tag.find('/') == std::string_view::npos && tag.find("..") == std::string_view::npos &&
         tag.find('\\') == std::string_view::npos && tag.find('\0') == std::string_view::npos;
}

Options Options::Parse(const std::vector<std::string>& args) {
  Options o;
  const std::size_t n = args.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string name = base::lowercased(args[i]);
    // The next argument, whatever it is; none at the end of the list.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= n) return std::nullopt;
      return args[++i];
    };
    if (name == "--pane") {
      auto v = value();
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
      if (auto size = v ? sizeOf(*v) : std::nullopt) o.CaptureSize = *size;
    } else if (name == "--capture-rescale") {
      auto v = value();
      auto scale = v ? Number(*v) : std::nullopt;
      o.CaptureRescale = scale && *scale >= 1 && *scale <= 4 ? scale : std::nullopt;
    } else if (name == "--capture-maximised") {
      o.CaptureMaximised = true;
    } else if (name == "--screen") {
      o.Screen = true;
    } else if (name == "--screen-only") {
      o.Screen = true;
      o.ScreenOnly = true;
    } else if (name == "--today-cap") {
      auto v = value();
      auto cap = v ? Number(*v) : std::nullopt;
      o.TodayCap = cap && *cap >= 0 ? cap : std::nullopt;
    } else if (name == "--bench-today") {
      auto v = value();
      auto count = v ? Integer(*v) : std::nullopt;
      o.Bench = count && *count >= 0 ? *count : 0;
    } else if (name == "--bench-busy") {
      o.BenchBusy = true;
    }
  }
  return o;
}

const std::vector<std::string>& WindowSwitches::WithValue() {
  static const std::vector<std::string> names{
      "--capture",         "--capture-panes", "--capture-tag", "--capture-size",
      "--capture-rescale", "--owned",         "--bench-today"};
  return names;
}

const std::vector<std::string>& WindowSwitches::WithoutValue() {
  static const std::vector<std::string> names{"--screen", "--screen-only", "--capture-maximised",
                                              "--demo", "--bench-busy"};
  return names;
}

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
