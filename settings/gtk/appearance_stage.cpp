/*
 * Draws the live preview: a miniature desktop with the island, seen through a camera, with GTK
 * widgets above it for marks, words, arrows and board editor. Show turns a view of the settings
 * into a look, and Apply hands that to the preview and ends in Layout. Layout aims the camera,
 * repaints the wallpaper, places marks and words, syncs the editor and queues the allocation that
 * moves the widgets. Pointer and key events go to editor_, whose layout SyncEditor copies into
 * editorShown_ for drawing and hit tests. preview_ stays null until Show runs on a mapped element.
 */
#include "settings/gtk/appearance_stage.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <numbers>

#include "common/displays/desktop_theme.h"
#include "common/text/l10n.h"
#include "settings/gtk/capsule_tabs.h"
#include "settings/gtk/desktop_picture.h"
#include "settings/gtk/looks.h"
#include "settings/gtk/ui.h"
#include "settings/gtk/ui_guard.h"
#include "settings/logic/appearance/appearance_page_model.h"
#include "settings/logic/appearance/appearance_texts.h"
#include "settings/logic/program.h"
#include "settings/logic/settings_log.h"
#include "settings/logic/settings_texts.h"
#include "settings/logic/ui_queue.h"

namespace oskel::settings::gtk {
namespace {

namespace comp = rig::comp;
namespace prop = rig::comp::prop;

// The name under which the element carries a pointer to its stage. The destructor clears it, so a
// callback that arrives later finds null through stageOf instead of a dead stage.
constexpr const char* kStageKey = "oskel-appearance-stage";

std::string stageText(std::string_view key) {
  return std::string(common::L10n::T(key, common::L10n::Current()));
}

float f(double v) {
  return static_cast<float>(v);
}

// Each stage's constructor calls this; the static flag lets the sheet go in once per process,
// however many stages are made.
void installStageSheet() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  static const char* kSheet =
      ".oskel-stage { background-color: rgb(13,13,18); border-radius: 14px; }"
      // 44 across with its border: the size the stage gives it.
      ".oskel-stage-arrow { min-width: 42px; min-height: 42px; padding: 0; border-radius: 22px;"
      "  background: rgba(20,20,24,0.4); border: 1px solid rgba(255,255,255,0.25);"
      "  color: white; box-shadow: none; }"
      ".oskel-stage-arrow:hover { background: rgba(40,40,46,0.6); }"
      ".oskel-stage-mark { padding: 0; margin: 0; min-width: 0; min-height: 0; background: none;"
      "  border: none; box-shadow: none; }"
      ".oskel-stage-mark label { color: white; font-weight: 600; }"
      ".oskel-stage-ghost { border-radius: 16px; padding: 6px 13px;"
      "  background: rgba(30,30,34,0.92); border: 1px solid rgba(255,255,255,0.19); }"
      ".oskel-stage-ghost label { color: white; }"
      ".oskel-stage-ghost .oskel-ghost-name { font-weight: 600; }"
      ".oskel-stage-ghost .oskel-ghost-note { color: rgba(255,255,255,0.7); }"
      ".oskel-outline-target:focus-visible { outline: 2px solid rgba(255,255,255,0.9);"
      "  outline-offset: -2px; border-radius: 12px; }"
      ".oskel-stage-capsule { border-radius: 15px; padding: 3px;"
      "  background: rgba(30,30,34,0.92); border: 1px solid rgba(255,255,255,0.19); }"
      // On the stage's own dark capsule whatever the window's theme.
      ".oskel-stage-capsule .oskel-capsule { background: rgba(255,255,255,0.12); }"
      ".oskel-stage-capsule .oskel-capsule button { color: rgba(255,255,255,0.8); }"
      ".oskel-stage-capsule .oskel-capsule > .oskel-thumb { background: rgba(255,255,255,0.3); }"
      ".oskel-stage-capsule button.oskel-remove { min-width: 26px; min-height: 26px; padding: 0;"
      "  border-radius: 13px; background: none; border: none; box-shadow: none; color: white; }";
  Looks::AddSheet(kSheet);
}

AppearanceStage* stageOf(GtkWidget* widget) {
  return static_cast<AppearanceStage*>(g_object_get_data(G_OBJECT(widget), kStageKey));
}

// Position and size are rounded separately, so 10.6 becomes 11 and 43.5 becomes 44. A negative
// size is raised to 0, since GTK does not take one; the -1 says that there is no baseline.
void allocateChild(GtkWidget* child, double x, double y, double w, double h) {
  GtkAllocation a{static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)),
                  std::max(0, static_cast<int>(std::lround(w))),
                  std::max(0, static_cast<int>(std::lround(h)))};
  gtk_widget_size_allocate(child, &a, -1);
}

// Both directions are measured without a limit in the other, so the height belongs to the
// unwrapped width. A label that wraps needs a second, height-for-width measure, as Allocate and
// PlaceWords make.
std::pair<int, int> naturalSize(GtkWidget* widget) {
  int minW = 0, natW = 0, minH = 0, natH = 0;
  gtk_widget_measure(widget, GTK_ORIENTATION_HORIZONTAL, -1, &minW, &natW, nullptr, nullptr);
  gtk_widget_measure(widget, GTK_ORIENTATION_VERTICAL, -1, &minH, &natH, nullptr, nullptr);
  return {natW, natH};
}

// The brush fills whatever it is painted on, so a picture can be stretched by setting the visual's
// size alone. PaintWallpaper relies on that when it keeps a picture drawn for a slightly different
// zoom.
comp::ObjectRef pictureBrush(comp::Compositor& c, const comp::Pixels& pixels) {
  auto surface = c.Create(comp::ObjectKind::DrawingSurface);
  surface->Set(prop::Pixels, pixels);
  auto brush = c.Create(comp::ObjectKind::SurfaceBrush);
  brush->Set(prop::Surface, surface);
  brush->Set(prop::Stretch, static_cast<std::int32_t>(comp::Stretch::Fill));
  return brush;
}

// The size is cut to whole pixels. `dark` changes the ink alone, near black instead of white, so a
// word keeps its size, weight and opacity when the picture behind it changes.
std::string wordCss(double size, int weight, double opacity, bool dark) {
  std::string colour = dark ? "rgba(29,29,31," : "rgba(255,255,255,";
  return "* { font-size: " + std::to_string(static_cast<int>(size)) +
         "px; font-weight: " + std::to_string(weight) + "; color: " + colour +
         std::to_string(opacity) + "); }";
}

// A rounded rectangle as the current path.
void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  // The radius may not pass half the shorter side, or the arcs would overlap: a 10 x 40 box asked
  // for 14 gets 5. The outer max keeps it at 0 when a box comes out narrower than nothing.
  r = std::max(0.0, std::min({r, w / 2, h / 2}));
  // Starts without a current point, so that no line runs from an earlier path to the first arc.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -std::numbers::pi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, std::numbers::pi / 2);
  cairo_arc(cr, x + r, y + h - r, r, std::numbers::pi / 2, std::numbers::pi);
  cairo_arc(cr, x + r, y + r, r, std::numbers::pi, 3 * std::numbers::pi / 2);
  cairo_close_path(cr);
}

// One word in a label's font, measured at the sizes a caller tries.
class WordRuler {
 public:
  // The font description is copied because the one got from the context belongs to the widget; the
  // ruler changes its size and weight freely and frees the copy itself.
  WordRuler(GtkWidget* label, const char* text)
      : layout_(gtk_widget_create_pango_layout(label, text)),
        font_(pango_font_description_copy(
            pango_context_get_font_description(gtk_widget_get_pango_context(label)))) {}
  ~WordRuler() {
    pango_font_description_free(font_);
    g_object_unref(layout_);
  }
  // The destructor frees both pointers, so a copy would free them a second time.
  WordRuler(const WordRuler&) = delete;
  WordRuler& operator=(const WordRuler&) = delete;

  // Takes effect at the next Width call, which hands the description to the layout again.
  void SetWeight(PangoWeight weight) { pango_font_description_set_weight(font_, weight); }
  // The word's width in pixels at `size` pixels.
  int Width(double size) {
    // Pango counts in units of 1/PANGO_SCALE, and an absolute size is in pixels and not in points.
    // The layout keeps its own copy of the description, so the changed one has to be set anew for
    // each size.
    pango_font_description_set_absolute_size(font_, size * PANGO_SCALE);
    pango_layout_set_font_description(layout_, font_);
    int width = 0;
    pango_layout_get_pixel_size(layout_, &width, nullptr);
    return width;
  }

 private:
  PangoLayout* layout_;
  PangoFontDescription* font_;
};

// The mark's font size made small enough, by whole pixels, for its word to
// fit inside the stroke, never below the smallest text (the numbers make
// the mark wide enough for that).
double fittedSize(GtkWidget* label, const PlaceMark& mark) {
  // The stroke takes its thickness on both sides and 4 more pixels are left as air: a mark 100
  // wide with a stroke of 2 leaves 100 - 4 - 4 = 92 for the word.
  double room = mark.Rect.Width - 2 * mark.StrokeThickness - 4;
  double size = std::floor(mark.FontSize);
  WordRuler ruler(label, mark.Text.c_str());
  // Tries whole sizes downwards and stops at the first that fits: from 18.6 it measures 18, then
  // 17, and so on. Once the size is down to kSmallestText it is returned without being measured.
  for (; size > StageNumbers::kSmallestText; size -= 1) {
    if (ruler.Width(size) <= room) break;
  }
  return size;
}

}  // namespace

