/*
 * Works out which pictures still have to be drawn and builds the command lines for drawing them.
 * No list of finished work is kept: folder names carry the build, scale, pack, size and pose, or
 * the language and board style, and a marker file in the folder says that it is finished. Missing
 * names the folder of a wanted picture and skips it when the marker is there; ChildArguments then
 * turns the remaining jobs into arguments. A change in a folder's name therefore makes its
 * pictures count as missing again.
 */
#include "common/pictures/preview_cache.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>

#include "base/crypto.h"
#include "base/json_writer.h"
#include "base/time.h"
#include "base/utf8.h"
#include "common/state/state_root.h"

namespace oskel::common {
namespace {

namespace fs = std::filesystem;

// Missing adds the jobs in this order.
constexpr const char* kPoses[] = {"idle", "think", "read", "edit", "run", "done"};

std::string JoinCachePath(const std::string& folder, std::string_view name) {
  return (fs::path(folder) / fs::path(name)).generic_string();
}

bool FileIn(const std::string& folder, std::string_view name) {
  std::error_code ec;
  return fs::is_regular_file(JoinCachePath(folder, name), ec);
}

// No state, an empty one and "idle" all mean the same, so all three lead to one folder name and
// one job text.
bool IsIdle(const std::optional<std::string>& state) {
  return !state || state->empty() || *state == "idle";
}

// Matches what BuildStamp can return, "none" or 16 hex digits. RemoveOtherBuilds relies on it to
// leave folders with other names alone.
bool IsBuildName(const std::string& name) {
  if (name == "none") return true;
  if (name.size() != 16) return false;
  for (char c : name) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

// Gives "soft=/full/folder" for a pack with an overlay entry. A built-in pack gives none and so
// adds no argument.
std::optional<std::string> PackDirArgument(const PackShelf& shelf, const std::string& pack) {
  if (!shelf.FromShop(pack)) return std::nullopt;
  std::optional<std::string> folder = shelf.Folder(pack);
  if (!folder) return std::nullopt;
  return pack + "=" + *folder;
}

}  // namespace

// Derives the name from the program's write time and length, without reading its content. A
// program that is missing or cannot be examined gives "none", which is still a usable folder name.
std::string PreviewCache::BuildStamp(const std::string& programPath) {
  std::error_code ec;
  if (!fs::is_regular_file(programPath, ec)) return "none";
  std::uintmax_t length = fs::file_size(programPath, ec);
  if (ec) return "none";
  fs::file_time_type written = fs::last_write_time(programPath, ec);
  if (ec) return "none";
  auto sinceUnix = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::file_clock::to_sys(written).time_since_epoch());
  // Whole units of 100 ns, moved from the Unix epoch to the epoch of .NET ticks.
  std::uint64_t ticks =
      static_cast<std::uint64_t>(sinceUnix.count() / 100 + base::kDotNetTicksUnixEpoch);
  std::uint64_t stamp = ticks ^ static_cast<std::uint64_t>(length);
  std::uint8_t bytes[8];
  // Lowest byte first: a stamp of 0x0123456789ABCDEF gives "EFCDAB8967452301". Taking the bytes by
  // shifting keeps the name the same whatever the machine's byte order.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(stamp >> (8 * i));
  std::string hex = base::hexLower(bytes, 8);
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

std::string PreviewCache::For(const std::string& stateRoot, const std::string& programPath) {
  return JoinCachePath(JoinCachePath(JoinCachePath(stateRoot, "Cache"), "Previews"),
                       BuildStamp(programPath));
}

// Deletes the sibling folders of this build that have a build name, and counts those fully
// removed. One that cannot be removed is left out of the count and does not stop the others.
int PreviewCache::RemoveOtherBuilds(const std::string& buildFolder) {
  // With a trailing slash, parent_path would give the build folder itself and its contents would
  // be searched instead of its siblings.
  fs::path build = fs::path(WithoutTrailingSlashes(buildFolder)).lexically_normal();
  fs::path parent = build.parent_path();
  std::error_code ec;
  // symlink_status does not follow links, so a parent that is itself a link ends the work here.
  if (!fs::is_directory(fs::symlink_status(parent, ec))) return 0;
  fs::directory_iterator it(parent, ec);
  if (ec) return 0;
  int removed = 0;
  for (const fs::directory_entry& entry : it) {
    // A link is not a folder of ours, whatever it points at: it is left alone
    // and never followed.
    std::error_code statusError;
    if (!fs::is_directory(entry.symlink_status(statusError))) continue;
    fs::path path = entry.path().lexically_normal();
    // Both sides are in normal form without trailing slashes, so the current build is recognised
    // and kept.
    if (WithoutTrailingSlashes(path.string()) == WithoutTrailingSlashes(build.string())) continue;
    if (!IsBuildName(path.filename().string())) continue;
    // remove_all unlinks the links it meets inside without following them.
    std::error_code removeError;
    fs::remove_all(path, removeError);
    if (!removeError) ++removed;
  }
  return removed;
}

std::string PreviewCache::FormatNumber(double value) {
  return base::formatShortestDouble(value);
}

std::string PreviewCache::PercentFolder(const std::string& buildFolder, double scale) {
  // Rounding comes before formatting because a product such as 1.1 * 100 is not exactly 110 in a
  // double. A scale of 1.5 gives "150".
  double percent = std::nearbyint(scale * 100);
  return JoinCachePath(buildFolder, FormatNumber(percent));
}

// Accepts a percent folder or a folder directly inside one. For ".../none/150/soft-32" the first
// round sees "soft-32", which is not all digits; the second sees "150" with "none" above it and
// returns the path up to "none".
std::optional<std::string> PreviewCache::BuildOf(const std::string& folder) {
  auto percent = [](const fs::path& p) {
    std::string name = p.filename().string();
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
      return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
  };
  fs::path at = fs::path(WithoutTrailingSlashes(folder)).lexically_normal();
  for (int up = 0; up < 2 && at.has_parent_path(); ++up, at = at.parent_path())
    if (percent(at) && IsBuildName(at.parent_path().filename().string()))
      return WithoutTrailingSlashes(at.parent_path().generic_string());
  return std::nullopt;
}

// The reverse of For: the build must lie in "Cache/Previews", and what stands above "Cache" is the
// state root.
std::optional<std::string> PreviewCache::StateRootOf(const std::string& folder) {
  std::optional<std::string> build = BuildOf(folder);
  if (!build) return std::nullopt;
  fs::path previews = fs::path(*build).parent_path(), cache = previews.parent_path();
  if (previews.filename() != "Previews" || cache.filename() != "Cache" || !cache.has_parent_path())
    return std::nullopt;
  return WithoutTrailingSlashes(cache.parent_path().generic_string());
}

std::string PreviewCache::VerdictFolder(const std::string& buildFolder) {
  return JoinCachePath(buildFolder, "checked");
}

// Size 40 at rest gives "soft-40", and size 60 asleep gives "soft-60-asleep".
std::string PreviewCache::FolderName(std::string_view cacheName, double size,
                                     const std::optional<std::string>& state) {
  std::string name(cacheName);
  name += '-';
  name += FormatNumber(size);
  if (!IsIdle(state)) {
    name += '-';
    name += *state;
  }
  return name;
}

bool PreviewCache::Done(const std::string& setFolder) {
  return FileIn(setFolder, "done.txt");
}

// Enlarges the box so that a body filling part of it still comes out at about the wanted size: 92
// with a fill of 0.704 is 130.7, rounded to 131. A fill of 1 leaves the size as given.
double PreviewCache::Box(const PackShelf& shelf, const std::string& pack, double size) {
  double fill = shelf.BodyFill(pack);
  return fill < 1 ? std::nearbyint(size / fill) : size;
}

std::vector<PreviewJob> PreviewCache::Missing(const PackShelf& shelf,
                                              const std::string& buildFolder, double scale,
                                              const std::string& pack,
                                              const std::vector<std::string>& extraPacks) {
  std::string percentFolder = PercentFolder(buildFolder, scale);
  std::vector<PreviewJob> jobs;
  // Drops a job whose pack has no folder, one already in the list and one already drawn, so
  // callers may name the same pack twice in `extraPacks`.
  auto add = [&](const std::string& id, double size, std::optional<std::string> state) {
    if (!shelf.Folder(id)) return;
    PreviewJob job{id, std::move(state), size};
    for (const PreviewJob& existing : jobs) {
      if (existing == job) return;
    }
    // The folder uses the cache name, so pictures of a built-in pack do not count as done for a
    // shop pack with the same identifier.
    if (Done(JoinCachePath(percentFolder, FolderName(shelf.CacheName(id), size, job.State))))
      return;
    jobs.push_back(std::move(job));
  };
  add(pack, Box(shelf, pack, 60), "asleep");
  double poseSize = Box(shelf, pack, 92);
  for (const char* pose : kPoses) {
    add(pack, poseSize,
        std::string_view(pose) == "idle" ? std::nullopt : std::optional<std::string>(pose));
  }
  add(pack, 32, std::nullopt);
  // Two loops rather than one, so all the small pictures come before the large ones.
  for (const std::string& extra : extraPacks) add(extra, 40, std::nullopt);
  for (const std::string& extra : extraPacks) add(extra, 160, std::nullopt);
  return jobs;
}

// Writes the form that ParseJobs reads, for example "soft:85:asleep,soft:131". The idle state is
// left out.
std::string PreviewCache::JobsArgument(const std::vector<PreviewJob>& jobs) {
  std::string text;
  for (const PreviewJob& job : jobs) {
    if (!text.empty()) text += ',';
    text += job.Pack;
    text += ':';
    text += FormatNumber(job.Size);
    if (!IsIdle(job.State)) {
      text += ':';
      text += *job.State;
    }
  }
  return text;
}

// Skips a malformed item and goes on with the next, so one bad job does not lose the rest:
// "soft:32,heads,gummy:0" gives the first job alone, as "heads" has no size and 0 is out of range.
std::vector<PreviewJob> PreviewCache::ParseJobs(std::string_view text) {
  std::vector<PreviewJob> jobs;
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (item.empty()) continue;
    std::vector<std::string_view> parts;
    while (true) {
      std::size_t colon = item.find(':');
      parts.push_back(item.substr(0, colon));
      if (colon == std::string_view::npos) break;
      item = item.substr(colon + 1);
    }
    if (parts.size() != 2 && parts.size() != 3) continue;
    std::string_view number = base::trimWhitespaceAndNewlines(parts[1]);
    // from_chars does not accept a leading plus sign.
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    double size = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), size);
    // The whole text must be used up, so "32px" is refused instead of being read as 32.
    if (number.empty() || error != std::errc() || end != number.data() + number.size()) continue;
    // from_chars also reads "inf" and "nan", hence the test for a finite value.
    if (!std::isfinite(size) || size <= 0 || size > 256) continue;
    std::optional<std::string> state;
    if (parts.size() == 3 && parts[2] != "idle" && !parts[2].empty()) state = std::string(parts[2]);
    jobs.push_back({std::string(parts[0]), std::move(state), size});
  }
  return jobs;
}

