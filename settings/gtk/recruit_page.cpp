/*
 * Builds a scrolling page: a stage showing one pack's characters on top and a grid of pack cards
 * below. `Refresh` takes one snapshot of the packs and boils it down to text keys; the cards and
 * the stage are each rebuilt only when their own key differs or the display's scale changed.
 * Choosing a card redraws the stage alone, while the pill's buttons act on the pack service and
 * post a new refresh. The layout callbacks only note sizes and place children, and work that adds
 * children or asks for another layout is posted to the queue. Posted work holds a weak reference
 * to a life token and does nothing once the page is gone.
 */
#include "settings/gtk/recruit_page.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/lowercase.h"
#include "common/packs/pack_shelf.h"
#include "common/text/l10n.h"
#include "rig/drawing_check.h"
#include "rig/gfx/work_limit.h"
#include "settings/gtk/glib_queue.h"
#include "settings/gtk/looks.h"
#include "settings/gtk/ui_guard.h"
#include "settings/logic/packs/pack_actions.h"
#include "settings/logic/settings_log.h"
#include "settings/logic/settings_texts.h"
#include "settings/logic/ui_queue.h"

namespace oskel::settings::gtk {
namespace {

using Model = RecruitPageModel;

constexpr const char* kRecruitPageKey = "oskel-recruit-page";
constexpr const char* kActorKey = "oskel-recruit-actor";
constexpr const char* kStripKey = "oskel-recruit-strip";
constexpr double kStageSize = 160;
constexpr double kStripSize = 40;

std::string recruitText(std::string_view key) {
  return L10n::TextOf(key);
}

GtkWidget* recruitLabel(const std::string& value, const char* css) {
  GtkWidget* l = gtk_label_new(value.c_str());
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  if (css) gtk_widget_add_css_class(l, css);
  return l;
}

// Connects a click that runs through the UI guard.
void onClick(GtkWidget* button, std::function<void()> f) {
  // The signal owns this heap copy: it is deleted by the closure's destroy notice, when the
  // handler is disconnected or the button goes away.
  auto* action = new std::function<void()>(std::move(f));
  g_signal_connect_data(
      button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
        UiGuard::Call("recruit click", *static_cast<std::function<void()>*>(data));
      }),
      action, +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
      GConnectFlags(0));
}

// The frame's time in seconds, so that everything placed in one frame agrees. A widget not yet
// realized has no frame clock; the monotonic clock stands in, which runs on the same scale, so
// times from both can be subtracted.
double seconds(GtkWidget* widget) {
  if (GdkFrameClock* clock = gtk_widget_get_frame_clock(widget))
    return static_cast<double>(gdk_frame_clock_get_frame_time(clock)) / 1e6;
  return static_cast<double>(g_get_monotonic_time()) / 1e6;
}

// Used for the canvas and for each actor's grid. They ask for no room, so the characters can never
// push the stage larger; they are placed in whatever it gets.
void nothingMeasured(GtkWidget*, GtkOrientation, int, int* minimum, int* natural,
                     int* minimumBaseline, int* naturalBaseline) {
  *minimum = *natural = 0;
  *minimumBaseline = *naturalBaseline = -1;
}

void drawTail(GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer) {
  if (Looks::Dark())
    cairo_set_source_rgba(cr, 58 / 255.0, 58 / 255.0, 60 / 255.0, 1);
  else
    cairo_set_source_rgba(cr, 18 / 255.0, 18 / 255.0, 18 / 255.0, 235 / 255.0);
  // A triangle pointing down: at 12 by 6 its corners are (0, 0), (12, 0) and (6, 6).
  cairo_move_to(cr, 0, 0);
  cairo_line_to(cr, width, 0);
  cairo_line_to(cr, width / 2.0, height);
  cairo_close_path(cr);
  cairo_fill(cr);
}

}  // namespace

// One character on the photo: its floor shadow under it, both in a grid
// the stage's canvas places.
struct GtkRecruitPage::Actor {
  // The actor holds its own reference, taken in `DrawStage` and dropped in the destructor;
  // `Shadow` is only a child of it.
  GtkWidget* Grid = nullptr;
  GtkWidget* Shadow = nullptr;
  std::unique_ptr<Drawing> Drawn;
  Model::Actor Place;
  // False until the stage has had a size to place it in; until then it is allocated no room.
  bool Placed = false;
  double EntryAt = -1;  // when its walk-in starts (after its delay); -1: none
  // When its current hop started, in the seconds of `EntryAt`; -1: none.
  double HopAt = -1;
  ~Actor() {
    Drawn.reset();
    if (Grid) {
      // `allocateActor` reads the actor through this key, so it must be gone before the actor is,
      // in case something else still holds the grid.
      g_object_set_data(G_OBJECT(Grid), kActorKey, nullptr);
      if (gtk_widget_get_parent(Grid)) gtk_widget_unparent(Grid);
      g_object_unref(Grid);
    }
  }
};

// A card's strip of characters: as many as its width holds.
struct GtkRecruitPage::Strip {
  GtkRecruitPage* Page = nullptr;
  GtkWidget* Canvas = nullptr;
  std::string Pack;
  std::int32_t Characters = 0;
  double BodyFill = 1;
  bool Mine = false;
  // The width the slots were worked out for. No real width equals -1, so the first allocation
  // works them out.
  double Width = -1;
  std::vector<Model::StripSlot> Slots;
  std::vector<std::unique_ptr<Drawing>> Drawings;
  // True while a `DrawCharacters` waits in the queue, so that several layouts in a row post one.
  bool Posted = false;
  // The page may outlive the strip, since redrawing the cards throws strips away; work in the
  // queue watches this token besides the page's own.
  std::shared_ptr<bool> Alive = std::make_shared<bool>(true);
  ~Strip() {
    Drawings.clear();
    if (Canvas) g_object_set_data(G_OBJECT(Canvas), kStripKey, nullptr);
  }
  // Draws afresh one character for each slot: slot 0 shows the pack's character 0, slot 1 its
  // character 1, and so on. It adds and removes children, so it must not run inside a layout.
  void DrawCharacters() {
    Posted = false;
    Drawings.clear();
    for (std::size_t i = 0; i < Slots.size(); ++i) {
      auto drawing = Page->Draw(Pack, static_cast<int>(i), kStripSize, Mine);
      gtk_widget_set_parent(drawing->Host->Widget(), Canvas);
      Drawings.push_back(std::move(drawing));
    }
    // The new widgets have no place yet. The next `allocateStrip` finds the width unchanged and
    // goes straight to placing them.
    gtk_widget_queue_allocate(Canvas);
  }
};

