/*
 * Decides what a working character does next and how it moves meanwhile. WorkingPack::Of turns a
 * pack into its list of pieces, and WorkingMotion::Clip picks one of them with a move and a
 * length, guided by the character's temperament and the clip before. WorkingLayers then describes
 * habits and moves as keyframe loops, which WorkingLoop::At samples at a time. Random choices come
 * from a state built from the seed and the clip count, so equal arguments give equal clips. The
 * state passes by reference through each draw, which makes the order of draws part of the result.
 */
#include "rig/working_motion.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include "base/hash.h"
#include "rig/pack.h"

namespace oskel::rig {

namespace {

using S = CharacterState;

// Each entry holds a state, its variant, a description and whether a light point circles the
// character. Several packs in the table below share this list.
std::vector<WorkingPiece> BasePieces() {
  return {{S::Think, 0, "光一阵阵变强", false},      {S::Think, 1, "颜色整个流转", false},
          {S::Think, 2, "光点绕着转", true},         {S::Think, 3, "自己转圈圈", false},
          {S::Think, 4, "身后放光", false},          {S::Read, 1, "光扫过身体", false},
          {S::Edit, 1, "每写一下换一格颜色", false}, {S::Run, 0, "转着、动感线一闪一闪", false},
          {S::Run, 1, "身体在沸腾、发亮", false}};
}

// Built once on first use and keyed by pack id. The numbers in the acts are character indexes,
// which Pieces looks up after wrapping.
const std::map<std::string, WorkingPack>& BuiltInTable() {
  static const std::map<std::string, WorkingPack> table = [] {
    std::map<std::string, WorkingPack> t;
    auto entry = [](WorkingMaterial m, std::vector<WorkingPiece> pieces,
                    std::map<int, std::pair<std::string, bool>> acts) {
      WorkingPack w;
      w.Material = m;
      w.BasePieces = std::move(pieces);
      w.Acts = std::move(acts);
      return w;
    };
    t["gradient"] = entry(WorkingMaterial::Light, BasePieces(),
                          {{6, {"不耐烦地想", true}}, {8, {"跟着光点蹦", true}}});
    t["gradient2"] =
        entry(WorkingMaterial::Light, BasePieces(),
              {{3, {"不耐烦地想", true}}, {9, {"跟着光点蹦", true}}, {11, {"不耐烦地想", true}}});
    t["tiles"] = entry(WorkingMaterial::Light, BasePieces(), {{11, {"跟着光点蹦", true}}});
    t["blobs"] = entry(WorkingMaterial::Ink,
                       {{S::Think, 0, "一个点绕着脑袋转", true},
                        {S::Think, 3, "眼珠子在脸上绕圈", false},
                        {S::Edit, 2, "咬着牙使劲、冒热气", false},
                        {S::Run, 1, "嘴里念念有词", false}},
                       WorkingPack::InkSignatures("io-e--e-io-o-oo-e-eioo--i-eo--eoi---"));
    t["portraits"] = entry(WorkingMaterial::Light, {{S::Run, 0, "眼睛追着转圈的光点", true}}, {});
    t["doodles"] =
        entry(WorkingMaterial::Ink, {{S::Edit, 0, "一下一下跺脚，每下冒三道线", false}}, {});
    t["soft"] = entry(WorkingMaterial::Soft, {{S::Run, 0, "追着小光球转", true}}, {});
    t["heads"] = entry(WorkingMaterial::Ink, {{S::Edit, 0, "低头一压、蹦出墨线小星星", false}}, {});
    t["gummy"] = entry(WorkingMaterial::Light,
                       {{S::Think, 0, "里面的光慢慢涨满", false},
                        {S::Edit, 0, "一下一下按扁", false},
                        {S::Run, 0, "一颗光点绕着转", true}},
                       {});
    t["heroes"] = entry(WorkingMaterial::Flat, {{S::Edit, 0, "各自干自己的活", false}}, {});
    return t;
  }();
  return table;
}

// One letter per character, in index order, read by WorkingMotion::Temperament. "soft" starts with
// s, h, y, so its first three characters are steady, hasty and shy. Inserting a letter shifts the
// temperament of every later character.
const std::map<std::string, std::string>& Signatures() {
  static const std::map<std::string, std::string> s = {
      {"gradient", "dddshshyhhssdhsyyyydhs"},
      {"gradient2", "hsddsyhhyssdhy"},
      {"blobs", "dhsdsydydhshyhhsdsddhhyydsyhssyhdsyy"},
      {"tiles", "shydhyshysshdyhddshdy"},
      {"portraits", "dhydydhsshdsshy"},
      {"doodles", "dyhssyhdddhssyyh"},
      {"soft", "shyhhydsshhyydsyddsd"},
      {"heads", "dhsyhdshhssysddyhyyyhdshd"},
      {"gummy", "dyyssdyydhshdydhhshdyssyhshyyhdhdssd"},
      {"heroes", "ssdhsdsssdhdhdydyhhhyyhyy"}};
  return s;
}

// n must be at least 1 because of the remainder. Unit stays below 1, so the result is 0 to n - 1:
// 0.7 with n 5 gives 3. Each call uses up one draw.
int Pick(std::uint64_t& state, std::size_t n) {
  return static_cast<int>(
      static_cast<std::size_t>(std::floor(WorkingRandom::Unit(state) * static_cast<double>(n))) %
      n);
}

bool Working(CharacterState s) {
  return s == S::Think || s == S::Read || s == S::Edit || s == S::Run;
}

WorkingLoop Loop(WorkingChannel c, std::vector<double> values, std::vector<double> times,
                 double seconds, bool eased) {
  return {c, std::move(values), std::move(times), seconds, eased};
}

}  // namespace

std::uint64_t WorkingRandom::Next(std::uint64_t& state) {
  return base::splitMix64(state);
}

double WorkingRandom::Unit(std::uint64_t& state) {
  // Keeps the top 53 bits, as many as a double holds exactly, so the result lies in [0, 1) and
  // never rounds up to 1.
  return static_cast<double>(Next(state) >> 11) * 0x1.0p-53;
}

// Only these exact lower-case words count. On anything else Temperament goes on to its next
// source.
std::optional<WorkingTemperament> WorkingTemperaments::Parse(const std::string& text) {
  if (text == "hasty") return WorkingTemperament::Hasty;
  if (text == "steady") return WorkingTemperament::Steady;
  if (text == "distracted") return WorkingTemperament::Distracted;
  if (text == "shy") return WorkingTemperament::Shy;
  return std::nullopt;
}

// The records are filled by position, so reordering the fields of WorkingStyle would silently
// change their meaning. They are static, which keeps the returned reference valid. A None among
// the moves makes clips without a move possible for that temperament.
const WorkingStyle& WorkingTemperaments::Style(WorkingTemperament t) {
  using M = WorkingMove;
  static const WorkingStyle hasty{
      1.4f, 1.2,  1.4, 1.15, 2.8, 4.4, {M::Bounce, M::Hop, M::Wobble, M::Squash, M::Spin},
      0,    0.25, 0.9, 0.8};
  static const WorkingStyle steady{
      0.8f, 0.9, 0.75, 0.85, 7, 10, {M::None, M::Lean, M::Sway, M::Tiptoe}, 0, 0.55, 2.2, 2};
  static const WorkingStyle distracted{
      1.05f, 1, 1.05, 1, 2.6, 5.5, {M::Sway, M::Lean, M::Wobble, M::None}, 0.38, 0.3, 1.35, 1.3};
  static const WorkingStyle shy{1, 0.85, 1.2, 0.7, 4, 6, {M::Peek, M::Tiptoe, M::Wobble},
                                0, 0.3,  1.5, 1.4};
  switch (t) {
    case WorkingTemperament::Hasty:
      return hasty;
    case WorkingTemperament::Steady:
      return steady;
    case WorkingTemperament::Distracted:
      return distracted;
    default:
      return shy;
  }
}

// Splits a text such as "think.3" at its only dot into a state and variant 3. A second dot, an
// unknown state, or a missing or signed number gives none.
std::optional<std::pair<CharacterState, int>> WorkingPack::Name(const std::string& text) {
  auto dot = text.find('.');
  if (dot == std::string::npos || text.find('.', dot + 1) != std::string::npos) return std::nullopt;
  auto state = ParseState(std::string_view(text).substr(0, dot));
  // At most nine digits are accepted, so std::stoi below cannot overflow an int.
  std::string digits = text.substr(dot + 1);
  if (!state || digits.empty() || digits.size() > 9 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::pair{*state, std::stoi(digits)};
}

// The word "none" is a material of its own, whereas an unknown word gives no value and lets the
// caller choose a fallback.
std::optional<WorkingMaterial> WorkingPack::ParseMaterial(const std::string& text) {
  if (text == "light") return WorkingMaterial::Light;
  if (text == "soft") return WorkingMaterial::Soft;
  if (text == "ink") return WorkingMaterial::Ink;
  if (text == "flat") return WorkingMaterial::Flat;
  if (text == "none") return WorkingMaterial::None;
  return std::nullopt;
}

// The position in the text is the character index, and other letters leave that character without
// an act. "io-e" gives acts to characters 0, 1 and 3 and none to 2. The flag is true just for 'o',
// whose act has a circling point.
std::map<int, std::pair<std::string, bool>> WorkingPack::InkSignatures(const std::string& text) {
  std::map<int, std::pair<std::string, bool>> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    int k = static_cast<int>(i);
    if (text[i] == 'e')
      out[k] = {"眼睛乱转", false};
    else if (text[i] == 'i')
      out[k] = {"不耐烦地想", false};
    else if (text[i] == 'o')
      out[k] = {"跟着转圈的点蹦", true};
  }
  return out;
}

// Reads the phrases of a pack, all or nothing: a single one that does not parse, or that some
// character lacks, discards the whole list and Make falls back to pieces. Preview packs never use
// phrases.
std::optional<WorkingPack> WorkingPack::Phrased(const Pack& pack) {
  if (!pack.Working || pack.Working->Phrases.empty() || pack.Preview) return std::nullopt;
  WorkingPack w;
  for (const auto& text : pack.Working->Phrases) {
    auto name = Name(text);
    if (!name || !pack.EveryCharacterHas(name->first, name->second)) return std::nullopt;
    w.Phrases.push_back({name->first, name->second, text, false});
  }
  // A bad waiting drawing is merely left unset and does not discard the phrases.
  if (pack.Working->Waiting)
    if (auto name = Name(*pack.Working->Waiting);
        name && pack.EveryCharacterHas(name->first, name->second))
      w.Waiting = name;
  auto table = BuiltInTable().find(pack.Id);
  // The pack's own carrier wins, then the material of a built-in pack with this id, then light.
  auto material = pack.Working->Carrier ? ParseMaterial(*pack.Working->Carrier) : std::nullopt;
  w.Material = material                        ? *material
               : table != BuiltInTable().end() ? table->second.Material
                                               : WorkingMaterial::Light;
  return w;
}

// Tries three sources in order: valid phrases, the built-in table, then the pack's description. A
// built-in id therefore hides pieces listed in the pack itself, unless it has phrases.
WorkingPack WorkingPack::Make(const Pack& pack) {
  if (auto phrased = Phrased(pack)) return *phrased;
  if (auto it = BuiltInTable().find(pack.Id); it != BuiltInTable().end()) return it->second;
  WorkingPack w;
  // A pack without a working section gets an empty one, so the code below needs no further checks.
  PackWorkingSpec spec = pack.Working.value_or(PackWorkingSpec{});
  auto material = spec.Carrier ? ParseMaterial(*spec.Carrier) : std::nullopt;
  w.Material = material                    ? *material
               : pack.Rig == RigKind::Face ? WorkingMaterial::Ink
               : pack.Rig == RigKind::Soft ? WorkingMaterial::Soft
                                           : WorkingMaterial::Light;
  for (const auto& text : spec.Pieces) {
    auto name = Name(text);
    // Unreadable names and states that are not work are skipped one by one; the rest of the list
    // stays usable.
    if (!name || !Working(name->first)) continue;
    // Orbiting entries are matched by their exact text, so "think.03" would not match "think.3"
    // although both name the same variant.
    bool orbits =
        std::find(spec.Orbiting.begin(), spec.Orbiting.end(), text) != spec.Orbiting.end();
    w.BasePieces.push_back({name->first, name->second, text, orbits});
  }
  // Waiting accepts only an idle variant above 0, since variant 0 is the rest drawing that Pieces
  // falls back on.
  if (spec.Waiting)
    if (auto name = Name(*spec.Waiting); name && name->first == S::Idle && name->second > 0)
      w.Waiting = name;
  return w;
}

// Keeps one WorkingPack per live pack, so later changes to a pack are not picked up. The pack must
// not be null. The weak pointer does not prolong the pack's life, and the returned pointer stays
// usable after the pack is gone.
std::shared_ptr<const WorkingPack> WorkingPack::Of(const std::shared_ptr<Pack>& pack) {
  static std::mutex lock;
  static std::map<const Pack*, std::pair<std::weak_ptr<Pack>, std::shared_ptr<const WorkingPack>>>
      cache;
  std::lock_guard<std::mutex> g(lock);
  // Entries of dead packs go before the lookup, because a new pack can be given the address of an
  // old one and would otherwise receive its data.
  for (auto it = cache.begin(); it != cache.end();)
    it = it->second.first.expired() ? cache.erase(it) : std::next(it);
  auto it = cache.find(pack.get());
  if (it != cache.end()) return it->second.second;
  auto made = std::make_shared<const WorkingPack>(Make(*pack));
  cache[pack.get()] = {pack, made};
  return made;
}

// Phrases replace everything else and are the same for all characters. Otherwise the result is the
// shared pieces plus the character's own act.
std::vector<WorkingPiece> WorkingPack::Pieces(int index, const Pack& pack,
                                              const WorkingPack& working) {
  if (!working.Phrases.empty()) return working.Phrases;
  std::vector<WorkingPiece> out = working.BasePieces;
  int c = pack.Wrap(index);
  if (auto act = working.Acts.find(c); act != working.Acts.end() && !pack.Preview) {
    const auto& states = pack.Catalog[static_cast<std::size_t>(c)].States;
    auto think = states.find("think");
    int n = think == states.end() ? 0 : think->second;
    // The act is the last of the character's think variants: with 5 of them it is variant 4. A
    // character without think drawings gets no act.
    if (n > 0) out.push_back({S::Think, n - 1, act->second.first, act->second.second});
  }
  // The list must never be empty, because Clip draws from it with Pick.
  if (out.empty()) out.push_back({S::Idle, 0, "rest drawing", false});
  return out;
}

// Work and rest have a presence; any other state, such as Done, gives none.
std::optional<CharacterPresence> WorkingMotion::Presence(CharacterState state) {
  if (Working(state)) return CharacterPresence::Working;
  if (state == S::Idle || state == S::Asleep) return CharacterPresence::Resting;
  return std::nullopt;
}

// Asks three sources in turn: the word in the character's description, the letter in the pack's
// signature, and finally a hash of the pack id. An unknown word or an index past the end of the
// signature moves on to the next source.
WorkingTemperament WorkingMotion::Temperament(const Pack& pack, int index) {
  int c = pack.Wrap(index);
  const auto& info = pack.Characters[static_cast<std::size_t>(c)];
  if (info.Work)
    if (auto t = WorkingTemperaments::Parse(*info.Work)) return *t;
  if (auto s = Signatures().find(pack.Id);
      s != Signatures().end() && static_cast<std::size_t>(c) < s->second.size()) {
    switch (s->second[static_cast<std::size_t>(c)]) {
      case 'd':
        return WorkingTemperament::Distracted;
      case 'h':
        return WorkingTemperament::Hasty;
      case 's':
        return WorkingTemperament::Steady;
      default:
        return WorkingTemperament::Shy;
    }
  }
  std::uint64_t h = base::fnv1a64(pack.Id);
  // The hash only sets where the pack starts; neighbours then step through the four values. With h
  // & 3 equal to 2, characters 0, 1 and 2 get 2, 3 and 0. The cast ties the outcome to the order
  // of the enum.
  return static_cast<WorkingTemperament>((static_cast<std::uint64_t>(c) + (h & 3)) % 4);
}

WorkingClip WorkingMotion::Clip(int count, const std::optional<WorkingClip>& previous,
                                WorkingTemperament temperament, std::uint64_t seed,
                                const std::shared_ptr<Pack>& pack, int index) {
  // Unsigned arithmetic wraps by definition, so any count is allowed, even a negative one. Count 0
  // starts from the plain seed.
  std::uint64_t state =
      seed + static_cast<std::uint64_t>(static_cast<std::int64_t>(count)) * 0x9E3779B97F4A7C15ULL;
  const WorkingStyle& style = WorkingTemperaments::Style(temperament);
  auto working = WorkingPack::Of(pack);
  if (!working->Phrases.empty()) {
    const auto& phrases = working->Phrases;
    WorkingPiece piece = phrases[static_cast<std::size_t>(Pick(state, phrases.size()))];
    // A repeated phrase is drawn again from the remaining ones, so the same phrase does not play
    // twice in a row unless the list holds nothing else.
    if (previous && piece == previous->Piece && phrases.size() > 1) {
      std::vector<WorkingPiece> others;
      for (const auto& p : phrases)
        if (!(p == previous->Piece)) others.push_back(p);
      if (!others.empty()) piece = others[static_cast<std::size_t>(Pick(state, others.size()))];
    }
    auto [found, seconds] = pack->Length(index, piece.State, piece.Variant);
    // A phrase plays for its own length, or 16 seconds when the pack reports none, at speed 1 and
    // without a move on top.
    return {found ? seconds : 16, WorkingMove::None, 1, false, previous.has_value(), piece};
  }
  auto pieces = WorkingPack::Pieces(index, *pack, *working);
  // The draw comes last in the condition, so it is used up only when a glance is possible at all.
  // Moving it forward would change every later choice. A glance never opens the work nor follows
  // another glance, and it keeps the piece that was showing.
  if (style.LookAround > 0 && count > 0 && previous && !previous->Glancing &&
      WorkingRandom::Unit(state) < style.LookAround)
    return {1.6, WorkingMove::None, style.Speed, true, false, previous->Piece};
  WorkingPiece piece;
  if (!previous) {
    piece = pieces[static_cast<std::size_t>(Pick(state, pieces.size()))];
  } else {
    piece = previous->Piece;
    // The piece usually outlives the clip; only a draw below PieceChange swaps it for a different
    // one. With a single piece no draw is made.
    if (pieces.size() > 1 && WorkingRandom::Unit(state) < style.PieceChange) {
      std::vector<WorkingPiece> others;
      for (const auto& p : pieces)
        if (!(p == previous->Piece)) others.push_back(p);
      if (!others.empty()) piece = others[static_cast<std::size_t>(Pick(state, others.size()))];
    }
  }
  const auto& moves = style.Moves;
  std::size_t mi = static_cast<std::size_t>(Pick(state, moves.size()));
  WorkingMove m = moves[mi];
  // A repeated move gives way to the next one in the list, without another draw. For the hasty
  // style, Spin after Spin becomes Bounce, as (4 + 1) % 5 is 0. A glance counts as None, so None
  // is also avoided right after one.
  if (previous && m == previous->Move && moves.size() > 1) {
    auto first = static_cast<std::size_t>(std::find(moves.begin(), moves.end(), m) - moves.begin());
    m = moves[(first + 1) % moves.size()];
  }
  double length = style.ClipLow + WorkingRandom::Unit(state) * (style.ClipHigh - style.ClipLow);
  return {length, m, style.Speed, false, false, piece};
}

// Solves the cubic curve with control points (0.42, 0) and (0.58, 1) for y at a given x. X grows
// steadily with the parameter, so halving the interval 40 times closes in on the one solution.
double WorkingLoop::EaseInOut(double x) {
  double lo = 0, hi = 1;
  for (int i = 0; i < 40; ++i) {
    double mid = (lo + hi) / 2;
    double X =
        3 * (1 - mid) * (1 - mid) * mid * 0.42 + 3 * (1 - mid) * mid * mid * 0.58 + mid * mid * mid;
    if (x > X)
      lo = mid;
    else
      hi = mid;
  }
  double s = (lo + hi) / 2;
  return s * s * s + 3 * (1 - s) * s * s;
}

// Works for any time, before zero too, as long as the duration is positive. Empty lists give 0,
// and if the two lists differ in length the shorter one counts.
double WorkingLoop::At(const WorkingLoop& loop, double time) {
  if (loop.Values.empty() || loop.Times.empty()) return 0;
  double d = loop.Duration;
  // The second fmod lifts negative times into the loop: -0.5 with a duration of 2 becomes 1.5, so
  // p is 0.75.
  double p = std::fmod(std::fmod(time, d) + d, d) / d;
  std::size_t i = 0;
  while (i < loop.Times.size() && loop.Times[i] <= p) ++i;
  std::size_t n = std::min(loop.Times.size(), loop.Values.size());
  if (i >= n) return loop.Values[n - 1];
  if (i == 0) return loop.Values[0];
  // Times[i - 1] <= p < Times[i] holds here, so the divisor is above zero. Values 0, 1, 0 at 0,
  // 0.5, 1 with p 0.25 give g 0.5 and the result 0.5.
  double g = (p - loop.Times[i - 1]) / (loop.Times[i] - loop.Times[i - 1]);
  if (loop.Eased) g = EaseInOut(g);
  return loop.Values[i - 1] + g * (loop.Values[i] - loop.Values[i - 1]);
}

// The standing mannerism of a temperament. Shifts scale with h while rotations are radians and do
// not. Each loop ends on the value it starts with, so the restart shows no jump.
std::vector<WorkingLoop> WorkingLayers::Habit(WorkingTemperament t, double h) {
  using C = WorkingChannel;
  switch (t) {
    case WorkingTemperament::Hasty:
      // The periods of 1.3 and 2.9 seconds meet again only after 37.7 seconds, which keeps the
      // pair from looking like one short loop.
      return {
          Loop(C::TranslationY, {0, -0.05 * h, 0, -0.03 * h, 0, 0}, {0, .12, .24, .34, .44, 1}, 1.3,
               true),
          Loop(C::RotationZ, {0, 0.05, -0.05, 0.03, 0, 0}, {0, .05, .1, .15, .2, 1}, 2.9, true)};
    case WorkingTemperament::Steady:
      // Both loops share times and period so that tilting and sinking stay one gesture; change
      // them together.
      return {Loop(C::RotationZ, {0, 0, -0.06, -0.06, 0, 0}, {0, .55, .68, .8, .92, 1}, 5.4, true),
              Loop(C::TranslationY, {0, 0, 0.02 * h, 0.02 * h, 0, 0}, {0, .55, .68, .8, .92, 1},
                   5.4, true)};
    case WorkingTemperament::Distracted:
      return {Loop(C::TranslationX, {0, 0.04 * h, 0.04 * h, -0.03 * h, -0.03 * h, 0},
                   {0, .15, .4, .55, .8, 1}, 4.6, true)};
    default:
      return {Loop(C::TranslationY, {0, 0, -0.06 * h, -0.06 * h, 0, 0}, {0, .5, .58, .72, .8, 1},
                   2.2, true)};
  }
}

// Turns a move into one loop per channel, stretched by the style's amplitude and sped up by its
// tempo. None gives an empty list. Loops of the same move need equal times and seconds, or its
// channels fall out of step.
std::vector<WorkingLoop> WorkingLayers::Move(WorkingMove move, double h,
                                             const WorkingStyle& style) {
  using C = WorkingChannel;
  double a = style.Amplitude, ha = h * a;
  std::vector<WorkingLoop> out;
  auto add = [&](C c, std::vector<double> v, std::vector<double> t, double s) {
    // Values are written as offsets from rest, but a scale rests at 1: the -0.1 of Squash at
    // amplitude 1 becomes a factor of 0.9.
    if (c == C::ScaleX || c == C::ScaleY || c == C::Scale)
      for (auto& x : v) x += 1;
    out.push_back(Loop(c, std::move(v), std::move(t), s / style.Tempo, true));
  };
  switch (move) {
    case WorkingMove::None:
      break;
    case WorkingMove::Bounce:
      add(C::TranslationY, {0, -0.08 * ha, 0, -0.05 * ha, 0, 0}, {0, .15, .3, .42, .54, 1}, 1);
      break;
    case WorkingMove::Hop:
      add(C::TranslationY, {0, 0.03 * ha, -0.14 * ha, 0, 0.02 * ha, 0, 0},
          {0, .1, .3, .5, .56, .64, 1}, 1.5);
      add(C::ScaleY, {0, -0.08 * a, 0.06 * a, 0, -0.06 * a, 0, 0}, {0, .1, .3, .5, .56, .64, 1},
          1.5);
      break;
    case WorkingMove::Sway:
      add(C::RotationZ, {0, 0.1 * a, 0, -0.1 * a, 0}, {0, .25, .5, .75, 1}, 1.9);
      break;
    case WorkingMove::Wobble:
      add(C::RotationZ, {0, 0.08 * a, -0.08 * a, 0.05 * a, -0.05 * a, 0, 0},
          {0, .08, .16, .24, .32, .4, 1}, 1.7);
      break;
    case WorkingMove::Squash:
      add(C::ScaleY, {0, -0.1 * a, 0.06 * a, 0, 0}, {0, .2, .4, .55, 1}, 0.95);
      add(C::ScaleX, {0, 0.08 * a, -0.04 * a, 0, 0}, {0, .2, .4, .55, 1}, 0.95);
      add(C::TranslationY, {0, 0.05 * ha, -0.03 * ha, 0, 0}, {0, .2, .4, .55, 1}, 0.95);
      break;
    case WorkingMove::Lean:
      // Two equal values in a row hold the pose: the character stays tilted from 0.3 to 0.5 and
      // leans the other way from 0.62 to 0.82.
      add(C::RotationZ, {0, 0, -0.12 * a, -0.12 * a, 0.06 * a, 0.06 * a, 0},
          {0, .15, .3, .5, .62, .82, 1}, 3.2);
      break;
    case WorkingMove::Peek:
      add(C::TranslationY, {0, 0, -0.09 * ha, -0.09 * ha, 0, 0}, {0, .35, .45, .62, .72, 1}, 1.8);
      add(C::Scale, {0, 0, 0.04 * a, 0.04 * a, 0, 0}, {0, .35, .45, .62, .72, 1}, 1.8);
      break;
    case WorkingMove::Tiptoe:
      add(C::ScaleY, {0, 0.06 * a, 0, 0.06 * a, 0, 0}, {0, .18, .36, .54, .72, 1}, 1.4);
      add(C::TranslationY, {0, -0.03 * ha, 0, -0.03 * ha, 0, 0}, {0, .18, .36, .54, .72, 1}, 1.4);
      break;
    case WorkingMove::Spin:
      // The amplitude is left out on purpose of the loop: only a full turn ends in the pose it
      // began with, so a scaled angle would jump at the restart.
      add(C::RotationY, {0, 0, 2 * std::numbers::pi, 2 * std::numbers::pi}, {0, .55, .8, 1}, 2.6);
      break;
  }
  return out;
}

// Two quick hops in 0.42 seconds, the second half as high: with h 100 they rise 14 and then 7.
// Progress between keys is linear.
WorkingLoop WorkingLayers::Hop(double h) {
  return Loop(WorkingChannel::TranslationY, {0, -0.14 * h, 0, -0.07 * h, 0}, {0, .25, .5, .75, 1},
              0.42, false);
}

// Looks to one side, then the other, and returns to the middle. At 1.6 seconds the first look is
// held for 0.3 * 1.6 = 0.48 seconds.
WorkingLoop WorkingLayers::Glance(double amplitude, double seconds) {
  double a = amplitude;
  return Loop(WorkingChannel::TranslationX, {0, -a, -a, a, a, 0}, {0, .12, .42, .55, .85, 1},
              seconds, false);
}

}  // namespace oskel::rig
