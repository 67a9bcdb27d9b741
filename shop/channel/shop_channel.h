#pragma once
// The shop's file channel between the island and the settings program, both
// sides in one place. The island writes the shop state (Shop/state.json)
// and window requests (Shop/window.json) and takes the command files the
// settings program drops into Shop/Commands; the settings program reads the
// state, takes the window request and sends commands. Files are small JSON
// objects, each replaced atomically, so a reader sees one whole version.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "base/json.h"
#include "common/packs/pack_catalogue.h"
#include "common/packs/pack_shelf.h"

namespace oskel::shop {

using common::PackArt;
using common::PackTier;

enum class PackPhase {
  ForSale,
  NotOnSale,
  InBrowser,
  MovingIn,
  WaitingForInternet,
  CouldNotGetThrough,
  Missing,
  NeedsUpdate,
  Owned,
  Wearing,
};

struct ShopPack {
  std::string Id;
  PackTier Tier = PackTier::Paid;
  std::string Name;
  std::string Description;
  bool IsNew = false;
  std::int32_t Characters = 0;
  PackPhase Phase = PackPhase::ForSale;
  bool Owned = false;
  bool CanRetry = false;
  PackArt Art = PackArt::None;
  // The folder of a pack the shop installed.
  std::optional<std::string> Folder;
  // Unix milliseconds: the end of the pack's welcome after it moved in.
  std::optional<std::int64_t> WelcomeUntil;
  // The pack came back rather than arriving for the first time.
  bool Back = false;
  bool operator==(const ShopPack&) const = default;
};

struct ShopSnapshot {
  std::int64_t Serial = 0;
  std::int32_t IslandPid = 0;
  // The island's start, UTC ticks of 100 ns since 0001-01-01.
  std::int64_t IslandStarted = 0;
  bool CanHire = false;
  // Written as null when none; read as "gradient" when none.
  std::optional<std::string> Worn;
  // Currency code -> price text, in insertion order.
  std::vector<std::pair<std::string, std::string>> Price;
  std::vector<ShopPack> Packs;
  bool operator==(const ShopSnapshot&) const = default;

  // The first pack with this id, or none.
  const ShopPack* operator[](std::string_view id) const;
  // The packs as catalogue rows, in file order, with the price table.
  common::PackCatalogue Catalogue() const;
  // Pack id -> folder of every pack the shop installed.
  std::map<std::string, std::string> Overlay() const;
};

struct ShopCommand {
  std::string Id;
  std::string Verb;
  std::optional<std::string> Pack;
  std::int64_t Issued = 0;  // Unix milliseconds
  bool operator==(const ShopCommand&) const = default;
};

struct WindowRequest {
  std::string Pane;
  std::optional<std::string> Pack;
  std::int64_t Issued = 0;  // Unix milliseconds; 0 when written means "now"
  bool operator==(const WindowRequest&) const = default;
};

class ShopChannel {
 public:
  using Clock = std::chrono::system_clock;
  using LogLine = std::function<void(const std::string&)>;

  // A command file is read only when it is at most this long.
  static constexpr std::size_t kCommandLimit = 64 * 1024;
  // A command older than this when it is taken is dropped.
  static constexpr std::chrono::seconds kCommandLife{120};
  // A window request older than this when it is taken is ignored.
  static constexpr std::chrono::seconds kRequestLife{60};
  // The instants from year 1 to year 9999, in Unix milliseconds.
  static constexpr std::int64_t kMinTime = -62135596800000;
  static constexpr std::int64_t kMaxTime = 253402300799999;

  static std::string Folder(const std::string& root);
  static std::string StateFile(const std::string& root);
  static std::string CommandsFolder(const std::string& root);
  static std::string WindowFile(const std::string& root);

  static std::string_view Name(PackPhase phase);
  static std::optional<PackPhase> PhaseOf(std::string_view word);
  static std::string_view Word(PackTier tier);
  static std::string_view Word(PackArt art);
  static bool NeedsPack(std::string_view verb);
  static bool KnownVerb(std::string_view verb);

  // The object `write` fills, written indented (two spaces) as UTF-8.
  static std::string Json(const std::function<void(base::Json& root)>& write);

  // --- The island's side ---

  // The state file's bytes for a snapshot.
  static std::string StateJson(const ShopSnapshot& snapshot);
  // Replace the state file or the window request atomically, making the
  // shop folder (private to the user) when needed. A request issued at 0 is
  // written with `now`.
  [[nodiscard]] static base::Status WriteState(const std::string& root,
                                               const ShopSnapshot& snapshot);
  [[nodiscard]] static base::Status WriteRequest(const std::string& root,
                                                 const WindowRequest& request,
                                                 Clock::time_point now = Clock::now());
  // Takes (reads and deletes) every command file waiting, in the order of
  // their names, and returns the valid commands. A file that cannot be
  // deleted is never carried out. Each dropped or refused file gives one
  // line to `log`.
  static std::vector<ShopCommand> Take(const std::string& root,
                                       Clock::time_point now = Clock::now(),
                                       const LogLine& log = nullptr);
  // One command file's content, judged as `Take` judges it: the command, or
  // the reason it is dropped (empty when it is dropped silently).
  static base::Expected<ShopCommand, std::string> ParseCommand(std::string_view bytes,
                                                               Clock::time_point now);

  // --- The settings program's side ---

  // The state file, or none when it is missing, too large, unreadable or
  // not a valid state. Why it was not read goes to `log` (nothing for a
  // missing file).
  static std::optional<ShopSnapshot> ReadState(const std::string& root,
                                               const LogLine& log = nullptr);
  static std::optional<ShopSnapshot> ParseState(std::string_view bytes);
  // Writes one command file and returns the command. An unknown verb throws
  // std::invalid_argument before anything is written; a failed write gives
  // the error.
  [[nodiscard]] static base::Expected<ShopCommand> Send(const std::string& root,
                                                        std::string_view verb,
                                                        const std::optional<std::string>& pack,
                                                        Clock::time_point now = Clock::now());
  // The name a command file issued at `now` with this id gets: the UTC time
  // in 100 ns ticks since 0001-01-01, 19 digits, "-", the id, ".json".
  static std::string CommandFileName(Clock::time_point now, std::string_view id);
  static std::string CommandJson(const ShopCommand& command);
  // The pending window request, or none. The file is deleted before its
  // content is looked at, so a request is consumed once.
  static std::optional<WindowRequest> TakeRequest(const std::string& root,
                                                  Clock::time_point now = Clock::now());
  static std::optional<WindowRequest> ParseRequest(std::string_view bytes, Clock::time_point now);
};

}  // namespace oskel::shop