namespace {

void allocateActor(GtkWidget* grid, int width, int, int) {
  auto* actor = static_cast<GtkRecruitPage::Actor*>(g_object_get_data(G_OBJECT(grid), kActorKey));
  if (!actor) return;
  int box = width;
  if (actor->Drawn) {
    GtkAllocation all{0, 0, box, box};
    gtk_widget_size_allocate(actor->Drawn->Host->Widget(), &all, -1);
  }
  // The shadow is 12 high and centred, `ShadowBottom` above the box's lower edge. In a box of 160
  // with a width of 80 and a bottom of 10 it lies at x = 40, y = 160 - 12 - 10 = 138.
  int sw = static_cast<int>(std::lround(actor->Place.ShadowWidth));
  int bottom = static_cast<int>(std::lround(actor->Place.ShadowBottom));
  GtkAllocation shadow{(box - sw) / 2, box - 12 - bottom, std::max(0, sw), 12};
  gtk_widget_size_allocate(actor->Shadow, &shadow, -1);
}

void allocateStrip(GtkWidget* canvas, int width, int, int) {
  auto* strip = static_cast<GtkRecruitPage::Strip*>(g_object_get_data(G_OBJECT(canvas), kStripKey));
  if (!strip) return;
  // The slots depend on the width only, so an allocation at the same width just places the
  // drawings again.
  if (width != strip->Width) {
    strip->Width = width;
    auto slots = Model::Strip(width, strip->Characters, strip->BodyFill);
    // When the number of slots stays the same, the drawings are kept and only move; a new number,
    // or a strip not drawn yet, needs them made.
    bool recount = slots.size() != strip->Slots.size() || strip->Drawings.empty();
    strip->Slots = std::move(slots);
    // Children change outside the layout pass.
    if (recount && !strip->Slots.empty() && !strip->Posted && strip->Page) {
      strip->Posted = true;
      std::weak_ptr<bool> alive = strip->Alive;
      // The strip is a bare pointer here and may be gone by the time this runs, so its token is
      // looked at first.
      strip->Page->Later([strip, alive] {
        if (alive.lock()) strip->DrawCharacters();
      });
    }
  }
  // Between a change of slots and the posted redraw the two lists may differ in length; both ends
  // are checked. With 5 drawings and 3 new slots, the first 3 are placed.
  for (std::size_t i = 0; i < strip->Drawings.size() && i < strip->Slots.size(); ++i) {
    const auto& slot = strip->Slots[i];
    auto side = static_cast<float>(slot.Size);
    graphene_point_t at =
        GRAPHENE_POINT_INIT(static_cast<float>(slot.Left), static_cast<float>(slot.Top));
    // The place is given as a transform, which keeps fractions of a pixel that a whole-number
    // allocation would lose. The call takes over the transform, so it isn't freed here.
    gtk_widget_allocate(strip->Drawings[i]->Host->Widget(), static_cast<int>(side),
                        static_cast<int>(side), -1, gsk_transform_translate(nullptr, &at));
  }
}

// The strip asks for no width, so it never widens its card, and for a fixed height, so the number
// of characters it holds never changes the card's height.
void measureStrip(GtkWidget*, GtkOrientation orientation, int, int* minimum, int* natural,
                  int* minimumBaseline, int* naturalBaseline) {
  *minimum = 0;
  *natural = orientation == GTK_ORIENTATION_VERTICAL ? static_cast<int>(Model::kStripHeight) : 0;
  if (orientation == GTK_ORIENTATION_VERTICAL) *minimum = *natural;
  *minimumBaseline = *naturalBaseline = -1;
}

}  // namespace

namespace {

// Declared ahead because the constructor hands it to the canvas's layout manager.
void allocateCanvas(GtkWidget* canvas, int width, int height, int);

}  // namespace