// One place mark: a bare button holding a drawn rectangle and its label.
struct AppearanceStage::Mark {
  // What the mark's draw function paints from. PlaceMarks writes it and then queues a redraw, so
  // drawing needs no numbers of its own.
  PlaceMark Shown;
  GtkWidget* Button = nullptr;
  GtkWidget* Area = nullptr;
  GtkWidget* Label = nullptr;
  // Holds a reference of its own, which the stage's destructor gives back.
  GtkCssProvider* Css = nullptr;
  // The size last loaded into Css. It starts at 0, which differs from a real size, so that the
  // first placing loads the sheet.
  double FontSize = 0;
};

// Builds the widgets and their handlers, with marks, arrows, canvas and capsule hidden. The order
// of the appends is the order of stacking: composition, marks, words, arrows, canvas, capsule. The
// composition's visuals are left to EnsureComposition.
AppearanceStage::AppearanceStage(const Context& context, GlibQueue& queue)
    : context_(context), queue_(queue), capture_(context.Capturing) {
  installStageSheet();
  view_ = std::make_unique<CompositionView>(compositor_, queue_);
  element_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The stage takes its own reference, so element_ stays valid even when its parent drops it; the
  // destructor gives the reference back.
  g_object_ref_sink(element_);
  g_object_set_data(G_OBJECT(element_), kStageKey, this);
  gtk_widget_add_css_class(element_, "oskel-stage");
  // Cuts the children to the element's rounded box, which would otherwise show the composition's
  // square corners.
  gtk_widget_set_overflow(element_, GTK_OVERFLOW_HIDDEN);
  gtk_widget_set_focusable(element_, TRUE);
  gtk_widget_set_hexpand(element_, TRUE);
  gtk_widget_set_margin_bottom(element_, 4);
  Ui::Name(element_, stageText("stage.name"));
  gtk_widget_set_layout_manager(
      element_, gtk_custom_layout_new(
                    nullptr,
                    +[](GtkWidget* w, GtkOrientation o, int, int* min, int* nat, int* mb, int* nb) {
                      *mb = *nb = -1;
                      // Null once the destructor has cleared the key; the element then asks for no
                      // room.
                      if (auto* s = stageOf(w))
                        s->MeasureSize(o, min, nat);
                      else
                        *min = *nat = 0;
                    },
                    +[](GtkWidget* w, int width, int height, int) {
                      if (auto* s = stageOf(w)) s->Allocate(width, height);
                    }));
  // 1. The composition's host.
  gtk_box_append(GTK_BOX(element_), view_->Widget());
  // 2. The place marks.
  struct MarkDef {
    std::optional<common::ScreenEdge> edge;
    const char* key;
  };
  // No edge stands for the top. The order has to match that of numbers_.Marks(), because
  // PlaceMarks pairs marks and buttons by index: a swap here would lay one edge's rectangle under
  // another edge's word.
  for (const MarkDef& def :
       {MarkDef{std::nullopt, "place.top"}, MarkDef{common::ScreenEdge::Left, "place.left"},
        MarkDef{common::ScreenEdge::Right, "place.right"},
        MarkDef{common::ScreenEdge::Bottom, "place.bottom"}}) {
    // On the heap, because the draw function below keeps the bare pointer: the mark's address must
    // not change while marks_ grows.
    auto mark = std::make_unique<Mark>();
    mark->Shown.Edge = def.edge;
    mark->Button = gtk_button_new();
    gtk_widget_add_css_class(mark->Button, "oskel-stage-mark");
    Looks::Bare(mark->Button);
    GtkWidget* overlay = gtk_overlay_new();
    mark->Area = gtk_drawing_area_new();
    gtk_drawing_area_set_draw_func(
        GTK_DRAWING_AREA(mark->Area),
        +[](GtkDrawingArea*, cairo_t* cr, int w, int h, gpointer data) {
          const PlaceMark& m = static_cast<Mark*>(data)->Shown;
          double t = m.StrokeThickness;
          // A stroke is centred on its path, so the path is drawn half a stroke inside: with t = 2
          // the box starts at 1 and is w - 2 wide, and the line's outer edge meets the widget's
          // edge uncut.
          roundedRect(cr, t / 2, t / 2, w - t, h - t, m.CornerRadius);
          cairo_set_source_rgba(cr, 1, 1, 1, (m.Chosen ? 36 : 15) / 255.0);
          // Keeps the path for the stroke below.
          cairo_fill_preserve(cr);
          cairo_set_source_rgba(cr, 1, 1, 1, m.Chosen ? 1 : 140 / 255.0);
          cairo_set_line_width(cr, t);
          if (!m.Chosen) {
            // Marks not chosen are dashed in proportion to the stroke: 2 pixels thick gives 8 on
            // and 6 off. The chosen one is solid and fully white.
            double dash[] = {4 * t, 3 * t};
            cairo_set_dash(cr, dash, 2, 0);
          }
          cairo_stroke(cr);
        },
        mark.get(), nullptr);
    gtk_overlay_set_child(GTK_OVERLAY(overlay), mark->Area);
    mark->Label = gtk_label_new(stageText(def.key).c_str());
    gtk_label_set_justify(GTK_LABEL(mark->Label), GTK_JUSTIFY_CENTER);
    mark->Css = gtk_css_provider_new();
    // The provider is set on this one label, so each mark can have its own font size. The raised
    // priority lets it win over sheets added at the plain application priority.
    gtk_style_context_add_provider(gtk_widget_get_style_context(mark->Label),
                                   GTK_STYLE_PROVIDER(mark->Css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 2);
    GtkWidget* shadowed = Looks::Shadowed(mark->Label, 5, 2);
    gtk_widget_set_halign(shadowed, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(shadowed, GTK_ALIGN_CENTER);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), shadowed);
    gtk_button_set_child(GTK_BUTTON(mark->Button), overlay);
    Ui::Name(mark->Button, stageText(def.key));
    auto edge = def.edge;
    // The edge is copied into the handler, since `def` ends with the loop. Nothing is changed
    // here: the page hears of the choice and answers with a new view.
    Ui::Connect(mark->Button, "clicked", [this, edge] {
      if (PlaceChosen) PlaceChosen(edge);
    });
    gtk_widget_set_visible(mark->Button, FALSE);
    gtk_box_append(GTK_BOX(element_), mark->Button);
    marks_.push_back(std::move(mark));
  }
  // 3. The five words: title, line, two tip lines, caption.
  struct WordDef {
    double size;
    int weight;
    double opacity;
  };
  // The order counts: PlaceWords and Describe reach the words by these indexes, and the tables in
  // PlaceWords repeat the sizes, weights and opacities. A change here has to be made there too.
  for (const WordDef& def : {WordDef{20, 600, 1}, WordDef{12, 400, 0.88}, WordDef{12, 400, 0.9},
                             WordDef{12, 400, 0.9}, WordDef{11, 400, 0.8}}) {
    GtkWidget* label = gtk_label_new("");
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
    GtkCssProvider* css = gtk_css_provider_new();
    std::string text = wordCss(def.size, def.weight, def.opacity, false);
    gtk_css_provider_load_from_data(css, text.c_str(), -1);
    gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 2);
    // The wrapper is what gets shown, hidden and allocated, through words_; the label inside,
    // through wordLabels_, takes the text, the wrapping and the sheet.
    GtkWidget* word = Looks::Shadowed(label, 8, 1);
    gtk_widget_set_can_target(word, FALSE);
    gtk_box_append(GTK_BOX(element_), word);
    words_.push_back(word);
    wordLabels_.push_back(label);
    wordCss_.push_back(css);
  }
  // Allocate indexes this list for each word, and may run before PlaceWords has filled it, so it
  // has its five entries from the start.
  wordsShown_.resize(5);
  // 4-5. The style arrows.
  auto arrow = [this](const char* icon, const char* key, int direction) {
    GtkWidget* b = gtk_button_new_from_icon_name(icon);
    gtk_widget_add_css_class(b, "oskel-stage-arrow");
    Ui::Name(b, stageText(key));
    gtk_widget_set_tooltip_text(b, stageText(key).c_str());
    Ui::Connect(b, "clicked", [this, direction] {
      if (Step) Step(direction);
    });
    gtk_widget_set_visible(b, FALSE);
    gtk_box_append(GTK_BOX(element_), b);
    return b;
  };
  previous_ = arrow("go-previous-symbolic", "stage.previous", -1);
  next_ = arrow("go-next-symbolic", "stage.next", +1);
  // 6. The board editor's canvas, then its capsule above it.
  canvas_ = gtk_drawing_area_new();
  gtk_drawing_area_set_draw_func(
      GTK_DRAWING_AREA(canvas_),
      +[](GtkDrawingArea*, cairo_t* cr, int w, int h, gpointer self) {
        static_cast<AppearanceStage*>(self)->DrawEditor(cr, w, h);
      },
      this, nullptr);
  gtk_widget_set_visible(canvas_, FALSE);
  gtk_box_append(GTK_BOX(element_), canvas_);
  GtkGesture* drag = gtk_gesture_drag_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(drag), GDK_BUTTON_PRIMARY);
  g_signal_connect(drag, "drag-begin",
                   G_CALLBACK(+[](GtkGestureDrag*, double x, double y, gpointer self) {
                     UiGuard::Call("editor press",
                                   [&] { static_cast<AppearanceStage*>(self)->EditorPress(x, y); });
                   }),
                   this);
  g_signal_connect(
      drag, "drag-update", G_CALLBACK(+[](GtkGestureDrag* g, double dx, double dy, gpointer self) {
        double x = 0;
        double y = 0;
        // The signal gives offsets from where the press began; the start is added to get a point
        // on the canvas. The canvas covers the stage from 0, 0, so its points are stage points as
        // well.
        gtk_gesture_drag_get_start_point(g, &x, &y);
        UiGuard::Call("editor move",
                      [&] { static_cast<AppearanceStage*>(self)->EditorDragged(x + dx, y + dy); });
      }),
      this);
  g_signal_connect(drag, "drag-end",
                   G_CALLBACK(+[](GtkGestureDrag*, double, double, gpointer self) {
                     UiGuard::Call("editor release",
                                   [&] { static_cast<AppearanceStage*>(self)->EditorReleased(); });
                   }),
                   this);
  // A press taken away by GTK is no release: a dragged widget goes through CancelDrag and is not
  // dropped where the pointer happened to be. The flag is cleared as well, or hovering would stay
  // switched off.
  g_signal_connect(drag, "cancel", G_CALLBACK(+[](GtkGesture*, GdkEventSequence*, gpointer self) {
                     UiGuard::Call("editor cancel", [&] {
                       auto* s = static_cast<AppearanceStage*>(self);
                       if (s->editor_.Pulling()) s->editor_.EndPull();
                       if (s->editor_.Current()) s->CancelDrag();
                       s->pressedOnEditor_ = false;
                     });
                   }),
                   this);
  gtk_widget_add_controller(canvas_, GTK_EVENT_CONTROLLER(drag));
  GtkEventController* motion = gtk_event_controller_motion_new();
  g_signal_connect(motion, "motion",
                   G_CALLBACK(+[](GtkEventControllerMotion*, double x, double y, gpointer self) {
                     UiGuard::Call("editor hover", [&] {
                       auto* s = static_cast<AppearanceStage*>(self);
                       // While the button is down the drag handlers move the editor, and a hover
                       // would work against them.
                       if (s->pressedOnEditor_) return;
                       std::optional<motion::Box> capsule;
                       if (s->capsule_ && gtk_widget_get_visible(s->capsule_))
                         capsule = s->capsuleRect_;
                       s->editor_.Move({x, y}, capsule);
                       const char* cursor = nullptr;
                       const auto& l = s->editorShown_;
                       auto inside = [&](motion::Vec at, double w, double h) {
                         // The left and top edges belong to the box, the right and bottom ones do
                         // not, so two boxes that touch never both claim a point.
                         return x >= at.X && x < at.X + w && y >= at.Y && y < at.Y + h;
                       };
                       // The pull grips, 22 x 60 each, go before the outlines, as in EditorPress,
                       // so the cursor tells what a press would do. A point on neither leaves
                       // `cursor` null, which gives back the usual one.
                       if ((l.LeftPull && inside(l.LeftPullAt, 22, 60)) ||
                           (l.RightPull && inside(l.RightPullAt, 22, 60)))
                         cursor = "ew-resize";
                       else
                         for (const auto& o : l.Outlines)
                           if (inside({o.Rect.X, o.Rect.Y}, o.Rect.Width, o.Rect.Height))
                             cursor = "move";
                       gtk_widget_set_cursor_from_name(s->canvas_, cursor);
                       s->SyncEditor();
                     });
                   }),
                   this);
  g_signal_connect(motion, "leave", G_CALLBACK(+[](GtkEventControllerMotion*, gpointer self) {
                     UiGuard::Call("editor leave", [&] {
                       auto* s = static_cast<AppearanceStage*>(self);
                       // A drag may leave the canvas and come back, or end outside it; the editor
                       // keeps its state until then.
                       if (s->editor_.Current()) return;
                       s->editor_.Leave();
                       s->SyncEditor();
                     });
                   }),
                   this);
  gtk_widget_add_controller(canvas_, motion);
  capsule_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
  gtk_widget_add_css_class(capsule_, "oskel-stage-capsule");
  gtk_widget_set_visible(capsule_, FALSE);
  gtk_box_append(GTK_BOX(element_), capsule_);

  // The ghost: the page lays it over everything.
  ghost_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  // The ghost is no child of element_, so the stage holds it by its own reference. That keeps it
  // alive whichever widget it is laid in.
  g_object_ref_sink(ghost_);
  gtk_widget_add_css_class(ghost_, "oskel-stage-ghost");
  // It floats near the pointer; as a target it could take the events the drag below needs.
  gtk_widget_set_can_target(ghost_, FALSE);
  ghostName_ = gtk_label_new("");
  gtk_widget_add_css_class(ghostName_, "oskel-ghost-name");
  ghostNote_ = gtk_label_new("");
  gtk_widget_add_css_class(ghostNote_, "oskel-ghost-note");
  gtk_box_append(GTK_BOX(ghost_), ghostName_);
  gtk_box_append(GTK_BOX(ghost_), ghostNote_);
  gtk_widget_set_visible(ghost_, FALSE);

  // Keys and the sideways wheel.
  GtkEventController* keys = gtk_event_controller_key_new();
  g_signal_connect(
      keys, "key-pressed",
      G_CALLBACK(+[](GtkEventControllerKey*, guint key, guint, GdkModifierType mods,
                     gpointer self) -> gboolean {
        bool handled = false;
        UiGuard::Call("stage key", [&] {
          auto* s = static_cast<AppearanceStage*>(self);
          // The keys are tried in a fixed order: Escape for a drag, then the hovered outline, then
          // the panel's side, then the style steps. Each later use is reached only when the
          // earlier ones did not take the key.
          if (key == GDK_KEY_Escape && s->editor_.Current()) {
            s->CancelDrag();
            handled = true;
            return;
          }
          if (auto hovered = s->editor_.Hovered();
              hovered && (key == GDK_KEY_Delete || key == GDK_KEY_Up || key == GDK_KEY_Down)) {
            EditorKey k = key == GDK_KEY_Delete ? EditorKey::Delete
                          : key == GDK_KEY_Up   ? EditorKey::Up
                                                : EditorKey::Down;
            handled = s->editor_.OutlineKey(*hovered, k, (mods & GDK_CONTROL_MASK) != 0);
            if (handled) return;
          }
          // While a board is made, the arrows pull the panel's side: the
          // right one where it shows, else the left one.
          const auto& l = s->editorShown_;
          if ((key == GDK_KEY_Left || key == GDK_KEY_Right) && (l.LeftPull || l.RightPull)) {
            // The first argument is true for the left side. With the right grip shown it is false,
            // so the right side moves even when both grips are there.
            handled = s->editor_.PullKey(!l.RightPull,
                                         key == GDK_KEY_Left ? EditorKey::Left : EditorKey::Right);
            s->SyncEditor();
            if (handled) return;
          }
          // Without arrows on show the key is left unhandled, and GTK carries it on to the widgets
          // above.
          if (!s->current_ || !s->current_->Arrows) return;
          if (key == GDK_KEY_Left || key == GDK_KEY_Right) {
            if (s->Step) s->Step(key == GDK_KEY_Left ? -1 : +1);
            handled = true;
          }
        });
        return handled ? TRUE : FALSE;
      }),
      this);
  gtk_widget_add_controller(element_, keys);
  GtkEventController* wheel = gtk_event_controller_scroll_new(
      GtkEventControllerScrollFlags(GTK_EVENT_CONTROLLER_SCROLL_HORIZONTAL));
  g_signal_connect(
      wheel, "scroll",
      G_CALLBACK(+[](GtkEventControllerScroll*, double dx, double, gpointer self) -> gboolean {
        bool handled = false;
        UiGuard::Call("stage wheel", [&] {
          auto* s = static_cast<AppearanceStage*>(self);
          // Up and down movement is left unhandled, so it can still scroll what lies around the
          // stage.
          if (!s->current_ || !s->current_->Arrows || dx == 0) return;
          // A sideways turn is taken even when it does not yet add up to a step; otherwise the
          // first part of a gesture would also move something else.
          handled = true;
          double now = std::chrono::duration<double, std::milli>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
          // One notch of a wheel is 120 in the units the step counts.
          if (auto step = s->numbers_.Wheel(dx * 120, now); step && s->Step) s->Step(*step);
        });
        return handled ? TRUE : FALSE;
      }),
      this);
  gtk_widget_add_controller(element_, wheel);
  // Show stores the view but builds nothing while the element is unmapped, so it is run again here
  // with the stored view. Instant, because nobody saw the old place for the teams to leave it.
  Ui::Connect(element_, "map", [this] {
    if (current_) Show(*current_, true);
  });
  // Out of view the characters stand still, as while the place is chosen,
  // and the outlines have nothing to follow: the stage's own ticks end with
  // their motion. The map above lets them move again.
  Ui::Connect(element_, "unmap", [this] {
    if (editorTimer_) editorTimer_->Stop();
    if (preview_) {
      preview_->Hold(true);
      // The open island's characters keep their own motion: closed, they
      // go with it. The map opens it again.
      if (preview_->Panel()) preview_->ClosePanel();
    }
  });
  // Looks at the editor's layout about eight times a second, so that the outlines follow a panel
  // that is still moving. ShowEditor starts and stops it.
  editorTimer_ = queue_.CreateTimer();
  editorTimer_->SetInterval(0.12);
  editorTimer_->SetRepeating(true);
  editorTimer_->SetTick([this] { SyncEditor(); });
}

