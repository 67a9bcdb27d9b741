/*
 * Keeps a blank page's root widget alive by holding one reference from constructor to destructor.
 */
#include "settings/gtk/pages.h"

#include <gtk/gtk.h>

namespace oskel::settings::gtk {
EmptyPage::EmptyPage(const std::string& name) {
  root_ = Ui::Page(name, 680).first;
  g_object_ref_sink(root_);
}

EmptyPage::~EmptyPage() {
  g_object_unref(root_);
}

}  // namespace oskel::settings::gtk
