#include "motion/board/board_layout.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "common/text/text_form.h"
#include "motion/board/board_widgets.h"

namespace oskel::motion {
namespace {

using common::BoardWidgets;
using common::TextForm;

constexpr double kSide = 18;
constexpr double kCellGap = 10;
constexpr double kRowGap = 12;
constexpr double kFirstRow = 8;
constexpr double kBottom = 18;
constexpr double kTolerance = 0.5;
constexpr double kCardPad = 12;

bool contains(const std::vector<common::WidgetSize>& sizes, common::WidgetSize size) {
  return std::find(sizes.begin(), sizes.end(), size) != sizes.end();
}

struct Row {
  std::vector<BoardLayout::Cell> Cells;
  double Height = 0;  // the largest outer height
  double Fixed = 0;   // the largest outer height of cells that cannot shrink
  bool Flexible = false;
};

double outer(const BoardLayout::Cell& cell) {
  return cell.Layout ? cell.Layout->Height + 2 * cell.Pad : 0;
}

void measureRow(Row& row) {
  row.Height = 0;
  row.Fixed = 0;
  row.Flexible = false;
  for (const BoardLayout::Cell& cell : row.Cells) {
    row.Height = std::max(row.Height, outer(cell));
    if (BoardWidgets::Flexible(cell.Item.Kind))
      row.Flexible = true;
    else
      row.Fixed = std::max(row.Fixed, outer(cell));
  }
}

}  // namespace

std::int32_t BoardContext::Turn(double period) const {
  if (!(period > 0)) return 0;
  double turns = std::trunc(static_cast<double>(Tick) / period);
  if (turns >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(turns);
}

std::string BoardContext::toString() const {
  return TextForm("BoardContext")
      .field("Facts", "BoardFacts")
      .field("Size", common::toString(Size))
      .field("PanelWidth", common::toString(PanelWidth))
      .real("Width", Width)
      .flag("Half", Half)
      .flag("Cards", Cards)
      .number("Tick", Tick)
      .done();
}

bool BoardPlace::operator==(const BoardPlace& o) const {
  return (Member == o.Member || (Member && o.Member && *Member == *o.Member)) &&
         Centre == o.Centre && sameNumber(Size, o.Size) && ClaimsPrimary == o.ClaimsPrimary;
}

std::string BoardPlace::toString() const {
  return TextForm("BoardPlace")
      .field("Member", Member ? Member->toString() : std::string())
      .field("Centre", Centre.toString())
      .real("Size", Size)
      .flag("ClaimsPrimary", ClaimsPrimary)
      .done();
}

std::string BoardTarget::toString() const {
  return TextForm("BoardTarget")
      .field("Frame", Frame.toString())
      .flag("Agent", Agent)
      .field("TeamId", TeamId)
      .done();
}

void WidgetLayout::Text(std::string_view text, double x, double y, double width, double height,
                        double size, double opacity, int weight, PanelAlign align, bool tabular,
                        std::optional<PanelColour> colour) {
  if (text.empty() || !(width > 0)) return;
  PanelFont font = weight >= 600  ? PanelFont::Semibold
                   : weight < 500 ? PanelFont::Regular
                                  : PanelFont::Medium;
  Labels.push_back(PanelLabel{std::string(text),
                              {x, y + (height - (size + 5)) / 2 + 0.5, width, size + 5},
                              size,
                              opacity,
                              font,
                              align,
                              1,
                              colour,
                              tabular});
}

void WidgetLayout::Fill(double x, double y, double width, double height, double opacity,
                        double radius, std::optional<PanelColour> colour) {
  Blocks.push_back(
      PanelBlock{{x, y, width, height}, colour.value_or(PanelColour::White()), opacity, radius});
}

void WidgetLayout::Round(double x, double y, double width, double height, double opacity,
                         double topLeft, double topRight, double bottomRight, double bottomLeft,
                         std::optional<PanelColour> colour) {
  Rounded.push_back(PanelRounded{{x, y, width, height},
                                 colour.value_or(PanelColour::White()),
                                 opacity,
                                 topLeft,
                                 topRight,
                                 bottomRight,
                                 bottomLeft});
}

void WidgetLayout::Face(const BoardMember& member, Vec centre, double size, bool claimsPrimary) {
  if (!member.Drawing) return;
  Faces.push_back(BoardPlace{&member, centre, size, claimsPrimary});
}

void WidgetLayout::Target(double x, double y, double width, double height, bool agent,
                          std::string_view teamId) {
  Targets.push_back(BoardTarget{{x, y, width, height}, agent, std::string(teamId)});
}

std::unique_ptr<BoardWidget> BoardWidget::Of(common::WidgetKind kind) {
  using common::WidgetKind;
  switch (kind) {
    case WidgetKind::Stage:
      return std::make_unique<StageWidget>();
    case WidgetKind::Desks:
      return std::make_unique<DesksWidget>();
    case WidgetKind::List:
      return std::make_unique<ListWidget>();
    case WidgetKind::Chat:
      return std::make_unique<ChatWidget>();
    case WidgetKind::Timeline:
      return std::make_unique<TimelineWidget>();
    case WidgetKind::Spotlight:
      return std::make_unique<SpotlightWidget>();
    case WidgetKind::Number:
      return std::make_unique<NumberWidget>();
    case WidgetKind::Rhythm:
      return std::make_unique<RhythmWidget>();
    case WidgetKind::Headcount:
      return std::make_unique<HeadcountWidget>();
    case WidgetKind::Sentence:
      return std::make_unique<SentenceWidget>();
    case WidgetKind::TeamCards:
      return std::make_unique<TeamCardsWidget>();
    case WidgetKind::ModelShare:
      return std::make_unique<ModelShareWidget>();
    default:
      return std::make_unique<TickerWidget>();
  }
}

std::string BoardWidget::Join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += " · ";
    out += part;
  }
  return out;
}