// Dispose comes first, while everything it stops still exists. Dropping alive_ then makes a layout
// already posted do nothing, and clearing the key cuts off the element's layout callbacks. The
// references go last.
AppearanceStage::~AppearanceStage() {
  Dispose();
  alive_.reset();
  g_object_set_data(G_OBJECT(element_), kStageKey, nullptr);
  g_signal_handlers_disconnect_by_data(element_, this);
  for (auto& m : marks_) g_object_unref(m->Css);
  for (void* css : wordCss_) g_object_unref(static_cast<GtkCssProvider*>(css));
  g_object_unref(ghost_);
  g_object_unref(element_);
}

// May be called before the destructor, which calls it again; the flag makes the second call do
// nothing. The ticks are cleared as well as stopped, since they hold a bare `this`.
void AppearanceStage::Dispose() {
  if (disposed_) return;
  disposed_ = true;
  if (arrival_) {
    arrival_->Stop();
    arrival_->SetTick({});
  }
  for (auto* timer : {&editorTimer_, &corners_})
    if (*timer) {
      (*timer)->Stop();
      (*timer)->SetTick({});
    }
  // disposed_ is already set, so this hides the ghost and drops the drag without laying the editor
  // out again.
  CancelDrag();
  // The preview goes before the island it was built on.
  if (preview_) preview_->Dispose();
  if (island_) island_->Dispose();
}

