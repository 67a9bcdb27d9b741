/*
 * Picks and places the heads of one line of agents. OfferOrder ranks the sessions, Choose grows a
 * set of keys for as long as a caller's test accepts it, Arrange turns the set into offsets, and
 * Line adds the overflow chip and the total length. Fit ties these together for a given width,
 * either dropping heads or laying out smaller copies made by Resized, and Split cuts the fitted
 * result in two. The helpers pass around pointers into the line's own entries, so those are valid
 * only while that line lives; heads and fits hold copies.
 */
#include "motion/cast/cast_line.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "common/text/ordinal_order.h"
#include "motion/vocabulary/geometry.h"

namespace oskel::motion {

std::string CastHead::toString() const {
  return "CastHead { Key = " + Key + ", Team = " + Team +
         ", Subagent = " + (Subagent ? "True" : "False") + ", Offset = " + formatNumber(Offset) +
         ", Body = " + formatNumber(Body) + ", Far = " + formatNumber(Far()) + " }";
}

// The heads are not printed, only the word List, so two fits that differ in their heads alone can
// give the same text.
std::string CastFit::toString() const {
  return "CastFit { Heads = List, Overflow = " + std::to_string(Overflow) +
         ", OverflowOffset = " + (OverflowOffset ? formatNumber(*OverflowOffset) : "") +
         ", OverflowWidth = " + formatNumber(OverflowWidth) + ", Length = " + formatNumber(Length) +
         ", Shrink = " + formatNumber(Shrink) + " }";
}

// Above scale 1 the body is capped at three quarters of the height, but the cap never drops below
// the unscaled body. For body 14, scale 1.5 and height 22, 21 is cut to 16; at height 10 the cap
// would be 7, so 14 is used.
double CastMetrics::ClosedBody(double body, double scale, double height) {
  double r = std::round(body * scale);
  if (scale > 1) return std::min(r, std::max(body, std::floor(height * 0.75)));
  return r;
}

CastMetrics CastMetrics::Closed(double scale, double height) {
  double b = ClosedBody(14, scale, height);
  if (b == 14) return Default();
  return Default().Scaled(b / 14);
}

CastMetrics CastMetrics::Scaled(double factor) const {
  if (factor == 1) return *this;
  CastMetrics m = *this;
  m.Body = std::round(factor * Body);
  m.SubBody = std::round(m.Body * 0.6);
  m.InTeam = InTeam * factor;
  m.Tuck = Tuck * factor;
  m.BetweenTeams = std::round(factor * BetweenTeams);
  return m;
}

const std::vector<double>& CastShrink::Scales() {
  static const std::vector<double> scales = [] {
    std::vector<double> s;
    // Each scale is computed from i, so rounding errors do not add up from step to step.
    for (int i = 0; i <= 8; ++i) s.push_back(1 - i * 0.05);
    return s;
  }();
  return scales;
}

// total_ is at least the number of entries, which keeps the hidden count in Line from going
// negative. It reads entries_, which is declared earlier and so already filled, because the
// parameter has been moved from by then.
CastLine::CastLine(std::vector<CastEntry> entries, CastMetrics metrics, ChipWidthFn chipWidth,
                   std::optional<int> total, bool shrinks, std::optional<double> shownShrink)
    : entries_(std::move(entries)),
      metrics_(metrics),
      chipWidth_(std::move(chipWidth)),
      total_(std::max(total.value_or(0), static_cast<int>(entries_.size()))),
      shrinks_(shrinks),
      shownShrink_(shownShrink) {
  // An empty function becomes a zero width, so Line can call it without a check.
  if (!chipWidth_) chipWidth_ = [](int) { return 0.0; };
}

// NaN needs its own branch because it compares false with everything, which would break the strict
// ordering the sorts require. Two NaN arrivals count as equal and fall through to rank and key.
bool CastLine::NewestFirst(const CastEntry& a, const CastEntry& b) {
  bool aNan = std::isnan(a.Arrived);
  bool bNan = std::isnan(b.Arrived);
  if (aNan != bNan) return bNan;  // a NaN sorts after every number
  if (!aNan && a.Arrived != b.Arrived) return a.Arrived > b.Arrived;
  if (a.Rank != b.Rank) return a.Rank > b.Rank;
  return common::compareOrdinal(a.Key, b.Key) > 0;
}

std::vector<const CastEntry*> CastLine::Sessions() const {
  std::vector<const CastEntry*> out;
  for (const CastEntry& e : entries_) {
    if (!e.Parent) out.push_back(&e);
  }
  return out;
}

std::vector<const CastEntry*> CastLine::Subagents(const std::string& key) const {
  std::vector<const CastEntry*> out;
  for (const CastEntry& e : entries_) {
    if (e.Parent && *e.Parent == key) out.push_back(&e);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const CastEntry* a, const CastEntry* b) { return NewestFirst(*a, *b); });
  return out;
}

