#include "settings/gtk/capsule_tabs.h"

#include <gtk/gtk.h>

#include "motion/vocabulary/easing.h"
#include "settings/gtk/looks.h"
#include "settings/gtk/ui_guard.h"

namespace oskel::settings::gtk {
namespace {

struct TabData {
  CapsuleTabs* owner;
  std::size_t index;
};

constexpr const char* kOwner = "oskel-capsule-owner";
constexpr double kSlideSeconds = 0.22;
constexpr motion::Bezier kSlideEase{0.3, 0, 0.2, 1};

void measureCapsule(GtkWidget* capsule, GtkOrientation orientation, int forSize, int* minimum,
                    int* natural, int* minimumBaseline, int* naturalBaseline) {
  CapsuleTabs::Measure(capsule, static_cast<int>(orientation), forSize, minimum, natural,
                       minimumBaseline, naturalBaseline);
}

bool animationsOn(GtkWidget* widget) {
  gboolean on = TRUE;
  g_object_get(gtk_widget_get_settings(widget), "gtk-enable-animations", &on, nullptr);
  return on;
}

}  // namespace

CapsuleTabs::CapsuleTabs(const std::vector<std::string>& labels, bool compact)
    : model_(labels.size(), compact), labels_(labels) {
  box_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  g_object_ref_sink(box_);
  g_object_set_data(G_OBJECT(box_), kOwner, this);
  gtk_widget_set_layout_manager(
      box_, gtk_custom_layout_new(nullptr, &measureCapsule, &CapsuleTabs::Allocate));
  // The thumb comes first, so it is drawn under the row.
  thumb_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_add_css_class(thumb_, "oskel-thumb");
  gtk_widget_set_can_target(thumb_, FALSE);
  gtk_widget_set_child_visible(thumb_, FALSE);
  gtk_box_append(GTK_BOX(box_), thumb_);
  row_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_box_append(GTK_BOX(box_), row_);
  gtk_widget_add_css_class(box_, "oskel-capsule");
  gtk_widget_add_css_class(box_, compact ? "compact" : "regular");
  gtk_widget_set_halign(box_, GTK_ALIGN_START);
  gtk_widget_set_valign(box_, GTK_ALIGN_CENTER);
  gtk_widget_set_size_request(box_, -1, static_cast<int>(model_.Size().Height));
  for (std::size_t i = 0; i < labels.size(); ++i) {
    GtkWidget* tab = gtk_toggle_button_new_with_label(labels[i].c_str());
    gtk_widget_set_valign(tab, GTK_ALIGN_CENTER);
    Looks::Bare(tab);
    gulong handler = g_signal_connect_data(
        tab, "toggled", G_CALLBACK(+[](GtkToggleButton*, gpointer data) {
          auto* d = static_cast<TabData*>(data);
          UiGuard::Call("tab click", [d] { d->owner->Clicked(d->index); });
        }),
        new TabData{this, i}, +[](gpointer data, GClosure*) { delete static_cast<TabData*>(data); },
        GConnectFlags(0));
    handlers_.push_back(handler);
    gtk_box_append(GTK_BOX(row_), tab);
    tabs_.push_back(tab);
  }
  Paint();
}

CapsuleTabs::~CapsuleTabs() {
  // The handlers point here: the buttons may outlive this object inside
  // their parent for a moment.
  for (std::size_t i = 0; i < tabs_.size(); ++i)
    g_signal_handler_disconnect(tabs_[i], handlers_[i]);
  StopSliding();
  g_object_set_data(G_OBJECT(box_), kOwner, nullptr);
  g_object_unref(box_);
}

void CapsuleTabs::SetSelectedIndex(std::int32_t index) {
  model_.SetSelectedIndex(index);
  Paint();
}

void CapsuleTabs::Clicked(std::size_t index) {
  if (painting_) return;
  auto raised = model_.Click(static_cast<std::int32_t>(index));
  Paint();
  if (raised && Chosen) Chosen(*raised);
}

void CapsuleTabs::Paint() {
  painting_ = true;
  for (std::size_t i = 0; i < tabs_.size(); ++i) {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(tabs_[i]), model_.Checked(i));
    gtk_widget_set_opacity(tabs_[i], model_.Opacity(i));
  }
  painting_ = false;
  // The thumb is placed from the tabs' boxes, which the next layout gives.
  gtk_widget_queue_allocate(box_);
}

