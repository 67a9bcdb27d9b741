#pragma once
// What the picture children (`--previews`, `--boards`) share: their
// arguments after the output folder, read in switch-value pairs; numbers in
// the invariant form; the run's own log in its output folder; and the loop
// they run on, which the program hands them (no window, no display).

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "common/dispatch/dispatcher_queue.h"
#include "common/text/system_languages.h"

namespace oskel::rig {
class RigContext;
}

namespace oskel::island {

// Exit codes of a picture run: all drawn, something failed, arguments
// missing, an argument that cannot be read (nothing is written then).
inline constexpr int kPicturesDrawn = 0, kPicturesFailed = 1, kPicturesMissingArguments = 2,
                     kPicturesUnreadableArgument = 3;

// A decimal number with a full stop, surrounding white space, a leading
// sign and an exponent allowed. Group separators are refused: "1,5" is no
// number (it is not fifteen). Non-finite values are refused too.
std::optional<double> ReadPictureNumber(std::string_view text);

struct PictureArguments {
  std::string Folder;                           // the second argument, made a full path
  std::map<std::string, std::string> Values;    // the last value of each known switch
  std::map<std::string, std::string> PackDirs;  // "--pack-dir" id=folder, the later one winning
};
// Reads `arguments` (the run's switch first, the folder second) keeping the
// switches in `known`. Unknown switches are skipped with their value; a last
// switch without a value is ignored; a "--pack-dir" that does not split at
// its first "=" into two non-empty parts is ignored.
PictureArguments ReadPictureArguments(const std::vector<std::string>& arguments,
                                      const std::vector<std::string_view>& known);

// The run's log: appended to, flushed after every line, each line the local
// time "HH:mm:ss.fff", a space, the text and CR LF.
class RenderLog {
 public:
  explicit RenderLog(const std::string& path);
  ~RenderLog();
  RenderLog(const RenderLog&) = delete;
  RenderLog& operator=(const RenderLog&) = delete;
  void Say(const std::string& text);
  void Close();

 private:
  std::FILE* file_ = nullptr;
};

// A picture run may be asked to end by a later launch that quits the island
// and waits for it (a setup that is about to replace the program's files):
// while the watch lives, the run holds its build's event
// (PreviewCache::RunsEventName), and once the event is set the process ends
// at once with "failed". A set it had not finished has no marker and is
// drawn again by a later run. Without a build folder (a folder outside the
// cache) or an event, nothing is watched.
class RunEndWatch {
 public:
  explicit RunEndWatch(const std::optional<std::string>& buildFolder);
  ~RunEndWatch();
  RunEndWatch(const RunEndWatch&) = delete;
  RunEndWatch& operator=(const RunEndWatch&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// What a set's rig drew with less than it asked since the set began (its
// lines "... not drawn (...); it shows what it can"): a picture of such a
// set has an empty place or a character in another pose, so every kind of
// picture run fails that set, leaves it unmarked and counts it, however
// many of its characters were drawn. `rig` gives the set's rig context,
// none while it has made none (the count then starts from nothing).
class LeftOut {
 public:
  explicit LeftOut(std::function<const rig::RigContext*()> rig);
  // None while nothing was left out; else why the set is not drawn.
  std::optional<std::string> Why() const;

 private:
  std::function<const rig::RigContext*()> rig_;
  const rig::RigContext* counted_ = nullptr;
  std::int64_t before_ = 0;
};

// The state folder a picture run draws for: the one whose cache holds its
// output folder. Once that folder is gone (a user removed it, whether the
// island still runs or not) the run stops and makes nothing again, neither
// the state folder nor its cache: its folders are made below the state
// folder only. Its log went with the folder, so it says so on its standard
// error, once (the null device when the island starts it: the word is for
// a run started by hand). An output folder outside a state folder's cache
// is made as asked, parents and all.
class PictureStateFolder {
 public:
  // `run` names the run on standard error ("--previews", "--boards").
  PictureStateFolder(const std::string& outputFolder, std::string run);
  const std::optional<std::string>& Root() const { return root_; }
  // Makes `folder` (the output folder or one in it) as above; a state
  // folder found gone is said.
  [[nodiscard]] base::Status Make(const std::string& folder);
  // Whether the state folder is gone; said the first time it is found so.
  bool Gone();

 private:
  std::string run_;
  std::optional<std::string> root_;
  bool said_ = false;
};

// Makes `folder` (a picture run's output folder or one in it) below the
// state folder whose cache holds `outputFolder`, never that folder itself;
// parents and all for an output folder outside a state folder's cache.
[[nodiscard]] base::Status MakePictureFolder(const std::string& outputFolder,
                                             const std::string& folder);

// The local time "HH:mm:ss.fff" and, for markers, ISO 8601 with seven
// fractional digits and the zone offset ("2026-12-19T05:01:02.1234567+01:00").
std::string LocalClockText();
std::string LocalRoundTripText();

// The loop a picture run works on: its queue, a call that runs it until
// `Quit`, and the quit; plus where the program lives and how it reads the
// environment (for the pack shelf).
struct PictureLoop {
  common::DispatcherQueue* Queue = nullptr;
  std::function<void()> Run;
  std::function<void()> Quit;
  std::string ProgramFolder;
  const common::EnvironmentLookup* Environment = nullptr;
  // How long a run waits for another run of the same folder to end.
  double MutexWaitSeconds = 120;
};

}  // namespace oskel::island