// Builds the widgets once; later changes only fill `canvas_`, `cards_` and the stage's overlays.
// The first `Refresh` comes last because it needs all of them. Without a queue there is no hop
// timer and no subscription to pack changes.
GtkRecruitPage::GtkRecruitPage(Context context, rig::comp::Compositor* compositor)
    : context_(std::move(context)),
      compositor_(compositor),
      region_(Model::Region(common::ProcessEnvironment)) {
  // The stage: the actors' canvas under the bubble and the pill, clipped
  // to a rounded rectangle.
  canvas_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // `allocateCanvas` finds the page through this bare pointer; the destructor clears it.
  g_object_set_data(G_OBJECT(canvas_), kRecruitPageKey, this);
  gtk_widget_set_layout_manager(canvas_,
                                gtk_custom_layout_new(nullptr, nothingMeasured, allocateCanvas));
  stage_ = gtk_overlay_new();
  gtk_widget_add_css_class(stage_, "oskel-recruit-stage");
  gtk_widget_set_overflow(stage_, GTK_OVERFLOW_HIDDEN);
  gtk_overlay_set_child(GTK_OVERLAY(stage_), canvas_);
  // The bubble keeps inside the stage: as wide as its words on one line,
  // at most the stage's width less its margins, and as tall as its words
  // wrap to at that width (an overlay would give a wrapping label the
  // height of its narrowest form, and a line too long for the stage its
  // full width, cut at both ends).
  auto placeBubble =
      +[](GtkOverlay* stage, GtkWidget* child, GdkRectangle* place, gpointer self) -> gboolean {
    // FALSE leaves the pill and the notice to the overlay's own placing, which follows their
    // alignment.
    if (child != static_cast<GtkRecruitPage*>(self)->bubble_) return FALSE;
    const int width = gtk_widget_get_width(GTK_WIDGET(stage));
    int least = 0;
    int natural = 0;
    gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &least, &natural, nullptr, nullptr);
    // On a stage 500 wide, words that need 300 get 300 and start at x = 100; words that need 700
    // get 500, start at 0 and wrap. The measured sizes take in the bubble's margins, which is why
    // nothing is subtracted here and `y` can be 0.
    place->width = std::max(least, std::min(natural, width));
    int tall = 0;
    gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, place->width, nullptr, &tall, nullptr,
                       nullptr);
    place->height = tall;
    place->x = (width - place->width) / 2;
    place->y = 0;
    return TRUE;
  };
  g_signal_connect(stage_, "get-child-position", G_CALLBACK(placeBubble), this);
  GtkWidget* stageCard = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(stageCard, "oskel-recruit-surface");
  gtk_widget_set_vexpand(stage_, TRUE);
  gtk_box_append(GTK_BOX(stageCard), stage_);

  // The header: "ALL PACKS", upper-cased by the text's own language.
  header_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
  GtkWidget* all =
      recruitLabel(base::uppercased(recruitText("recruit.allPacks")), "oskel-recruit-header");
  gtk_widget_set_margin_start(all, 4);
  gtk_widget_set_margin_end(all, 4);
  gtk_widget_set_margin_top(all, 8);
  gtk_widget_set_valign(all, GTK_ALIGN_END);
  Ui::Name(all, recruitText("recruit.allPacks"));
  gtk_box_append(GTK_BOX(header_), all);

  cards_ = gtk_grid_new();
  gtk_grid_set_column_homogeneous(GTK_GRID(cards_), TRUE);
  gtk_grid_set_column_spacing(GTK_GRID(cards_), 12);
  gtk_grid_set_row_spacing(GTK_GRID(cards_), 12);

  layout_ = std::make_unique<RecruitLayout>(stageCard, header_, cards_);
  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_margin_start(layout_->Widget(), 16);
  gtk_widget_set_margin_end(layout_->Widget(), 16);
  gtk_widget_set_margin_top(layout_->Widget(), 4);
  gtk_widget_set_margin_bottom(layout_->Widget(), 16);
  gtk_box_append(GTK_BOX(content), layout_->Widget());

  root_ = gtk_scrolled_window_new();
  // Own reference: the page's widgets stay valid until the destructor, whether or not a window
  // still holds them.
  g_object_ref_sink(root_);
  // External means the page scrolls up and down without showing a scroll bar; sideways it never
  // scrolls and must fit.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(root_), GTK_POLICY_NEVER, GTK_POLICY_EXTERNAL);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(root_), content);
  Ui::Name(root_, recruitText("nav.recruit"));
  // The first screen's height, less the layout's margins.
  GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(root_));
  // The page size changes inside the scroller's layout; the new column is
  // taken after it, so that no layout is asked for in the middle of one.
  g_signal_connect(v, "notify::page-size", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                     static_cast<GtkRecruitPage*>(self)->ColumnLater();
                   }),
                   this);

  if (context_.Queue) {
    turnTimer_ = context_.Queue->CreateTimer();
    turnTimer_->SetInterval(RecruitMotion::kTurnSeconds);
    turnTimer_->SetRepeating(true);
    std::weak_ptr<bool> alive = alive_;
    turnTimer_->SetTick([this, alive] {
      if (alive.lock()) Turn();
    });
  }
  if (context_.Packs && context_.Queue) {
    std::weak_ptr<bool> alive = alive_;
    auto* queue = context_.Queue;
    changed_ = context_.Packs->Changed.Subscribe([this, alive, queue] {
      // Posted rather than done in the notification, so the page isn't rebuilt while the pack
      // service is still telling its subscribers. The page may have closed or gone in between,
      // hence both checks.
      UiQueue::Post(*queue, [this, alive] {
        if (alive.lock() && !closed_) Refresh(false);
      });
    });
  }
  Refresh(false);
}

// `Close` comes first, while the canvas its frame callback and actors belong to still exists. The
// handler on the adjustment and the key on the canvas go before the widgets are released, since
// both hold a bare pointer to the page.
GtkRecruitPage::~GtkRecruitPage() {
  Close();
  GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(root_));
  g_signal_handlers_disconnect_by_data(v, this);
  g_object_set_data(G_OBJECT(canvas_), kRecruitPageKey, nullptr);
  layout_.reset();
  g_object_unref(root_);
}

// Off while capturing, otherwise the desktop's own animation setting; on when there are no
// settings to ask.
bool GtkRecruitPage::Animates() const {
  if (context_.Capturing) return false;
  gboolean on = TRUE;
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_get(settings, "gtk-enable-animations", &on, nullptr);
  return on;
}

// The price and the rows come from one catalogue value, so they can't disagree within a drawing.
// Without a pack service the result is empty, and neither cards nor stage are filled.
GtkRecruitPage::Now GtkRecruitPage::Take() {
  Now now;
  if (!context_.Packs) return now;
  const common::PackCatalogue catalogue = context_.Packs->Catalogue();
  now.Price = catalogue.PaidPrice(region_);
  now.Rows = Model::Rows(catalogue, *context_.Packs);
  return now;
}

void GtkRecruitPage::ColumnLater() {
  // The flag folds several changes of the page size into one posted call, which reads the size as
  // it is when it runs.
  if (columnPosted_ || closed_) return;
  columnPosted_ = true;
  Later([this] {
    columnPosted_ = false;
    GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(root_));
    // 4 and 16 are the layout's top and bottom margins set in the constructor: a first screen of
    // 700 offers a column of 680. A scroller smaller than the margins gives 0, not a negative
    // height.
    layout_->SetColumn(std::max(0.0, gtk_adjustment_get_page_size(v) - 4 - 16));
  });
}

// Runs `work` from the queue, after the current layout; without a queue the work is dropped. It
// checks that the page exists, not that it is open, so `work` must do with what is left after
// `Close`, as the column's call does: the scroller and the layout live until the destructor.
void GtkRecruitPage::Later(std::function<void()> work) {
  if (!context_.Queue) return;
  std::weak_ptr<bool> alive = alive_;
  UiQueue::Post(*context_.Queue, common::DispatchPriority::High, [alive, work] {
    if (alive.lock()) work();
  });
}