// Groups all subagents in one pass, sparing Choose and Arrange a scan per session. A subagent
// whose parent is not a session of this line is never looked up, so it gets no head and is counted
// in the overflow.
std::map<std::string, std::vector<const CastEntry*>> CastLine::Children() const {
  std::map<std::string, std::vector<const CastEntry*>> out;
  for (const CastEntry& e : entries_) {
    if (e.Parent) out[*e.Parent].push_back(&e);
  }
  for (auto& [key, list] : out) {
    std::stable_sort(list.begin(), list.end(),
                     [](const CastEntry* a, const CastEntry* b) { return NewestFirst(*a, *b); });
  }
  return out;
}

// Deals sessions out in rounds: the newest of each team, then the second newest of each, and so
// on. With A1, A2, A3 arriving at 10, 9, 8 and B1 at 5, the order is A1, B1, A2, A3.
std::vector<const CastEntry*> CastLine::OfferOrder() const {
  std::vector<const CastEntry*> sessions = Sessions();
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const CastEntry* a, const CastEntry* b) { return NewestFirst(*a, *b); });
  std::vector<std::vector<const CastEntry*>> teams;  // in order of first appearance
  std::map<std::string, std::size_t> teamIndex;
  for (const CastEntry* s : sessions) {
    auto [it, added] = teamIndex.emplace(s->Team, teams.size());
    if (added) teams.emplace_back();
    teams[it->second].push_back(s);
  }
  std::vector<const CastEntry*> order;
  for (std::size_t depth = 0; order.size() < sessions.size(); ++depth) {
    for (const auto& team : teams) {
      if (depth < team.size()) order.push_back(team[depth]);
    }
  }
  return order;
}

CastLine::KeySet CastLine::Choose(const std::function<bool(const KeySet&)>& test) const {
  std::vector<const CastEntry*> order = OfferOrder();
  std::set<std::string> teams;
  for (const CastEntry* s : order) teams.insert(s->Team);
  // The first k sessions in offer order are therefore one per team, which the passes below depend
  // on.
  std::size_t k = teams.size();
  KeySet result;
  for (std::size_t i = 0; i < k; ++i) {
    KeySet candidate = result;
    candidate.insert(order[i]->Key);
    // If a team's first head is refused, no subagents or second sessions are tried, even smaller
    // ones.
    if (!test(candidate)) return result;
    result = std::move(candidate);
  }
  const auto children = Children();
  auto subagentKeys = [&children](const std::string& key) {
    std::vector<std::string> keys;
    if (auto it = children.find(key); it != children.end()) {
      for (const CastEntry* e : it->second) keys.push_back(e->Key);
    }
    return keys;
  };
  // The subagents of a team's first session are taken all together or not at all; a refusal only
  // skips that session's group.
  for (std::size_t i = 0; i < k; ++i) {
    std::vector<std::string> subs = subagentKeys(order[i]->Key);
    if (subs.empty()) continue;
    KeySet candidate = result;
    candidate.insert(subs.begin(), subs.end());
    if (test(candidate)) result = std::move(candidate);
  }
  // Later sessions are tried with their subagents, then alone, and the first that fails both ways
  // ends the choice. With room for five after a, b and a's two subagents, a2 plus its subagent
  // would make six, so a2 goes in alone.
  for (std::size_t i = k; i < order.size(); ++i) {
    std::vector<std::string> subs = subagentKeys(order[i]->Key);
    KeySet alone = result;
    alone.insert(order[i]->Key);
    KeySet together = alone;
    together.insert(subs.begin(), subs.end());
    if (test(together)) {
      result = std::move(together);
    } else if (test(alone)) {
      result = std::move(alone);
    } else {
      break;
    }
  }
  return result;
}

