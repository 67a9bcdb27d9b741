/*
 * Answers questions about widget kinds from one constant table, and turns a board style into JSON
 * and back. BoardWidgets finds a row by the kind's number, and readItems uses its Parse and Allows
 * to decide which stored items survive. Text and Hash are built on ToJson, so a new member of the
 * style has to go through both ToJson and Read. ReadyBoards compares a style with a fixed list
 * without regard to the cards flag. The table and the list do not change once built.
 */
#include "common/settings/board_style.h"

#include <array>
#include <functional>

#include "base/json_writer.h"

namespace oskel::common {
namespace {

// Bit n stands for the WidgetSize whose value is n, because sizesIn and Allows test a mask with 1u
// << size. Renumbering the enum means changing these bits too.
constexpr unsigned kS = 1u << 0;
constexpr unsigned kM = 1u << 1;
constexpr unsigned kL = 1u << 2;

// One row of the table. The default size and the half sizes have to be among the sizes, which the
// tests check for each kind.
struct WidgetFacts {
  std::string_view raw;
  unsigned sizes;
  unsigned halfSizes;
  WidgetSize defaultSize;
  bool flexible;
  bool ownTiles;
  int period;
};

// In declaration order of WidgetKind.
constexpr std::array<WidgetFacts, BoardWidgets::kKindCount> kFacts{{
    {"stage", kS | kM | kL, kS, WidgetSize::M, true, false, 0},
    {"desks", kS | kM | kL, 0, WidgetSize::M, true, true, 0},
    {"list", kS | kM | kL, 0, WidgetSize::L, true, false, 0},
    {"bubbles", kS | kM | kL, 0, WidgetSize::M, true, false, 0},
    {"timeline", kM | kL, 0, WidgetSize::L, true, false, 0},
    {"spot", kS | kM | kL, kS, WidgetSize::M, false, false, 4},
    {"number", kS | kM, kS, WidgetSize::M, false, false, 0},
    {"rhythm", kS | kM, kS, WidgetSize::M, false, false, 0},
    {"head", kS | kM, kS, WidgetSize::M, false, false, 0},
    {"sentence", kS | kM, kS, WidgetSize::M, false, false, 0},
    {"teams", kS | kM, 0, WidgetSize::M, true, true, 0},
    {"models", kM, 0, WidgetSize::M, false, false, 0},
    {"ticker", kM, 0, WidgetSize::M, false, false, 3},
}};

// The lookup has no bounds check, so the kind must be one of the declared enumerators.
const WidgetFacts& factsOf(WidgetKind kind) {
  return kFacts[static_cast<std::size_t>(kind)];
}

// The result runs S, M, L whatever the mask: kM | kL is 6, which gives {M, L}, and 0 gives an
// empty list.
std::vector<WidgetSize> sizesIn(unsigned mask) {
  std::vector<WidgetSize> out;
  for (WidgetSize s : {WidgetSize::S, WidgetSize::M, WidgetSize::L}) {
    if (mask & (1u << static_cast<unsigned>(s))) out.push_back(s);
  }
  return out;
}

// Case matters: "m" is no size, and readItems then drops the item.
std::optional<WidgetSize> parseSize(std::string_view word) {
  if (word == "S") return WidgetSize::S;
  if (word == "M") return WidgetSize::M;
  if (word == "L") return WidgetSize::L;
  return std::nullopt;
}

// Takes the long word or its first letter, in lower case only. Anything else, such as "SMALL" or a
// number, counts as medium.
BoardWidth parseWidth(const base::Json& node) {
  if (!node.is_string()) return BoardWidth::Medium;
  const auto& word = node.get_ref<const std::string&>();
  if (word == "small" || word == "s") return BoardWidth::Small;
  if (word == "large" || word == "l") return BoardWidth::Large;
  return BoardWidth::Medium;
}

// Works in two passes. The first looks only at shapes and can refuse the array; the second drops
// single items that are well formed but unusable. So [list M, 5] gives no items, while [timeline
// S, timeline M] gives just timeline M.
std::vector<BoardItem> readItems(const base::Json& object) {
  auto it = object.find("items");
  if (it == object.end() || !it->is_array()) return {};
  // The whole array is refused when one element has the wrong shape.
  for (const auto& element : *it) {
    if (!element.is_object()) return {};
    for (const char* member : {"kind", "size"}) {
      auto m = element.find(member);
      // A missing member is not a wrong shape: it costs only its own item, in the second pass.
      if (m != element.end() && !m->is_string()) return {};
    }
  }
  std::vector<BoardItem> items;
  for (const auto& element : *it) {
    auto kindNode = element.find("kind");
    auto sizeNode = element.find("size");
    if (kindNode == element.end() || sizeNode == element.end()) continue;
    // Taking a string reference is sound here because the first pass has already turned away any
    // kind or size that is not a string.
    auto kind = BoardWidgets::Parse(kindNode->get_ref<const std::string&>());
    auto size = parseSize(sizeNode->get_ref<const std::string&>());
    if (!kind || !size || !BoardWidgets::Allows(*kind, *size)) continue;
    items.push_back(BoardItem{*kind, *size});
  }
  return items;
}

}  // namespace

// Medium leaves the switch and shares the final return with values outside the enum, so each path
// returns a word that parseSize accepts.
std::string_view toString(WidgetSize size) {
  switch (size) {
    case WidgetSize::S:
      return "S";
    case WidgetSize::L:
      return "L";
    case WidgetSize::M:
      break;
  }
  return "M";
}

std::string_view toString(BoardWidth width) {
  switch (width) {
    case BoardWidth::Small:
      return "small";
    case BoardWidth::Large:
      return "large";
    case BoardWidth::Medium:
      break;
  }
  return "medium";
}

std::string_view BoardWidgets::Raw(WidgetKind kind) {
  return factsOf(kind).raw;
}

// The row index is the kind's number, which holds only while the rows stand in the enum's order.
// "bubbles" is row 3 and so gives Chat.
std::optional<WidgetKind> BoardWidgets::Parse(std::string_view word) {
  for (std::size_t i = 0; i < kFacts.size(); ++i) {
    if (kFacts[i].raw == word) return static_cast<WidgetKind>(i);
  }
  return std::nullopt;
}

std::vector<WidgetSize> BoardWidgets::Sizes(WidgetKind kind) {
  return sizesIn(factsOf(kind).sizes);
}
std::vector<WidgetSize> BoardWidgets::HalfSizes(WidgetKind kind) {
  return sizesIn(factsOf(kind).halfSizes);
}
bool BoardWidgets::Allows(WidgetKind kind, WidgetSize size) {
  return (factsOf(kind).sizes & (1u << static_cast<unsigned>(size))) != 0;
}
WidgetSize BoardWidgets::DefaultSize(WidgetKind kind) {
  return factsOf(kind).defaultSize;
}
bool BoardWidgets::Flexible(WidgetKind kind) {
  return factsOf(kind).flexible;
}
bool BoardWidgets::OwnTiles(WidgetKind kind) {
  return factsOf(kind).ownTiles;
}
int BoardWidgets::Period(WidgetKind kind) {
  return factsOf(kind).period;
}

int BoardStyle::PointsOf(BoardWidth width) {
  switch (width) {
    case BoardWidth::Small:
      return 356;
    case BoardWidth::Large:
      return 684;
    case BoardWidth::Medium:
      break;
  }
  return 524;
}

// Writes the long width word even if the style was read from a short one, so "l" comes back as
// "large".
base::Json BoardStyle::ToJson(const BoardStyle& style) {
  base::Json items = base::Json::array();
  for (const auto& item : style.Items) {
    base::Json one = base::Json::object();
    one["kind"] = BoardWidgets::Raw(item.Kind);
    one["size"] = toString(item.Size);
    items.push_back(std::move(one));
  }
  base::Json out = base::Json::object();
  out["cards"] = style.Cards;
  out["items"] = std::move(items);
  out["width"] = toString(style.Width);
  return out;
}

std::string BoardStyle::Text() const {
  return base::writeJsonOrThrow(ToJson(*this));
}

// Equal styles have equal text and so equal hashes, in keeping with operator==. Each call writes
// the JSON anew.
std::size_t BoardStyle::Hash() const {
  return std::hash<std::string>{}(Text());
}

// Only a node that is neither an object nor a string holding one gives no board. Inside an object,
// each bad member falls back by itself.
std::optional<BoardStyle> BoardStyle::Read(const base::Json& node) {
  if (node.is_string()) {
    // Written inside the settings file: it may keep what that file may.
    auto inner = base::parseJson(node.get_ref<const std::string&>(),
                                 base::JsonLimits{1024 * 1024, 64, 8 * 1024 * 1024});
    if (!inner.ok()) return std::nullopt;
    // This also bounds the recursion: the call below never gets a string, so it cannot unwrap
    // again.
    if (inner->is_string()) return std::nullopt;  // one level of wrapping, no more
    return Read(*inner);
  }
  if (!node.is_object()) return std::nullopt;
  BoardStyle style;
  auto width = node.find("width");
  style.Width = width == node.end() ? BoardWidth::Medium : parseWidth(*width);
  auto cards = node.find("cards");
  // Only a JSON true turns cards on; 1 or "true" leaves them off.
  style.Cards = cards != node.end() && cards->is_boolean() && cards->get<bool>();
  style.Items = readItems(node);
  return style;
}

BoardStyle BoardStyle::With(const BoardStyle& style, bool cards) {
  BoardStyle copy = style;
  copy.Cards = cards;
  return copy;
}

BoardStyle ReadyBoards::B(BoardWidth width, std::vector<BoardItem> items) {
  return BoardStyle{std::move(items), width, false};
}

// Each ready board is given the style's own cards flag before the comparison, so the flag cannot
// cause a mismatch. Width, items and item order must all agree. The board returned still has its
// own flag, false.
std::optional<ReadyBoard> ReadyBoards::Of(const std::optional<BoardStyle>& style) {
  if (!style) return std::nullopt;
  for (const auto& board : All()) {
    if (BoardStyle::With(*board.Style, style->Cards) == *style) return board;
  }
  return std::nullopt;
}

const std::vector<ReadyBoard>& ReadyBoards::All() {
  using K = WidgetKind;
  using Z = WidgetSize;
  using W = BoardWidth;
  // Built on the first call and never destroyed, so references to the list stay valid even while
  // other statics are torn down at exit.
  static const auto* const boards = new std::vector<ReadyBoard>{
      {"s-ticker", B(W::Small, {{K::Ticker, Z::M}})},
      {"s-spotlight", B(W::Small, {{K::Spotlight, Z::M}})},
      {"s-wall", B(W::Small, {{K::Desks, Z::S}})},
      {"s-stage", B(W::Small, {{K::Stage, Z::M}})},
      {"s-chat", B(W::Small, {{K::Chat, Z::S}})},
      {"s-list", B(W::Small, {{K::List, Z::S}})},
      {"s-sentence", B(W::Small, {{K::Sentence, Z::S}, {K::Rhythm, Z::S}})},
      {"m-list", B(W::Medium, {{K::List, Z::L}})},
      {"m-desks", B(W::Medium, {{K::Desks, Z::M}})},
      {"m-stage", B(W::Medium, {{K::Stage, Z::L}})},
      {"m-chat", B(W::Medium, {{K::Chat, Z::L}})},
      {"m-timeline", B(W::Medium, {{K::Timeline, Z::L}})},
      {"m-spotlight", B(W::Medium, {{K::Spotlight, Z::L}})},
      {"m-teams", B(W::Medium, {{K::TeamCards, Z::M}, {K::Rhythm, Z::M}})},
      {"m-number", B(W::Medium, {{K::Number, Z::M}, {K::List, Z::M}})},
      {"m-headcount", B(W::Medium, {{K::Headcount, Z::M}, {K::Desks, Z::L}})},
      {"l-stage", B(W::Large, {{K::Stage, Z::L}, {K::Number, Z::S}, {K::Rhythm, Z::S}})},
      {"l-overview",
       B(W::Large,
         {{K::Number, Z::S}, {K::Headcount, Z::S}, {K::Timeline, Z::L}, {K::ModelShare, Z::M}})},
      {"l-deskwall", B(W::Large, {{K::Desks, Z::L}, {K::Sentence, Z::S}, {K::Rhythm, Z::S}})},
      {"l-list", B(W::Large, {{K::List, Z::L}, {K::Rhythm, Z::M}})},
  };
  return *boards;
}

}  // namespace oskel::common
