/*
 * Turns the pack catalogue into what the recruit page shows: cleaned, unique rows, the row
 * selected first, card texts, and the places and timing of figures on the strip and the photo.
 * Rows feeds Selected, and StageKey and NewPack work as a pair on one key format. The layout
 * functions share a convention: bodyFill is the part of a figure's box its body fills, and from 1
 * upwards the box is instead 1.3 times the body. Apart from asking IPackActions for states, the
 * results follow from the arguments.
 */
#include "settings/logic/recruit/recruit_page_model.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/utf8.h"
#include "common/packs/pack_shelf.h"
#include "motion/vocabulary/easing.h"
#include "settings/logic/packs/pack_actions.h"
#include "settings/logic/recruit/recruit_photo_layout.h"
#include "settings/logic/settings_texts.h"

namespace oskel::settings {
namespace {

using common::PackInfo;
using common::PackTier;

std::string wholeNumber(double v) {
  // Rounding a NaN or an infinity to an integer has no defined result, so those print as 0.
  return std::to_string(static_cast<long long>(std::llround(std::isfinite(v) ? v : 0)));
}

}  // namespace

// Makes a name fit for one line: control and format characters become spaces, the ends are
// trimmed, and length is counted in graphemes, so a cut never splits a visible character. The
// result can be empty, which Shown handles.
std::string RecruitPageModel::ShownName(const std::string& name) {
  std::string clean = base::sanitizeUtf8(name);
  std::string out;
  out.reserve(clean.size());
  for (std::size_t at = 0; at < clean.size();) {
    auto scalar = base::decodeUtf8Scalar(clean, at);
    // At least one byte per round, or the loop could stand still.
    std::size_t length = std::max<std::size_t>(1, scalar.length);
    // U+200D is kept because it joins emoji into one picture; a space there would break them
    // apart.
    if (base::isControlOrFormat(scalar.codePoint) && scalar.codePoint != 0x200D)
      out += ' ';
    else
      out.append(clean, at, length);
    at += length;
  }
  std::string_view trimmed = base::trimWhitespaceAndNewlines(out);
  if (base::graphemeCount(trimmed) <= kLongestName) return std::string(trimmed);
  // One grapheme fewer leaves room for the ellipsis, and the second trim avoids a space in front
  // of it.
  std::string cut(
      base::trimWhitespaceAndNewlines(base::prefixGraphemes(trimmed, kLongestName - 1)));
  return cut + "…";
}

PackInfo RecruitPageModel::Shown(PackInfo row) {
  row.Name = ShownName(row.Name.empty() ? row.Id : row.Name);
  // A name made up of control characters alone is empty after cleaning, so the id stands in.
  if (row.Name.empty()) row.Name = row.Id;
  row.Characters = std::clamp(row.Characters, 0, kMostCharacters);
  return row;
}

std::vector<RecruitPageModel::RowState> RecruitPageModel::Rows(
    const common::PackCatalogue& catalogue, IPackActions& packs) {
  std::vector<RowState> rows;
  std::set<std::string> seen;
  rows.reserve(catalogue.Packs.size());
  for (const auto& info : catalogue.Packs) {
    if (!common::PackShelf::ValidId(info.Id)) continue;
    PackInfo shown = Shown(info);
    // Ids are unique on the page: a repeated one is shown once.
    if (!seen.insert(shown.Id).second) continue;
    // Asked with the catalogue's own record, not the copy with the shortened name and clamped
    // count.
    PackState state = packs.State(info);
    rows.emplace_back(std::move(shown), state);
  }
  return rows;
}

// First match wins: the revealed pack, a new paid pack for sale, the pack being worn, then the
// first row. A revealed id that is not among the rows falls through to the other rules.
std::optional<std::size_t> RecruitPageModel::Selected(const std::vector<RowState>& rows,
                                                      const std::optional<std::string>& revealed) {
  if (rows.empty()) return std::nullopt;
  if (revealed)
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].first.Id == *revealed) return i;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].first.IsNew && rows[i].first.Tier == PackTier::Paid &&
        rows[i].second.Phase == PackPhase::ForSale)
      return i;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].second.Phase == PackPhase::Wearing) return i;
  return 0;
}