std::vector<CastHead> CastLine::Arrange(const KeySet& chosen) const {
  // A team's arrival: its earliest entry, the smallest rank among those.
  struct Arrival {
    double at;
    int rank;
  };
  // Built from all entries, chosen or not, subagents included, so the order of the teams does not
  // shift when the set of heads changes. It can differ from the offer order, which goes by each
  // team's newest session.
  std::map<std::string, Arrival> arrival;
  for (const CastEntry& e : entries_) {
    auto it = arrival.find(e.Team);
    if (it == arrival.end()) {
      arrival.emplace(e.Team, Arrival{e.Arrived, e.Rank});
    } else if (e.Arrived < it->second.at || (std::isnan(it->second.at) && !std::isnan(e.Arrived))) {
      it->second = {e.Arrived, e.Rank};
    } else if (e.Arrived == it->second.at || (std::isnan(e.Arrived) && std::isnan(it->second.at))) {
      it->second.rank = std::min(it->second.rank, e.Rank);
    }
  }
  std::vector<const CastEntry*> sessions;
  std::vector<std::string> teams;
  for (const CastEntry* s : Sessions()) {
    if (!chosen.contains(s->Key)) continue;
    sessions.push_back(s);
    if (std::find(teams.begin(), teams.end(), s->Team) == teams.end()) teams.push_back(s->Team);
  }
  std::stable_sort(teams.begin(), teams.end(), [&](const std::string& a, const std::string& b) {
    const Arrival& x = arrival.at(a);
    const Arrival& y = arrival.at(b);
    bool xNan = std::isnan(x.at);
    bool yNan = std::isnan(y.at);
    if (xNan != yNan) return yNan;
    if (!xNan && x.at != y.at) return x.at > y.at;  // the team that came last stands first
    if (x.rank != y.rank) return x.rank > y.rank;
    return common::compareOrdinal(a, b) > 0;
  });
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const CastEntry* a, const CastEntry* b) { return NewestFirst(*a, *b); });
  const auto children = Children();
  std::vector<CastHead> heads;
  // x is the end of the last head placed. Each gap is added just before the head that needs it, so
  // the line starts at 0 and has no trailing gap.
  double x = 0;
  for (std::size_t t = 0; t < teams.size(); ++t) {
    if (t > 0) x += metrics_.BetweenTeams;
    bool first = true;
    for (const CastEntry* s : sessions) {
      if (s->Team != teams[t]) continue;
      if (!first) x += metrics_.InTeam;
      first = false;
      heads.push_back({s->Key, s->Team, false, x, metrics_.Body});
      x += metrics_.Body;
      auto subs = children.find(s->Key);
      if (subs == children.end()) continue;
      for (const CastEntry* sub : subs->second) {
        if (!chosen.contains(sub->Key)) continue;
        x += metrics_.Tuck;
        heads.push_back({sub->Key, sub->Team, true, x, metrics_.SubBody});
        x += metrics_.SubBody;
      }
    }
  }
  return heads;
}

CastFit CastLine::Line(const KeySet& chosen) const {
  CastFit fit;
  fit.Heads = Arrange(chosen);
  double end = fit.Heads.empty() ? 0 : fit.Heads.back().Far();
  int hidden = total_ - static_cast<int>(fit.Heads.size());
  if (hidden > 0) {
    // With no heads the chip starts at 0, without a gap. Two heads ending at 38 put it at 43, and
    // a 17 wide chip ends the line at 60.
    double start = fit.Heads.empty() ? 0 : end + metrics_.OverflowGap;
    fit.Overflow = hidden;
    fit.OverflowOffset = start;
    fit.OverflowWidth = chipWidth_(hidden);
    fit.Length = start + fit.OverflowWidth;
  } else {
    fit.Length = end;
  }
  return fit;
}