// The theme is asked for once and kept for this stage's life, while the language is read at each
// call and follows a change. A capture skips the theme and keeps the struct's defaults, so that
// its pictures do not depend on the desktop they are made on.
StageSystem AppearanceStage::System() const {
  if (!system_) {
    StageSystem s;
    s.Capture = capture_;
    if (!capture_) {
      // The one answer the island draws by too.
      auto theme = common::DesktopTheme::Current();
      s.Light = theme.Light;
      s.TransparencyEffects = theme.Transparency;
    }
    system_ = s;
  }
  StageSystem s = *system_;
  s.Language = common::L10n::Current();
  return s;
}

bool AppearanceStage::Animations() const {
  return animations_.Enabled();
}

// Where the island's window stands on the small desktop. ToStage and ToIsland convert with it;
// without a preview it is the origin.
motion::Vec AppearanceStage::RootAt() const {
  if (!preview_) return {};
  return numbers_.WindowAt(preview_->Look());
}

// Runs once, and not after Dispose. The tree is root, camera, desktop, and in the desktop the
// wallpaper, the taskbar and the island from back to front. Scaling and moving the camera visual
// alone therefore moves the whole scene.
void AppearanceStage::EnsureComposition() {
  if (preview_ || disposed_) return;
  root_ = compositor_.Create(comp::ObjectKind::ContainerVisual);
  camera_ = compositor_.Create(comp::ObjectKind::ContainerVisual);
  desktop_ = compositor_.Create(comp::ObjectKind::ContainerVisual);
  clipGeometry_ = compositor_.Create(comp::ObjectKind::RoundedRectangleGeometry);
  clipGeometry_->Set(prop::CornerRadius, comp::Vector2{f(StageNumbers::kDesktopCorner),
                                                       f(StageNumbers::kDesktopCorner)});
  auto clip = compositor_.Create(comp::ObjectKind::GeometricClip);
  clip->Set(prop::Geometry, clipGeometry_);
  // The clip sits on the desktop, inside the camera, so its corners grow and shrink with the zoom.
  desktop_->Set(prop::Clip, clip);
  wallpaper_ = compositor_.Create(comp::ObjectKind::SpriteVisual);
  taskbar_ = compositor_.Create(comp::ObjectKind::SpriteVisual);
  auto bar = compositor_.Create(comp::ObjectKind::ColorBrush);
  bar->Set(prop::Color, comp::Color::FromArgb(192, 28, 28, 34));
  taskbar_->Set(prop::Brush, bar);
  desktop_->InsertAtTop(wallpaper_);
  desktop_->InsertAtTop(taskbar_);
  camera_->InsertAtTop(desktop_);
  root_->InsertAtTop(camera_);
  std::weak_ptr<bool> alive = alive_;
  // Without a shelf the cast wears the built-in packs beside the program.
  if (!context_.Shelf)
    context_.Shelf = common::PackShelf::Beside(Program::ProgramFolder(), nullptr);
  // Takes the shelf by reference, so the fallback above must have been set by now.
  island_ = std::make_unique<IslandPreviewStage>(
      compositor_, queue_, *context_.Shelf,
      [](const std::string& line) { Log::Line("appearance stage: " + line); });
  preview_ = std::make_unique<IslandPreview>(
      *island_, queue_, [](const std::string& line) { Log::Line("appearance stage: " + line); });
  // Added after the wallpaper and the taskbar, and so drawn over both.
  desktop_->InsertAtTop(island_->Root());
  view_->Host().Content()->InsertAtTop(root_);
  view_->Host().OnOverrun([this](const rig::gfx::FrameOverrun& overrun) {
    if (island_) island_->FrameOverran(overrun);
  });
}

namespace {
// A desktop picture that failed once is not tried again in this process.
bool& desktopPictureFailed() {
  // Shared by all stages in the process: once a load has failed, later stages go straight to the
  // sample desktop.
  static bool failed = false;
  return failed;
}
}  // namespace

// Gives the user's picture cut to the asked size, or the drawn sample when there is none or it
// fails to load. It also sets sample_ to tell which one it was, and `log` keeps repeated calls out
// of the log.
rig::comp::Pixels AppearanceStage::DesktopAt(int width, int height, bool log) {
  // The path is looked up once per stage, even when none is found.
  if (!wallpaperChecked_) {
    wallpaperChecked_ = true;
    // A capture shows the same desktop on every machine.
    if (!capture_ && !desktopPictureFailed()) wallpaperPath_ = DesktopPicture::WallpaperPath();
  }
  if (wallpaperPath_) {
    // Decoded again only when shown larger than it was decoded.
    auto& kept = wallpaperDecoded_;
    // Both sides have to reach the asked size. A larger decoded picture serves a smaller request,
    // since Cover brings it to size.
    bool covers = kept.Bgra && kept.Width >= width && kept.Height >= height;
    base::Expected<rig::comp::Pixels> picture = kept;
    if (!covers) {
      picture = DesktopPicture::Load(*wallpaperPath_, width);
      // Wider than the desktop: decoded as high as the desktop instead.
      if (picture && picture->Height < height)
        picture = DesktopPicture::Load(
            *wallpaperPath_,
            static_cast<int>(std::ceil(static_cast<double>(width) * height / picture->Height)));
      // A failed load leaves the earlier picture in place.
      if (picture) kept = *picture;
    }
    if (picture) {
      if (log)
        Log::Line("appearance stage: the desktop picture, " + std::to_string(picture->Width) +
                  " x " + std::to_string(picture->Height) + " px");
      sample_ = false;
      return DesktopPicture::Cover(*picture, width, height);
    }
    Log::Line("appearance stage: the desktop picture did not load (" + picture.error().message +
              ")");
    // Forgets the path here and tells the whole process, so that a broken picture costs one
    // attempt and not one at each repaint.
    desktopPictureFailed() = true;
    wallpaperPath_.reset();
  }
  sample_ = true;
  return DesktopPicture::Sample(width, height);
}

// Called by Layout after the camera is set, because the picture's size comes from the camera's
// zoom. Three things are decided apart: whether a new picture is needed, how large the visual is,
// and whether the words need a new lightness map.
void AppearanceStage::PaintWallpaper() {
  double w = numbers_.DesktopWidth(), h = numbers_.DesktopHeight();
  if (!wallpaper_ || w <= 0 || h <= 0) return;
  // Drawn at the size the camera shows it: a picture scaled down on every
  // frame would cost the renderer more than the rest of the stage.
  double zoom = numbers_.CameraZoom() * std::max(1, gtk_widget_get_scale_factor(element_));
  // Whole pixels that cover the desktop at this zoom.
  int pw = std::clamp(static_cast<int>(std::ceil(w * zoom - 1e-6)), 64, 4096);
  int ph = std::max(1, static_cast<int>(std::ceil(pw * h / w - 1e-6)));
  // True at the first painting and when the desktop itself changes size, as on another display; a
  // new zoom alone leaves it false.
  bool lightness = w != pictureWidth_ || h != pictureHeight_;
  // A picture within 2 percent, and at least 2 pixels, is used again: one drawn 960 wide serves
  // from 941 to 979. pictureDrawn_ is not touched then, so the distance is measured from the
  // picture really there and small changes cannot add up.
  bool kept = !lightness && std::abs(pw - pictureDrawn_) <= std::max(2, pictureDrawn_ / 50);
  if (!kept) {
    pictureWidth_ = w;
    pictureHeight_ = h;
    pictureDrawn_ = pw;
  }
  // A picture made for this zoom is laid one of its pixels to a device
  // pixel (the camera rests on whole pixels): painting it is then a copy,
  // where one scaled by a hair costs a filtered sample at every pixel of
  // every frame. It covers the desktop, whose clip cuts the rest. One kept
  // from a zoom a little off is stretched over the desktop.
  if (pictureDrawn_ == pw && pw >= w * zoom - 1e-6)
    wallpaper_->Set(prop::Size, comp::Vector2{f(pw / zoom), f(ph / zoom)});
  else
    wallpaper_->Set(prop::Size, comp::Vector2{f(w), f(h)});
  if (kept) return;
  auto picture = DesktopAt(pw, ph, lightness);
  wallpaper_->Set(prop::Brush, pictureBrush(compositor_, picture));
  // The map depends on the desktop and not on the zoom, so a picture redrawn for a new zoom leaves
  // it alone.
  if (!lightness) return;
  // The words' ink reads the picture 160 columns wide.
  if (!sample_) {
    int rows = StageNumbers::MapRows(picture.Width, picture.Height);
    numbers_.SetLightness(DesktopPicture::LightnessMap(picture, rows), rows, false);
    return;
  }
  // The sample is drawn once more, small, for the map alone; the height follows the desktop's
  // proportions. The last argument of SetLightness tells the numbers that it is the sample.
  int mw = StageNumbers::kMapWidth * 2, mh = std::max(1, static_cast<int>(std::lround(mw * h / w)));
  int rows = StageNumbers::MapRows(mw, mh);
  numbers_.SetLightness(DesktopPicture::LightnessMap(DesktopPicture::Sample(mw, mh), rows), rows,
                        true);
  Log::Line("appearance stage: the sample desktop, drawn for " +
            std::to_string(static_cast<int>(std::lround(w))) + " x " +
            std::to_string(static_cast<int>(std::lround(h))) + " DIP");
}

