#include "engine/core/access/pid_domain.h"

#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "base/time.h"

namespace oskel::engine {
namespace {

// Times travel as doubles of seconds since 2001: allow for the rounding of
// a microsecond so that a bound itself still matches.
constexpr double kSlack = 1e-6;

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A field of only ASCII digits, of the given length range.
std::optional<int> number(std::string_view digits, std::size_t minLength, std::size_t maxLength) {
  if (digits.size() < minLength || digits.size() > maxLength || !allDigits(digits))
    return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

template <std::size_t N>
std::optional<unsigned> indexOf(const std::array<std::string_view, N>& names,
                                std::string_view word) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == word) return static_cast<unsigned>(i);
  }
  return std::nullopt;
}

// "EEE MMM d HH:mm:ss yyyy" in English, UTC, after blanks were normalised.
std::optional<base::Instant> clockText(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < text.size() && parts.size() <= 5) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) parts.push_back(text.substr(start, i - start));
  }
  if (parts.size() != 5) return std::nullopt;
  static constexpr std::array<std::string_view, 7> days = {"Sun", "Mon", "Tue", "Wed",
                                                           "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> months = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (!indexOf(days, parts[0])) return std::nullopt;
  auto month = indexOf(months, parts[1]);
  auto day = number(parts[2], 1, 2);
  auto year = number(parts[4], 4, 4);
  std::string_view clock = parts[3];
  if (!month || !day || !year || clock.size() != 8 || clock[2] != ':' || clock[5] != ':')
    return std::nullopt;
  auto hour = number(clock.substr(0, 2), 2, 2);
  auto minute = number(clock.substr(3, 2), 2, 2);
  auto second = number(clock.substr(6, 2), 2, 2);
  if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59)
    return std::nullopt;
  static constexpr std::array<int, 12> lengths = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (*day < 1 || *day > lengths[*month]) return std::nullopt;
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  if (*month == 1 && *day == 29 && !leap) return std::nullopt;
  const std::int64_t days1970 = base::daysFromCivil(*year, *month + 1, static_cast<unsigned>(*day));
  const std::int64_t seconds = days1970 * 86400 + *hour * 3600 + *minute * 60 + *second;
  return base::Instant::fromUnixSeconds(static_cast<double>(seconds));
}

PidDomain::Start compareInstant(base::Instant written, const ProcessIdentity& process) {
  return std::fabs(written - process.startTime) <= PidDomain::startTolerance + kSlack
             ? PidDomain::Start::matches
             : PidDomain::Start::differs;
}

bool lowerHex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::optional<base::Instant> WindowsPidDomain::parseProcStart(std::string_view text) {
  if (allDigits(text)) {
    std::int64_t ticks = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ticks);
    if (ec == std::errc() && end == text.data() + text.size()) {
      if (ticks <= base::kFileTimeUnixEpoch) return std::nullopt;
      const std::int64_t since1970 = ticks - base::kFileTimeUnixEpoch;
      return base::Instant::fromUnixSeconds(static_cast<double>(since1970 / 10'000'000) +
                                            static_cast<double>(since1970 % 10'000'000) / 1e7);
    }
    // Too large for a file time: read as a clock text, which it is not.
  }
  return clockText(text);
}

bool WindowsPidDomain::isLocal(const std::optional<std::string>& domain) const {
  return !domain || *domain == "win32" || domain->starts_with("win32:");
}

PidDomain::Start WindowsPidDomain::compareStart(std::string_view procStart,
                                                const std::optional<std::string>&,
                                                const ProcessIdentity& process) const {
  auto written = parseProcStart(procStart);
  return written ? compareInstant(*written, process) : Start::unreadable;
}

LinuxPidDomain::LinuxPidDomain(Facts facts) : facts_(std::move(facts)) {
  const std::string_view ns = facts_.pidNamespace;
  const bool idUsable = facts_.machineId.size() == 32 && lowerHex(facts_.machineId);
  const bool nsUsable = ns.size() > 6 && ns.starts_with("pid:[") && ns.ends_with("]") &&
                        allDigits(ns.substr(5, ns.size() - 6));
  if (idUsable && nsUsable) localDomain_ = "linux:" + facts_.machineId + ":" + facts_.pidNamespace;
}

bool LinuxPidDomain::isLocal(const std::optional<std::string>& domain) const {
  return !domain || (!localDomain_.empty() && *domain == localDomain_);
}

PidDomain::Start LinuxPidDomain::compareStart(std::string_view procStart,
                                              const std::optional<std::string>& domain,
                                              const ProcessIdentity& process) const {
  if (!isLocal(domain)) return Start::differs;
  if (allDigits(procStart)) {
    std::uint64_t written = 0;
    auto [end, ec] =
        std::from_chars(procStart.data(), procStart.data() + procStart.size(), written);
    if (ec != std::errc() || end != procStart.data() + procStart.size())
      return Start::differs;  // overflow
    auto own = facts_.startTicks ? facts_.startTicks(process.pid) : std::nullopt;
    if (!own || facts_.ticksPerSecond <= 0) return Start::differs;
    const std::uint64_t apart = written > *own ? written - *own : *own - written;
    const auto tolerance = static_cast<std::uint64_t>(facts_.ticksPerSecond) *
                           static_cast<std::uint64_t>(startTolerance);
    return apart <= tolerance ? Start::matches : Start::differs;
  }
  // A clock text means the same here; anything else is no start of ours.
  auto written = clockText(procStart);
  return written ? compareInstant(*written, process) : Start::differs;
}

std::optional<std::uint64_t> LinuxPidDomain::startTicksOfStatLine(std::string_view line) {
  // The name (field 2) is in parentheses and may hold anything, so fields
  // are counted after the last ")": the state is field 3.
  const auto close = line.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(close + 1);
  int field = 2;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    std::size_t j = i;
    while (j < rest.size() && rest[j] != ' ' && rest[j] != '\n') ++j;
    if (j == i) break;
    if (++field == 22) {
      std::string_view ticks = rest.substr(i, j - i);
      std::uint64_t value = 0;
      if (!allDigits(ticks)) return std::nullopt;
      auto [end, ec] = std::from_chars(ticks.data(), ticks.data() + ticks.size(), value);
      if (ec != std::errc() || end != ticks.data() + ticks.size()) return std::nullopt;
      return value;
    }
    i = j;
  }
  return std::nullopt;
}

}  // namespace oskel::engine
