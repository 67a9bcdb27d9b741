#pragma once
// Which files a process holds open, and a per-scan cache in front of the
// question. On this platform the inventory has no source of its own: every
// question about a process's open files answers "unknown".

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
      return std::hash<std::uint64_t>{}(v.ino) ^ (std::hash<std::uint32_t>{}(v.dev) * 0x9e3779b97f4a7c15ULL);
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

  static std::optional<FDSnapshot> fdSnapshot(std::int32_t pid);
  static Result vnodePaths(std::int32_t pid);
};

// Answers about open files for one scan, asking `read` at most once per pid.
class ScanFDTable {
 public:
  using Read = std::function<std::optional<OpenFileInventory::FDSnapshot>(std::int32_t)>;

  explicit ScanFDTable(Read read = OpenFileInventory::fdSnapshot) : read_(std::move(read)) {}

  std::optional<OpenFileInventory::FDSnapshot> snapshot(std::int32_t pid);
  // Absent when unknown.
  std::optional<bool> holdsVnode(std::uint32_t dev, std::uint64_t ino, std::int32_t pid);
  OpenFileInventory::Result vnodePaths(std::int32_t pid);

 private:
  Read read_;
  std::unordered_map<std::int32_t, std::optional<OpenFileInventory::FDSnapshot>> cache_;
};

}  // namespace oskel::engine