// The desktop at a fixed width of 720, kept until the desktop's size changes: 1920 x 1080 gives
// 720 x 405. The reference is to the kept picture, which a later call may replace.
const rig::comp::Pixels& AppearanceStage::Wall() {
  double w = numbers_.DesktopWidth(), h = numbers_.DesktopHeight();
  if (!wall_.Bgra || w != wallWidth_ || h != wallHeight_) {
    wallWidth_ = w;
    wallHeight_ = h;
    int height = std::max(1, static_cast<int>(std::lround(720 * h / std::max(1.0, w))));
    wall_ = DesktopAt(720, height, false);
  }
  return wall_;
}

void AppearanceStage::Show(const StageView& view, bool instant) {
  if (disposed_ || !view.Settings) return;
  // Read before current_ is overwritten: the first view has no old place to leave.
  bool hadView = current_.has_value();
  // Stored even while the element is unmapped, since the map handler shows it from here.
  current_ = view;
  // Shown pages only: a page out of view builds nothing until it is mapped.
  if (!gtk_widget_get_mapped(element_)) return;
  const auto& settings = *view.Settings;
  auto displays = context_.Displays ? context_.Displays() : std::vector<common::DisplayEntry>{};
  auto screen = StageScreen::Measure(settings, displays, common::DisplayKeyMap{});
  numbers_.SetScreen(screen);
  auto edge = screen.Place.Edge();
  EnsureComposition();
  if (!preview_) return;
  auto look = numbers_.Look(settings, edge, System());
  std::string pack = settings.pack;
  // The pack is put on when it changes, not at each edit of some other setting.
  if (pack != pack_) {
    pack_ = pack;
    preview_->Wear(pack, true);
  }
  // The view is applied at once unless the edge differs from the last one and the move can be
  // seen. First views, instant calls, captures and switched-off animations all go this way.
  if (!hadView || edge == numbers_.LastEdge() || instant || capture_ || !Animations()) {
    numbers_.SetLastEdge(edge);
    Apply(look, view);
    return;
  }
  // Another edge: the teams leave, and arrive at the new place 1.1 s later.
  preview_->ClosePanel();
  preview_->Frame(false, false);
  if (!arrival_) arrival_ = queue_.CreateTimer();
  // A second change of edge during the wait starts it anew, so the teams arrive once, at the last
  // place chosen.
  arrival_->Stop();
  arrival_->SetInterval(1.1);
  arrival_->SetRepeating(false);
  arrival_->SetTick([this] { Arrive(); });
  arrival_->Start();
  // Set now and not on arrival: Arrive builds its look from the last edge.
  numbers_.SetLastEdge(edge);
}

void AppearanceStage::Arrive() {
  if (arrival_) {
    arrival_->Stop();
    arrival_->SetTick({});
  }
  // Reads current_ as it is when the wait ends, so edits made in the meantime are in the look that
  // arrives.
  if (!current_ || !preview_) return;
  Apply(numbers_.Look(*current_->Settings, numbers_.LastEdge(), System()), *current_);
  preview_->Frame(true, false);
}

// The look goes to the preview before Layout runs, because Layout frames the pill, team and panel
// that the preview reports for it. Both callers have made sure that preview_ exists.
void AppearanceStage::Apply(const IslandPreviewLook& look, const StageView& view) {
  auto at = numbers_.WindowAt(look);
  ShowLook(look);
  island_->Root()->Set(prop::Offset, comp::Vector3{f(at.X), f(at.Y), 0});
  island_->Root()->Set(prop::Scale, comp::Vector3{f(numbers_.Scale()), f(numbers_.Scale()), 1});
  // Once per stage; later views find the sample content already there.
  if (!sampled_) {
    sampled_ = true;
    preview_->Sample();
  }
  // The characters stand still while the place is chosen. This also ends the hold that the unmap
  // handler set, for the other parts.
  preview_->Hold(view.Part == AppearancePart::Place);
  bool open = preview_->Panel().has_value();
  if (view.Part == AppearancePart::Open) {
    // Opened when it is not open yet, so a setting changed on the Open part does not open the
    // panel again.
    if (!open) preview_->OpenPanel(std::string("list"));
  } else if (open) {
    preview_->ClosePanel();
  }
  Layout(true);
}

// Takes a copy, because the least text size is the stage's own and is written over the caller's.
// shownLook_ keeps the result, so that Layout can show the same look again with larger names.
void AppearanceStage::ShowLook(IslandPreviewLook look) {
  look.BoardLeastText = boardLeastText_;
  shownLook_ = look;
  preview_->Show(look);
}

// Asks for no room of its own: the stage fills what its parent gives, and long words cannot widen
// the window.
void AppearanceStage::MeasureSize(int, int* minimum, int* natural) const {
  *minimum = 0;
  *natural = 0;
}

// GTK's layout pass ends here. It hands out rectangles worked out earlier by Layout and
// SyncEditor, and computes just the words' sizes and the arrows' places itself.
void AppearanceStage::Allocate(int width, int height) {
  bool changed = width != width_ || height != height_;
  width_ = width;
  height_ = height;
  allocateChild(view_->Widget(), 0, 0, width, height);
  for (auto& m : marks_)
    if (gtk_widget_get_visible(m->Button))
      allocateChild(m->Button, m->Shown.Rect.X, m->Shown.Rect.Y, m->Shown.Rect.Width,
                    m->Shown.Rect.Height);
  for (std::size_t i = 0; i < words_.size(); ++i) {
    const StageWord& w = wordsShown_[i];
    if (!gtk_widget_get_visible(words_[i])) continue;
    auto [nw, nh] = naturalSize(words_[i]);
    // The width the text wants, but no more than the numbers allow; the label cuts or wraps the
    // rest.
    double width = std::min<double>(nw, std::max(0.0, w.MaxWidth));
    if (w.Lines > 1) {
      int min = 0;
      // A wrapped word's height depends on the width it really gets, so the unwrapped height from
      // above is replaced.
      gtk_widget_measure(words_[i], GTK_ORIENTATION_VERTICAL, static_cast<int>(width), &min, &nh,
                         nullptr, nullptr);
    }
    allocateChild(words_[i], w.X, w.Y, width, nh);
  }
  // Layout shows and hides both arrows together, so one test serves for the pair.
  if (gtk_widget_get_visible(previous_)) {
    auto at = StageNumbers::PreviousArrow(height);
    allocateChild(previous_, at.X, at.Y, 44, 44);
    at = StageNumbers::NextArrow(width, height);
    allocateChild(next_, at.X, at.Y, 44, 44);
  }
  if (gtk_widget_get_visible(canvas_)) allocateChild(canvas_, 0, 0, width, height);
  // The targets are kept when outlines go away, so there can be more of them than outlines; both
  // ends are checked.
  for (std::size_t i = 0; i < outlineTargets_.size() && i < editorShown_.Outlines.size(); ++i)
    if (gtk_widget_get_visible(outlineTargets_[i])) {
      const auto& r = editorShown_.Outlines[i].Rect;
      allocateChild(outlineTargets_[i], r.X, r.Y, r.Width, r.Height);
    }
  if (gtk_widget_get_visible(capsule_))
    allocateChild(capsule_, capsuleRect_.X, capsuleRect_.Y, capsuleRect_.Width,
                  capsuleRect_.Height);
  if (changed) {
    // Laid out again once this pass is over: the layout moves widgets.
    std::weak_ptr<bool> alive = alive_;
    UiQueue::Post(queue_, [this, alive] {
      if (alive.lock()) Layout(false);
    });
  }
}

// Safe to call at any time: it returns until there is a view, a preview and a size. The steps
// depend on one another, from camera to wallpaper to marks, words and editor. `animate` allows a
// camera move but does not force one.
void AppearanceStage::Layout(bool animate) {
  if (disposed_ || !current_ || !preview_) return;
  double W = width_, H = height_;
  if (!(W > 0) || !(H > 0)) return;
  double dw = numbers_.DesktopWidth(), dh = numbers_.DesktopHeight();
  root_->Set(prop::Size, comp::Vector2{f(W), f(H)});
  desktop_->Set(prop::Size, comp::Vector2{f(dw), f(dh)});
  clipGeometry_->Set(prop::Size, comp::Vector2{f(dw), f(dh)});
  taskbar_->Set(prop::Size, comp::Vector2{f(dw), f(StageNumbers::kTaskbarHeight)});
  taskbar_->Set(prop::Offset, comp::Vector3{0, f(dh - StageNumbers::kTaskbarHeight), 0});
  // Taken before SetCamera replaces it; both the question whether to move and RoundCorners need
  // the old camera.
  auto previous = numbers_.Camera();
  bool hadCamera = previous.has_value();
  auto region = numbers_.Region(current_->Part, preview_->Pill(), preview_->Team(),
                                preview_->Panel(), RootAt());
  auto camera = numbers_.Aim(W, H, current_->Part, region);
  numbers_.SetCamera(camera);
  // The Open part frames the whole panel, zoomed out: the board's names are
  // drawn larger there so that they stay readable. Larger names make a
  // taller panel and a camera a little further out, so the two settle over
  // a pass or two.
  for (int pass = 0; pass < 3 && current_->Part == AppearancePart::Open; ++pass) {
    // Ends as soon as the size repeats, after three passes at most. Each pass shows the look again
    // before measuring, as the panel's height comes from the names' new size.
    double least = numbers_.BoardLeastText(boardLeastText_);
    if (least == boardLeastText_) break;
    boardLeastText_ = least;
    ShowLook(shownLook_);
    region = numbers_.Region(current_->Part, preview_->Pill(), preview_->Team(), preview_->Panel(),
                             RootAt());
    camera = numbers_.Aim(W, H, current_->Part, region);
    numbers_.SetCamera(camera);
  }
  PaintWallpaper();
  preview_->SetScale(numbers_.RenderScale(std::max(1, gtk_widget_get_scale_factor(element_))));
  // An edit that leaves the camera where it is moves nothing.
  bool moving = false;
  if (!previous || !(*previous == camera)) {
    // The first camera is set without a move, there being nothing to move from.
    moving = animate && hadCamera && !capture_ && Animations();
    Move(camera, moving);
  }
  RoundCorners(camera, moving ? previous : std::nullopt);
  PlaceMarks();
  // Set before the words are placed, which have to lie on the part of the desktop in view.
  numbers_.SetVisibleDesktop(W, H);
  PlaceWords(W, H);
  ShowEditor();
  bool arrows = current_->Arrows;
  gtk_widget_set_visible(previous_, arrows);
  gtk_widget_set_visible(next_, arrows);
  // The rectangles worked out above reach the widgets in Allocate. That pass posts another Layout
  // only if the size changed, so the two do not call each other without end.
  gtk_widget_queue_allocate(element_);
  view_->Invalidate();
}