void CapsuleTabs::Measure(GtkWidget* capsule, int orientation, int forSize, int* minimum,
                          int* natural, int* minimumBaseline, int* naturalBaseline) {
  auto* self = static_cast<CapsuleTabs*>(g_object_get_data(G_OBJECT(capsule), kOwner));
  *minimum = *natural = 0;
  *minimumBaseline = *naturalBaseline = -1;
  if (!self) return;
  gtk_widget_measure(self->row_, static_cast<GtkOrientation>(orientation), forSize, minimum,
                     natural, minimumBaseline, naturalBaseline);
}

void CapsuleTabs::Allocate(GtkWidget* capsule, int width, int height, int) {
  auto* self = static_cast<CapsuleTabs*>(g_object_get_data(G_OBJECT(capsule), kOwner));
  if (self) UiGuard::Call("capsule layout", [&] { self->Allocated(width, height); });
}

void CapsuleTabs::Allocated(int width, int height) {
  gtk_widget_allocate(row_, width, height, -1, nullptr);
  double x = 0, w = 0, h = 0;
  auto index = model_.SelectedIndex();
  if (index >= 0 && static_cast<std::size_t>(index) < tabs_.size()) {
    graphene_rect_t box;
    if (gtk_widget_compute_bounds(tabs_[index], row_, &box)) {
      x = box.origin.x;
      w = box.size.width;
      h = box.size.height;
    }
  }
  CapsuleTabsModel::Thumb before = model_.ThumbNow();
  const CapsuleTabsModel::Thumb& to = model_.Place(x, w, h);
  if (!(to == before)) Slide(to);
  if (!tick_) shown_ = to;
  gtk_widget_set_child_visible(thumb_, shown_.Visible);
  // The thumb sits at the tab's height, centred in the row as the tabs are.
  int thumbHeight = static_cast<int>(shown_.Height);
  graphene_point_t origin;
  graphene_point_init(&origin, static_cast<float>(shown_.X),
                      static_cast<float>((height - thumbHeight) / 2));
  GskTransform* at = gsk_transform_translate(nullptr, &origin);
  gtk_widget_allocate(thumb_, static_cast<int>(shown_.Width), thumbHeight, -1, at);
}

void CapsuleTabs::Slide(const CapsuleTabsModel::Thumb& to) {
  // Only a thumb already in view slides; a first place or a hidden one is
  // taken at once, as is every move when the desktop turns animations off.
  bool slide = shown_.Visible && to.Visible && gtk_widget_get_mapped(box_) && animationsOn(box_);
  if (!slide) {
    StopSliding();
    shown_ = to;
    return;
  }
  from_ = shown_;
  start_ = -1;
  if (tick_) return;
  tick_ = gtk_widget_add_tick_callback(
      box_,
      +[](GtkWidget*, GdkFrameClock* clock, gpointer data) -> gboolean {
        auto* self = static_cast<CapsuleTabs*>(data);
        gboolean more = G_SOURCE_CONTINUE;
        UiGuard::Call("capsule slide", [&] {
          std::int64_t now = gdk_frame_clock_get_frame_time(clock);
          if (self->start_ < 0) self->start_ = now;
          double t = static_cast<double>(now - self->start_) / (kSlideSeconds * 1e6);
          const auto& to = self->model_.ThumbNow();
          if (t >= 1) {
            self->shown_ = to;
            self->tick_ = 0;
            more = G_SOURCE_REMOVE;
          } else {
            double p = kSlideEase.At(t);
            auto mix = [p](double a, double b) { return a + (b - a) * p; };
            self->shown_ = {true, mix(self->from_.X, to.X), mix(self->from_.Width, to.Width),
                            mix(self->from_.Height, to.Height)};
          }
          gtk_widget_queue_allocate(self->box_);
        });
        if (more == G_SOURCE_REMOVE) self->tick_ = 0;
        return more;
      },
      this, nullptr);
}

void CapsuleTabs::StopSliding() {
  if (tick_) gtk_widget_remove_tick_callback(box_, tick_);
  tick_ = 0;
}

std::string CapsuleTabs::Describe() const {
  std::string text;
  for (std::size_t i = 0; i < labels_.size(); ++i)
    text += (i ? " " : "") + labels_[i] + (model_.Checked(i) ? "*" : "");
  return text;
}

}  // namespace oskel::settings::gtk
