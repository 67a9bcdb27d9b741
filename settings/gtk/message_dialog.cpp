/*
 * Shows one message or question in a modeless GTK window and blocks until it is answered. `Run`
 * checks the command line and hands over to `Show`, which builds the window and spins a main loop
 * of its own. The button handlers and the close handler both write their value into one `Answer`
 * and quit that loop, after which `Show` takes the window down and returns the value. `kNone`
 * comes back when the arguments don't fit or no display can be opened.
 */
#include "settings/gtk/message_dialog.h"

#include <gtk/gtk.h>

#include "common/text/l10n.h"

namespace oskel::settings::gtk {
namespace {

using common::UserMessage;

// Lives on the stack of `Show` and reaches the signal handlers as a raw pointer, so the window
// must be gone before `Show` returns.
struct Answer {
  GMainLoop* loop = nullptr;
  int button = UserMessage::kNone;
};

const char* iconOf(common::MessageKind kind) {
  switch (kind) {
    case common::MessageKind::Error:
      return "dialog-error";
    case common::MessageKind::Warning:
    case common::MessageKind::YesNoWarning:
      return "dialog-warning";
    case common::MessageKind::YesNoQuestion:
      return "dialog-question";
  }
  // Outside the switch, so a kind without a case of its own still gets an icon.
  return "dialog-information";
}

std::string text(std::string_view key) {
  return std::string(common::L10n::T(key, common::L10n::Current()));
}

// Appends a button that answers with `value`. The number travels on the widget itself, packed into
// a pointer, so one captureless handler serves each button.
GtkWidget* button(GtkWidget* row, Answer& answer, const std::string& label, int value) {
  GtkWidget* b = gtk_button_new_with_label(label.c_str());
  g_object_set_data(G_OBJECT(b), "oskel-answer", GINT_TO_POINTER(value));
  g_signal_connect(b, "clicked", G_CALLBACK(+[](GtkButton* self, gpointer data) {
                     auto* a = static_cast<Answer*>(data);
                     a->button = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(self), "oskel-answer"));
                     g_main_loop_quit(a->loop);
                   }),
                   &answer);
  gtk_widget_set_size_request(b, 88, -1);
  gtk_box_append(GTK_BOX(row), b);
  return b;
}

}  // namespace

int MessageDialog::Show(const std::string& caption, const std::string& message,
                        common::MessageKind kind) {
  // GDK reads this when it opens the display, so it has to be set before `gtk_init_check`.
  g_setenv("GDK_BACKEND", "x11", TRUE);
  const char* display = g_getenv("DISPLAY");
  if (!display || !*display || !gtk_init_check()) return UserMessage::kNone;
  (void)common::L10n::UseSystemLanguage(std::nullopt);

  Answer answer;
  answer.loop = g_main_loop_new(nullptr, FALSE);
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), caption.c_str());
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 420, -1);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
  gtk_widget_set_margin_start(column, 24);
  gtk_widget_set_margin_end(column, 24);
  gtk_widget_set_margin_top(column, 20);
  gtk_widget_set_margin_bottom(column, 18);
  GtkWidget* body = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
  GtkWidget* icon = gtk_image_new_from_icon_name(iconOf(kind));
  gtk_image_set_pixel_size(GTK_IMAGE(icon), 48);
  gtk_widget_set_valign(icon, GTK_ALIGN_START);
  GtkWidget* label = gtk_label_new(message.c_str());
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  // Caps the natural width, so a long message grows in lines instead of stretching the window.
  gtk_label_set_max_width_chars(GTK_LABEL(label), 56);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_box_append(GTK_BOX(body), icon);
  // The text stands in a column of its own: beside the icon directly, the
  // row would align the two on their baselines, which a wrapped text's
  // height at the row's widths does not allow for (GTK then warns that
  // the row's height understates what it takes).
  GtkWidget* words = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_append(GTK_BOX(words), label);
  gtk_box_append(GTK_BOX(body), words);
  gtk_box_append(GTK_BOX(column), body);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(row, GTK_ALIGN_END);
  GtkWidget* first = nullptr;
  // What closing the window answers: OK for a message, changed to No below for a question, so
  // dismissing a question never agrees to it.
  int closed = UserMessage::kOk;
  if (UserMessage::Asks(kind)) {
    first = button(row, answer, text("yes"), UserMessage::kYes);
    button(row, answer, text("no"), UserMessage::kNo);
    closed = UserMessage::kNo;
  } else {
    first = button(row, answer, text("ok"), UserMessage::kOk);
  }
  gtk_widget_add_css_class(first, "suggested-action");
  gtk_box_append(GTK_BOX(column), row);
  gtk_window_set_child(GTK_WINDOW(window), column);
  gtk_window_set_default_widget(GTK_WINDOW(window), first);
  gtk_widget_grab_focus(first);

  g_object_set_data(G_OBJECT(window), "oskel-closed", GINT_TO_POINTER(closed));
  g_signal_connect(window, "close-request", G_CALLBACK(+[](GtkWindow* self, gpointer data) {
                     auto* a = static_cast<Answer*>(data);
                     a->button = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(self), "oskel-closed"));
                     g_main_loop_quit(a->loop);
                     // TRUE stops GTK from destroying the window itself; it stays valid until the
                     // explicit destroy after the loop.
                     return TRUE;
                   }),
                   &answer);
  gtk_window_present(GTK_WINDOW(window));
  // Enter answers with the first button: Yes, or OK.
  gtk_window_set_focus(GTK_WINDOW(window), first);
  g_main_loop_run(answer.loop);
  gtk_window_destroy(GTK_WINDOW(window));
  // Handles the events still pending without blocking, so the window's removal is carried out even
  // if the caller runs no loop afterwards.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_main_loop_unref(answer.loop);
  return answer.button;
}

int MessageDialog::Run(const std::vector<std::string>& args) {
  // Four entries, the first being the option itself: kind, caption and message sit at 1, 2 and 3.
  if (args.size() != 4) return UserMessage::kNone;
  auto kind = UserMessage::Parse(args[1]);
  if (!kind) return UserMessage::kNone;
  return Show(args[2], args[3], *kind);
}

}  // namespace oskel::settings::gtk
