#pragma once
// When a session last produced output, kept so that it survives the removal
// of events: token sources add each output event and take it out again when
// they retract or replace it.
//
// `OutputBasisCounts` is a compact map from timestamp basis to a count;
// `OutputActivityAccumulator` counts output events per event time;
// `CodexOutputActivityAccumulator` also orders events by arrival and copes
// with events whose time is unknown. None of them locks: each belongs to one
// session of one source, which serialises access.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/core/model/hourly_output.h"
#include "engine/core/model/json_coding.h"
#include "engine/core/model/token_records.h"

namespace oskel::engine {

inline constexpr std::size_t kOutputTimestampBasisCount = 10;

// The bases whose times only estimate when output happened.
bool isEstimatedOutputBasis(OutputTimestampBasis basis);

class OutputBasisCounts {
 public:
  OutputBasisCounts() = default;
  OutputBasisCounts(std::initializer_list<std::pair<OutputTimestampBasis, std::int64_t>> pairs);

  std::optional<std::int64_t> operator[](OutputTimestampBasis basis) const;
  // Absent removes the basis.
  void set(OutputTimestampBasis basis, std::optional<std::int64_t> count);

  bool empty() const { return present_ == 0; }
  // The bases present, in declared order.
  std::vector<OutputTimestampBasis> keys() const;
  // (basis, count) of the present bases in declared order.
  std::vector<std::pair<OutputTimestampBasis, std::int64_t>> entries() const;

  bool operator==(const OutputBasisCounts& other) const;

 private:
  using WideCounts = std::array<std::int64_t, kOutputTimestampBasisCount>;

  // Counts that fit 16 bits live in the slots; others in a shared wide
  // storage, copied when a shared one is written.
  std::array<std::int16_t, kOutputTimestampBasisCount> slots_{};
  std::uint16_t present_ = 0;
  std::uint16_t widePresent_ = 0;
  std::shared_ptr<WideCounts> wide_;
};

// An array alternating basis names and counts; any order on reading, a
// repeated basis keeps its later count.
Json toJson(const OutputBasisCounts& v);
void fromJson(const Json& j, OutputBasisCounts& out);

class OutputActivityAccumulator {
 public:
  // One output event, or (`removing`) the same event taken out again. An
  // absent or non-positive output changes nothing; an event without a usable
  // time is only counted as unknown.
  void add(std::optional<std::int64_t> output, std::optional<Instant> at,
           std::optional<OutputTimestampBasis> basis, bool removing);
  // The latest output time, absent while an event without a time is held.
  std::optional<RecordedOutputActivity> activity(bool complete) const;

  std::int64_t unknown() const { return unknown_; }
  std::optional<Instant> latest() const { return latest_; }

 private:
  std::map<Instant, std::int64_t> clocks_;
  std::map<Instant, std::int64_t> estimates_;
  std::map<Instant, OutputBasisCounts> bases_;
  std::int64_t unknown_ = 0;
  std::optional<Instant> latest_;
};

// The clock of one Codex output event; the identifier is the same for the
// adding and the removing call.
struct CodexOutputClock {
  std::string id;
  std::optional<Instant> at;
  OutputTimestampBasis basis = OutputTimestampBasis::tokenCountEvent;
  bool operator==(const CodexOutputClock&) const = default;
};

class CodexOutputActivityAccumulator {
 public:
  void add(std::int64_t output, const std::optional<CodexOutputClock>& clock, bool removing);
  // The latest timed output, unless a time-less event arrived after it or
  // it is no later than what was known when a held time-less event arrived.
  std::optional<RecordedOutputActivity> activity(bool complete) const;

 private:
  OutputActivityAccumulator clocks_;
  std::unordered_map<std::string, std::uint64_t> orders_;
  std::set<std::uint64_t> known_;
  std::set<std::uint64_t> unknown_;
  std::map<std::uint64_t, Instant> unknownBoundaries_;
  std::optional<Instant> latestUnknownBoundary_;
  std::uint64_t nextOrder_ = 0;
  std::optional<std::uint64_t> latestKnown_;
  std::optional<std::uint64_t> latestUnknown_;
};

}  // namespace oskel::engine
