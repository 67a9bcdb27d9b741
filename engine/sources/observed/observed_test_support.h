/*
 * Supplies the observed-run tests with record JSON, a fixture that scans such files from a scratch
 * folder, and a folder whose listing fails. Tests start from the minimal valid record, add or
 * overwrite keys, write it out and scan.
 */
#pragma once
// Observed-run record files for the tests.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/internet_date_time.h"
#include "base/json.h"
#include "base/scratch_folder.h"
#include "base/time.h"
#include "engine/sources/observed/observed_run_folder.h"
#include "engine/sources/observed/observed_run_store.h"

namespace oskel::engine::observed_testing {

inline std::string rfc3339(base::Instant t) {
  return base::formatInternetDateTime(t);
}

// A valid running record of source `source`, observed at `observedAt`.
inline base::Json record(const std::string& source, const std::string& runID, std::int64_t sequence,
                         base::Instant observedAt, std::int64_t ownerPID = 4242) {
  // Holds the required keys only, so a test adds usage, times or a model itself. Dropping one of
  // these keys makes the OpenCode parser refuse the record.
  base::Json j = base::Json::object();
  j["schemaVersion"] = 1;
  j["source"] = source;
  // Tests that build row ids or root keys repeat this value, so a change here must be made there
  // too.
  j["sourceRoot"] = "abc";
  j["runID"] = runID;
  j["producerInstanceID"] = "producer-1";
  j["ownerPID"] = ownerPID;
  j["sequence"] = sequence;
  j["observedAt"] = rfc3339(observedAt);
  j["phase"] = "running";
  return j;
}

// A folder that exists but cannot be listed.
struct UnlistableFolder final : ObservedRunFolder {
  // Reports a failed listing, not an empty one, so a scan can tell an unreadable folder from one
  // without records.
  Listing list(const std::string&) const override { return Listing{Listing::Kind::failed, {}}; }
  Read read(const std::string&, const std::string&, std::int64_t) const override { return {}; }
  bool remove(const std::string&, const std::string&, const Identity&) const override {
    return false;
  }
};

// A store over a scratch folder.
class StoreTest : public ::testing::Test {
 protected:
  void put(const std::string& name, const base::Json& j) { dir.write(name, j.dump()); }
  // By default nothing is cleaned up and no owner check is given; a test opts in to either.
  ObservedRunStore::Scan scan(base::Instant now, bool cleanup = false,
                              ObservedRunStore::OwnerIsDead dead = {}) {
    return store.scan(dir.path(), now, cleanup, dead);
  }

  base::testing::ScratchFolder dir;
  ObservedRunStore store;
};

}  // namespace oskel::engine::observed_testing