bool RecruitPageModel::Mine(const PackInfo& row, const PackState& state) {
  return state.Phase == PackPhase::Owned || state.Phase == PackPhase::Wearing ||
         row.Tier == PackTier::Included;
}

// A pack that cannot be drawn says so even while it is worn.
std::string RecruitPageModel::Status(const PackState& state, const PackRow& present,
                                     bool drawable) {
  if (!drawable) return L10n::TextOf("pack.cannotBeDrawn");
  return state.Phase == PackPhase::Wearing ? L10n::TextOf("pack.wearing") : present.Shelf;
}

std::string RecruitPageModel::CardName(const std::string& name, const std::string& status,
                                       std::int32_t characters) {
  std::string out = name + ", ";
  // An empty status is left out together with its comma, so the text has no gap.
  if (!status.empty()) out += status + ", ";
  return out + Text::Recruit::Characters(characters);
}

std::string RecruitPageModel::StageKey(const PackInfo& row, const PackState& state,
                                       const std::optional<std::string>& line,
                                       const std::string& cacheName) {
  PackState settled = state;
  // The welcome time is left out of the key, so its start or end alone does not change the stage.
  settled.WelcomeUntil.reset();
  return PackRows::RecordText(row) + "|" + PackRows::RecordText(settled) + "|" +
         line.value_or(std::string()) + "|" + cacheName;
}

// Relies on StageKey putting the row's record first, followed by "|": a change of state, line or
// cache name is not a new pack, but a changed record is.
bool RecruitPageModel::NewPack(const std::optional<std::string>& before, const PackInfo& row) {
  if (!before) return true;
  std::string head = PackRows::RecordText(row) + "|";
  return before->rfind(head, 0) != 0;
}

// The body comes out 30 high either way: a fill of 0.75 gives a box of 40, and 39 is 30 times 1.3.
// The fill must be above zero.
double RecruitPageModel::FigureSize(double bodyFill) {
  return bodyFill < 1 ? 30 / bodyFill : 39;
}

std::vector<RecruitPageModel::StripSlot> RecruitPageModel::Strip(double width,
                                                                 std::int32_t characters,
                                                                 double bodyFill) {
  std::vector<StripSlot> slots;
  // Written as !(width > 0) so that NaN is refused too.
  if (characters <= 0 || !(width > 0) || !std::isfinite(width)) return slots;
  double fits = std::floor((width - 8) / 38.3);
  // A width of 300 gives floor(292 / 38.3) = 7 slots, or fewer when there are fewer characters; a
  // very narrow strip still gets one. Clamping before the cast keeps a huge width out of the
  // integer conversion.
  auto count = static_cast<std::int32_t>(std::clamp(fits, 1.0, static_cast<double>(characters)));
  const double figure = FigureSize(bodyFill);
  const double f = bodyFill < 1 ? bodyFill : 1 / 1.3;
  const double slot = width / count;
  for (std::int32_t i = 0; i < count; ++i)
    slots.push_back(
        {(i + 0.5) * slot - 0.5 * figure, 58 - figure + (1 - f) * figure * 0.5, figure});
  return slots;
}