void AppearanceStage::RoundCorners(const StageCamera& camera,
                                   const std::optional<StageCamera>& from) {
  // A rounded clip costs a mask of coverage under every paint beneath it:
  // where the camera shows no corner, the desktop is cut square. A move
  // from a camera that showed one keeps them round until it ends.
  auto round = [this](bool rounded) {
    // Setting the radius has a cost, so equal states are passed over.
    if (rounded == cornersRound_) return;  // a change draws the whole desktop again
    cornersRound_ = rounded;
    float r = rounded ? f(StageNumbers::kDesktopCorner) : 0.0f;
    clipGeometry_->Set(prop::CornerRadius, comp::Vector2{r, r});
  };
  if (!corners_) corners_ = queue_.CreateTimer();
  // Four cases: a corner in view now means round at once; one in view before the move, but not
  // after, means round until the move ends; neither means square, unless an earlier such move is
  // still running, which then finishes first.
  bool shows = numbers_.ShowsCorner(camera, width_, height_);
  bool showed = from && numbers_.ShowsCorner(*from, width_, height_);
  // Drops a squaring still to come, which would cut corners that are in view again.
  if (shows) corners_->Stop();
  // A move that showed them and is still under way keeps them.
  if (!shows && !showed && corners_->Running()) return;
  round(shows || showed);
  if (shows || !showed) return;
  corners_->Stop();
  corners_->SetInterval(kCameraMoveSeconds);
  corners_->SetRepeating(false);
  corners_->SetTick([this, round] {
    corners_->Stop();
    const auto& now = numbers_.Camera();
    // Asks about the camera as it is by then, since another may have been set during the wait.
    round(now && numbers_.ShowsCorner(*now, width_, height_));
  });
  corners_->Start();
}

void AppearanceStage::Move(const StageCamera& camera, bool animate) {
  comp::Vector3 scale{f(camera.Zoom), f(camera.Zoom), 1};
  // At rest on whole device pixels, where the wallpaper's picture lands
  // pixel for pixel.
  double pixels = std::max(1, gtk_widget_get_scale_factor(element_));
  // At scale 2 an offset of 10.3 becomes round(20.6) / 2 = 10.5, which is device pixel 21.
  comp::Vector3 offset{f(std::round(camera.Offset.X * pixels) / pixels),
                       f(std::round(camera.Offset.Y * pixels) / pixels), 0};
  if (animate) {
    auto ease = comp::Easing::CubicBezier({0.32f, 0.9f}, {0.3f, 1.0f});
    for (auto [name, value] : {std::pair{prop::Scale, scale}, std::pair{prop::Offset, offset}}) {
      auto a = comp::Animation::KeyFrames(comp::ValueKind::Vector3);
      // One key frame, at the end. Scale and offset share the curve and the duration, so they
      // arrive together.
      a->Insert(1.0f, value, ease);
      a->Duration = kCameraMoveSeconds;
      camera_->StartAnimation(name, a);
      // The animation's end is the value the camera keeps.
      camera_->Set(name, value);
    }
  } else {
    // A move still under way is ended first, so that the values set below hold.
    camera_->StopAnimation(prop::Scale);
    camera_->StopAnimation(prop::Offset);
    camera_->Set(prop::Scale, scale);
    camera_->Set(prop::Offset, offset);
  }
}

void AppearanceStage::PlaceMarks() {
  bool shown = current_ && current_->Part == AppearancePart::Place;
  if (shown && !markWordsMeasured_) {
    // The words' widths at 100 DIPs, for the numbers to size the marks by.
    markWordsMeasured_ = true;
    std::vector<double> widths;
    for (auto& m : marks_) {
      WordRuler ruler(m->Label, gtk_label_get_text(GTK_LABEL(m->Label)));
      ruler.SetWeight(PANGO_WEIGHT_SEMIBOLD);
      // Gives the width per pixel of font size: a word 260 wide at 100 counts 2.6, and so takes
      // about 36 at 14. The weight is set to the semibold that the sheet gives these labels, as a
      // lighter one would measure too narrow.
      widths.push_back(ruler.Width(100.0) / 100.0);
    }
    numbers_.SetMarkWordWidths(std::move(widths));
  }
  auto marks = shown ? numbers_.Marks() : std::vector<PlaceMark>{};
  for (std::size_t i = 0; i < marks_.size(); ++i) {
    Mark& m = *marks_[i];
    gtk_widget_set_visible(m.Button, shown && i < marks.size());
    // Buttons beyond the marks, or on another part, are hidden and keep their old values.
    if (!shown || i >= marks.size()) continue;
    m.Shown = marks[i];
    double size = fittedSize(m.Label, marks[i]);
    // The sheet is loaded again when the size changes, not at each layout.
    if (m.FontSize != size) {
      m.FontSize = size;
      std::string css = "* { font-size: " + std::to_string(std::lround(m.FontSize)) + "px; }";
      gtk_css_provider_load_from_data(m.Css, css.c_str(), -1);
    }
    gtk_accessible_update_state(GTK_ACCESSIBLE(m.Button), GTK_ACCESSIBLE_STATE_SELECTED,
                                m.Shown.Chosen ? TRUE : FALSE, -1);
    gtk_widget_queue_draw(m.Area);
  }
}

void AppearanceStage::PlaceWords(double width, double height) {
  // The first of two passes: with empty sizes it serves to learn the texts. They are then put in
  // the labels and measured, and the second pass places them by their real sizes.
  auto texts =
      numbers_.PlaceWords(width, height, *current_, SamplePicture(), std::vector<motion::Vec>(5));
  std::vector<motion::Vec> sizes;
  for (std::size_t i = 0; i < words_.size() && i < texts.size(); ++i) {
    if (texts[i].Text != gtk_label_get_text(GTK_LABEL(wordLabels_[i])))
      gtk_label_set_text(GTK_LABEL(wordLabels_[i]), texts[i].Text.c_str());
    // Back to one line, or a word wrapped by the last layout would be measured as wrapped.
    WrapWord(i, 1);
    // Measured shown: a hidden word measures nothing, and would be placed
    // as though it took no room.
    gtk_widget_set_visible(words_[i], TRUE);
    auto [w, h] = naturalSize(words_[i]);
    sizes.push_back({static_cast<double>(w), static_cast<double>(h)});
  }
  std::vector<motion::Box> content;
  if (preview_)
    content = numbers_.ContentRects(current_->Part, preview_->Pill(), preview_->Team(),
                                    preview_->Panel(), RootAt());
  // Lets the numbers ask how high a word would be within a given width. Asking switches the label
  // to wrapping; the loop after the second pass sets each label to the lines it was finally given.
  auto wrapped = [this](std::size_t i, double within) {
    if (i >= words_.size()) return 0.0;
    WrapWord(i, 2);
    int minimum = 0, natural = 0;
    gtk_widget_measure(words_[i], GTK_ORIENTATION_VERTICAL,
                       std::max(1, static_cast<int>(std::floor(within))), &minimum, &natural,
                       nullptr, nullptr);
    return static_cast<double>(natural);
  };
  auto placed =
      numbers_.PlaceWords(width, height, *current_, SamplePicture(), sizes, content, wrapped);
  for (std::size_t i = 0; i < words_.size() && i < placed.size(); ++i) WrapWord(i, placed[i].Lines);
  // The same values, in the same order, as the word definitions in the constructor.
  static const double kSizes[] = {20, 12, 12, 12, 11};
  static const int kWeights[] = {600, 400, 400, 400, 400};
  static const double kOpacities[] = {1, 0.88, 0.9, 0.9, 0.8};
  for (std::size_t i = 0; i < words_.size() && i < placed.size(); ++i) {
    // The sheet is loaded when the ink changes between dark and light, or while the slot has held
    // no text yet.
    if (placed[i].Dark != wordsShown_[i].Dark || wordsShown_[i].Text.empty()) {
      std::string css = wordCss(kSizes[i], kWeights[i], kOpacities[i], placed[i].Dark);
      gtk_css_provider_load_from_data(static_cast<GtkCssProvider*>(wordCss_[i]), css.c_str(), -1);
      // Dark words on a light picture go without a shadow.
      Looks::ShowShadow(words_[i], !placed[i].Dark);
    }
    wordsShown_[i] = placed[i];
    // Ends the showing that was needed for measuring: words the numbers leave out are hidden again
    // here.
    gtk_widget_set_visible(words_[i], placed[i].Visible);
  }
}

void AppearanceStage::WrapWord(std::size_t i, int lines) {
  GtkLabel* label = GTK_LABEL(wordLabels_[i]);
  bool wraps = lines > 1;
  // Only whether it wraps counts, not how many lines: 2 and 3 give the same label. Equal states
  // return early, so a layout that changes nothing leaves the label alone.
  if (gtk_label_get_wrap(label) == wraps) return;
  gtk_label_set_single_line_mode(label, !wraps);
  gtk_label_set_wrap(label, wraps);
  // A word that wraps takes as many lines as it needs: it is never cut
  // short (an ellipsis would hold a wrapping label to one line).
  gtk_label_set_ellipsize(label, wraps ? PANGO_ELLIPSIZE_NONE : PANGO_ELLIPSIZE_END);
  gtk_label_set_lines(label, -1);
}

