/*
 * Turns the words and numbers of the settings file into enums and bounded values, and enums back
 * into words. The word parsers match exactly and give none for a word they do not know, leaving
 * the default to the caller; the number helpers settle on a usable value themselves. Each enum's
 * `Word` gives the words its parser accepts, so a new value has to be added on both sides.
 */
#include "common/settings/settings_values.h"

#include <array>
#include <cmath>
#include <cstdlib>

namespace oskel::common {
namespace {

// A missing member or one that is no string gives an empty view, which matches none of the words.
// The view points into `object` and must not outlive it.
std::string_view stringOr(const base::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

}  // namespace

// Only a node that is no object gives none. An unknown place keeps the default, and any side but
// "left" is right: {"place": "bottom"} reads as bottom with side right.
std::optional<PlaceChoice> PlaceChoice::Parse(const base::Json& node) {
  if (!node.is_object()) return std::nullopt;
  PlaceChoice choice;
  std::string_view place = stringOr(node, "place");
  if (place == "side") choice.Place = IslandPlace::Side;
  if (place == "bottom") choice.Place = IslandPlace::Bottom;
  choice.Side = stringOr(node, "side") == "left" ? EdgeSide::Left : EdgeSide::Right;
  return choice;
}

base::Json PlaceChoice::ToJson() const {
  base::Json out = base::Json::object();
  out["place"] = Word(Place);
  // Written for top and bottom too, so the chosen side survives while it has no effect.
  out["side"] = Word(Side);
  return out;
}

std::string_view PlaceChoice::Word(IslandPlace place) {
  // Top leaves the switch for the return below, which also catches a value outside the enum.
  switch (place) {
    case IslandPlace::Side:
      return "side";
    case IslandPlace::Bottom:
      return "bottom";
    case IslandPlace::Top:
      break;
  }
  return "top";
}

std::string_view PlaceChoice::Word(EdgeSide side) {
  return side == EdgeSide::Left ? "left" : "right";
}

std::optional<ScreenEdge> PlaceChoice::Edge() const {
  switch (Place) {
    case IslandPlace::Side:
      return Side == EdgeSide::Left ? ScreenEdge::Left : ScreenEdge::Right;
    case IslandPlace::Bottom:
      return ScreenEdge::Bottom;
    case IslandPlace::Top:
      break;
  }
  return std::nullopt;
}

std::string PlaceChoice::Text() const {
  std::string text(Word(Place));
  if (Place == IslandPlace::Side) {
    text += ' ';
    text += Word(Side);
  }
  return text;
}

std::optional<EdgeShape> EdgeLooks::ParseShape(std::string_view word) {
  if (word == "attached") return EdgeShape::Attached;
  if (word == "pill") return EdgeShape::Pill;
  return std::nullopt;
}

std::optional<EdgeShow> EdgeLooks::ParseShow(std::string_view word) {
  if (word == "team") return EdgeShow::Team;
  if (word == "one") return EdgeShow::One;
  return std::nullopt;
}

std::string_view EdgeLooks::Word(EdgeShape shape) {
  return shape == EdgeShape::Pill ? "pill" : "attached";
}
std::string_view EdgeLooks::Word(EdgeShow show) {
  return show == EdgeShow::One ? "one" : "team";
}

std::optional<IslandSurface> IslandSurfaces::Parse(std::string_view word) {
  if (word == "black") return IslandSurface::Black;
  if (word == "frosted") return IslandSurface::Frosted;
  if (word == "clear") return IslandSurface::Clear;
  return std::nullopt;
}

std::string_view IslandSurfaces::Word(IslandSurface surface) {
  switch (surface) {
    case IslandSurface::Frosted:
      return "frosted";
    case IslandSurface::Clear:
      return "clear";
    case IslandSurface::Black:
      break;
  }
  return "black";
}

double IslandSurfaces::Clarity(std::optional<double> value) {
  // NaN must be caught here: it compares false with both bounds and would pass through. Infinity
  // gives 0.5 as well, not 1.
  if (!value || !std::isfinite(*value)) return 0.5;
  if (*value < 0) return 0;
  if (*value > 1) return 1;
  return *value;
}

int IslandSize::Normalize(std::optional<long long> percent) {
  static constexpr std::array<int, 5> kAllowed{100, 125, 150, 175, 200};
  if (!percent) return 100;
  // The first step is the starting best, and a later one replaces it only when strictly nearer:
  // 130 moves from 100 to 125, and 150 is then 20 away and loses.
  int best = kAllowed[0];
  // Distances in long double: no extreme value can overflow them.
  long double bestDistance = std::fabs(static_cast<long double>(*percent) - best);
  for (int size : kAllowed) {
    long double distance = std::fabs(static_cast<long double>(*percent) - size);
    if (distance < bestDistance) {
      best = size;
      bestDistance = distance;
    }
  }
  return best;
}

double IslandSize::Factor(std::optional<long long> percent) {
  return Normalize(percent) / 100.0;
}

double IslandSize::Held(double wanted, double room, double need) {
  // Written as `!(x > 0)` so that NaN also leaves the wanted scale alone; past this line `need` is
  // above 0 and can divide.
  if (!(room > 0) || !(need > 0) || room >= wanted * need) return wanted;
  return std::max(1.0, room / need);
}

const std::vector<std::string>& WindowPages::Pages() {
  // Built on first use and never freed, so the returned reference stays valid even while other
  // statics are destroyed at exit.
  static const auto* const pages =
      new std::vector<std::string>{"today", "recruit", "appearance", "general"};
  return *pages;
}

const std::vector<std::string>& WindowPages::SettingsPanes() {
  static const auto* const panes = new std::vector<std::string>{"appearance", "general"};
  return *panes;
}

bool WindowPages::IsSettingsPane(std::string_view word) {
  // Repeats the words of `SettingsPanes`; the two must change together.
  return word == "appearance" || word == "general";
}

std::string_view WindowPages::Signal(std::string_view page) {
  // Whatever is not "today" or "home" signals "settings", unknown words included.
  return page == "today" || page == "home" ? "today" : "settings";
}

}  // namespace oskel::common
