#pragma once
// The page builders: one look for every page (the scrolling column,
// sections with hairlines, settings rows, switches, buttons and quiet
// texts), and the text dumps the capture harness writes of what they laid
// out (boxes, line counts, accessibility, the keyboard's tab order).

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace oskel::settings::gtk {

// One settings row: title and detail on the left, its control on the right.
struct Card {
  GtkWidget* Root = nullptr;
  GtkWidget* Header = nullptr;
  GtkWidget* Line = nullptr;
  GtkWidget* Texts = nullptr;
  void SetDetail(const std::optional<std::string>& detail) const;
};

struct Ui {
  // (scroller, body): the page adds its sections to the body, a column of
  // at most `contentWidth` plus its paddings, centred.
  static std::pair<GtkWidget*, GtkWidget*> Page(const std::string& name, double contentWidth);
  static GtkWidget* Section(const std::optional<std::string>& title,
                            const std::vector<GtkWidget*>& rows);
  static Card MakeCard(const std::string& title, const std::optional<std::string>& detail,
                       GtkWidget* control);
  static GtkWidget* Switch(bool on, const std::string& name);
  static GtkWidget* Button(const std::string& label, bool accent, std::function<void()> click);
  static GtkWidget* Secondary(const std::string& text);
  static GtkWidget* Quiet(const std::string& text);
  static GtkWidget* Footer(const std::string& text);
  static GtkWidget* Hairline();

  // The accessible name (kept beside the widget for the dumps as well).
  static void Name(GtkWidget* widget, const std::string& name);
  static std::string NameOf(GtkWidget* widget);
  static void Help(GtkWidget* widget, const std::string& help);
  // Runs `action` through the UI guard on each emission of `signal`,
  // whatever arguments it carries.
  static void Connect(void* object, const char* signal, std::function<void()> action);

  // Dumps.
  static std::string Box(GtkWidget* element, GtkWidget* reference);
  static std::string Lines(GtkWidget* label);
  static std::string Automation(GtkWidget* element);
  static std::string Describe(const Card& card, GtkWidget* control);
  static std::string TabOrder(GtkWidget* root);
  // A picture decoded at a pixel width notes it on its widget; the dump
  // counts the notes under `root`: "2 pictures of 96 px" or "no pictures".
  static void NoteDecodedWidth(GtkWidget* picture, int width);
  static std::string DecodedWidths(GtkWidget* root);
  static bool IsInside(GtkWidget* element, GtkWidget* ancestor);
};

}  // namespace oskel::settings::gtk