void AppearanceStage::ShowEditor() {
  bool shown = editor_.Show();
  editorOn_ = shown;
  // A running timer is not started again, since Layout comes here often and would keep putting the
  // next tick off.
  if (shown && !editorTimer_->Running()) editorTimer_->Start();
  if (!shown) editorTimer_->Stop();
  SyncEditor();
}

// Brings the widgets in line with the editor. It is called after each input and by the timer, so
// it compares the new layout with the last one and redraws and allocates only when they differ.
void AppearanceStage::SyncEditor() {
  if (disposed_) return;
  // A drag the editor ended on its own (it was hidden) takes its ghost along.
  if (!editor_.Current()) HideGhost();
  EditorLayout layout = editorOn_ ? editor_.Layout() : EditorLayout{};
  bool changed = !(layout == editorShown_);
  // Stored before the calls below, which all read it from here.
  editorShown_ = layout;
  gtk_widget_set_visible(canvas_, layout.Shown);
  if (changed) {
    gtk_widget_queue_draw(canvas_);
    SyncOutlineTargets();
    PlaceCapsule();
    gtk_widget_queue_allocate(element_);
  }
}

void AppearanceStage::SyncOutlineTargets() {
  const auto& outlines = editorShown_.Outlines;
  // Targets are added as needed and never removed; spare ones are hidden. That way a focused
  // target is not destroyed when the outlines change.
  while (outlineTargets_.size() < outlines.size()) {
    GtkWidget* target = gtk_drawing_area_new();
    gtk_widget_add_css_class(target, "oskel-outline-target");
    gtk_widget_set_focusable(target, TRUE);
    // The pointer works on the canvas below: drags start there.
    gtk_widget_set_can_target(target, FALSE);
    // The target's position travels in the signal's data pointer as a plain number. The handlers
    // find the stage through the parent and check the number against the outlines there are now.
    std::size_t place = outlineTargets_.size();
    GtkEventController* focus = gtk_event_controller_focus_new();
    g_signal_connect_data(
        focus, "enter", G_CALLBACK(+[](GtkEventControllerFocus* c, gpointer data) {
          UiGuard::Call("outline focus", [&] {
            GtkWidget* w = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(c));
            auto* s = stageOf(gtk_widget_get_parent(w));
            auto at = reinterpret_cast<std::uintptr_t>(data);
            if (!s || at >= s->editorShown_.Outlines.size()) return;
            // Focus does what hovering does, so the keyboard brings up the same capsule as the
            // pointer.
            s->editor_.Hover(s->editorShown_.Outlines[at].Index);
            s->SyncEditor();
          });
        }),
        reinterpret_cast<gpointer>(place), nullptr, GConnectFlags(0));
    gtk_widget_add_controller(target, focus);
    GtkEventController* keys = gtk_event_controller_key_new();
    g_signal_connect_data(
        keys, "key-pressed",
        G_CALLBACK(+[](GtkEventControllerKey* c, guint key, guint, GdkModifierType mods,
                       gpointer data) -> gboolean {
          bool handled = false;
          UiGuard::Call("outline key", [&] {
            GtkWidget* w = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(c));
            if (auto* s = stageOf(gtk_widget_get_parent(w)))
              handled = s->OutlineTargetKey(reinterpret_cast<std::uintptr_t>(data), key,
                                            (mods & GDK_CONTROL_MASK) != 0);
          });
          return handled ? TRUE : FALSE;
        }),
        reinterpret_cast<gpointer>(place), nullptr, GConnectFlags(0));
    gtk_widget_add_controller(target, keys);
    // Above the canvas and below the capsule, whose buttons have to stay on top.
    gtk_widget_insert_before(target, element_, capsule_);
    outlineTargets_.push_back(target);
  }
  for (std::size_t i = 0; i < outlineTargets_.size(); ++i) {
    bool shown = i < outlines.size();
    gtk_widget_set_visible(outlineTargets_[i], shown);
    if (shown) Ui::Name(outlineTargets_[i], outlines[i].Name);
  }
  // A focusable widget keeps the focus to itself: while the outlines are
  // there, Tab goes into them, and their keys still reach the stage's.
  gtk_widget_set_focusable(element_, outlines.empty());
}

// Keys on a focused outline work on its own widget, wherever the pointer is.
bool AppearanceStage::OutlineTargetKey(std::size_t place, unsigned key, bool control) {
  // `place` is the position in the list of outlines, while the editor works with the outline's
  // Index; the two need not be equal. False lets the key go on to the stage's own handler.
  if (place >= editorShown_.Outlines.size()) return false;
  if (key != GDK_KEY_Delete && key != GDK_KEY_Up && key != GDK_KEY_Down) return false;
  EditorKey k = key == GDK_KEY_Delete ? EditorKey::Delete
                : key == GDK_KEY_Up   ? EditorKey::Up
                                      : EditorKey::Down;
  bool handled = editor_.OutlineKey(editorShown_.Outlines[place].Index, k, control);
  SyncEditor();
  return handled;
}

void AppearanceStage::PlaceCapsule() {
  const auto& c = editorShown_.Capsule;
  auto board = Editable();
  if (!c || !board) {
    gtk_widget_set_visible(capsule_, FALSE);
    capsuleFor_.reset();
    return;
  }
  const EditorOutline* outline = nullptr;
  // The capsule names its outline by Index, so it is searched for; without one there is nothing to
  // place it at.
  for (const auto& o : editorShown_.Outlines)
    if (o.Index == c->Index) outline = &o;
  if (!outline) {
    gtk_widget_set_visible(capsule_, FALSE);
    capsuleFor_.reset();
    return;
  }
  std::string json = AppearancePageModel::Said(board);
  // The buttons are made anew when another widget or another board is shown. Otherwise the capsule
  // just moves, so that a tick of the timer does not replace a button under the pointer.
  if (capsuleFor_ != c->Index || capsuleBoard_ != json) {
    capsuleFor_ = c->Index;
    capsuleBoard_ = json;
    while (GtkWidget* child = gtk_widget_get_first_child(capsule_))
      gtk_box_remove(GTK_BOX(capsule_), child);
    // The old tabs are kept until the next rebuild and not destroyed here: choosing a size runs
    // their Chosen handler, which reaches this point through SyncEditor while it is still running.
    replacedSizes_ = std::move(sizes_);
    auto language = common::L10n::Current();
    if (!c->Sizes.empty()) {
      std::vector<std::string> labels;
      for (auto size : c->Sizes) labels.push_back(BoardNames::ShortSize(language, size));
      sizes_ = std::make_unique<CapsuleTabs>(labels, true);
      Ui::Name(sizes_->Widget(), stageText("stage.size"));
      for (std::size_t i = 0; i < c->Sizes.size(); ++i) {
        Ui::Name(sizes_->Tab(i), BoardNames::Size(language, c->Sizes[i]));
        // Selected before Chosen is set, so building the tabs cannot count as the user's choice.
        if (c->Selected == c->Sizes[i]) sizes_->SetSelectedIndex(static_cast<std::int32_t>(i));
      }
      // A copy for the handler, as `c` refers to a layout that the next SyncEditor replaces.
      auto choices = c->Sizes;
      sizes_->Chosen = [this, choices](std::int32_t i) {
        if (i >= 0 && static_cast<std::size_t>(i) < choices.size())
          editor_.ChooseSize(choices[static_cast<std::size_t>(i)]);
        SyncEditor();
      };
      gtk_box_append(GTK_BOX(capsule_), sizes_->Widget());
    }
    GtkWidget* remove = gtk_button_new_from_icon_name("window-close-symbolic");
    gtk_widget_add_css_class(remove, "oskel-remove");
    Ui::Name(remove, stageText("stage.remove"));
    gtk_widget_set_tooltip_text(remove, stageText("stage.remove").c_str());
    Ui::Connect(remove, "clicked", [this] {
      editor_.Remove();
      SyncEditor();
    });
    gtk_box_append(GTK_BOX(capsule_), remove);
  }
  gtk_widget_set_visible(capsule_, TRUE);
  auto [cw, ch] = naturalSize(capsule_);
  double z = numbers_.Zoom();
  // The slot is the outline less its 4-unit margin.
  double x = outline->Rect.X + 4 * z, y = outline->Rect.Y + 4 * z;
  double w = outline->Rect.Width - 8 * z;
  // The capsule sits on the slot's top edge near its right end. With z = 0.5, an outline at 100,
  // 80 and 200 wide gives a slot at 102, 82 and 196 wide; a capsule of 90 x 32 then goes to 204,
  // 66. It stays at least 4 from the stage's left and top.
  capsuleRect_ = {std::max(4.0, x + w - 8 * z - cw), std::max(4.0, y - ch / 2.0),
                  static_cast<double>(cw), static_cast<double>(ch)};
}

void AppearanceStage::DrawEditor(void* cairo, int, int) {
  auto* cr = static_cast<cairo_t*>(cairo);
  for (const auto& o : editorShown_.Outlines) {
    roundedRect(cr, o.Rect.X, o.Rect.Y, o.Rect.Width, o.Rect.Height, o.CornerRadius);
    // Dashes and gaps are both three strokes long, so the pattern keeps its look at any thickness.
    double dash[] = {3 * o.StrokeThickness, 3 * o.StrokeThickness};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_line_width(cr, o.StrokeThickness);
    cairo_set_source_rgba(cr, 1, 1, 1, o.StrokeAlpha / 255.0);
    cairo_stroke(cr);
  }
  cairo_set_dash(cr, nullptr, 0, 0);
  auto grip = [&](motion::Vec at) {
    double gh = editor_.Pulling() ? 46 : 38;
    // A bar 5 wide in the middle of the 22 x 60 grip box: 8.5 in from the left, and 11 down at
    // rest or 7 down while pulled, when it is longer. The box that takes the press is thus much
    // larger than the bar.
    roundedRect(cr, at.X + (22 - 5) / 2.0, at.Y + (60 - gh) / 2, 5, gh, 2.5);
    cairo_set_source_rgba(cr, 1, 1, 1, 191 / 255.0);
    cairo_fill(cr);
  };
  if (editorShown_.LeftPull) grip(editorShown_.LeftPullAt);
  if (editorShown_.RightPull) grip(editorShown_.RightPullAt);
}