std::vector<RecruitPageModel::Actor> RecruitPageModel::Actors(std::int32_t count, double width,
                                                              double height, double bodyFill) {
  std::vector<Actor> actors;
  if (count <= 0 || !(width > 0) || !(height > 0)) return actors;
  auto places = RecruitPhotoLayout::Layout(count, width, height);
  const std::int32_t step = RecruitPhotoLayout::Coprime(count);
  const double f = bodyFill < 1 ? bodyFill : 1 / 1.3;
  for (std::size_t i = 0; i < places.size(); ++i) {
    const auto& p = places[i];
    Actor a;
    // A step with no common factor with the count visits each index once before repeating: count 5
    // and step 3 give 0, 3, 1, 4, 2. The product is taken in 64 bits so it cannot overflow.
    a.Index = static_cast<std::int32_t>(
        (static_cast<std::int64_t>(step) * static_cast<std::int64_t>(i)) % count);
    a.Size = p.Size;
    a.Box = bodyFill < 1 ? p.Size / bodyFill : p.Size * 1.3;
    double d = (1 - f) * a.Box * 0.5;
    a.ShadowWidth = 0.7 * p.Size;
    a.ShadowBottom = d - 6;
    a.Left = p.X - a.Box / 2;
    // Lowers the box by its bottom margin so that the body, not the box, stands on p.Feet. Size
    // 100 at fill 0.8 gives a box of 125, a margin of 12.5 and a top 112.5 above the feet.
    a.Top = p.Feet - a.Box + d;
    a.Z = static_cast<std::int32_t>(i);
    // Figures enter from left to right, the rightmost at most 1.2 later than the left edge.
    a.Delay = std::clamp(p.X / width, 0.0, 1.0) * 1.5 * 0.8;
    actors.push_back(a);
  }
  return actors;
}

// Uses the same step as Actors, so turns follow the order of the places. Reducing the turn first
// keeps the product small: turn 7 of 5 with step 3 gives 2 * 3 % 5 = 1.
std::int32_t RecruitPageModel::Hopper(std::int64_t turn, std::int32_t count) {
  if (count <= 0) return 0;
  std::int64_t step = RecruitPhotoLayout::Coprime(count);
  return static_cast<std::int32_t>(((turn % count) * step) % count);
}

std::string RecruitPageModel::Describe(double width, double height, std::size_t actors,
                                       std::size_t cards) {
  return "stage " + wholeNumber(width) + "x" + wholeNumber(height) + ", " + std::to_string(actors) +
         " on the photo; " + std::to_string(cards) + " cards";
}

// The first variable that is set and not empty decides, even if it names no region: "zh_CN.UTF-8"
// gives "CN", "de_DE@euro" gives "DE", and "C" gives "US" without a look at the next one.
std::string RecruitPageModel::Region(const common::EnvironmentLookup& environment) {
  for (const char* name : {"LC_ALL", "LC_MONETARY", "LANG"}) {
    auto value = environment ? environment(name) : std::nullopt;
    if (!value || value->empty()) continue;
    // language[_TERRITORY][.codeset][@modifier]
    std::string_view v = *value;
    v = v.substr(0, std::min(v.find('.'), v.find('@')));
    auto bar = v.find('_');
    // Only a two-letter territory is taken; "es_419" has three characters and falls back.
    if (bar == std::string_view::npos || v.size() - bar - 1 != 2) return "US";
    std::string region(v.substr(bar + 1));
    for (char& c : region) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c < 'A' || c > 'Z') return "US";
    }
    return region;
  }
  return "US";
}

double RecruitMotion::EntryOffset(double t) {
  if (t <= 0) return kEntryRise;
  if (t >= kEntrySeconds) return 0;
  // The control value 1.15 lies above 1, so the figure passes its resting place a little before it
  // settles; the checks above pin both ends exactly.
  return kEntryRise * (1 - motion::Bezier{0.2, 0.9, 0.3, 1.15}.At(t / kEntrySeconds));
}

double RecruitMotion::EntryOpacity(double t) {
  return std::clamp(t / kFadeSeconds, 0.0, 1.0);
}

// Negative offsets are upwards. At height 100 the peak is -12, reached after 35% of the time; the
// fall takes the other 65%, and both curves meet at the peak, so there is no jump.
double RecruitMotion::HopOffset(double t, double height) {
  if (t <= 0 || t >= kHopSeconds) return 0;
  double p = t / kHopSeconds;
  double top = -0.12 * height;
  if (p <= 0.35) return top * motion::Bezier{0.2, 0.7, 0.4, 1.0}.At(p / 0.35);
  return top * (1 - motion::Bezier{0.5, 0.0, 0.7, 1.0}.At((p - 0.35) / 0.65));
}

}  // namespace oskel::settings
