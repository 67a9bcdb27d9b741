#pragma once
// Shared by the tests of every program that run the island program: how long
// an island asked to end may take, and ending the picture runs that outlive
// an island.

#include <optional>
#include <utility>

#include "base/test_platform.h"

namespace oskel::common::testing {

// How long a test waits for an island asked to end (a quit, SIGTERM) to be
// gone, and for a launch of the island program that does no drawing (a
// request, a one-shot command) to answer. Both are work at normal priority:
// an ending island stops its engine and its drawing check (which stops at
// its next look) and waits for none of its picture runs, which outlive it;
// a launch that waits for the island's end gives up after 30 s, and after
// 15 s more for the picture runs. The bound only ends a test whose island or
// launch never ends.
inline constexpr int kEndSeconds = 120;

// Ends the picture runs that an island started as `island` (its program,
// state folder and runtime folder) left drawing, as a setup's quit does, and
// quits the island itself if it still runs: the runs outlive the island, and
// a test that ended it another way would leave them drawing (for a minute
// and most of a gigabyte each in a sanitized build) into a folder the test
// removes. Gives the launch's exit code: 3 (no island ran) or 0 (one was
// quit) once they are gone.
inline std::optional<int> EndPictureRuns(base::testing::ChildProcess::Options island) {
  island.arguments = {"--quit", "--wait"};
  island.outputFile.clear();
  island.errorFile.clear();
  return base::testing::ChildProcess(island).waitForExit(kEndSeconds);
}

// Ends them (`EndPictureRuns`) when it goes, however the test ends. Made
// just before the island's process, it goes after it, once the process has
// been killed.
class PictureRunsEnd {
 public:
  explicit PictureRunsEnd(base::testing::ChildProcess::Options island)
      : island_(std::move(island)) {}
  ~PictureRunsEnd() { (void)EndPictureRuns(island_); }
  PictureRunsEnd(const PictureRunsEnd&) = delete;
  PictureRunsEnd& operator=(const PictureRunsEnd&) = delete;

 private:
  base::testing::ChildProcess::Options island_;
};

}  // namespace oskel::common::testing
