#pragma once
// A fingerprint of the log files (and how far each was read) from which an
// hourly projection was built, written as a short text. It changes whenever
// a file is added or removed or a recorded file changes its signature, read
// offset or read/unread status, and does not depend on the order in which
// files were recorded.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "engine/core/tokens/token_claim_hash.h"
#include "engine/core/tokens/token_log_file_signature.h"

namespace oskel::engine {

class HourlyCheckpoint {
 public:
  // Records a file by the signature of its read state (absent while unread)
  // and the offset up to which it was read.
  void update(const std::string& path, const std::optional<TokenLogFileSignature>& signature,
              std::int64_t offset);
  template <class State>
  requires requires(const State& s) { s.signature; }
  void update(const std::string& path, const State& state, std::int64_t offset) {
    update(path, state.signature, offset);
  }
  void remove(const std::string& path);

  // "hourly-files-v2:<count>:<low hex>:<high hex>".
  std::string value() const;

  std::uint64_t low() const { return low_; }
  std::uint64_t high() const { return high_; }

 private:
  std::map<std::string, TokenClaimHash> files_;
  std::uint64_t low_ = 0;
  std::uint64_t high_ = 0;
};

}  // namespace oskel::engine
