#pragma once
// The settings window's looks: one style sheet per theme holding the
// program's own "Oskel…" styles (as CSS classes) and the flat control looks
// (capsule, glass, prominent, popup, bare), built from the shared colour
// table, and the choice of theme.

#include <string>

typedef struct _GtkWidget GtkWidget;

namespace oskel::settings::gtk {

struct Looks {
  // The style sheet of a theme.
  static std::string Sheet(bool dark);
  // The part of it that the pages' own surfaces and texts take.
  static std::string PageSheet(bool dark);
  // Installs the sheet for the whole display and tells GTK the theme.
  static void Install(bool dark);
  static bool Dark();
  // Adds a page's own style rules for the whole display, over the sheet.
  static void AddSheet(const char* css);

  // The CSS class names that stand for the program's named styles.
  static constexpr const char* kSecondaryCaption = "oskel-secondary-caption";
  static constexpr const char* kSecondaryBody = "oskel-secondary-body";
  static constexpr const char* kRenderGround = "oskel-render-ground";
  static constexpr const char* kBodyStrong = "oskel-body-strong";
  static constexpr const char* kBody = "oskel-body";

  // Control looks over GTK's own widgets.
  static GtkWidget* Glass(GtkWidget* control, double height);
  static GtkWidget* Prominent(GtkWidget* button, double height);
  static GtkWidget* Popup(GtkWidget* combo);
  static GtkWidget* Bare(GtkWidget* control);
  // Text with a soft drop shadow under it: two shadows (the given blur and
  // downward offset, and a tight one of blur 2 half a pixel down), drawn
  // once for what the label shows; returns a new box, not a pointer
  // target, that holds the label and measures as it does.
  static GtkWidget* Shadowed(GtkWidget* label, double blur, double offset);
  // Shows or hides the shadow of a box made by `Shadowed` (text on a light
  // ground goes without).
  static void ShowShadow(GtkWidget* holder, bool shown);
};

}  // namespace oskel::settings::gtk