double BoardLayout::LargestHeight(double windowHeight, bool edge) {
  double height = edge ? windowHeight : windowHeight - 9;
  if (!(height >= 126)) height = 126;  // NaN too
  return std::min(height, 560.0);
}

std::optional<PanelScene> BoardLayout::Make(const common::BoardStyle& style,
                                            const BoardFacts& facts, const PackInfo& pack,
                                            double largestHeight, std::int32_t tick, double top,
                                            double leastText) {
  double panelWidth = common::BoardStyle::PointsOf(style.Width);
  double full = panelWidth - 2 * kSide;
  double half = (full - kCellGap) / 2;
  auto contextFor = [&](common::WidgetSize size, double width, bool isHalf) {
    return BoardContext{&facts, size, style.Width, width, isHalf, style.Cards, tick, leastText};
  };

  // Candidates: allowed sizes, and something to show.
  std::vector<Cell> candidates;
  for (std::size_t i = 0; i < style.Items.size() && i < kMostItems; ++i) {
    const common::BoardItem& item = style.Items[i];
    if (!contains(BoardWidgets::Sizes(item.Kind), item.Size)) continue;
    std::shared_ptr<const BoardWidget> widget = BoardWidget::Of(item.Kind);
    if (!widget->Layout(contextFor(item.Size, full, false), BoardWidget::kNoLimit)) continue;
    candidates.push_back(
        Cell{static_cast<std::int32_t>(i), item, std::move(widget), false, 0, std::nullopt});
  }

  // Rows: neighbouring half items share one.
  auto isHalf = [&](const Cell& cell) {
    return style.Width != common::BoardWidth::Small &&
           contains(BoardWidgets::HalfSizes(cell.Item.Kind), cell.Item.Size);
  };
  std::vector<Row> rows;
  for (std::size_t i = 0; i < candidates.size();) {
    Row row;
    if (i + 1 < candidates.size() && isHalf(candidates[i]) && isHalf(candidates[i + 1])) {
      row.Cells = {candidates[i], candidates[i + 1]};
      i += 2;
    } else {
      row.Cells = {candidates[i]};
      i += 1;
    }
    for (Cell& cell : row.Cells) {
      cell.Half = row.Cells.size() == 2;
      cell.Pad = style.Cards && !BoardWidgets::OwnTiles(cell.Item.Kind) ? kCardPad : 0;
    }
    rows.push_back(std::move(row));
  }

  // Natural layout at the cell width.
  auto widthOf = [&](const Cell& cell) { return (cell.Half ? half : full) - 2 * cell.Pad; };
  for (Row& row : rows) {
    for (Cell& cell : row.Cells)
      cell.Layout = cell.Widget->Layout(contextFor(cell.Item.Size, widthOf(cell), cell.Half),
                                        BoardWidget::kNoLimit);
    measureRow(row);
  }

  // Share what the fixed rows leave among the flexible ones, smallest first.
  double gaps = std::max(0.0, kRowGap * (static_cast<double>(rows.size()) - 1));
  double fixedTotal = 0;
  std::vector<Row*> flexible;
  for (Row& row : rows) {
    if (row.Flexible)
      flexible.push_back(&row);
    else
      fixedTotal += row.Fixed;
  }
  double budget = largestHeight - (top + kFirstRow) - kBottom - gaps - fixedTotal;
  std::stable_sort(flexible.begin(), flexible.end(),
                   [](const Row* a, const Row* b) { return a->Height < b->Height; });
  for (std::size_t j = 0; j < flexible.size(); ++j) {
    Row& row = *flexible[j];
    double share = std::max(budget, 0.0) / static_cast<double>(flexible.size() - j);
    double target = std::max(std::min(row.Height, share), row.Fixed);
    for (Cell& cell : row.Cells) {
      if (!BoardWidgets::Flexible(cell.Item.Kind) || outer(cell) <= target) continue;
      cell.Layout = cell.Widget->Layout(contextFor(cell.Item.Size, widthOf(cell), cell.Half),
                                        target - 2 * cell.Pad);
    }
    measureRow(row);
    budget -= row.Height;
  }

  // Place the rows that fit.
  struct Slot {
    const Cell* C;
    Box Frame;
  };
  std::vector<Slot> slots;
  double y = top + kFirstRow;
  double lastBottom = 0;
  bool placedAny = false;
  for (const Row& row : rows) {
    if (!(row.Height > 0)) continue;
    double rowTop = placedAny ? lastBottom + kRowGap : top + kFirstRow;
    if (rowTop + row.Height + kBottom > largestHeight + kTolerance) continue;
    double x = kSide;
    for (const Cell& cell : row.Cells) {
      double cellWidth = cell.Half ? half : full;
      if (cell.Layout) {
        double h = cell.Pad > 0 ? row.Height : cell.Layout->Height;
        slots.push_back(Slot{&cell, {x, rowTop, cellWidth, h}});
      }
      x += cellWidth + kCellGap;
    }
    lastBottom = rowTop + row.Height;
    placedAny = true;
    y = lastBottom;
  }
  if (slots.empty()) return std::nullopt;
  double height = y + kBottom;

  // The first claim of each member wins its primary place.
  std::map<std::string, std::pair<const Cell*, std::size_t>, common::OrdinalLess> claims;
  for (const Slot& slot : slots)
    for (std::size_t f = 0; f < slot.C->Layout->Faces.size(); ++f) {
      const BoardPlace& face = slot.C->Layout->Faces[f];
      if (face.ClaimsPrimary && !claims.contains(face.Member->Id))
        claims.emplace(face.Member->Id, std::pair{slot.C, f});
    }

  // Groups, places and hits.
  std::vector<PanelGroup> groups;
  std::vector<PanelPlace> places;
  std::vector<PanelHit> teamHits, agentHits;
  std::vector<double> periods;
  std::vector<BoardSlot> boardSlots;
  base::TextSet hasPrimary;
  for (const Slot& slot : slots) {
    const Cell& cell = *slot.C;
    const WidgetLayout& layout = *cell.Layout;
    double dx = slot.Frame.X + cell.Pad, dy = slot.Frame.Y + cell.Pad;
    std::vector<PanelBlock> blocks;
    if (cell.Pad > 0) blocks.push_back(PanelBlock{slot.Frame, PanelColour::White(), 0.075, 14});
    for (PanelBlock block : layout.Blocks) {
      block.Frame = block.Frame.Offset(dx, dy);
      blocks.push_back(block);
    }
    std::vector<PanelRounded> rounded = layout.Rounded;
    for (PanelRounded& r : rounded) r.Frame = r.Frame.Offset(dx, dy);
    std::vector<PanelLabel> labels = layout.Labels;
    for (PanelLabel& l : labels) l.Frame = l.Frame.Offset(dx, dy);
    std::vector<PanelDots> dots = layout.Dots;
    for (PanelDots& d : dots) d.Frame = d.Frame.Offset(dx, dy);
    std::vector<PanelFigure> figures = layout.Figures;
    for (PanelFigure& f : figures) f.Frame = f.Frame.Offset(dx, dy);
    groups.push_back(PanelGroup{std::to_string(cell.Index), shareList(std::move(blocks)),
                                shareList(std::move(rounded)), shareList(std::move(labels)),
                                shareList(std::move(dots)), shareList(std::move(figures))});

    base::TextMap<int> placesInCell;
    for (std::size_t f = 0; f < layout.Faces.size(); ++f) {
      const BoardPlace& face = layout.Faces[f];
      const BoardMember& member = *face.Member;
      int n = placesInCell[member.Id]++;
      auto claim = claims.find(member.Id);
      bool primary = claim != claims.end()
                         ? (claim->second.first == &cell && claim->second.second == f)
                         : !hasPrimary.contains(std::string_view(member.Id));
      if (primary) hasPrimary.insert(member.Id);
      const BoardTeam* team = facts.TeamOf(member.TeamId);
      PanelPlace place;
      place.Key = member.Id + "#" + std::to_string(cell.Index) + "#" + std::to_string(n);
      place.ProjectId = team ? team->Project.Id : member.TeamId;
      place.Ordinal = team ? team->Project.Ordinal : std::nullopt;
      place.State = member.State;
      place.Centre = {face.Centre.X + dx, face.Centre.Y + dy};
      place.Size = pack.BodyFill < 1 ? std::round(face.Size / pack.BodyFill) : face.Size;
      place.Primary = primary;
      RigState s = member.State;
      place.Animates =
          primary && (s == RigState::Think || s == RigState::Read || s == RigState::Edit ||
                      s == RigState::Run || s == RigState::Help);
      place.Helper = member.IsHelper;
      const BoardMember* lead = team ? team->Lead() : nullptr;
      place.Lead = primary && lead != nullptr && lead->Id == member.Id;
      place.Drawing = member.Drawing;
      place.Seed = member.Seed;
      if (facts.Input().Faces) place.Agent = member.Id;
      places.push_back(std::move(place));
    }
    for (const BoardTarget& target : layout.Targets) {
      PanelHit hit{target.Agent ? PanelHitKind::Character : PanelHitKind::Team,
                   target.Frame.Offset(dx, dy), target.TeamId, PanelTab::List};
      (target.Agent ? agentHits : teamHits).push_back(std::move(hit));
    }
    double period = BoardWidgets::Period(cell.Item.Kind);
    if (period > 0 && std::find(periods.begin(), periods.end(), period) == periods.end())
      periods.push_back(period);
    boardSlots.push_back(BoardSlot{cell.Index, slot.Frame});
  }
  teamHits.insert(teamHits.end(), agentHits.begin(), agentHits.end());

  PanelScene scene;
  scene.Tab = PanelTab::List;
  scene.Width = panelWidth;
  scene.Height = height;
  scene.HeadHeight = 0;
  scene.FooterY = height;
  scene.Places = shareList(std::move(places));
  scene.Hits = shareList(std::move(teamHits));
  scene.Groups = shareList(std::move(groups));
  scene.Periods = shareList(std::move(periods));
  scene.Slots = shareList(std::move(boardSlots));
  return scene;
}

}  // namespace oskel::motion
