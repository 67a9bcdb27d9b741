#pragma once
// Reading Devin's `sessions.db` into the per-root state of the Devin token
// source. Row shapes (small columns, the payload's length and first 24
// characters) are paged by row id; only new or changed rows have their JSON
// payloads fetched, and rows kept from an earlier read are re-read 1000 per
// scan until each is confirmed. Each message node's metrics become one usage
// event; one response stored in several nodes counts once.
//
// The store is only read, through `SessionDatabaseReading`; row ids go into
// statement text only as decimals of parsed 64-bit integers.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/access/runtime_file_stamp.h"
#include "engine/core/access/session_database_reading.h"
#include "engine/core/access/staged_wal_copies.h"
#include "engine/core/tokens/root_extraction.h"

namespace oskel::engine {

// One row of `message_nodes` as last read. The first six fields are its shape.
struct DevinNodeRow {
  std::string sessionID;
  std::int64_t nodeID = 0;
  std::int64_t createdAt = 0;
  std::int64_t blobLen = -1;
  std::string head;
  std::string nodeMeta;
  std::optional<UsageEvent> event;
  bool invalidJSON = false;
  std::int64_t malformedFields = 0;

  bool sameShape(const DevinNodeRow& o) const {
    return sessionID == o.sessionID && nodeID == o.nodeID && createdAt == o.createdAt &&
           blobLen == o.blobLen && head == o.head && nodeMeta == o.nodeMeta;
  }
  std::int64_t malformedContribution() const { return (invalidJSON ? 1 : 0) + malformedFields; }
};

// Diagnostics only; no result depends on them.
struct DevinScanStats {
  std::int64_t probes = 0;
  std::int64_t probedRows = 0;
  std::int64_t extractedRows = 0;
  std::int64_t coldExtracts = 0;
  std::int64_t deltaMerges = 0;
  std::int64_t deletedRows = 0;
  std::int64_t reusedRows = 0;
  std::int64_t verifyBatches = 0;
  std::int64_t verifiedRows = 0;
  std::int64_t verifyCorrections = 0;
};

struct DevinRootState {
  using ContentStamp =
      std::array<std::optional<RuntimeFileStamp>, 3>;  // database, "-wal", "-journal"
  std::optional<ContentStamp> contentStamp;
  DatabaseFileSignature signature;
  RootExtraction extraction;
  std::map<std::int64_t, DevinNodeRow> rows;
  std::int64_t malformed = 0;
  std::set<std::int64_t> unverifiedRows;
  std::uint64_t projectionStamp = 0;
  // Kept from an earlier read because a later one could not be trusted (an
  // incoherent snapshot, or an earlier copy standing in): the next scan reads
  // the database again even when it looks unchanged.
  bool rereadDue = false;

  // The events of the winning row of each dedup key: latest `createdAt`,
  // then highest node id, then lowest row id. Events without any count are
  // left out.
  void rebuildExtraction();
};

struct DevinMessageNodes {
  DevinMessageNodes() = delete;

  static constexpr int kPageSize = 500;
  static constexpr std::size_t kMaxRows = 1'000'000;
  static constexpr std::size_t kPayloadChunk = 500;
  static constexpr std::size_t kVerifyBatch = 1000;
  // Bounds on one metrics value; beyond them it is unreadable.
  static constexpr std::size_t kMaxMetricsBytes = 65536;
  static constexpr int kMaxMetricsDepth = 8;

  struct Metrics {
    std::optional<std::int64_t> input, output, cacheRead, cacheWrite, total;
    std::int64_t malformed = 0;
  };
  // Absent when the text is JSON but no object. A present value that is not
  // a count, a text past the bounds, or a total past 64 bits counts as
  // malformed.
  static std::optional<Metrics> parseMetrics(std::string_view text);

  struct Contribution {
    std::optional<UsageEvent> event;
    bool invalidJSON = false;
    std::int64_t malformedFields = 0;
    bool operator==(const Contribution&) const = default;
  };
  using Row = SessionDatabaseReading::Row;
  static Contribution contribution(const Row* payload, const DevinNodeRow& shape,
                                   bool hourlyEnabled);

  using Payloads = std::map<std::int64_t, Row>;
  static DatabaseResult<Payloads> queryRowPayloads(SessionDatabaseReading& store,
                                                   const std::vector<std::int64_t>& rowIDs);

  // Verifies up to 1000 unverified rows; gives the number of corrections.
  static std::int64_t verifyBatch(SessionDatabaseReading& store, DevinRootState& state,
                                  DevinScanStats& stats, bool hourlyEnabled);

  // Everything of an extraction after the store is open: schema check, paged
  // shapes, merge with `prior`, payload fetch, one verification batch. On
  // success `prior` holds the new state; on failure it is untouched.
  static RootScanOutcome extract(SessionDatabaseReading& store, const std::string& canonical,
                                 const DatabaseFileSignature& signature,
                                 std::optional<DevinRootState>& prior, DevinScanStats& stats,
                                 bool hourlyEnabled);
};

}  // namespace oskel::engine
