/*
 * Gives the stage's settings value its equality, text form and hash, plus the name lookups the
 * text form uses. Equality and hash have to change together: settings that compare equal must hash
 * equal, so a field may be left out of the hash but must not be hashed more finely than it is
 * compared. Empty optionals and null pointers are valid in all three and come out as an empty
 * text, a zero or a plain pointer comparison.
 */
#include "motion/stage/stage_settings.h"

#include <string_view>

#include "motion/vocabulary/geometry.h"

namespace oskel::motion {
// The returned view points at a string literal, so it stays valid for the whole run. A value
// outside the enumerators falls past the switch and gives an empty text.
std::string_view edgeName(common::ScreenEdge edge) {
  switch (edge) {
    case common::ScreenEdge::Left:
      return "Left";
    case common::ScreenEdge::Right:
      return "Right";
    case common::ScreenEdge::Bottom:
      return "Bottom";
  }
  return "";
}

std::string_view shapeName(common::EdgeShape shape) {
  switch (shape) {
    case common::EdgeShape::Attached:
      return "Attached";
    case common::EdgeShape::Pill:
      return "Pill";
  }
  return "";
}

std::string_view languageName(common::Language language) {
  switch (language) {
    case common::Language::English:
      return "English";
    case common::Language::SimplifiedChinese:
      return "SimplifiedChinese";
  }
  return "";
}

namespace {

// With a null on either side the pointers themselves are compared, so two nulls match and a null
// never matches a measurer. Only two real measurers reach `sameAs`.
bool sameMeasure(const ITextMeasure* a, const ITextMeasure* b) {
  if (!a || !b) return a == b;
  return a->sameAs(*b);
}

// Mixes `v` into the running hash. The result depends on the order of the calls, and the added
// constant makes even a zero `v` change `h`. Unsigned overflow simply wraps.
void combine(std::size_t& h, std::size_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
}

}  // namespace

// The `has_value` comparison must come before the board texts: once both sides are known to agree,
// `!Board` covers the empty case and `o.Board` can be dereferenced.
bool StageSettings::operator==(const StageSettings& o) const {
  return Pack == o.Pack && TryOn == o.TryOn && Names == o.Names && Moments == o.Moments &&
         ReduceMotion == o.ReduceMotion && Motion == o.Motion && Arrangement == o.Arrangement &&
         sameNumber(ScreenWidth, o.ScreenWidth) && sameNumber(WindowWidth, o.WindowWidth) &&
         sameNumber(WindowHeight, o.WindowHeight) && Edge == o.Edge && EdgeStrip == o.EdgeStrip &&
         OneHead == o.OneHead && Board.has_value() == o.Board.has_value() &&
         (!Board || Board->Text() == o.Board->Text()) &&
         sameNumber(BoardLeastText, o.BoardLeastText) && Shapes == o.Shapes &&
         Visible == o.Visible && Quiet == o.Quiet && Language == o.Language &&
         WorkingState == o.WorkingState && DrawsTotals == o.DrawsTotals && PerAgent == o.PerAgent &&
         sameMeasure(Measure.get(), o.Measure.get());
}

std::string StageSettings::toString() const {
  auto flag = [](bool b) { return b ? "True" : "False"; };
  std::string out = "StageSettings { Pack = " + Pack.toString();
  out += ", TryOn = " + std::string(flag(TryOn));
  out += ", Names = " + std::string(flag(Names));
  out += ", Moments = " + std::string(flag(Moments));
  out += ", ReduceMotion = " + std::string(flag(ReduceMotion));
  // The `motion::` qualifier is needed because the member `toString` hides the namespace functions
  // of the same name inside this method.
  out += ", Motion = " + std::string(motion::toString(Motion));
  out += ", Arrangement = " + std::string(motion::toString(Arrangement));
  out += ", ScreenWidth = " + formatNumber(ScreenWidth);
  out += ", WindowWidth = " + formatNumber(WindowWidth);
  out += ", WindowHeight = " + formatNumber(WindowHeight);
  out += ", Edge = " + std::string(Edge ? edgeName(*Edge) : "");
  out += ", EdgeStrip = " + std::string(EdgeStrip ? shapeName(*EdgeStrip) : "");
  out += ", OneHead = " + std::string(flag(OneHead));
  out += ", Board = " + (Board ? Board->Text() : "");
  out += ", Shapes = " + (Shapes ? Shapes->toString() : "");
  out += ", Visible = " + std::string(flag(Visible));
  out += ", Quiet = " + std::string(flag(Quiet));
  out += ", Language = " + std::string(languageName(Language));
  out += ", WorkingState = " + std::string(motion::toString(WorkingState));
  out += ", DrawsTotals = " + std::string(flag(DrawsTotals));
  out += ", PerAgent = " + std::string(flag(PerAgent));
  out += ", Measure = " + (Measure ? Measure->toString() : "");
  out += " }";
  return out;
}

}  // namespace oskel::motion

std::size_t std::hash<oskel::motion::StageSettings>::operator()(
    const oskel::motion::StageSettings& s) const noexcept {
  using oskel::motion::Num;
  std::size_t h = std::hash<oskel::motion::PackInfo>{}(s.Pack);
  // One bit per flag, so no two combinations share a value. The defaults set Moments, Visible and
  // DrawsTotals: 4 + 32 + 128 = 164.
  std::size_t flags = (s.TryOn ? 1u : 0u) | (s.Names ? 2u : 0u) | (s.Moments ? 4u : 0u) |
                      (s.ReduceMotion ? 8u : 0u) | (s.OneHead ? 16u : 0u) | (s.Visible ? 32u : 0u) |
                      (s.Quiet ? 64u : 0u) | (s.DrawsTotals ? 128u : 0u) | (s.PerAgent ? 256u : 0u);
  oskel::motion::combine(h, flags);
  oskel::motion::combine(
      h, static_cast<std::size_t>(s.Motion) * 7 + static_cast<std::size_t>(s.Arrangement));
  oskel::motion::combine(h, std::hash<Num>{}(s.ScreenWidth));
  oskel::motion::combine(h, std::hash<Num>{}(s.WindowWidth));
  oskel::motion::combine(h, std::hash<Num>{}(s.WindowHeight));
  // Adding 1 keeps an edge whose value is 0 apart from no edge at all, which is mixed in as 0.
  oskel::motion::combine(h, s.Edge ? static_cast<std::size_t>(*s.Edge) + 1 : 0);
  oskel::motion::combine(h, s.EdgeStrip ? static_cast<std::size_t>(*s.EdgeStrip) + 1 : 0);
  oskel::motion::combine(h, s.Board ? std::hash<std::string>{}(s.Board->Text()) : 0);
  oskel::motion::combine(h, std::hash<Num>{}(s.BoardLeastText));
  // Hashes the provider's address, not its shapes, to match the pointer comparison in
  // `operator==`.
  oskel::motion::combine(h, std::hash<const void*>{}(s.Shapes.get()));
  oskel::motion::combine(
      h, static_cast<std::size_t>(s.Language) * 31 + static_cast<std::size_t>(s.WorkingState));
  // The measurer is left out: measurers equal by their own rule may be
  // different objects, and leaving it out keeps the hash consistent.
  return h;
}
