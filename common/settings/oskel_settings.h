#pragma once
// settings.json in the state folder: every choice the user makes. Read
// leniently (a value that does not fit keeps its default, unknown members
// are kept and written back after the known ones) and always written whole
// and atomically. Both windowed programs change it only through `Update`,
// which serialises writers across processes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "base/json.h"
#include "common/settings/board_style.h"
#include "common/settings/settings_values.h"
#include "common/state/small_file.h"

namespace oskel::common {

struct OskelSettings {
  static constexpr std::size_t kMaxPlacements = 32;
  static constexpr std::size_t kMaxDisplayKeyLength = 512;  // UTF-16 units
  static constexpr int kMaxDepth = 64;
  // What the file's document may keep once read, in bytes.
  static constexpr std::size_t kMaxKept = SmallFile::kKeptLimit;
  static constexpr std::chrono::milliseconds kLockWait{2000};
  static constexpr const char* kFileName = "settings.json";
  static constexpr const char* kUnreadableName = "settings.unreadable.json";

  int version = 0;
  std::string monitor = "primary";
  int size = 100;
  IslandSurface wings = IslandSurface::Black;
  double glassClarity = 0.5;
  double panelTransparency = 0;
  std::optional<BoardStyle> panelBoard;
  std::optional<BoardStyle> panelBoardMine;
  IslandSurface edgeSurface = IslandSurface::Clear;
  EdgeShape edgeShape = EdgeShape::Attached;
  EdgeShow edgeShow = EdgeShow::Team;
  // Display key to place, in file order.
  std::vector<std::pair<std::string, PlaceChoice>> placements;
  std::string pack = "gradient";
  bool names = false;
  bool moments = true;
  bool loginDecided = false;
  std::optional<bool> loginWanted;
  std::optional<std::string> tryOn;
  std::optional<std::string> settingsPane;
  // Members of the file that are none of the keys above, in file order.
  base::Json Extra = base::Json::object();

  bool operator==(const OskelSettings&) const = default;

  // The settings of `stateRoot`; defaults when the file is missing, held
  // or unusable. Unusable content (oversized, not JSON, not an object) is
  // first copied aside as settings.unreadable.json, unless an earlier copy
  // is there already. `outcome` says what the read found.
  static OskelSettings Load(const std::string& stateRoot, SmallRead& outcome,
                            FileAccess& files = FileAccess::System());
  // Why a load gave the defaults although settings.json is there, for the
  // log: one line naming the file, what stands there or why its content
  // cannot be used, and where its bytes were kept.
  struct LoadProblem {
    bool Unusable = false;  // content that cannot be used (oversized, not JSON, too deep)
    std::string Line;
    bool operator==(const LoadProblem&) const = default;
  };
  // `Load`, telling also what kept the file from being used; `problem` stays
  // none when it read well or is missing.
  static OskelSettings Load(const std::string& stateRoot, SmallRead& outcome,
                            std::optional<LoadProblem>& problem,
                            FileAccess& files = FileAccess::System());
  // Fails on text that is not a JSON object (comments and trailing commas
  // are fine; nesting deeper than 64 is not).
  static base::Expected<OskelSettings> Parse(std::string_view text);
  // Two-space indents, CRLF line ends, known keys first.
  std::string ToJson() const;
  // The members `ToJson` writes, in its order.
  base::Json Document() const;
  // What keeps a refused save from being written: the length the file would
  // have, and its largest member as written, by name, so that the user can
  // be told what to take out of the file (or to move the file away).
  struct Refusal {
    std::size_t Bytes = 0;  // the whole file as it would be written
    std::string Largest;    // its largest member
    std::size_t LargestBytes = 0;
    bool Known = false;  // one of the settings' own keys, not a member they keep unread
    // The largest member's name as it is told: escaped as in the file, and
    // cut to its first 40 characters and "…" when longer.
    std::string LargestShown() const;
    bool operator==(const Refusal&) const = default;
  };
  // Why a save or a change wrote nothing.
  struct SaveError {
    std::string message;
    // The file as written would be refused by the programs' own load (larger
    // than a small file, or a document it does not keep): settings.json is
    // left as it was, and trying again cannot help until the file changes.
    bool Refused = false;
    std::optional<Refusal> Cause;  // with `Refused`
    bool operator==(const SaveError&) const = default;
  };
  // Why `Save` would write nothing for the size or shape of the text it
  // would write (`Refused` set), none when that text would be read back.
  // Nothing is written: how a refused edit is told to fit once the file
  // changed.
  std::optional<SaveError> Refused(const std::string& stateRoot) const;
  // Writes `ToJson()`, but only text that `Load` reads back.
  [[nodiscard]] base::Expected<std::monostate, SaveError> Save(
      const std::string& stateRoot, FileAccess& files = FileAccess::System()) const;

  // Locked read-modify-write: under the settings-file mutex, load, apply
  // `change`, save. When the lock cannot be had within two seconds, or the
  // file is there but cannot be read, nothing is written and the error says
  // so: another program's change is never lost or overwritten with defaults.
  static base::Expected<OskelSettings, SaveError> Update(
      const std::string& stateRoot, const std::function<void(OskelSettings&)>& change,
      FileAccess& files = FileAccess::System());
  static std::string MutexName(const std::string& stateRoot);

  // The stored place for a display key (exact), else top with side right.
  PlaceChoice PlaceFor(std::string_view displayKey) const;
  // Stores the place for a display key as the newest entry; the 32 most
  // recently set displays are kept.
  void SetPlace(std::string_view displayKey, PlaceChoice choice);

  // The file's length and last write as one look at settings.json sees them
  // (length -1 when there is none): what tells that the file changed.
  struct Stamp {
    std::int64_t Length = -1;
    std::int64_t Written = 0;
    bool operator==(const Stamp&) const = default;
  };
  static Stamp StampOf(const std::string& stateRoot);

  // The settings of one state folder, read again only when the file
  // changed (below).
  class Cache;
  // Not finite or below 0 gives 0, above 1 gives 1.
  static double PanelTransparencyOf(std::optional<double> value);
};

// The settings of one state folder, read again only when the file's
// last write or length changed. A read that met a held or denied file is
// not stamped, so the next call reads again. Callable from any thread.
class OskelSettings::Cache {
 public:
  explicit Cache(std::string folder) : Folder(std::move(folder)) {}
  OskelSettings Current();
  int Loads() const;

  const std::string Folder;

 private:
  mutable std::mutex Gate;
  std::optional<OskelSettings> Value;
  bool Stamped = false;
  Stamp Seen;
  int LoadCount = 0;
};

}  // namespace oskel::common
