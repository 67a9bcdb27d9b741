#pragma once
// Reads project cards from the history file: the lifetime facts of one
// project as of a moment, counted in a time zone, and pages of the album of
// every project ordered by last activity. It never writes; each read opens a
// read-only connection of its own and releases it before answering.
//
// Answers are cached and reused while the caller's revision is unchanged and
// the clock has not reached the next recorded start or end, so repeated
// requests between history changes touch no file. Reads run one at a time;
// every failure answers nothing.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/history/history_database.h"
#include "engine/core/registry/project_card_records.h"
#include "engine/core/tokens/token_calendar.h"

namespace oskel::engine {

class ProjectCardReader {
 public:
  // Receives each freshly opened connection before its first statement; may throw.
  using Configure = std::function<void(HistoryDatabase&)>;

  static constexpr std::int64_t kRunPage = 512;
  static constexpr std::int64_t kMaxAlbumPage = 128;
  static constexpr std::size_t kMaxLifetimes = 64;
  static constexpr std::size_t kMaxAlbums = 32;

  // Nothing when the project has no row in the history or the read failed.
  std::optional<ProjectLifetimeFacts> lifetime(const std::string& file,
                                               const ProjectCardIdentity& identity,
                                               const TokenCalendar& timeZone, Instant now,
                                               std::uint64_t revision,
                                               const Configure& configure = {});

  // Nothing when the read failed or a project on the page is not among
  // `identities`.
  std::optional<ProjectAlbumPage> album(
      const std::string& file, const std::vector<ProjectCardIdentity>& identities,
      std::int64_t limit, const std::optional<ProjectAlbumCursor>& cursor, Instant now,
      std::uint64_t revision, const std::string& readerInstance, const Configure& configure = {});

  // How many reads reached the file (cache misses), for tests.
  std::uint64_t fileReads() const;

 private:
  struct LifetimeCache {
    ProjectLifetimeFacts value;
    std::uint64_t revision = 0;
    Instant computedAt;
    Instant nextClockChange;
  };
  struct AlbumCache {
    ProjectAlbumPage value;
    std::vector<ProjectCardIdentity> identities;
    std::uint64_t revision = 0;
    Instant computedAt;
    Instant nextClockChange;
  };

  std::optional<ProjectLifetimeFacts> readLifetime(const std::string& file,
                                                   const ProjectCardIdentity& identity,
                                                   const TokenCalendar& timeZone, Instant now,
                                                   const Configure& configure,
                                                   Instant& nextClockChange);

  mutable std::mutex lock_;  // one read at a time; guards the caches
  std::map<std::string, LifetimeCache> lifetimes_;
  std::map<std::string, AlbumCache> albums_;
  std::uint64_t fileReads_ = 0;
};

}  // namespace oskel::engine
