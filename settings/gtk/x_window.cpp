// The part of the window layer that GTK's own libraries do on every system.
#include "settings/gtk/x_window.h"

#include <gtk/gtk.h>

namespace oskel::settings::gtk {

// Turns an image file into a flat list of 32-bit values: width, height, then the pixels as alpha,
// red, green, blue from the high byte down. The size in the header is tested before GdkPixbuf
// decodes the file and the pixels are repacked. Failures come back as an error text, so a returned
// list is not empty.
base::Expected<std::vector<std::uint32_t>> XWindow::ReadIcon(const std::string& path) {
  // Sized by its header first: a picture larger than any window icon is not
  // decoded at all.
  int fw = 0, fh = 0;
  if (gdk_pixbuf_get_file_info(path.c_str(), &fw, &fh) && (fw > 1024 || fh > 1024))
    return base::Error{"the icon is " + std::to_string(fw) + " x " + std::to_string(fh) +
                       " px, more than 1024 on a side"};
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (!pixbuf) {
    std::string why = error ? error->message : "unreadable";
    if (error) g_error_free(error);
    return base::Error{why};
  }
  int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guint8* bytes = gdk_pixbuf_read_pixels(pixbuf);
  std::vector<std::uint32_t> icon;
  // When the header could not be read, the early test was skipped, so the decoded size is checked
  // here; a failure leaves the list empty.
  if (width > 0 && height > 0 && width <= 1024 && height <= 1024 && channels >= 3) {
    icon.reserve(2 + static_cast<std::size_t>(width) * height);
    icon.push_back(static_cast<std::uint32_t>(width));
    icon.push_back(static_cast<std::uint32_t>(height));
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // Rows start `stride` bytes apart, which may exceed width × channels because of padding.
        const guint8* p = bytes + static_cast<std::size_t>(y) * stride + x * channels;
        std::uint32_t a = alpha ? p[3] : 255;
        icon.push_back(a << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]);
      }
  }
  g_object_unref(pixbuf);
  if (icon.empty()) return base::Error{"no picture of a usable size"};
  return icon;
}

}  // namespace oskel::settings::gtk
