#pragma once
// Today's Claude Code output tokens over every transcript under
// ~/.claude/projects, helper transcripts included. Incremental: folders are
// listed again only when their modification time changed, only transcripts
// written today are read, and the transcript reader goes on where it
// stopped, within the caller's budget. An answer is a complete total or one
// text saying why there is none yet. Owned by one source, called from its
// scan only.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/time.h"
#include "engine/core/access/file_system_facade.h"
#include "engine/core/tokens/token_calendar.h"
#include "engine/sources/claude/incremental_transcript.h"

namespace oskel::engine {

class ClaudeDailyUsage {
 public:
  struct Result {
    std::optional<std::int64_t> tokens;  // present only when complete
    bool complete = false;
    std::optional<std::string> reason;  // absent when complete
    std::int64_t pendingFiles = 0;
    bool operator==(const Result&) const = default;
  };

  explicit ClaudeDailyUsage(const FileSystemFacade& fileManager = FileSystemFacade::standard());

  Result refreshDetailed(const std::string& home, base::Instant now, const TokenCalendar& calendar,
                         ClaudeScanBudget* budget = nullptr);

  // "%04d-%02d-%02d" of the instant's day in the calendar; 0 for what the
  // calendar cannot give.
  static std::string dayKey(base::Instant at, const TokenCalendar& calendar);

  std::size_t maxProjectDirs = 8192;
  std::size_t maxFilesPerDir = 4096;
  double coldCompactIdleAge = 1800;

  const IncrementalTranscript& reader() const { return reader_; }

 private:
  // A listing remembers whether it stopped at the cap, so that reusing it
  // while the folder is unchanged still says the corpus is incomplete.
  struct DirListing {
    base::Instant mtime;
    std::vector<std::string> files;
    std::vector<std::string> sessionDirs;
    bool capped = false;
  };
  struct SubagentsListing {
    base::Instant mtime;
    std::vector<std::string> files;
    bool capped = false;
  };
  struct ProjectsListing {
    base::Instant mtime;
    std::vector<std::string> dirs;
    bool capped = false;
  };

  // The transcripts of one project folder and whether a cap was hit; adds
  // every sub-agent folder it looks at to `aliveSubagentDirs`.
  std::pair<std::vector<std::string>, bool> transcriptFiles(
      const std::string& dir, std::set<std::string>& aliveSubagentDirs);

  const FileSystemFacade& fileManager_;
  IncrementalTranscript reader_;
  std::map<std::string, DirListing> dirListing_;
  std::map<std::string, SubagentsListing> subagentsListing_;
  std::optional<ProjectsListing> projectsListing_;
};

}  // namespace oskel::engine
