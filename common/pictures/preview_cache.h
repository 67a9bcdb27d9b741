#pragma once
// The cache of character previews and board pictures that the settings
// program shows. Picture children of the island draw them into
// <state root>/Cache/Previews/<build>/<percent>/<set>, and mark each finished
// set; this says which sets are still missing, how the job list handed to a
// child is written and read, and the name of the lock that lets one child at
// a time draw for a state folder.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/packs/pack_shelf.h"
#include "common/settings/board_style.h"
#include "common/text/l10n.h"

namespace oskel::common {

struct PreviewJob {
  std::string Pack;
  std::optional<std::string> State;  // a pose word; none for the idle pose
  double Size = 0;                   // points
  bool operator==(const PreviewJob&) const = default;
};

class PreviewCache {
 public:
  // The folder of this build's pictures: <state root>/Cache/Previews/ and the
  // build stamp (16 hex digits from the program file's write time and length,
  // or "none" without a program file).
  static std::string For(const std::string& stateRoot, const std::string& programPath);
  static std::string BuildStamp(const std::string& programPath);

  // Removes the sibling folders of other builds ("none" or 16 hex digits)
  // with all they hold; links are never followed, and anything that cannot
  // be removed stays for the next run. Returns how many went.
  static int RemoveOtherBuilds(const std::string& buildFolder);

  // The scale's folder: the scale × 100 as a whole number ("100", "125").
  static std::string PercentFolder(const std::string& buildFolder, double scale);
  // The build's folder of a percent folder or of a set in one, as a picture
  // child is given them; none for a folder that is neither.
  static std::optional<std::string> BuildOf(const std::string& folder);
  // The state folder whose cache holds such a folder (the parent of its
  // "Cache" folder); none for a folder outside a state folder's cache.
  static std::optional<std::string> StateRootOf(const std::string& folder);
  // Where the build's programs keep the drawing check's verdicts on packs
  // ("checked" in the build's folder), so that a pack is checked once for
  // the island and all its picture children.
  static std::string VerdictFolder(const std::string& buildFolder);
  // cache name + "-" + size, then "-" + state unless it is none, empty or
  // "idle".
  static std::string FolderName(std::string_view cacheName, double size,
                                const std::optional<std::string>& state);
  static bool Done(const std::string& setFolder);
  // The box that gives the pack's body `size` points: size ÷ body fill,
  // rounded half to even, for a fill below 1.
  static double Box(const PackShelf& shelf, const std::string& pack, double size);

  // The sets still to draw, in drawing order: the pack asleep, in every
  // pose, small; then each extra pack at 40 and at 160.
  static std::vector<PreviewJob> Missing(const PackShelf& shelf, const std::string& buildFolder,
                                         double scale, const std::string& pack,
                                         const std::vector<std::string>& extraPacks);

  // "soft:85:asleep,soft:131,…"
  static std::string JobsArgument(const std::vector<PreviewJob>& jobs);
  // Malformed items are dropped; sizes must lie in (0, 256].
  static std::vector<PreviewJob> ParseJobs(std::string_view text);

  static std::string RunMutexName(const std::string& stateRoot);
  // The event every picture child of a build holds while it lives: a later
  // launch that quits the island and waits (as a setup does) sets it to end
  // them all, and finds it gone once they are.
  static std::string RunsEventName(const std::string& buildFolder);

  // The arguments of a preview child, one element each: "--previews", the
  // percent folder, "--scale", "--jobs" with the jobs text, and "--pack-dir"
  // with id=folder for each shop pack among the jobs. They go to the child
  // as separate elements, never through a shell.
  static std::vector<std::string> ChildArguments(const PackShelf& shelf,
                                                 const std::string& percentFolder, double scale,
                                                 const std::vector<PreviewJob>& jobs);

  // Sizes and scales in their shortest exact form ("92", "1.25").
  static std::string FormatNumber(double value);
};

struct BoardJob {
  std::string Folder;
  std::vector<std::string> Arguments;
  bool operator==(const BoardJob&) const = default;
};

class BoardPictureCache {
 public:
  // "en" or "zh-Hans".
  static std::string_view LanguageWord(Language language);
  static std::string SetFolder(const std::string& buildFolder, double scale,
                               std::string_view cacheName, Language language, bool cards);
  static std::string MineFolder(const std::string& buildFolder, double scale,
                                std::string_view cacheName, Language language,
                                const BoardStyle& style);
  // The part's marker (part + ".done") is in the folder.
  static bool PartDone(const std::string& folder, std::string_view part);
  // "done.txt", or both part markers.
  static bool Done(const std::string& folder);
  // One job per missing part of the ready-made boards, and one for the
  // user's own board when a style is given and its set is not complete.
  static std::vector<BoardJob> Missing(const PackShelf& shelf, const std::string& buildFolder,
                                       double scale, const std::string& pack, Language language,
                                       bool cards, const std::optional<BoardStyle>& style);
  // The first 12 lower-case hex digits of the text's SHA-256.
  static std::string Hash(std::string_view text);

  // The arguments of the child that draws one board job, one element each.
  static std::vector<std::string> ChildArguments(const PackShelf& shelf, const BoardJob& job,
                                                 double scale, const std::string& pack);
};

}  // namespace oskel::common
