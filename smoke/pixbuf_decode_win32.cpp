// Decodes a PNG and a JPEG with gdk-pixbuf's built-in loaders (the Windows
// build carries no loader modules) and checks their size and colour.
//
// Usage: smoke_pixbuf_decode <testdata folder>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdlib>
#include <string>

#include "smoke/smoke_check.h"

namespace {

struct Expected {
  const char* File;
  int Width, Height;
  int R, G, B;
  // JPEG is lossy: its colour is only near the source's.
  int Slack;
};

int Check(const std::string& folder, const Expected& e) {
  using oskel::smoke::Fail;
  std::string path = folder + "/" + e.File;
  GError* error = nullptr;
  GdkPixbuf* p = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (p == nullptr) {
    std::string why = error ? error->message : "no reason given";
    if (error) g_error_free(error);
    return Fail(std::string(e.File) + " does not decode: " + why);
  }
  int result = 0;
  int w = gdk_pixbuf_get_width(p), h = gdk_pixbuf_get_height(p);
  if (w != e.Width || h != e.Height) {
    result =
        Fail(std::string(e.File) + " decodes as " + std::to_string(w) + "x" + std::to_string(h));
  } else {
    const guchar* px = gdk_pixbuf_read_pixels(p) + (h / 2) * gdk_pixbuf_get_rowstride(p) +
                       (w / 2) * gdk_pixbuf_get_n_channels(p);
    if (std::abs(px[0] - e.R) > e.Slack || std::abs(px[1] - e.G) > e.Slack ||
        std::abs(px[2] - e.B) > e.Slack)
      result = Fail(std::string(e.File) + " decodes to colour " + std::to_string(px[0]) + "," +
                    std::to_string(px[1]) + "," + std::to_string(px[2]));
  }
  g_object_unref(p);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return oskel::smoke::Fail("usage: smoke_pixbuf_decode <testdata folder>");
  const Expected pictures[] = {{"red.png", 12, 8, 0xc8, 0x28, 0x1e, 0},
                               {"blue.jpg", 16, 16, 0x20, 0x60, 0xc0, 12}};
  int result = 0;
  for (const Expected& e : pictures) result |= Check(argv[1], e);
  return result;
}
