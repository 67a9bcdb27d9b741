/*
 * Reads what the kernel publishes under /proc and turns it into plain values, keeping nothing
 * between calls. ProcessStartTicks fetches two texts and hands them, with the clock rate, to
 * ProcessStartTicksFrom, which only parses and calculates. OtherProcessesOf walks the numbered
 * folders of /proc and drops a process at the first test it does not meet, with the environment,
 * the largest read, left for last.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "base/time.h"
#include "common/supervision/process_facts.h"

namespace oskel::common {
namespace {

std::optional<std::string> readSmall(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(16384, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer ends the read early, so the count of bytes really read decides
  // the length. Without this cut the text would carry trailing NULs.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// The value of one variable in a process's environment as /proc gives it
// ("NAME=value" entries ended by NUL), or none when it is not set or empty. Only the
// first 1 MiB is read: an environment is far smaller.
std::optional<std::string> environmentValue(const std::string& environ, std::string_view name) {
  std::ifstream in(environ, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(1u << 20, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    std::string_view entry(text.data() + at, end - at);
    // The '=' must come right after the name: when looking for "A", the entry "AB=2" has 'B' there
    // and is passed over. The size test comes first so that entry[name.size()] stays inside the
    // entry.
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
        entry[name.size()] == '=')
      return entry.size() == name.size() + 1
                 ? std::nullopt
                 : std::optional<std::string>(entry.substr(name.size() + 1));
    at = end + 1;
  }
  return std::nullopt;
}

// Reads the digits at the front and ignores what follows, which lets the caller pass the rest of a
// whole text: "1700000000\nprocesses 9" gives 1700000000. Empty text, a leading non-digit and a
// value past 64 bits give none.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

}  // namespace

std::int32_t CurrentProcessId() {
  return static_cast<std::int32_t>(::getpid());
}

std::string SystemDescription() {
  utsname name{};
  if (::uname(&name) != 0) return "Linux";
  return std::string(name.sysname) + " " + name.release;
}

std::optional<std::int64_t> ProcessStartTicksFrom(std::string_view processStat,
                                                  std::string_view systemStat,
                                                  long ticksPerSecond) {
  // The upper bound keeps perTick at 1 or more, since it is a divisor below. The lower one also
  // catches the -1 that sysconf returns on failure.
  if (ticksPerSecond <= 0 || ticksPerSecond > 10'000'000) return std::nullopt;
  // The command name sits in parentheses and may hold blanks or ')': the
  // fields are counted from the last ')' on, the third field first.
  auto close = processStat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = processStat.substr(close + 1);
  std::optional<std::uint64_t> start;
  // In "4242 (a b) c) S 1 ..." the first word after the last ')' is "S", field 3. The start time
  // is field 22, counted in clock ticks since boot; a text that ends before it gives none.
  for (int field = 3; field <= 22; ++field) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    auto blank = rest.find(' ');
    std::string_view word = rest.substr(0, blank);
    if (word.empty()) return std::nullopt;
    if (field == 22) start = number(word);
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank);
  }
  // The newline in the pattern ties the match to the start of a line. It is one of the 7
  // characters skipped to reach the number.
  auto at = systemStat.find("\nbtime ");
  if (!start || at == std::string_view::npos) return std::nullopt;
  auto boot = number(systemStat.substr(at + 7));
  if (!boot) return std::nullopt;
  const std::int64_t perTick = 10'000'000 / ticksPerSecond;
  // A boot time or start past what the ticks can hold is no time at all.
  const std::int64_t room = std::numeric_limits<std::int64_t>::max() - base::kDotNetTicksUnixEpoch;
  // Both limits are tested by division before the multiplication they protect, so no signed
  // overflow can happen. With boot 1700000000, start 12345 and 100 ticks per second, perTick is
  // 100000 and the sum is 17000001234500000 past the Unix epoch.
  if (*boot > static_cast<std::uint64_t>(room / 10'000'000)) return std::nullopt;
  const std::int64_t booted = static_cast<std::int64_t>(*boot) * 10'000'000;
  if (*start > static_cast<std::uint64_t>((room - booted) / perTick)) return std::nullopt;
  return base::kDotNetTicksUnixEpoch + booted + static_cast<std::int64_t>(*start) * perTick;
}

std::optional<std::int64_t> ProcessStartTicks(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  auto process = readSmall("/proc/" + std::to_string(pid) + "/stat");
  auto system = readSmall("/proc/stat");
  if (!process || !system) return std::nullopt;
  return ProcessStartTicksFrom(*process, *system, ::sysconf(_SC_CLK_TCK));
}

std::vector<std::int32_t> OtherProcessesOf(const std::string& path, std::string_view sameVariable) {
  std::vector<std::int32_t> found;
  std::error_code ec;
  auto session = readSmall("/proc/self/sessionid");
  // Stays none for both an unset and an empty variable, the same answer environmentValue gives, so
  // the two cases compare equal.
  std::optional<std::string> ownValue;
  if (!sameVariable.empty())
    if (const char* value = std::getenv(std::string(sameVariable).c_str()); value && *value)
      ownValue = value;
  std::int32_t own = CurrentProcessId();
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    auto pid = number(entry.path().filename().string());
    // Names such as "self" are not numbers and fall out here. The INT32_MAX test keeps the later
    // cast from changing the value.
    if (!pid || *pid == static_cast<std::uint64_t>(own) || *pid > INT32_MAX) continue;
    std::string dir = entry.path().string();
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0 || info.st_uid != ::geteuid()) continue;
    std::error_code linkError;
    auto exe = std::filesystem::read_symlink(dir + "/exe", linkError);
    // Compared as text with the link's target, so `path` must be the resolved name of the program
    // file; a path that goes through a symbolic link matches nothing.
    if (linkError || exe.string() != path) continue;
    if (readSmall(dir + "/sessionid") != session) continue;
    if (!sameVariable.empty() && environmentValue(dir + "/environ", sameVariable) != ownValue)
      continue;
    found.push_back(static_cast<std::int32_t>(*pid));
  }
  return found;
}

bool EndProcess(std::int32_t pid) {
  // kill gives 0 and negative ids a wider meaning: 0 would signal the caller's whole process
  // group. True means that the signal was sent, and the process may still be there for a moment.
  return pid > 0 && ::kill(pid, SIGKILL) == 0;
}

}  // namespace oskel::common
