#include "common/displays/display_choices.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/lowercase.h"
#include "base/utf8.h"
#include "common/text/l10n.h"
#include "common/text/text_accessors.h"

namespace oskel::common {
namespace {

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return base::asciiLowercased(a) == base::asciiLowercased(b);
}

std::string Trimmed(std::string_view text) {
  return std::string(base::trimWhitespaceAndNewlines(text));
}

// An integer with optional surrounding white space and a sign.
std::optional<std::int64_t> ReadInteger(std::string_view text) {
  std::string trimmed = Trimmed(text);
  std::string_view digits = trimmed;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  value = negative ? -value : value;
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return value;
}

std::int32_t ScalePercent(std::int32_t dpi) {
  // Rounded half to even, as the default rounding mode does.
  double percent = std::nearbyint(static_cast<double>(dpi) * 100.0 / 96.0);
  percent = std::clamp(percent, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                       static_cast<double>(std::numeric_limits<std::int32_t>::max()));
  return static_cast<std::int32_t>(percent);
}

}  // namespace

bool DeviceNameLess::operator()(const std::string& a, const std::string& b) const {
  return base::asciiLowercased(a) < base::asciiLowercased(b);
}

std::string DisplayKeys::KeyOf(const DisplayKeyMap& keys, const std::string& device) {
  auto found = keys.find(device);
  return found != keys.end() ? found->second : base::uppercased(device);
}

DisplayKeyMap DisplayKeys::Current(DisplayConfiguration& configuration) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    DisplayQuery query = configuration.ActivePaths();
    if (query.Result == DisplayQuery::Outcome::Changed) continue;
    if (query.Result != DisplayQuery::Outcome::Done) return {};
    DisplayKeyMap keys;
    for (const DisplayPath& path : query.Paths) {
      if (!path.DeviceName || path.DeviceName->empty() || keys.contains(*path.DeviceName)) continue;
      bool hasPath = path.MonitorDevicePath && !path.MonitorDevicePath->empty();
      keys.emplace(*path.DeviceName, hasPath ? base::lowercased(*path.MonitorDevicePath)
                                             : base::uppercased(*path.DeviceName));
    }
    return keys;
  }
  return {};
}

bool DisplayChoices::IsPrimaryPreference(const std::optional<std::string>& value) {
  return !value || value->empty() || SameIgnoringCase(*value, "primary");
}

std::optional<std::string> DisplayChoices::Stored(const std::optional<std::string>& value,
                                                  const DisplayKeyMap& keys) {
  if (IsPrimaryPreference(value)) return value;
  auto it = keys.find(Trimmed(*value));
  return it == keys.end() ? value : std::optional<std::string>(it->second);
}

std::optional<std::string> DisplayChoices::Resolve(const std::optional<std::string>& value,
                                                   const DisplayKeyMap& keys) {
  if (IsPrimaryPreference(value)) return value;
  std::string key = base::lowercased(Trimmed(*value));
  for (const auto& [device, stable] : keys) {
    if (base::lowercased(stable) == key) return device;
  }
  return value;
}

std::vector<DisplayEntry> DisplayChoices::Ordered(std::vector<DisplayEntry> displays) {
  std::stable_sort(displays.begin(), displays.end(),
                   [](const DisplayEntry& a, const DisplayEntry& b) {
                     if (a.Left != b.Left) return a.Left < b.Left;
                     return a.Top < b.Top;
                   });
  return displays;
}

std::vector<DisplayChoices::Choice> DisplayChoices::Make(
    const std::vector<DisplayEntry>& displays, const std::optional<std::string>& chosen,
    const std::optional<std::string>& currentDevice) {
  Language language = L10n::Current();
  bool primary = IsPrimaryPreference(chosen);
  std::optional<std::int64_t> chosenNumber = primary ? std::nullopt : ReadInteger(*chosen);
  std::vector<Choice> rows;
  rows.push_back({std::string(L10n::T("display.primary", language)), "primary", primary});
  bool anyMatch = false;
  std::int32_t n = 0;
  for (const DisplayEntry& display : Ordered(displays)) {
    ++n;
    bool matches = !primary && (SameIgnoringCase(*chosen, display.Device) || chosenNumber == n);
    anyMatch = anyMatch || matches;
    bool checked = !primary && (currentDevice ? display.Device == *currentDevice : matches);
    rows.push_back({Text::Display::Numbered(n, display.Width, display.Height,
                                            ScalePercent(display.Dpi), display.IsPrimary),
                    display.Device, checked});
  }
  if (!primary && !anyMatch && !currentDevice) {
    rows.push_back({std::string(L10n::T("display.notConnected", language)), *chosen, true});
  }
  return rows;
}

}  // namespace oskel::common