CastFit CastLine::Natural() const {
  KeySet all;
  for (const CastEntry& e : entries_) all.insert(e.Key);
  return Line(all);
}

// Passes total_ on so the overflow count stays the same, and turns shrinking off. The chip keeps
// its width at every scale.
CastLine CastLine::Resized(double factor) const {
  return CastLine(entries_, metrics_.Scaled(factor), chipWidth_, total_, false, std::nullopt);
}

std::optional<double> CastLine::Largest(double width) const {
  // Scales run from largest to smallest, so the first that fits is the answer.
  for (double scale : CastShrink::Scales()) {
    if (Resized(scale).Natural().Length <= width) return scale;
  }
  return std::nullopt;
}

CastFit CastLine::Fit(double width) const {
  CastFit natural = Natural();
  // A line already shown shrunk must go through the spare-room check below, even when its natural
  // size fits.
  std::optional<double> floor;
  if (shrinks_ && shownShrink_ && *shownShrink_ < 1) floor = shownShrink_;
  if (natural.Length <= width && !floor) return natural;
  if (!shrinks_)
    return Line(Choose([&](const KeySet& keys) { return Line(keys).Length <= width; }));
  // Shrinking further takes effect at once; only growth is held back. Shown at 0.9 with natural
  // length 62, a width of 63 leaves 55 to test against, which natural size fails, so 0.9 stays; a
  // width of 70 leaves 62 and restores full size.
  std::optional<double> s = Largest(width);
  if (floor && s && *s > *floor) {
    // A shrunk line grows back only with 8 DIPs to spare.
    s = std::max(*floor, Largest(width - 8).value_or(*floor));
  } else if (!s) {
    // Heads are dropped only once the smallest scale cannot hold them all.
    CastLine smallest = Resized(0.6);
    CastFit fit = smallest.Line(
        smallest.Choose([&](const KeySet& keys) { return smallest.Line(keys).Length <= width; }));
    fit.Shrink = 0.6;
    return fit;
  }
  if (*s >= 1) return natural;
  CastFit fit = Resized(*s).Natural();
  fit.Shrink = *s;
  return fit;
}

// Sessions and subagents count alike, and no room is set aside for a chip.
std::vector<CastHead> CastLine::FitCount(int count) const {
  return Arrange(
      Choose([count](const KeySet& keys) { return static_cast<int>(keys.size()) <= count; }));
}

std::pair<CastFit, CastFit> CastLine::Split(double leftWidth, double rightWidth) const {
  // A negative wing width counts as zero rather than taking room from the other wing.
  CastFit fit = Fit(std::max(leftWidth, 0.0) + std::max(rightWidth, 0.0));
  std::size_t n = fit.Heads.size();
  std::size_t i = n / 2;
  while (i < n && i > 0 && fit.Heads[i].Subagent) ++i;
  while (i > 0 && fit.Heads[i - 1].Far() > rightWidth) --i;
  CastFit right;
  right.Heads.assign(fit.Heads.begin(), fit.Heads.begin() + static_cast<std::ptrdiff_t>(i));
  right.Length = i == 0 ? 0 : right.Heads.back().Far();
  right.Shrink = fit.Shrink;
  // The left part is moved back to 0 by the offset of its first head, or of the chip when all
  // heads went right. With neither, the left side is empty.
  double shift;
  if (i < n) {
    shift = fit.Heads[i].Offset;
  } else if (fit.OverflowOffset) {
    shift = *fit.OverflowOffset;
  } else {
    return {CastFit::Empty(), right};
  }
  CastFit left;
  for (std::size_t h = i; h < n; ++h) {
    CastHead head = fit.Heads[h];
    head.Offset -= shift;
    left.Heads.push_back(std::move(head));
  }
  left.Overflow = fit.Overflow;
  if (fit.OverflowOffset) left.OverflowOffset = *fit.OverflowOffset - shift;
  left.OverflowWidth = fit.OverflowWidth;
  left.Length = std::max(fit.Length - shift, 0.0);
  left.Shrink = fit.Shrink;
  return {left, right};
}

}  // namespace oskel::motion