// Depends on the state root and not on the build, unlike RunsEventName, whose name comes from the
// build folder.
std::string PreviewCache::RunMutexName(const std::string& stateRoot) {
  return StateRoot::InstanceName(StateRoot::FullPath(stateRoot), "previews");
}

std::string PreviewCache::RunsEventName(const std::string& buildFolder) {
  return StateRoot::InstanceName(StateRoot::FullPath(buildFolder), "pictures");
}

std::vector<std::string> PreviewCache::ChildArguments(const PackShelf& shelf,
                                                      const std::string& percentFolder,
                                                      double scale,
                                                      const std::vector<PreviewJob>& jobs) {
  std::vector<std::string> arguments{"--previews",        percentFolder, "--scale",
                                     FormatNumber(scale), "--jobs",      JobsArgument(jobs)};
  std::set<std::string> named;
  for (const PreviewJob& job : jobs) {
    // A pack usually has several jobs, but its folder is passed once.
    if (!named.insert(job.Pack).second) continue;
    if (std::optional<std::string> packDir = PackDirArgument(shelf, job.Pack)) {
      arguments.push_back("--pack-dir");
      arguments.push_back(*packDir);
    }
  }
  return arguments;
}

std::string_view BoardPictureCache::LanguageWord(Language language) {
  return language == Language::SimplifiedChinese ? "zh-Hans" : "en";
}

