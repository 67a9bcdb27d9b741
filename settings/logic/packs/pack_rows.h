#pragma once
// What the Recruit page shows of one pack: its state (the shop's phase as
// the settings and the disk settle it), and from that the shelf text, the
// buttons in display order and the pack team's one-line remark. Also the
// fingerprint of all rows that tells the page when to redraw its cards.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/packs/pack_catalogue.h"
#include "shop/channel/shop_channel.h"

namespace oskel::settings {

using shop::PackPhase;

enum class PackButtonKind { Accent, Standard, Quiet };
enum class PackAction { None, Wear, TryOn, EndTryOn, Hire, Retry, BringBack };

std::string_view toString(PackPhase phase);
std::string_view toString(PackButtonKind kind);
std::string_view toString(PackAction action);

struct PackState {
  PackPhase Phase = PackPhase::ForSale;
  // Enough art on disk to put the pack on the island: full art for a pack
  // the user has, at least preview art for one on sale.
  bool Wearable = false;
  bool CanRetry = false;
  bool TryingOn = false;
  // Unix milliseconds; only while the island is live.
  std::optional<std::int64_t> WelcomeUntil;
  bool Back = false;
  // The user's last action on this pack whose write failed: it was not
  // carried out, and the row says so until an action on the pack succeeds.
  std::optional<PackAction> Failed;
  // That write was refused for the size the file would have: trying again
  // cannot help, and the window's notice says what can.
  bool Refused = false;
  bool operator==(const PackState&) const = default;
};

struct PackButton {
  std::string Title;  // already in the current language
  PackButtonKind Kind = PackButtonKind::Quiet;
  PackAction Action = PackAction::None;
  bool operator==(const PackButton&) const = default;
};

struct PackRow {
  // The price or status text on the card; may be empty.
  std::string Shelf;
  std::vector<PackButton> Buttons;
  // The row offers "Take off": the pack is being tried on.
  bool TryingOn = false;
  // The pack team's remark in the stage's speech bubble.
  std::optional<std::string> Line;
  // Why the last action on the pack did not happen.
  std::optional<std::string> Problem;
  bool operator==(const PackRow&) const = default;
};

struct PackRows {
  using Clock = std::chrono::system_clock;
  using RowState = std::pair<common::PackInfo, PackState>;

  static PackRow Present(const common::PackInfo& row, const PackState& state,
                         std::string_view price);
  // The same with the team line for `now`.
  static PackRow Present(const common::PackInfo& row, const PackState& state,
                         std::string_view price, Clock::time_point now);
  static std::optional<std::string> TeamLine(const PackState& state, Clock::time_point now);
  // A text of every row, its state (without the welcome instant), its team
  // line for `now` and `nameOf` of its id: equal texts draw equal cards.
  static std::string Look(const std::vector<RowState>& rows, std::string_view price,
                          Clock::time_point now,
                          const std::function<std::string(const std::string&)>& nameOf);

  // Why an action that failed did not happen, for its row.
  static std::string Problem(PackAction failed, bool refused = false);
  // "Name { Member = value, ... }" in declared order.
  static std::string RecordText(const common::PackInfo& row);
  static std::string RecordText(const PackState& state);
};

}  // namespace oskel::settings