// Safe to call often: when nothing visible changed, both keys match and no widget is touched. A
// change of scale redraws both regardless, since pictures are decoded for the device's pixels.
void GtkRecruitPage::Refresh(bool scaleChanged) {
  if (closed_) return;
  Now now = Take();
  auto cacheName = [this](const std::string& id) {
    return context_.Shelf ? context_.Shelf->CacheName(id) : id;
  };
  std::string look = PackRows::Look(now.Rows, now.Price, PackRows::Clock::now(), cacheName);
  // `cardsKey_` is empty before the first drawing, so the first look always differs from it.
  if (scaleChanged || look != cardsKey_) {
    cardsKey_ = std::move(look);
    DrawCards(now, Model::Selected(now.Rows, revealed_));
    Log::Line("recruit: " + std::to_string(now.Rows.size()) + " cards drawn (" +
              std::to_string(++cardsDrawn_) +
              (scaleChanged ? ", the display's scale changed" : "") + ")");
  }
  DrawStage(now, scaleChanged);
}

void GtkRecruitPage::DrawCards(const Now& now, std::optional<std::size_t> selected) {
  // The strips must go before the grid's children: a strip's destructor still writes to its
  // canvas, which is freed along with its card. The borders are bare pointers into the same cards.
  strips_.clear();
  cardBorders_.clear();
  while (GtkWidget* child = gtk_widget_get_first_child(cards_))
    gtk_grid_remove(GTK_GRID(cards_), child);
  for (std::size_t i = 0; i < now.Rows.size(); ++i) {
    // An empty `selected` equals no index, so then no card is marked.
    GtkWidget* card = Card(now.Rows[i], now.Price, selected == i);
    // Filled row by row: the fifth card, i = 4, goes to column 1 of row 1.
    gtk_grid_attach(GTK_GRID(cards_), card, static_cast<int>(i % 3), static_cast<int>(i / 3), 1, 1);
  }
  // Three columns however few the cards: empty places keep the others'.
  for (std::size_t i = now.Rows.size(); i < 3; ++i) {
    GtkWidget* empty = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_hexpand(empty, TRUE);
    gtk_grid_attach(GTK_GRID(cards_), empty, static_cast<int>(i), 0, 1, 1);
  }
}

GtkWidget* GtkRecruitPage::Card(const Model::RowState& rowState, const std::string& price,
                                bool selected) {
  const auto& [row, state] = rowState;
  const bool mine = Model::Mine(row, state);
  const double fill = context_.Shelf ? context_.Shelf->BodyFill(row.Id) : 1.0;
  PackRow present = PackRows::Present(row, state, price);
  // Worn and tried on count alike here: either way the pack is in use and gets a real check.
  const Told told = Verdict(row.Id, row.Name, state.Phase == PackPhase::Wearing || state.TryingOn);
  std::string status = Model::Status(state, present, told.Drawable);

  auto strip = std::make_unique<Strip>();
  strip->Page = this;
  strip->Pack = row.Id;
  strip->Characters = row.Characters;
  strip->BodyFill = fill;
  strip->Mine = mine;
  strip->Canvas = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The pointer stays good when the strip moves into `strips_` below, since only its owner
  // changes, not its address.
  g_object_set_data(G_OBJECT(strip->Canvas), kStripKey, strip.get());
  gtk_widget_set_layout_manager(strip->Canvas,
                                gtk_custom_layout_new(nullptr, measureStrip, allocateStrip));
  gtk_widget_set_overflow(strip->Canvas, GTK_OVERFLOW_HIDDEN);

  GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_margin_start(line, 14);
  gtk_widget_set_margin_end(line, 14);
  gtk_widget_set_margin_bottom(line, 12);
  GtkWidget* name = recruitLabel(row.Name, "oskel-recruit-card-name");
  gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_END);
  gtk_label_set_single_line_mode(GTK_LABEL(name), TRUE);
  gtk_widget_set_hexpand(name, TRUE);
  gtk_box_append(GTK_BOX(line), name);
  GtkWidget* shelf =
      recruitLabel(status, state.Phase == PackPhase::Wearing ? "oskel-recruit-card-status-on"
                                                             : "oskel-recruit-card-status");
  gtk_widget_set_valign(shelf, GTK_ALIGN_END);
  gtk_widget_set_margin_bottom(shelf, 1);
  gtk_box_append(GTK_BOX(line), shelf);

  GtkWidget* panel = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_append(GTK_BOX(panel), strip->Canvas);
  gtk_box_append(GTK_BOX(panel), line);
  // What cannot be drawn of it, named with its file and reason.
  cardWords_[row.Id] = told.Words;
  if (!told.Words.empty()) {
    GtkWidget* words = recruitLabel(told.Words, "oskel-recruit-card-status");
    gtk_label_set_wrap(GTK_LABEL(words), TRUE);
    gtk_label_set_wrap_mode(GTK_LABEL(words), PANGO_WRAP_WORD_CHAR);
    gtk_widget_set_margin_start(words, 14);
    gtk_widget_set_margin_end(words, 14);
    gtk_widget_set_margin_bottom(words, 12);
    gtk_box_append(GTK_BOX(panel), words);
  }
  GtkWidget* border = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(border, "oskel-recruit-surface");
  gtk_widget_add_css_class(border, "oskel-recruit-card");
  if (selected) gtk_widget_add_css_class(border, "selected");
  gtk_box_append(GTK_BOX(border), panel);
  cardBorders_[row.Id] = border;

  GtkWidget* button = gtk_button_new();
  Looks::Bare(button);
  gtk_widget_add_css_class(button, "oskel-recruit-card-button");
  // A row is as tall as its tallest card; a card without extra words keeps its own height instead
  // of stretching.
  gtk_widget_set_valign(button, GTK_ALIGN_START);
  gtk_widget_set_hexpand(button, TRUE);
  gtk_button_set_child(GTK_BUTTON(button), border);
  Ui::Name(button, Model::CardName(row.Name, status, row.Characters));
  // A copy for the click: `rowState` belongs to the snapshot being drawn, which is gone by the
  // time anyone clicks.
  std::string id = row.Id;
  onClick(button, [this, id] { Select(id); });
  strips_.push_back(std::move(strip));
  return button;
}

