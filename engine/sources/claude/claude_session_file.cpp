#include "engine/sources/claude/claude_session_file.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "engine/core/access/polite_file.h"

namespace oskel::engine {
namespace {

std::optional<std::string> text(const base::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<base::Instant> millis(const base::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const double ms = it->get<double>();
  if (!std::isfinite(ms)) return std::nullopt;
  return base::Instant::fromUnixSeconds(ms / 1000.0);
}

// "pid" as a 32-bit process id; a fraction is cut off, a value that does
// not fit is no pid.
std::optional<std::int32_t> pidOf(const base::Json& object) {
  auto it = object.find("pid");
  if (it == object.end() || !it->is_number()) return std::nullopt;
  double value = 0;
  if (it->is_number_unsigned()) {
    value = static_cast<double>(it->get<std::uint64_t>());
  } else if (it->is_number_integer()) {
    value = static_cast<double>(it->get<std::int64_t>());
  } else {
    value = it->get<double>();
  }
  if (!(value >= 1) || value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<int> number(std::string_view digits, std::size_t minLength, std::size_t maxLength) {
  if (digits.size() < minLength || digits.size() > maxLength) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

template <std::size_t N>
std::optional<unsigned> indexOf(const std::array<std::string_view, N>& names, std::string_view word) {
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
  static constexpr std::array<std::string_view, 7> days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (!indexOf(days, parts[0])) return std::nullopt;
  auto month = indexOf(months, parts[1]);
  auto day = number(parts[2], 1, 2);
  auto year = number(parts[4], 4, 4);
  std::string_view clock = parts[3];
  if (!month || !day || !year || clock.size() != 8 || clock[2] != ':' || clock[5] != ':') return std::nullopt;
  auto hour = number(clock.substr(0, 2), 2, 2);
  auto minute = number(clock.substr(3, 2), 2, 2);
  auto second = number(clock.substr(6, 2), 2, 2);
  if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  static constexpr std::array<int, 12> lengths = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (*day < 1 || *day > lengths[*month]) return std::nullopt;
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  if (*month == 1 && *day == 29 && !leap) return std::nullopt;
  const std::int64_t days1970 = base::daysFromCivil(*year, *month + 1, static_cast<unsigned>(*day));
  const std::int64_t seconds = days1970 * 86400 + *hour * 3600 + *minute * 60 + *second;
  return base::Instant::fromUnixSeconds(static_cast<double>(seconds));
}

}  // namespace

std::optional<base::Instant> ClaudeSessionFileParse::parseProcStart(std::string_view text) {
  bool digits = !text.empty();
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  if (digits) {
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

std::optional<ClaudeSessionFile> ClaudeSessionFileParse::parse(std::string_view data,
                                                               const std::optional<base::Instant>& fileModifiedAt) {
  auto parsed = base::parseJson(data, base::JsonLimits{static_cast<std::size_t>(maxBytes), maxDepth});
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const base::Json& object = *parsed;
  auto pid = pidOf(object);
  if (!pid) return std::nullopt;
  ClaudeSessionFile record;
  record.pid = *pid;
  record.sessionId = text(object, "sessionId");
  record.cwd = text(object, "cwd");
  record.startedAt = millis(object, "startedAt");
  if (auto start = text(object, "procStart")) record.procStart = parseProcStart(*start);
  record.kind = text(object, "kind");
  record.status = text(object, "status");
  record.entrypoint = text(object, "entrypoint");
  record.name = text(object, "name");
  record.nameSource = text(object, "nameSource");
  record.updatedAt = millis(object, "updatedAt");
  record.statusUpdatedAt = millis(object, "statusUpdatedAt");
  record.pidDomain = text(object, "pidDomain");
  record.fileModifiedAt = fileModifiedAt;
  return record;
}

std::optional<ClaudeSessionFile> ClaudeSessionFileParse::load(const std::string& path) {
  auto contents = PoliteFile::contents(path, maxBytes);
  if (!contents) return std::nullopt;
  auto record = parse(contents->data, contents->modified);
  if (record) record->registrationPath = path;
  return record;
}

}  // namespace oskel::engine
