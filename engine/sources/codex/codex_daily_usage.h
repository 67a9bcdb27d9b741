#pragma once
// Today's Codex token use, summed from the "token_count" lines of the
// rollout files a caller names. Each file is read on from where the last call
// stopped, within a byte and a time allowance per call; the answer says
// "indexing" while any file is behind, and "unavailable" without a sessions
// folder. Owned by one source and used from its scan only.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/time.h"
#include "engine/core/tokens/token_usage_jsonl.h"

namespace oskel::engine {

class CodexDailyUsage {
 public:
  struct Outcome {
    enum class Kind { total, indexing, unavailable };
    Kind kind = Kind::unavailable;
    std::int64_t tokens = 0;  // for `total`
    bool operator==(const Outcome&) const = default;
  };

  static constexpr std::int64_t kMaxLineBytes = 1'048'576;

  std::uint64_t maxScanBytes = 67'108'864;
  double maxScanInterval = 0.2;

  Outcome todayTotal(const std::set<std::string>& candidatePaths, base::Instant dayStart,
                     bool sessionsDirExists, base::Instant now);

  // The tokens one rollout line adds to the day starting at `dayStart`.
  static std::int64_t tokenDelta(std::string_view line, base::Instant dayStart);

 private:
  struct FileState {
    std::uint64_t inode = 0;
    std::int64_t readOffset = 0;
    std::optional<TokenUsageJsonl::ResumeState> resume;
    std::int64_t dayTotal = 0;
  };

  std::map<std::string, FileState> files_;
  std::optional<base::Instant> dayStart_;
};

}  // namespace oskel::engine
