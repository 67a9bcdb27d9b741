/*
 * Builds a row of GTK toggle buttons and keeps them in step with a selection model that decides
 * which tab is checked and how opaque it is. A user's toggle reaches Clicked, which asks the
 * model, repaints all tabs from it and then reports the choice. Setting the index from code takes
 * the same repaint but reports nothing.
 */
#include "settings/gtk/capsule_tabs.h"

#include <gtk/gtk.h>

#include "settings/gtk/looks.h"
#include "settings/gtk/ui_guard.h"

namespace oskel::settings::gtk {
namespace {

struct TabData {
  CapsuleTabs* owner;
  std::size_t index;
};

}  // namespace

CapsuleTabs::CapsuleTabs(const std::vector<std::string>& labels, bool compact)
    : model_(labels.size(), compact), labels_(labels) {
  box_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  // Takes over the new box's floating reference, so the box lives until the destructor even if no
  // parent ever holds it.
  g_object_ref_sink(box_);
  gtk_widget_add_css_class(box_, "oskel-capsule");
  gtk_widget_add_css_class(box_, compact ? "compact" : "regular");
  gtk_widget_set_halign(box_, GTK_ALIGN_START);
  gtk_widget_set_valign(box_, GTK_ALIGN_CENTER);
  gtk_widget_set_size_request(box_, -1, static_cast<int>(model_.Size().Height));
  for (std::size_t i = 0; i < labels.size(); ++i) {
    GtkWidget* tab = gtk_toggle_button_new_with_label(labels[i].c_str());
    gtk_widget_set_valign(tab, GTK_ALIGN_CENTER);
    Looks::Bare(tab);
    // The closure owns the TabData and deletes it once the handler is disconnected or the button
    // goes.
    gulong handler = g_signal_connect_data(
        tab, "toggled", G_CALLBACK(+[](GtkToggleButton*, gpointer data) {
          auto* d = static_cast<TabData*>(data);
          UiGuard::Call("tab click", [d] { d->owner->Clicked(d->index); });
        }),
        new TabData{this, i}, +[](gpointer data, GClosure*) { delete static_cast<TabData*>(data); },
        GConnectFlags(0));
    handlers_.push_back(handler);
    gtk_box_append(GTK_BOX(box_), tab);
    tabs_.push_back(tab);
  }
  Paint();
}

CapsuleTabs::~CapsuleTabs() {
  // The handlers point here: the buttons may outlive this object inside
  // their parent for a moment.
  for (std::size_t i = 0; i < tabs_.size(); ++i)
    g_signal_handler_disconnect(tabs_[i], handlers_[i]);
  g_object_unref(box_);
}

void CapsuleTabs::SetSelectedIndex(std::int32_t index) {
  model_.SetSelectedIndex(index);
  Paint();
}

void CapsuleTabs::Clicked(std::size_t index) {
  if (painting_) return;
  auto raised = model_.Click(static_cast<std::int32_t>(index));
  // GTK has already flipped the clicked button by now; repainting puts back whatever the model
  // says, so a click can't leave two tabs down.
  Paint();
  if (raised && Chosen) Chosen(*raised);
}

void CapsuleTabs::Paint() {
  // gtk_toggle_button_set_active emits "toggled" synchronously when the state changes; the flag
  // makes Clicked ignore those.
  painting_ = true;
  for (std::size_t i = 0; i < tabs_.size(); ++i) {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(tabs_[i]), model_.Checked(i));
    gtk_widget_set_opacity(tabs_[i], model_.Opacity(i));
  }
  painting_ = false;
}

std::string CapsuleTabs::Describe() const {
  std::string text;
  for (std::size_t i = 0; i < labels_.size(); ++i)
    text += (i ? " " : "") + labels_[i] + (model_.Checked(i) ? "*" : "");
  return text;
}

}  // namespace oskel::settings::gtk