// Whether the pack can be drawn, and the words for its card. A verdict is kept under the pack's
// cache name, so redrawing the cards neither checks nor logs it again. Every way out without a
// verdict returns before the last line and stores nothing, so the question is asked anew at the
// next drawing.
GtkRecruitPage::Told GtkRecruitPage::Verdict(const std::string& id, const std::string& name,
                                             bool worn) {
  if (!context_.Shelf) return {};
  const bool shop = context_.Shelf->FromShop(id);
  std::string key = context_.Shelf->CacheName(id);
  if (auto it = drawable_.find(key); it != drawable_.end()) return it->second;
  auto folder = context_.Shelf->Folder(id);
  if (!folder) return {};
  std::optional<rig::DrawingCheck::Verdict> verdict;
  try {
    // A pack of ours not worn is drawn by the build's tests: the page takes
    // what the island or a page was told of it, and checks none.
    verdict =
        shop || worn ? rig::DrawingCheck::VerdictOn(*folder) : rig::DrawingCheck::Kept(*folder);
  } catch (const rig::RoomHeldError& e) {
    // Not a verdict on the pack: not drawn now, and checked again next time.
    Log::Line("recruit: pack " + id + " " + e.what());
    // Not drawable for now and without words; not stored in `drawable_`.
    return {false, {}};
  } catch (const rig::gfx::WorkEnded& e) {
    // Stopped, the program ending: no verdict either.
    Log::Line("recruit: pack " + id + " not checked: " + e.what());
    return {false, {}};
  }
  // `Kept` may have nothing on a pack not worn. That isn't stored either, so once the pack is worn
  // it is checked.
  if (!verdict) return {};
  if (verdict->Refusal) Log::Line("recruit: pack " + id + " cannot be drawn: " + *verdict->Refusal);
  for (const auto& [file, reason] : verdict->Poses)
    Log::Line("recruit: pack " + id + ": " + file + " cannot be drawn (" + reason +
              "); its character shows its rest drawing in its place");
  Told told;
  // Only a refusal of the whole pack makes it undrawable; poses that fail are named in the words
  // and leave it drawable.
  told.Drawable = !verdict->Refusal;
  told.Words = Text::Pack::Verdict(name, verdict->Refusal, verdict->Poses, id != "gradient");
  return drawable_[key] = told;
}

// Moves the mark from card to card by style class alone. Rebuilding the cards here would destroy
// the button whose click is still running.
void GtkRecruitPage::Select(const std::string& id) {
  if (revealed_ == id) return;
  revealed_ = id;
  for (auto& [pack, border] : cardBorders_) {
    if (pack == id)
      gtk_widget_add_css_class(border, "selected");
    else
      gtk_widget_remove_css_class(border, "selected");
  }
  DrawStage(Take(), false);
}

std::unique_ptr<GtkRecruitPage::Drawing> GtkRecruitPage::Draw(const std::string& pack, int index,
                                                              double size, bool mine) {
  // The result always has a host, so callers can add its widget without asking; the handle stays
  // empty when there is no preview or the id isn't valid.
  auto drawing = std::make_unique<Drawing>();
  drawing->Host =
      std::make_unique<FigureHost>(compositor_, dynamic_cast<GlibQueue*>(context_.Queue));
  // Drawn at its size, shown at the size of its place.
  drawing->Host->SetFill(size);
  if (context_.Preview && common::PackShelf::ValidId(pack))
    drawing->Handle = context_.Preview->Draw(pack, index, size, mine, *drawing->Host);
  return drawing;
}

// Rebuilds the photo for the selected pack when its key changed or `force` is set. With nothing
// selected, the stage stays as it is. The old actors and overlays go first, then the characters
// are made, ordered and placed, and the bubble and the pill are laid over them.
void GtkRecruitPage::DrawStage(const Now& now, bool force) {
  auto selected = Model::Selected(now.Rows, revealed_);
  if (!selected) return;
  const auto& [row, state] = now.Rows[*selected];
  std::string price = now.Price;
  PackRow present = PackRows::Present(row, state, price, PackRows::Clock::now());
  std::string cacheName = context_.Shelf ? context_.Shelf->CacheName(row.Id) : row.Id;
  std::string key = Model::StageKey(row, state, present.Line, cacheName);
  if (!force && key == stageKey_) return;
  // Must be asked before `stageKey_` is overwritten, as it compares the row with the stage shown
  // until now. It decides whether the characters walk in or, for the same pack in a new state,
  // simply stand there.
  const bool newPack = Model::NewPack(stageKey_, row);
  stageKey_ = key;
  stagedId_ = row.Id;

  actors_.clear();
  if (pill_) gtk_overlay_remove_overlay(GTK_OVERLAY(stage_), pill_);
  if (bubble_) gtk_overlay_remove_overlay(GTK_OVERLAY(stage_), bubble_);
  if (notice_) gtk_overlay_remove_overlay(GTK_OVERLAY(stage_), notice_);
  // The overlay has let go of these widgets. `placeBubble`, `SayUndrawn` and the next drawing all
  // test the pointers, so none may be left pointing at a removed one.
  pill_ = bubble_ = notice_ = nullptr;

  const bool mine = Model::Mine(row, state);
  bodyFill_ = context_.Shelf ? context_.Shelf->BodyFill(row.Id) : 1.0;
  for (std::int32_t i = 0; i < row.Characters; ++i) {
    auto actor = std::make_unique<Actor>();
    actor->Grid = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Turns the new grid's floating reference into the actor's own, which its destructor gives
    // back.
    g_object_ref_sink(actor->Grid);
    g_object_set_data(G_OBJECT(actor->Grid), kActorKey, actor.get());
    gtk_widget_set_layout_manager(actor->Grid,
                                  gtk_custom_layout_new(nullptr, nothingMeasured, allocateActor));
    gtk_widget_set_can_target(actor->Grid, FALSE);
    actor->Shadow = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(actor->Shadow, "oskel-floor");
    // Added before the character, so that it is drawn beneath it.
    gtk_widget_set_parent(actor->Shadow, actor->Grid);
    actor->Drawn = Draw(row.Id, i, kStageSize, mine);
    gtk_widget_set_parent(actor->Drawn->Host->Widget(), actor->Grid);
    gtk_widget_set_parent(actor->Grid, canvas_);
    actors_.push_back(std::move(actor));
  }
  OrderActors();
  PlaceActors(newPack);

  // The bubble has room for one text; the pack's line wins over its problem.
  std::optional<std::string> say = present.Line ? present.Line : present.Problem;
  if (say) {
    // Set before the overlay gets it: `placeBubble` knows the bubble by this pointer.
    bubble_ = BubbleFor(*say);
    gtk_overlay_add_overlay(GTK_OVERLAY(stage_), bubble_);
  }
  pill_ = PillFor(row, state, present);
  gtk_overlay_add_overlay(GTK_OVERLAY(stage_), pill_);
  // The order of hops starts over with each new stage, but a timer already running keeps its beat.
  turn_ = 0;
  if (turnTimer_ && !turnTimer_->Running()) turnTimer_->Start();
  // A photo whose characters the preview gave up on would be a stage of
  // shadows: it says so once the preview has drawn what it can.
  if (context_.Preview) {
    std::weak_ptr<bool> alive = alive_;
    context_.Preview->WhenSettled([this, alive, key] {
      // The preview may settle after another pack has taken the stage; the key captured here then
      // no longer matches and the old call says nothing.
      if (alive.lock() && !closed_ && stageKey_ == key) SayUndrawn();
    });
  }
}

