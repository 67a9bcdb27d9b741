#pragma once
// The panel's board: a column of widgets at one of three widths, its stored
// JSON form, the fixed facts of each widget kind, and the ready-made boards
// the settings program offers.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace oskel::common {

enum class WidgetKind {
  Stage = 0,
  Desks = 1,
  List = 2,
  Chat = 3,
  Timeline = 4,
  Spotlight = 5,
  Number = 6,
  Rhythm = 7,
  Headcount = 8,
  Sentence = 9,
  TeamCards = 10,
  ModelShare = 11,
  Ticker = 12,
};
enum class WidgetSize { S = 0, M = 1, L = 2 };
enum class BoardWidth { Small = 0, Medium = 1, Large = 2 };

struct BoardItem {
  WidgetKind Kind = WidgetKind::Stage;
  WidgetSize Size = WidgetSize::M;
  bool operator==(const BoardItem&) const = default;
};

class BoardWidgets {
 public:
  static constexpr int kKindCount = 13;
  static std::string_view Raw(WidgetKind kind);
  // Exact, case-sensitive: "chat" and "Stage" name nothing.
  static std::optional<WidgetKind> Parse(std::string_view word);
  static std::vector<WidgetSize> Sizes(WidgetKind kind);
  static std::vector<WidgetSize> HalfSizes(WidgetKind kind);
  static bool Allows(WidgetKind kind, WidgetSize size);
  static WidgetSize DefaultSize(WidgetKind kind);
  static bool Flexible(WidgetKind kind);
  static bool OwnTiles(WidgetKind kind);
  // Seconds one entry of a rotating widget stays; 0 when it does not rotate.
  static int Period(WidgetKind kind);
};

struct BoardStyle {
  std::vector<BoardItem> Items;
  BoardWidth Width = BoardWidth::Medium;
  bool Cards = false;

  // Two styles are equal when their JSON texts are; the JSON form is
  // one-to-one with the members, so memberwise equality is the same thing.
  bool operator==(const BoardStyle&) const = default;

  static int PointsOf(BoardWidth width);
  // {"cards":…,"items":[{"kind":…,"size":…}…],"width":…}
  static base::Json ToJson(const BoardStyle& style);
  // The compact JSON text of the style.
  std::string Text() const;
  std::size_t Hash() const;
  // Lenient: a string holding the object's JSON text is read too; anything
  // malformed falls back as far as it must (no board, medium, no items).
  static std::optional<BoardStyle> Read(const base::Json& node);
  static BoardStyle With(const BoardStyle& style, bool cards);
};

struct ReadyBoard {
  std::string Id;
  std::optional<BoardStyle> Style;
  bool operator==(const ReadyBoard&) const = default;
};

class ReadyBoards {
 public:
  static BoardStyle B(BoardWidth width, std::vector<BoardItem> items);
  // The ready board that looks like `style`, whatever its cards flag.
  static std::optional<ReadyBoard> Of(const std::optional<BoardStyle>& style);
  static const std::vector<ReadyBoard>& All();
};

std::string_view toString(WidgetSize size);
std::string_view toString(BoardWidth width);

}  // namespace oskel::common
