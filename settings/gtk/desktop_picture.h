#pragma once
// The pictures the Appearance page shows for a desktop and for boards. On
// Linux the user's wallpaper cannot be read in general, so the mock desktop
// shows a sample picture of the program's own: an evening landscape drawn
// here, in code. Pictures from files (the island's board pictures) are
// decoded with gdk-pixbuf, their EXIF orientation applied, at the width
// they are shown; a side over 16,384 pixels or a file that does not decode
// fails to load, cleanly.

#include <cstdint>
#include <string>
#include <vector>

#include "base/expected.h"
#include "rig/comp/values.h"

typedef struct _GdkTexture GdkTexture;
typedef struct _GdkPaintable GdkPaintable;

namespace oskel::settings::gtk {

struct DesktopPicture {
  // The sample desktop, width × height pixels, opaque.
  static rig::comp::Pixels Sample(int width, int height);
  // A picture file decoded `width` pixels wide (its height in proportion),
  // premultiplied BGRA.
  static base::Expected<rig::comp::Pixels> Load(const std::string& path, int width);
  // The lightness map of a picture: 160 columns, `rows` rows.
  static std::vector<std::uint8_t> LightnessMap(const rig::comp::Pixels& picture, int rows);
  // A texture over the picture's bytes (the caller unrefs it).
  static GdkTexture* Texture(const rig::comp::Pixels& picture);
  // The picture drawn at `scale` pixels per DIP: a paintable whose own size
  // is the picture's pixels divided by `scale`, so a widget showing it
  // sizes itself in DIPs and the pixels land one to one (the caller unrefs
  // it).
  static GdkPaintable* AtScale(const rig::comp::Pixels& picture, int scale);
};

}  // namespace oskel::settings::gtk
