#pragma once
// The pictures the Appearance page shows for a desktop and for boards: the
// user's wallpaper where the desktop says it is (GNOME, Cinnamon and MATE
// through their settings keys, Xfce and KDE Plasma through their files),
// else a sample of the program's own, an evening landscape drawn here in
// code. Pictures from files (the wallpaper, the island's board pictures)
// are decoded with gdk-pixbuf, their EXIF orientation applied, at the
// width they are shown; a side over 16,384 pixels or a file that does not
// decode fails to load, cleanly.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "rig/comp/values.h"

typedef struct _GdkTexture GdkTexture;
typedef struct _GdkPaintable GdkPaintable;

namespace oskel::settings::gtk {

struct DesktopPicture {
  // The sample desktop, width × height pixels, opaque.
  static rig::comp::Pixels Sample(int width, int height);
  // The most bytes a picture file may hold.
  static constexpr std::size_t kMostPictureBytes = 64u << 20;
  // A picture file decoded `width` pixels wide (its height in proportion),
  // premultiplied BGRA; a file that is not regular or holds more than
  // kMostPictureBytes is refused unread.
  static base::Expected<rig::comp::Pixels> Load(const std::string& path, int width);
  static base::Expected<rig::comp::Pixels> Decode(std::string_view bytes, int width);
  // `picture` scaled to cover width × height, its middle kept (what a
  // desktop shows of a wallpaper of another shape).
  static rig::comp::Pixels Cover(const rig::comp::Pixels& picture, int width, int height);
  // The user's wallpaper, where the desktop in use says it is; none when
  // it says nothing this program reads (platforms implement it).
  static std::optional<std::string> WallpaperPath();
  // The lightness map of a picture: 160 columns, `rows` rows.
  static std::vector<std::uint8_t> LightnessMap(const rig::comp::Pixels& picture, int rows);
  // A texture over the picture's bytes (the caller unrefs it).
  static GdkTexture* Texture(const rig::comp::Pixels& picture);
  // The picture drawn at `scale` pixels per DIP: a paintable whose own size
  // is the picture's pixels divided by `scale`, so a widget showing it
  // sizes itself in DIPs and the pixels land one to one (the caller unrefs
  // it).
  static GdkPaintable* AtScale(const rig::comp::Pixels& picture, int scale);
  // A picture whose bytes are replaced in place (`Replace`), shown at the
  // size of the widget that shows it: the widget draws again without being
  // laid out again, as a new paintable would have it (the caller unrefs it).
  static GdkPaintable* Changing();
  // Shows `picture` in a paintable made by `Changing` from the next frame on,
  // letting go of the one it showed: once the next `Replace` has let go of
  // `picture` in turn, its bytes are its holder's alone again, unless a
  // texture holds them (under renderers other than cairo).
  static void Replace(GdkPaintable* changing, const rig::comp::Pixels& picture);
  // Whether the window is drawn by GTK's cairo renderer: pictures are then
  // drawn from a cairo image of their bytes. GTK 4.8 turns a texture into
  // a cairo image again on every frame that draws it, through floats, even
  // in its own format: a still picture under a moving one cost most of a
  // frame.
  static void DrawWithCairo(bool cairo);
};

}  // namespace oskel::settings::gtk