// Gives a name such as "boards-soft-en-cards"; the version without cards ends in "plain" and so
// has its own folder and markers.
std::string BoardPictureCache::SetFolder(const std::string& buildFolder, double scale,
                                         std::string_view cacheName, Language language,
                                         bool cards) {
  std::string name = "boards-" + std::string(cacheName) + "-" +
                     std::string(LanguageWord(language)) + "-" + (cards ? "cards" : "plain");
  return JoinCachePath(PreviewCache::PercentFolder(buildFolder, scale), name);
}

// The style's text enters the name as a short hash, so a changed style leads to a new folder and
// keeps the name short whatever the style contains.
std::string BoardPictureCache::MineFolder(const std::string& buildFolder, double scale,
                                          std::string_view cacheName, Language language,
                                          const BoardStyle& style) {
  std::string name = "mine-" + std::string(cacheName) + "-" + std::string(LanguageWord(language)) +
                     "-" + Hash(style.Text());
  return JoinCachePath(PreviewCache::PercentFolder(buildFolder, scale), name);
}

bool BoardPictureCache::PartDone(const std::string& folder, std::string_view part) {
  return FileIn(folder, std::string(part) + ".done");
}

// A folder is finished through its single marker or through the markers of both parts, which can
// be drawn by separate jobs.
bool BoardPictureCache::Done(const std::string& folder) {
  return FileIn(folder, "done.txt") || (PartDone(folder, "styles") && PartDone(folder, "widgets"));
}

