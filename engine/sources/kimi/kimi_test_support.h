/*
 * Lays out a throwaway home folder on disk and makes the lock bytes and process records that go
 * with it. A test constructs `KimiHome`, writes locks and journals through it, then passes on the
 * paths or the listings, which are read from disk again on each call. The default lock start lies
 * 10 ms after the default process start, so the two belong together unless a test changes one.
 */
#pragma once
// A temporary Kimi Code home for tests: lock files, session folders with
// wire journals, and candidate process records that the locks pair with.

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/scratch_folder.h"
#include "base/time.h"
#include "engine/core/model/process.h"
#include "engine/sources/kimi/kimi_lock_discovery.h"

namespace oskel::engine::testing {

inline constexpr double kProcessStart = 1700000000.0;  // unix seconds
// Ten minutes after `kProcessStart`.
inline constexpr double kScanTime = 1700000600.0;

// The identity joins pid and start time, so changing `startUnix` alone models a reused pid.
inline ProcessRecord kimiProcess(std::int32_t pid, double startUnix = kProcessStart,
                                 std::string executable = "/usr/local/bin/kimi") {
  ProcessRecord p(ProcessIdentity{pid, base::Instant::fromUnixSeconds(startUnix)}, 1, "kimi",
                  std::move(executable), {"kimi"}, std::nullopt, 0);
  return p;
}

class KimiHome {
 public:
  // Both folders must exist up front: `writeLock` opens its file directly, and a stream does not
  // create parent folders.
  KimiHome() {
    std::filesystem::create_directories(lockDir());
    std::filesystem::create_directories(sessionsDir());
  }
  std::string home() const { return folder_.path(); }
  std::string lockDir() const { return folder_.path() + "/.kimi-code/locks/sessions"; }
  std::string sessionsDir() const { return folder_.path() + "/.kimi-code/sessions"; }

  // The cast drops the fraction so that the JSON holds 1700000000010 rather than a number with six
  // decimals. `host` is inserted without escaping, so it must hold no quote or backslash.
  static std::string lockJSON(std::int32_t pid, double startedAtMs = kProcessStart * 1000 + 10,
                              const std::string& host = "testhost") {
    return R"({"version":1,"pid":)" + std::to_string(pid) + R"(,"hostname":")" + host +
           R"(","startedAt":)" + std::to_string(static_cast<long long>(startedAtMs)) + "}";
  }
  std::string writeLock(const std::string& id, const std::string& bytes) const {
    const std::string path = lockDir() + "/" + id + ".lock";
    // Binary mode keeps the bytes exactly as given, and the temporary stream closes at the end of
    // the statement, before the path is returned.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }
  std::string writeLock(const std::string& id, std::int32_t pid) const {
    return writeLock(id, lockJSON(pid));
  }
  std::string journalPath(const std::string& bucket, const std::string& id) const {
    return sessionsDir() + "/" + bucket + "/" + id + "/agents/main/wire.jsonl";
  }
  std::string writeJournal(const std::string& bucket, const std::string& id,
                           const std::string& bytes) const {
    const std::string path = journalPath(bucket, id);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }
  // The session folder must already exist, normally from `writeJournal`.
  void appendJournal(const std::string& path, const std::string& bytes) const {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
  }

  std::vector<std::string> lockNames() const { return namesIn(lockDir()); }
  KimiListing sessionListing() const {
    // A removed folder is reported as missing, unlike an empty one, which gives an empty list of
    // names.
    if (!std::filesystem::exists(sessionsDir())) return KimiListing{KimiListing::Kind::missing, {}};
    return KimiListing{KimiListing::Kind::names, namesIn(sessionsDir())};
  }

  // Names come in directory order, which is unspecified, so sort them where order matters. A
  // folder that cannot be opened gives an empty list instead of an exception.
  static std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
      names.push_back(e.path().filename().string());
    return names;
  }

 private:
  base::testing::ScratchFolder folder_;
};

}  // namespace oskel::engine::testing
