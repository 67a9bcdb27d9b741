#pragma once
// A holder for a part of a window that stands still while something beside
// it moves. GTK 4.8's cairo renderer draws every node of a window at every
// frame, however little of it changed: the clip to the changed area saves
// the pixels but not the walk, the paths and the glyph runs of every
// control. Under that renderer the holder draws its child once into a
// picture and gives GTK that one picture to draw, until something inside
// asks to be drawn again (GTK then asks the holder for its drawing, and the
// picture is made anew). Under other renderers, which leave out what the
// change does not reach, it is a plain holder.

typedef struct _GtkWidget GtkWidget;

namespace oskel::settings::gtk {

struct KeptDrawing {
  // A new holder of `child`, to be put where the child would have gone.
  static GtkWidget* Around(GtkWidget* child);
  // How many times a holder made its picture, for tests.
  static long PicturesMade(GtkWidget* holder);
};

}  // namespace oskel::settings::gtk
