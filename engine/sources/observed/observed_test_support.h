#pragma once
// Observed-run record files for the tests.

#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>

#include "base/json.h"
#include "base/scratch_folder.h"
#include "base/time.h"
#include "engine/sources/observed/observed_run_folder.h"
#include "engine/sources/observed/observed_run_store.h"

#include <gtest/gtest.h>

namespace oskel::engine::observed_testing {

// RFC 3339 in UTC with milliseconds.
inline std::string rfc3339(base::Instant t) {
  const double unix = t.unixSeconds();
  const std::time_t whole = static_cast<std::time_t>(std::floor(unix));
  const int millis = static_cast<int>(std::lround((unix - static_cast<double>(whole)) * 1000));
  std::tm tm{};
  gmtime_r(&whole, &tm);
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return buffer;
}

// A valid running record of source `source`, observed at `observedAt`.
inline base::Json record(const std::string& source, const std::string& runID, std::int64_t sequence,
                         base::Instant observedAt, std::int64_t ownerPID = 4242) {
  base::Json j = base::Json::object();
  j["schemaVersion"] = 1;
  j["source"] = source;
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
  Listing list(const std::string&) const override { return Listing{Listing::Kind::failed, {}}; }
  Read read(const std::string&, const std::string&, std::int64_t) const override { return {}; }
  bool remove(const std::string&, const std::string&, const Identity&) const override { return false; }
};

// A store over a scratch folder.
class StoreTest : public ::testing::Test {
 protected:
  void put(const std::string& name, const base::Json& j) { dir.write(name, j.dump()); }
  ObservedRunStore::Scan scan(base::Instant now, bool cleanup = false, ObservedRunStore::OwnerIsDead dead = {}) {
    return store.scan(dir.path(), now, cleanup, dead);
  }

  base::testing::ScratchFolder dir;
  ObservedRunStore store;
};

}  // namespace oskel::engine::observed_testing
