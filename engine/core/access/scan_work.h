#pragma once
// Work counters for one scan: how many folders were listed, files stated,
// bytes read, snapshots copied, rows read... Counting is per thread and
// nested: work added inside a span is also added to every span around it.
// With ORMLET_SCAN_WORK=1 every emitting span writes one "scan-work" line to
// standard error when it ends.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "engine/core/model/json_coding.h"

namespace oskel::engine {

struct ScanWorkCounters {
  std::int64_t directoryEnumerations = 0;
  std::int64_t directoryEntries = 0;
  std::int64_t fileStats = 0;
  std::int64_t bytesRead = 0;
  std::int64_t logBytesRead = 0;  // also counted in bytesRead
  std::int64_t databaseOpens = 0;
  std::int64_t snapshotCopies = 0;
  std::int64_t snapshotLogicalBytes = 0;
  std::int64_t snapshotBytesWritten = 0;
  std::int64_t statements = 0;
  std::int64_t rows = 0;
  std::int64_t resultBytes = 0;
  std::int64_t sessionsFolded = 0;
  std::int64_t cacheWrites = 0;
  std::int64_t cacheBytesWritten = 0;
  std::int64_t processEnumerations = 0;
  std::int64_t processEntries = 0;
  bool operator==(const ScanWorkCounters&) const = default;
};

// Keys in declaration order; reading requires all seventeen.
Json toJson(const ScanWorkCounters& v);
void fromJson(const Json& j, ScanWorkCounters& out);

class ScanWork {
 public:
  enum class Counter {
    directoryEnumerations,
    directoryEntries,
    fileStats,
    bytesRead,
    logBytesRead,
    databaseOpens,
    snapshotCopies,
    snapshotLogicalBytes,
    snapshotBytesWritten,
    statements,
    rows,
    resultBytes,
    sessionsFolded,
    cacheWrites,
    cacheBytesWritten,
    processEnumerations,
    processEntries,
  };

  // One counting span. Beginning it makes it the thread's current span;
  // ending it (or destroying it) makes the span that was current before
  // current again. Spans end in the reverse order of their beginning, on the
  // thread that began them.
  class Span {
   public:
    Span(std::string label, bool emit);
    ~Span();
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

    ScanWorkCounters counters() const { return counters_; }
    const std::string& label() const { return label_; }
    void end();

   private:
    friend class ScanWork;
    ScanWorkCounters counters_;
    std::string label_;
    Span* parent_ = nullptr;
    bool emit_ = false;
    bool ended_ = false;
  };

  // A span that writes its line when ORMLET_SCAN_WORK is "1"; none otherwise.
  static std::unique_ptr<Span> begin(std::string label);
  // Adds to the thread's current span and every span around it.
  static void add(Counter counter, std::int64_t count);

  // Runs `body` inside a silent span and returns its result with the work it
  // caused. Always counts, whatever the switch says.
  template <class Body>
  static auto capture(Body&& body) {
    Span span("test", false);
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      auto counts = span.counters();
      span.end();
      return counts;
    } else {
      auto result = body();
      auto counts = span.counters();
      span.end();
      return std::pair<decltype(result), ScanWorkCounters>(std::move(result), counts);
    }
  }

  // Whether ORMLET_SCAN_WORK is on for this process (read once).
  static bool enabled();
};

std::int64_t& counterField(ScanWorkCounters& counters, ScanWork::Counter counter);

// A switch is on only when its value is exactly "1".
bool scanSwitchIsOn(const char* value);

}  // namespace oskel::engine
