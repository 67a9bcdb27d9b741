#pragma once
// Small pieces the Kimi, MiniMax and DeepSeek sources share when they turn
// turns into rows: the degradation texts of a scan, and a row's token usage.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/model/agent_observation.h"

namespace oskel::engine {

// A source's degradation texts for one scan: each text once, in the order it
// first occurred, joined with "; " into the snapshot's unavailable reason.
class DegradationTexts {
 public:
  void add(const std::string& text) {
    if (std::find(texts_.begin(), texts_.end(), text) == texts_.end()) texts_.push_back(text);
  }
  std::optional<std::string> joined() const {
    if (texts_.empty()) return std::nullopt;
    std::string out;
    for (const auto& t : texts_) out += (out.empty() ? "" : "; ") + t;
    return out;
  }

 private:
  std::vector<std::string> texts_;
};

// A row's token usage from a turn's counts: nothing without either; the
// total only when both are known (and their sum fits); the output when known.
// An input count alone gives a usage with every field empty.
inline std::optional<TokenUsage> tokenUsageOf(std::optional<std::int64_t> input,
                                              std::optional<std::int64_t> output) {
  if (!input && !output) return std::nullopt;
  TokenUsage usage;
  std::int64_t total = 0;
  if (input && output && !__builtin_add_overflow(*input, *output, &total))
    usage.totalTokens = total;
  usage.outputTokens = output;
  return usage;
}

}  // namespace oskel::engine