std::vector<BoardJob> BoardPictureCache::Missing(const PackShelf& shelf,
                                                 const std::string& buildFolder, double scale,
                                                 const std::string& pack, Language language,
                                                 bool cards,
                                                 const std::optional<BoardStyle>& style) {
  std::string cacheName = shelf.CacheName(pack);
  std::string word(LanguageWord(language));
  std::vector<BoardJob> jobs;
  std::string setFolder = SetFolder(buildFolder, scale, cacheName, language, cards);
  // Each part is checked by its own marker, so when one part is finished just the other is drawn.
  for (const char* part : {"styles", "widgets"}) {
    if (PartDone(setFolder, part)) continue;
    jobs.push_back(
        {setFolder,
         {"--pack", pack, "--lang", word, "--cards", cards ? "1" : "0", "--part", part}});
  }
  // The user's style is one job without parts, added after the set and left out when no style is
  // given.
  if (style) {
    std::string mineFolder = MineFolder(buildFolder, scale, cacheName, language, *style);
    if (!Done(mineFolder))
      jobs.push_back({mineFolder, {"--pack", pack, "--lang", word, "--style", style->Text()}});
  }
  return jobs;
}

std::string BoardPictureCache::Hash(std::string_view text) {
  // 12 hex digits are 48 bits of the digest, enough to tell styles apart in a folder name.
  return base::sha256Hex(text).substr(0, 12);
}

std::vector<std::string> BoardPictureCache::ChildArguments(const PackShelf& shelf,
                                                           const BoardJob& job, double scale,
                                                           const std::string& pack) {
  std::vector<std::string> arguments{"--boards", job.Folder, "--scale",
                                     PreviewCache::FormatNumber(scale)};
  // The job brings its own pack, language and style or part arguments; the folder and scale go
  // before them and the shop folder, if there is one, after them.
  arguments.insert(arguments.end(), job.Arguments.begin(), job.Arguments.end());
  if (std::optional<std::string> packDir = PackDirArgument(shelf, pack)) {
    arguments.push_back("--pack-dir");
    arguments.push_back(*packDir);
  }
  return arguments;
}

}  // namespace oskel::common
