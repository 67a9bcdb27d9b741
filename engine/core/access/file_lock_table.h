#pragma once
// Who holds an advisory lock on a file: the system's table of file locks
// (whole-file and byte-range, per process or per open file), looked up by
// the file's device and inode as `WinPosix::stat` reports them. Agents
// announce a live session by keeping its lock file locked; this tells the
// engine whether one is, and by which process.
//
// Platforms implement this header in file_lock_table_linux.cpp and
// file_lock_table_win32.cpp (Windows keeps no such table: `current` is
// always nothing there).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

namespace oskel::engine {

struct FileLockHolders {
  bool held = false;
  // Set when exactly one process holds the file's locks and the system names
  // it; absent when nobody, several processes, or an unnamed holder (a lock
  // owned by an open file description, or a process outside our view) holds it.
  std::optional<std::int32_t> holderPID;
  bool operator==(const FileLockHolders&) const = default;
};

class FileLockTable {
 public:
  // The table as it stands now; nothing when the system cannot tell.
  static std::optional<FileLockTable> current();

  // One file's holders. `device` is in `WinStat::st_dev`'s form.
  FileLockHolders holders(std::int32_t device, std::uint64_t inode) const;

  // Linux only: the table from the text of /proc/locks. Lines that do not
  // parse are skipped; waiters ("->") and leases hold nothing.
  static FileLockTable parseProcLocks(std::string_view text);

 private:
  using Key = std::pair<std::int32_t, std::uint64_t>;
  // Per file, the holding pids; 0 stands for a holder the system does not name.
  std::map<Key, std::set<std::int32_t>> files_;
};

// Reads the table and looks one file up: nothing when the table cannot be read.
std::optional<FileLockHolders> probeFileLock(std::int32_t device, std::uint64_t inode);

}  // namespace oskel::engine
