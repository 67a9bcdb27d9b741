#pragma once
// Which files a process holds open, and a per-scan cache in front of the
// question. Platforms implement `snapshotWalk`: Linux walks the process's
// descriptor table (open_file_inventory_linux.cpp); Windows has no source
// and answers "unknown" to every question (open_file_inventory_win32.cpp).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace oskel::engine {

class OpenFileInventory {
 public:
  struct VnodeIdentity {
    std::uint32_t dev = 0;
    std::uint64_t ino = 0;
    bool operator==(const VnodeIdentity&) const = default;
  };
  struct VnodeHash {
    std::size_t operator()(const VnodeIdentity& v) const noexcept {
      return std::hash<std::uint64_t>{}(v.ino) ^
             (std::hash<std::uint32_t>{}(v.dev) * 0x9e3779b97f4a7c15ULL);
    }
  };
  struct FDSnapshot {
    std::vector<std::string> paths;
    std::unordered_set<VnodeIdentity, VnodeHash> vnodes;
    bool complete = false;  // every open file is listed
    bool operator==(const FDSnapshot&) const = default;
  };
  // Either the paths a process holds, or unavailable.
  struct [[nodiscard]] Result {
    std::optional<std::vector<std::string>> paths;  // absent: unavailable
    static Result unavailable() { return Result{}; }
    bool isUnavailable() const { return !paths.has_value(); }
    bool operator==(const Result&) const = default;
  };

  // Bounds: descriptors read of one process (a snapshot of a process with
  // more is incomplete), and reading time of one scan's table.
  static constexpr std::size_t maxDescriptors = 4096;
  static constexpr double scanTimeLimit = 0.25;

  struct WalkOptions {
    std::size_t maxDescriptors = OpenFileInventory::maxDescriptors;
    // Called after each descriptor read, with the count so far (lets a
    // test change the process in the middle of a walk).
    std::function<void(std::size_t)> afterDescriptor;
  };

  // The files a process of the engine's own user holds open. Only the
  // names and identities of the open files are read, never their contents.
  // No snapshot when the platform cannot tell, the process belongs to
  // another user, or it is gone (also when it ends during the walk).
  static std::optional<FDSnapshot> fdSnapshot(std::int32_t pid);
  static std::optional<FDSnapshot> snapshotWalk(std::int32_t pid, const WalkOptions& options);
  static Result vnodePaths(std::int32_t pid);
};

// Answers about open files for one scan, asking `read` at most once per pid
// and, once the reads of this table took `timeLimit` seconds, not at all
// (the answer is then unknown).
class ScanFDTable {
 public:
  using Read = std::function<std::optional<OpenFileInventory::FDSnapshot>(std::int32_t)>;

  explicit ScanFDTable(Read read = OpenFileInventory::fdSnapshot,
                       double timeLimit = OpenFileInventory::scanTimeLimit)
      : read_(std::move(read)), timeLimit_(timeLimit) {}

  std::optional<OpenFileInventory::FDSnapshot> snapshot(std::int32_t pid);
  // Absent when unknown.
  std::optional<bool> holdsVnode(std::uint32_t dev, std::uint64_t ino, std::int32_t pid);
  OpenFileInventory::Result vnodePaths(std::int32_t pid);

 private:
  Read read_;
  double timeLimit_;
  double spent_ = 0;
  std::unordered_map<std::int32_t, std::optional<OpenFileInventory::FDSnapshot>> cache_;
};

}  // namespace oskel::engine