// Adds one notice in the middle of the stage if at least one character was given up on. An
// existing notice is left alone, so more than one call for the same stage is harmless.
void GtkRecruitPage::SayUndrawn() {
  if (notice_) return;
  const bool undrawn = std::any_of(actors_.begin(), actors_.end(), [](const auto& actor) {
    return actor->Drawn && actor->Drawn->Handle && actor->Drawn->Handle->Undrawn();
  });
  if (!undrawn) return;
  const std::string words = recruitText("recruit.notDrawn");
  Log::Line("recruit: the stage says \"" + words + "\"");
  notice_ = gtk_label_new(words.c_str());
  gtk_label_set_wrap(GTK_LABEL(notice_), TRUE);
  gtk_label_set_justify(GTK_LABEL(notice_), GTK_JUSTIFY_CENTER);
  gtk_widget_add_css_class(notice_, "oskel-recruit-notice");
  gtk_widget_set_halign(notice_, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(notice_, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(notice_, 24);
  gtk_widget_set_margin_end(notice_, 24);
  gtk_widget_set_can_target(notice_, FALSE);
  gtk_overlay_add_overlay(GTK_OVERLAY(stage_), notice_);
}

std::string GtkRecruitPage::Notice() const {
  return notice_ ? gtk_label_get_text(GTK_LABEL(notice_)) : "";
}

// Works out where each character stands and, if `animate` is set, starts the walk-in. While the
// stage has no size it does nothing; `Allocated` calls it again when the size is known, then
// without a walk-in. A resize during a walk-in changes the places but leaves `EntryAt` alone, so
// the motion goes on towards the new place.
void GtkRecruitPage::PlaceActors(bool animate) {
  const double W = stageWidth_, H = stageHeight_;
  if (W <= 0 || H <= 0 || actors_.empty()) return;
  // Runs inside the canvas's layout too: it only notes the places.
  auto places = Model::Actors(static_cast<std::int32_t>(actors_.size()), W, H, bodyFill_);
  const bool moving = animate && Animates();
  const double now = seconds(canvas_);
  for (const auto& place : places) {
    auto& actor = *actors_[static_cast<std::size_t>(place.Index)];
    actor.Place = place;
    actor.Placed = true;
    if (moving) {
      // With now = 100 and a delay of 0.2 the walk starts at 100.2. The grid is made invisible at
      // once, or the character would flash at its place before its turn.
      actor.EntryAt = now + place.Delay;
      gtk_widget_set_opacity(actor.Grid, 0);
    }
  }
  if (moving) StartTicking();
}

void GtkRecruitPage::OrderActors() {
  // Later places in front: the canvas draws its children in order. Who
  // stands where depends on the count alone.
  auto n = static_cast<std::int32_t>(actors_.size());
  // The sizes of 1 are fillers, as only the order of the indexes is used. Inserting before null
  // puts a grid last, so going through the places in order leaves the last one in front.
  for (const auto& place : Model::Actors(n, 1, 1, 1))
    gtk_widget_insert_before(actors_[static_cast<std::size_t>(place.Index)]->Grid, canvas_,
                             nullptr);
  gtk_widget_queue_allocate(canvas_);
}

namespace {

void allocateCanvas(GtkWidget* canvas, int width, int height, int) {
  auto* page = static_cast<GtkRecruitPage*>(g_object_get_data(G_OBJECT(canvas), kRecruitPageKey));
  if (page) page->Allocated(canvas, width, height);
}

}  // namespace

// Runs in every layout of the canvas, which during an animation means every frame. A new size
// works out the places again; then each grid is put at its place plus the offset of its motion at
// this moment.
void GtkRecruitPage::Allocated(GtkWidget* canvas, int width, int height) {
  if (width != stageWidth_ || height != stageHeight_) {
    stageWidth_ = width;
    stageHeight_ = height;
    PlaceActors(false);
  }
  const double now = seconds(canvas);
  for (const auto& actor : actors_) {
    if (!actor->Placed) {
      // GTK expects each visible child to get an allocation, so one without a place gets an empty
      // one.
      GtkAllocation none{0, 0, 0, 0};
      gtk_widget_size_allocate(actor->Grid, &none, -1);
      continue;
    }
    const auto& p = actor->Place;
    double dy = 0;
    // The two motions add up: an entry offset of 20 and a hop of -5 put the character at `Top` +
    // 15.
    if (actor->EntryAt >= 0) dy += RecruitMotion::EntryOffset(now - actor->EntryAt);
    if (actor->HopAt >= 0) dy += RecruitMotion::HopOffset(now - actor->HopAt, p.Box);
    auto box = static_cast<int>(std::lround(p.Box));
    graphene_point_t at =
        GRAPHENE_POINT_INIT(static_cast<float>(p.Left), static_cast<float>(p.Top + dy));
    gtk_widget_allocate(actor->Grid, box, box, -1, gsk_transform_translate(nullptr, &at));
  }
}

// One frame callback serves all characters. It runs only while something moves, and `tick_` is its
// id, 0 when there is none.
void GtkRecruitPage::StartTicking() {
  if (tick_) return;
  tick_ = gtk_widget_add_tick_callback(
      canvas_,
      +[](GtkWidget* widget, GdkFrameClock* clock, gpointer self) -> gboolean {
        auto* page = static_cast<GtkRecruitPage*>(self);
        // Starts as false, so a `Tick` that doesn't finish ends the callback rather than repeating
        // each frame.
        bool again = false;
        double now = static_cast<double>(gdk_frame_clock_get_frame_time(clock)) / 1e6;
        UiGuard::Call("recruit frame", [&] { again = page->Tick(now); });
        // Asked for after the last tick too: that layout puts the characters exactly at rest.
        gtk_widget_queue_allocate(widget);
        // GTK drops the callback itself on this return, so the id is forgotten here; `Close` would
        // otherwise remove one that is gone, and `StartTicking` would never start another.
        if (!again) page->tick_ = 0;
        return again ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      this, nullptr);
}

// Fades the characters and retires finished motions; the offsets are applied later, in
// `Allocated`. Returns whether any motion is left.
bool GtkRecruitPage::Tick(double now) {
  bool moving = false;
  for (const auto& actor : actors_) {
    if (actor->EntryAt >= 0) {
      // Negative while the delay lasts. Such an actor still counts as moving, which keeps the
      // frames coming until its turn.
      double t = now - actor->EntryAt;
      gtk_widget_set_opacity(actor->Grid, RecruitMotion::EntryOpacity(t));
      // The walk and the fade may differ in length; the entry ends with the longer one, after the
      // opacity was set for that time.
      if (t >= RecruitMotion::kEntrySeconds && t >= RecruitMotion::kFadeSeconds)
        actor->EntryAt = -1;
      else
        moving = true;
    }
    if (actor->HopAt >= 0) {
      if (now - actor->HopAt >= RecruitMotion::kHopSeconds)
        actor->HopAt = -1;
      else
        moving = true;
    }
  }
  return moving;
}

// The timer's beat: one character hops. While the page is closed, hidden or not animating the beat
// is skipped and `turn_` doesn't advance, so the order resumes where it stopped.
void GtkRecruitPage::Turn() {
  if (closed_ || actors_.empty() || !Animates() || !gtk_widget_get_mapped(root_)) return;
  std::int64_t k = turn_++;
  auto n = static_cast<std::int32_t>(actors_.size());
  auto& actor = *actors_[static_cast<std::size_t>(Model::Hopper(k, n))];
  actor.HopAt = seconds(canvas_);
  StartTicking();
}

// The plate at the stage's lower left with the pack's name and its actions. Quiet entries become
// plain labels that can't be pressed; if there is nothing else, or no entry at all, the whole
// plate takes the quiet style.
GtkWidget* GtkRecruitPage::PillFor(const common::PackInfo& row, const PackState& state,
                                   const PackRow& present) {
  (void)state;
  GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_valign(outer, GTK_ALIGN_CENTER);
  GtkWidget* names = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_valign(names, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_end(names, 4);
  GtkWidget* name = recruitLabel(row.Name, "oskel-recruit-pill-name");
  gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_END);
  gtk_label_set_max_width_chars(GTK_LABEL(name), 32);
  gtk_box_append(GTK_BOX(names), name);
  if (present.TryingOn) {
    GtkWidget* trying = recruitLabel(recruitText("pack.tryingOn"), "oskel-recruit-pill-trying");
    Ui::Help(trying, recruitText("pack.tryingOnLine"));
    Ui::Name(trying, recruitText("pack.tryingOn") + ". " + recruitText("pack.tryingOnLine"));
    gtk_box_append(GTK_BOX(names), trying);
  }
  gtk_box_append(GTK_BOX(outer), names);
  bool allQuiet = true;
  for (const auto& b : present.Buttons) {
    if (b.Kind == PackButtonKind::Quiet) {
      GtkWidget* quiet = recruitLabel(b.Title, "oskel-recruit-pill-quiet");
      gtk_widget_set_valign(quiet, GTK_ALIGN_CENTER);
      gtk_box_append(GTK_BOX(outer), quiet);
      continue;
    }
    allQuiet = false;
    GtkWidget* button = gtk_button_new_with_label(b.Title.c_str());
    if (b.Kind == PackButtonKind::Accent)
      Looks::Prominent(button, 32);
    else
      Looks::Glass(button, 32);
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    Ui::Name(button, Text::Recruit::ButtonFor(b.Title, row.Name));
    // Copied into the click, since `row` belongs to a snapshot that ends before the click comes.
    common::PackInfo pack = row;
    PackAction action = b.Action;
    onClick(button, [this, pack, action] { Act(pack, action); });
    gtk_box_append(GTK_BOX(outer), button);
  }
  GtkWidget* border = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_add_css_class(border, "oskel-recruit-pill");
  if (allQuiet) gtk_widget_add_css_class(border, "quiet");
  gtk_widget_set_halign(border, GTK_ALIGN_START);
  gtk_widget_set_valign(border, GTK_ALIGN_END);
  for (auto* f : {gtk_widget_set_margin_start, gtk_widget_set_margin_end, gtk_widget_set_margin_top,
                  gtk_widget_set_margin_bottom})
    f(border, 16);
  gtk_box_append(GTK_BOX(border), outer);
  return border;
}

// Returns the words on their plate with the tail under it. The margins of 24 set here are what
// keeps the bubble off the stage's edges, as `placeBubble` counts them in its width and height.
GtkWidget* GtkRecruitPage::BubbleFor(const std::string& line) {
  GtkWidget* words = gtk_label_new(line.c_str());
  gtk_widget_add_css_class(words, "oskel-recruit-bubble-text");
  // Whole words on as many lines as the stage's width needs.
  gtk_label_set_wrap(GTK_LABEL(words), TRUE);
  gtk_label_set_wrap_mode(GTK_LABEL(words), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_justify(GTK_LABEL(words), GTK_JUSTIFY_CENTER);
  gtk_widget_set_valign(words, GTK_ALIGN_CENTER);
  gtk_widget_set_vexpand(words, TRUE);
  gtk_accessible_update_property(GTK_ACCESSIBLE(words), GTK_ACCESSIBLE_PROPERTY_LABEL, line.c_str(),
                                 -1);
  GtkWidget* border = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(border, "oskel-recruit-bubble");
  gtk_box_append(GTK_BOX(border), words);
  GtkWidget* tail = gtk_drawing_area_new();
  gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(tail), 12);
  gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(tail), 6);
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(tail), drawTail, nullptr, nullptr);
  gtk_widget_set_halign(tail, GTK_ALIGN_CENTER);
  GtkWidget* stack = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_halign(stack, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(stack, GTK_ALIGN_START);
  gtk_widget_set_margin_top(stack, 24);
  gtk_widget_set_margin_start(stack, 24);
  gtk_widget_set_margin_end(stack, 24);
  gtk_widget_set_can_target(stack, FALSE);
  gtk_box_append(GTK_BOX(stack), border);
  gtk_box_append(GTK_BOX(stack), tail);
  return stack;
}

// Carries out a button of the pill. The service's results are mostly ignored: what became of the
// action shows through the refresh posted at the end, which runs after a failure as well.
void GtkRecruitPage::Act(const common::PackInfo& row, PackAction action) {
  if (!context_.Packs) return;
  try {
    switch (action) {
      case PackAction::Wear:
        (void)context_.Packs->Wear(row.Id);
        break;
      case PackAction::TryOn:
        (void)context_.Packs->TryOn(row.Id);
        break;
      case PackAction::EndTryOn:
        (void)context_.Packs->EndTryOn();
        break;
      case PackAction::Hire: {
        // Only the answer `NotYet` opens the dialog; after any other the refresh is enough.
        // Without a window to stand over, no dialog is shown.
        if (context_.Packs->Hire(row.Id) != HireAnswer::NotYet) break;
        auto* window = GTK_WINDOW(gtk_widget_get_root(root_));
        if (!window || !GTK_IS_WINDOW(window)) break;
        GtkWidget* dialog = gtk_message_dialog_new(
            window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
            GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", Text::Pack::CantHireYet(row.Name).c_str());
        // The texts go in through "%s", so a percent sign in one isn't taken for a format.
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                                 recruitText("pack.comingInUpdate").c_str());
        gtk_dialog_add_button(GTK_DIALOG(dialog), recruitText("ok").c_str(), GTK_RESPONSE_OK);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int, gpointer) {
                           gtk_window_destroy(GTK_WINDOW(d));
                         }),
                         nullptr);
        gtk_window_present(GTK_WINDOW(dialog));
        break;
      }
      case PackAction::Retry:
        (void)context_.Packs->Retry(row.Id);
        break;
      case PackAction::BringBack:
        (void)context_.Packs->BringBack(row.Id);
        break;
      case PackAction::None:
        break;
    }
  } catch (...) {
    Log::Error("pack action " + std::string(toString(action)), std::current_exception());
  }
  // A failed write shows on the pack's row; the island's answer comes later.
  if (context_.Queue) {
    std::weak_ptr<bool> alive = alive_;
    // Posted, not called: a refresh can remove the pill, and with it the button whose click is
    // still running.
    UiQueue::Post(*context_.Queue, [this, alive] {
      if (alive.lock() && !closed_) Refresh(false);
    });
  }
}

