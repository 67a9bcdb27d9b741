// The lock table on Linux: /proc/locks, one line per lock, e.g.
//   1: POSIX  ADVISORY  WRITE 1284 08:01:537 0 EOF
//   2: FLOCK  ADVISORY  WRITE 1267 fd:01:1323043 0 EOF
//   3: OFDLCK ADVISORY  READ  -1 00:06:1028 0 EOF
//   3: -> POSIX  ADVISORY  WRITE 1300 08:01:537 0 EOF      (a waiter)
// The device is written as hexadecimal major and minor numbers, which
// makedev turns back into the st_dev that stat reports.
#include <sys/sysmacros.h>

#include <charconv>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "engine/core/access/file_lock_table.h"

namespace oskel::engine {
namespace {

// Past this the table is not read: the engine would rather not know.
constexpr std::size_t kMaxTableBytes = 16 * 1024 * 1024;

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

template <class Int>
bool parseWhole(std::string_view text, Int& out, int base = 10) {
  if (text.empty()) return false;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc() && ptr == text.data() + text.size();
}

// "MAJ:MIN:INODE" with hexadecimal device numbers.
bool parseFileID(std::string_view text, std::int32_t& device, std::uint64_t& inode) {
  const auto first = text.find(':');
  if (first == std::string_view::npos) return false;
  const auto second = text.find(':', first + 1);
  if (second == std::string_view::npos) return false;
  unsigned int major = 0;
  unsigned int minor = 0;
  if (!parseWhole(text.substr(0, first), major, 16) ||
      !parseWhole(text.substr(first + 1, second - first - 1), minor, 16) ||
      !parseWhole(text.substr(second + 1), inode)) {
    return false;
  }
  device = static_cast<std::int32_t>(makedev(major, minor));
  return true;
}

}  // namespace

FileLockTable FileLockTable::parseProcLocks(std::string_view text) {
  FileLockTable table;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    const auto w = words(line);
    // id, kind, mode, access, pid, file, start, end
    if (w.size() < 6 || w[0].empty() || w[0].back() != ':' || w[1] == "->") continue;
    if (w[1] != "POSIX" && w[1] != "FLOCK" && w[1] != "OFDLCK") continue;  // leases lock nothing
    if (w[3] != "READ" && w[3] != "WRITE") continue;
    std::int32_t pid = 0;
    if (!parseWhole(w[4], pid)) continue;
    std::int32_t device = 0;
    std::uint64_t inode = 0;
    if (!parseFileID(w[5], device, inode)) continue;
    table.files_[Key{device, inode}].insert(pid > 0 ? pid : 0);
  }
  return table;
}

std::optional<FileLockTable> FileLockTable::current() {
  auto text = base::readFileLimited("/proc/locks", kMaxTableBytes);
  if (!text) return std::nullopt;
  return parseProcLocks(*text);
}

}  // namespace oskel::engine
