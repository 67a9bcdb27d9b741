#pragma once
// Whether a process is the MiniMax desktop application: its executable lies
// inside a "MiniMax Code.app" bundle whose Info.plist names one of the
// application's bundle identifiers. The path test is cheap; the proof reads
// the property list within the scan budget and is cached per bundle while
// that file's stamp is unchanged.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/access/runtime_file_stamp.h"
#include "engine/core/model/process.h"
#include "engine/sources/minimax/minimax_scan_budget.h"

namespace oskel::engine {

class MiniMaxDesktopHost {
 public:
  using Read = std::function<std::optional<std::string>(const std::string&)>;

  static constexpr std::string_view markerText = "/minimax code.app/contents/";
  static constexpr std::size_t contentsSuffix = 10;  // "/contents/"
  static constexpr std::int64_t kMaxPlistBytes = 262144;
  static constexpr std::size_t kMaxVerdicts = 128;

  explicit MiniMaxDesktopHost(Read read = readPlist) : read_(std::move(read)) {}

  static bool isCandidate(std::string_view executable);
  bool admits(const ProcessRecord& process, MiniMaxScanBudget& budget);

  // The whole of a regular file of 1 to 256 KiB, never through a link.
  static std::optional<std::string> readPlist(const std::string& path);

  const std::map<std::string, std::pair<RuntimeFileStamp, bool>>& cache() const { return cache_; }

 private:
  std::map<std::string, std::pair<RuntimeFileStamp, bool>> cache_;  // per bundle path
  Read read_;
};

}  // namespace oskel::engine