// Brings a pack to the stage from outside the page and scrolls up to it. An invalid id or a closed
// page changes nothing.
void GtkRecruitPage::Reveal(const std::string& id) {
  if (closed_ || !common::PackShelf::ValidId(id)) return;
  revealed_ = id;
  Refresh(false);
  if (cardsKey_) {
    for (auto& [pack, border] : cardBorders_) {
      // `Refresh` marks a card only if it redraws them all, so the marks are set here in either
      // case. They follow `stagedId_`, the pack the stage really shows, which need not be `id`.
      if (pack == stagedId_)
        gtk_widget_add_css_class(border, "selected");
      else
        gtk_widget_remove_css_class(border, "selected");
    }
  }
  gtk_adjustment_set_value(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(root_)), 0);
}

// Ends all activity but leaves the widgets to the destructor; a second call does nothing.
// `closed_` is set first, so that whatever is still in the queue finds the page closed. The strips
// and actors, with their drawings, go while their canvases still exist.
void GtkRecruitPage::Close() {
  if (closed_) return;
  closed_ = true;
  if (turnTimer_) turnTimer_->Stop();
  if (tick_) {
    gtk_widget_remove_tick_callback(canvas_, tick_);
    tick_ = 0;
  }
  if (changed_ && context_.Packs) context_.Packs->Changed.Unsubscribe(changed_);
  changed_ = 0;
  strips_.clear();
  actors_.clear();
}

std::string GtkRecruitPage::Describe() {
  return Model::Describe(gtk_widget_get_width(stage_), gtk_widget_get_height(stage_),
                         actors_.size(), cardBorders_.size());
}

// The decoded widths of the characters on the stage that show a still picture; others are left
// out. The number is read from behind the 8 characters of "picture ", so "picture 320" gives 320.
std::vector<int> GtkRecruitPage::DecodedWidths() const {
  std::vector<int> widths;
  for (const auto& actor : actors_)
    if (actor->Drawn) {
      std::string showing = actor->Drawn->Host->Showing();
      if (showing.rfind("picture ", 0) == 0) widths.push_back(std::atoi(showing.c_str() + 8));
    }
  return widths;
}

}  // namespace oskel::settings::gtk