void AppearanceStage::EditorPress(double x, double y) {
  // Set even when the press hits nothing, so hovering rests until the button is released.
  pressedOnEditor_ = true;
  pressX_ = x;
  pressY_ = y;
  const auto& l = editorShown_;
  auto inside = [&](motion::Vec at, double w, double h) {
    return x >= at.X && x < at.X + w && y >= at.Y && y < at.Y + h;
  };
  if (l.LeftPull && inside(l.LeftPullAt, 22, 60)) {
    editor_.PressPull(true);
  } else if (l.RightPull && inside(l.RightPullAt, 22, 60)) {
    editor_.PressPull(false);
  } else {
    // From last to first: later outlines are drawn over earlier ones, so where two overlap the one
    // on top is taken.
    for (auto it = l.Outlines.rbegin(); it != l.Outlines.rend(); ++it)
      if (inside({it->Rect.X, it->Rect.Y}, it->Rect.Width, it->Rect.Height)) {
        editor_.PressOutline(it->Index, {x, y});
        break;
      }
  }
  gtk_widget_queue_draw(canvas_);
}

void AppearanceStage::EditorDragged(double x, double y) {
  if (editor_.Pulling()) {
    editor_.Pull(x);
  } else if (editor_.Current()) {
    auto ghost = editor_.DragTo({x, y});
    graphene_point_t at = GRAPHENE_POINT_INIT(f(x), f(y)), out = at;
    // The ghost lives in another widget, so the point is converted to that one's coordinates. If
    // that fails, the stage's point is used as it is.
    if (ghostHost_ && !gtk_widget_compute_point(element_, ghostHost_, &at, &out)) out = at;
    ShowGhost(ghost, out.x, out.y);
  }
  SyncEditor();
}

// A pull ends where it stands, while a dragged widget is dropped through EndDrag. A press that
// took hold of nothing just lets hovering start again.
void AppearanceStage::EditorReleased() {
  pressedOnEditor_ = false;
  if (editor_.Pulling()) {
    editor_.EndPull();
    gtk_widget_queue_draw(canvas_);
  } else if (editor_.Current()) {
    EndDrag();
  }
  SyncEditor();
}

void AppearanceStage::ShowGhost(const std::optional<EditorGhost>& ghost, double hostX,
                                double hostY) {
  if (!ghost || !ghostHost_) return HideGhost();
  gtk_label_set_text(GTK_LABEL(ghostName_), ghost->Name.c_str());
  gtk_label_set_text(GTK_LABEL(ghostNote_), ghost->Note.value_or("").c_str());
  gtk_widget_set_visible(ghostNote_, ghost->Note.has_value());
  gtk_widget_set_visible(ghost_, TRUE);
  // Measured after it is shown, because a hidden widget measures nothing.
  auto [cw, ch] = naturalSize(ghost_);
  double rw = gtk_widget_get_width(ghostHost_), rh = gtk_widget_get_height(ghostHost_);
  // Centred on the pointer and kept 8 from the host's sides: in a host 400 wide, a ghost of 120
  // may start between 8 and 272. The inner max keeps the upper bound from falling below the lower
  // one, which std::clamp does not allow.
  double x = std::clamp(hostX - cw / 2.0, 8.0, std::max(8.0, rw - 8 - cw));
  // Lifted clear of the pointer: a ghost 30 high starts 42 above it and ends 12 above it.
  double y = std::clamp(hostY - 1.4 * ch, 8.0, std::max(8.0, rh - 8 - ch));
  ghostAt_ = {x, y};
  gtk_widget_queue_allocate(ghostHost_);
}

void AppearanceStage::HideGhost() {
  if (gtk_widget_get_visible(ghost_)) gtk_widget_set_visible(ghost_, FALSE);
}

void AppearanceStage::BeginTrayDrag(common::WidgetKind kind) {
  editor_.BeginTrayDrag(kind);
  SyncEditor();
}

// For drags that begin in the tray, outside the stage. The caller gives the same point twice, in
// the stage's coordinates for the editor and in the host's for the ghost. Without a drag under way
// it does nothing.
void AppearanceStage::DragTo(double stageX, double stageY, double hostX, double hostY) {
  if (!editor_.Current()) return;
  ShowGhost(editor_.DragTo({stageX, stageY}), hostX, hostY);
  SyncEditor();
}

// Ends the drag as a drop, where CancelDrag gives it up; both take the ghost away first.
void AppearanceStage::EndDrag() {
  HideGhost();
  editor_.EndDrag();
  SyncEditor();
}

void AppearanceStage::CancelDrag() {
  HideGhost();
  editor_.CancelDrag();
  if (!disposed_) SyncEditor();
}

void AppearanceStage::ReviewHover(std::size_t index) {
  editor_.ReviewHover(index);
  SyncEditor();
}

// Plays a drag without a pointer. fx and fy are shares of the panel: 0.5 in a panel that starts at
// 100 and is 300 wide on the stage is 250. With no panel open the editor still gets the drag, but
// no ghost is shown.
void AppearanceStage::ReviewDrag(common::WidgetKind kind, double fx, double fy) {
  auto panel = IslandPanel();
  auto ghost = editor_.ReviewDrag(kind, fx, fy);
  if (panel) {
    auto p = ToStage(*panel);
    graphene_point_t at = GRAPHENE_POINT_INIT(f(p.X + fx * p.Width), f(p.Y + fy * p.Height)),
                     out = at;
    if (ghostHost_ && !gtk_widget_compute_point(element_, ghostHost_, &at, &out)) out = at;
    ShowGhost(ghost, out.x, out.y);
  }
  SyncEditor();
}

// The board may be edited only on the Open part and while one is being made; otherwise there is
// none, and PlaceCapsule hides the capsule. The result is the board in the settings, not the one
// ShowWorking has on show.
std::optional<common::BoardStyle> AppearanceStage::Editable() const {
  if (!current_ || current_->Part != AppearancePart::Open || !current_->Make || !current_->Settings)
    return std::nullopt;
  return current_->Settings->panelBoard;
}

// A camera is needed too: before the first Layout there is none to convert points with.
bool AppearanceStage::Ready() const {
  return preview_ && !disposed_ && numbers_.Camera().has_value();
}

std::vector<motion::BoardSlot> AppearanceStage::IslandSlots() const {
  return preview_ ? preview_->BoardSlots() : std::vector<motion::BoardSlot>{};
}

std::optional<motion::Box> AppearanceStage::IslandPanel() const {
  return preview_ ? preview_->Panel() : std::nullopt;
}

// From the island's window to the stage; ToIsland goes the other way. Both depend on the current
// camera and look, so a result should not be kept across a Layout.
motion::Box AppearanceStage::ToStage(const motion::Box& islandBox) const {
  return numbers_.WindowToStage(islandBox, RootAt());
}

motion::Vec AppearanceStage::ToIsland(motion::Vec stagePoint) const {
  return numbers_.StageToWindow(stagePoint, RootAt());
}

void AppearanceStage::Edited(const common::BoardStyle& board) {
  if (BoardEdited) BoardEdited(board);
}

// Shows a board that is still being changed, without touching current_: the settings keep theirs,
// and the next Apply brings it back. No board means the one in the settings. Layout follows, since
// a changed board can change the panel's size.
void AppearanceStage::ShowWorking(const std::optional<common::BoardStyle>& board,
                                  std::optional<std::int32_t> faint) {
  if (!preview_ || !current_) return;
  auto look = numbers_.Look(*current_->Settings, numbers_.LastEdge(), System());
  look.Board = board ? board : current_->Settings->panelBoard;
  ShowLook(look);
  preview_->SetFaint(faint);
  Layout(true);
}

void AppearanceStage::SetFaint(std::optional<std::int32_t> faint) {
  if (preview_) preview_->SetFaint(faint);
}

// Gathers what is really on show, read back from the widgets and the preview: a hidden word counts
// as empty, and a mark is listed only if its button is visible.
std::string AppearanceStage::Describe() const {
  StageNumbers::Facts facts;
  facts.ElementWidth = gtk_widget_get_width(element_);
  facts.ElementHeight = gtk_widget_get_height(element_);
  facts.Preview = preview_ != nullptr;
  if (preview_) {
    facts.Pill = preview_->Pill();
    facts.Team = preview_->Team();
    facts.Panel = preview_->Panel();
    facts.Stage = island_->Describe();
  }
  facts.MarksVisible = current_ && current_->Part == AppearancePart::Place;
  for (const auto& m : marks_)
    if (gtk_widget_get_visible(m->Button)) facts.Marks.push_back(m->Shown);
  auto text = [this](std::size_t i) -> std::string {
    return gtk_widget_get_visible(words_[i]) ? gtk_label_get_text(GTK_LABEL(wordLabels_[i])) : "";
  };
  facts.Title = text(0);
  facts.Line = text(1);
  facts.Tip1 = text(2);
  facts.Tip2 = text(3);
  facts.Caption = text(4);
  facts.Arrows = gtk_widget_get_visible(previous_);
  return numbers_.Describe(facts);
}

}  // namespace oskel::settings::gtk
