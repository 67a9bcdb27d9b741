#include "settings/gtk/desktop_picture.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/file_io.h"
#include "settings/logic/appearance/stage_numbers.h"

// A texture shown at a size of its own (see DesktopPicture::AtScale).
struct OskelScaledPicture {
  GObject parent;
  GdkTexture* texture;
  // The same bytes as a cairo image, for GTK's cairo renderer (or none).
  cairo_surface_t* surface;
  int width, height;
  // Its bytes are replaced in place (DesktopPicture::Changing).
  bool changing;
};
struct OskelScaledPictureClass {
  GObjectClass parent;
};

namespace {

bool drawWithCairo = false;

void scaledPaintableInit(GdkPaintableInterface* iface) {
  iface->snapshot = +[](GdkPaintable* paintable, GdkSnapshot* snapshot, double w, double h) {
    auto* self = reinterpret_cast<OskelScaledPicture*>(paintable);
    if (self->surface && w > 0 && h > 0) {
      graphene_rect_t bounds =
          GRAPHENE_RECT_INIT(0, 0, static_cast<float>(w), static_cast<float>(h));
      cairo_t* cr = gtk_snapshot_append_cairo(GTK_SNAPSHOT(snapshot), &bounds);
      cairo_scale(cr, w / cairo_image_surface_get_width(self->surface),
                  h / cairo_image_surface_get_height(self->surface));
      cairo_set_source_surface(cr, self->surface, 0, 0);
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
      cairo_paint(cr);
      cairo_destroy(cr);
      return;
    }
    // A changing picture shows nothing until its first bytes come.
    if (self->texture) gdk_paintable_snapshot(GDK_PAINTABLE(self->texture), snapshot, w, h);
  };
  iface->get_flags = +[](GdkPaintable* paintable) {
    if (reinterpret_cast<OskelScaledPicture*>(paintable)->changing)
      return GDK_PAINTABLE_STATIC_SIZE;
    return static_cast<GdkPaintableFlags>(GDK_PAINTABLE_STATIC_SIZE |
                                          GDK_PAINTABLE_STATIC_CONTENTS);
  };
  iface->get_intrinsic_width = +[](GdkPaintable* paintable) {
    return reinterpret_cast<OskelScaledPicture*>(paintable)->width;
  };
  iface->get_intrinsic_height = +[](GdkPaintable* paintable) {
    return reinterpret_cast<OskelScaledPicture*>(paintable)->height;
  };
}

}  // namespace

G_DEFINE_TYPE_WITH_CODE(OskelScaledPicture, oskel_scaled_picture, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(GDK_TYPE_PAINTABLE, scaledPaintableInit))

static void oskel_scaled_picture_init(OskelScaledPicture*) {}

static void oskel_scaled_picture_class_init(OskelScaledPictureClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = +[](GObject* object) {
    auto* self = reinterpret_cast<OskelScaledPicture*>(object);
    g_clear_object(&self->texture);
    if (self->surface) cairo_surface_destroy(self->surface);
    self->surface = nullptr;
    G_OBJECT_CLASS(oskel_scaled_picture_parent_class)->finalize(object);
  };
}

namespace oskel::settings::gtk {
namespace {

// Copies a cairo image (premultiplied native-endian ARGB: B, G, R, A bytes
// on this machine) into a picture.
rig::comp::Pixels fromSurface(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  auto pixels = rig::comp::Pixels::Make(w, h);
  for (int y = 0; y < h; ++y)
    std::memcpy(pixels.Row(y), data + static_cast<std::size_t>(y) * stride,
                static_cast<std::size_t>(w) * 4);
  return pixels;
}

// One ridge of hills: a sum of slow waves across the picture, filled down
// to its bottom edge.
void ridge(cairo_t* cr, double w, double h, double base, double amplitude, double phase, double r,
           double g, double b) {
  cairo_move_to(cr, 0, h);
  for (int i = 0; i <= 96; ++i) {
    double x = w * i / 96.0, u = x / w * 6.2832;
    double y = base + amplitude * (0.55 * std::sin(u * 1.3 + phase) +
                                   0.3 * std::sin(u * 2.9 + phase * 1.7) +
                                   0.15 * std::sin(u * 6.1 + phase * 0.6));
    cairo_line_to(cr, x, h * y);
  }
  cairo_line_to(cr, w, h);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, r, g, b);
  cairo_fill(cr);
}

}  // namespace

rig::comp::Pixels DesktopPicture::Sample(int width, int height) {
  width = std::max(1, width);
  height = std::max(1, height);
  const double w = width, h = height;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(s);
  // An evening sky, darker at the top, warm toward the horizon.
  cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, h);
  cairo_pattern_add_color_stop_rgb(g, 0, 38 / 255.0, 62 / 255.0, 112 / 255.0);
  cairo_pattern_add_color_stop_rgb(g, 0.45, 140 / 255.0, 106 / 255.0, 168 / 255.0);
  cairo_pattern_add_color_stop_rgb(g, 0.72, 236 / 255.0, 164 / 255.0, 126 / 255.0);
  cairo_pattern_add_color_stop_rgb(g, 1, 250 / 255.0, 206 / 255.0, 150 / 255.0);
  cairo_set_source(cr, g);
  cairo_paint(cr);
  cairo_pattern_destroy(g);
  // The low sun with its glow.
  double sx = w * 0.68, sy = h * 0.64, sr = std::min(w, h) * 0.07;
  cairo_pattern_t* glow = cairo_pattern_create_radial(sx, sy, sr * 0.5, sx, sy, sr * 5);
  cairo_pattern_add_color_stop_rgba(glow, 0, 1, 0.93, 0.78, 0.75);
  cairo_pattern_add_color_stop_rgba(glow, 1, 1, 0.85, 0.7, 0);
  cairo_set_source(cr, glow);
  cairo_paint(cr);
  cairo_pattern_destroy(glow);
  cairo_arc(cr, sx, sy, sr, 0, 6.2832);
  cairo_set_source_rgb(cr, 1, 0.95, 0.84);
  cairo_fill(cr);
  // Ridges from far (hazy) to near (dark).
  ridge(cr, w, h, 0.66, 0.06, 0.4, 0.58, 0.45, 0.62);
  ridge(cr, w, h, 0.74, 0.07, 2.1, 0.40, 0.30, 0.49);
  ridge(cr, w, h, 0.83, 0.06, 4.0, 0.24, 0.18, 0.33);
  ridge(cr, w, h, 0.93, 0.04, 5.3, 0.13, 0.10, 0.19);
  cairo_destroy(cr);
  auto pixels = fromSurface(s);
  cairo_surface_destroy(s);
  return pixels;
}

base::Expected<rig::comp::Pixels> DesktopPicture::Load(const std::string& path, int width) {
  // Outside input: read whole within a limit, refusing what is not a
  // regular file (a FIFO would hang the window), then decoded from memory.
  auto bytes = base::readFileLimited(path, kMostPictureBytes);
  if (!bytes) return base::Error{bytes.error().message};
  return Decode(*bytes, width);
}

base::Expected<rig::comp::Pixels> DesktopPicture::Decode(std::string_view bytes, int width) {
  width = std::clamp(width, 1, StageNumbers::kMaxPictureSide);
  struct Prepared {
    int width, fileWidth = 0, fileHeight = 0;
  } prepared{width};
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // Told its size before it decodes: a picture too large is refused before
  // its pixels are made, and any other is decoded within a square of the
  // width, so that either orientation comes out at least as small as shown.
  g_signal_connect(
      loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, int w, int h, gpointer data) {
        auto* p = static_cast<Prepared*>(data);
        p->fileWidth = w;
        p->fileHeight = h;
        if (!StageNumbers::PictureFits(w, h)) return;
        double k = std::min(1.0, static_cast<double>(p->width) / std::max(w, h));
        gdk_pixbuf_loader_set_size(l, std::max(1, static_cast<int>(std::lround(w * k))),
                                   std::max(1, static_cast<int>(std::lround(h * k))));
      }),
      &prepared);
  // Fed in pieces: once the header told the size, a picture too large is
  // left undecoded, before the loader makes its pixels.
  constexpr std::size_t kPiece = 64 * 1024;
  GError* error = nullptr;
  bool written = true;
  for (std::size_t at = 0; written && at < bytes.size(); at += kPiece) {
    if (prepared.fileWidth > 0 &&
        !StageNumbers::PictureFits(prepared.fileWidth, prepared.fileHeight))
      break;
    written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data() + at),
                                      std::min(kPiece, bytes.size() - at), &error);
  }
  // A short file is only sniffed, and its size told, when it is closed.
  bool refused =
      prepared.fileWidth > 0 && !StageNumbers::PictureFits(prepared.fileWidth, prepared.fileHeight);
  bool closed = gdk_pixbuf_loader_close(loader, written && !refused ? &error : nullptr);
  const int fw = prepared.fileWidth, fh = prepared.fileHeight;
  const bool fits = StageNumbers::PictureFits(fw, fh);
  std::string why = error ? error->message : "it did not decode";
  if (error) g_error_free(error);
  GdkPixbuf* decoded = written && closed && fits ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (decoded) g_object_ref(decoded);
  g_object_unref(loader);
  if (fw > 0 && !fits)
    return base::Error{"the picture is " + std::to_string(fw) + " x " + std::to_string(fh) +
                       " px, more than " + std::to_string(StageNumbers::kMaxPictureSide) +
                       " on a side"};
  if (!decoded) return base::Error{fw > 0 ? why : "not a picture gdk-pixbuf reads"};
  // Turned upright (the loader keeps the EXIF orientation as an option), then sized.
  GdkPixbuf* upright = gdk_pixbuf_apply_embedded_orientation(decoded);
  g_object_unref(decoded);
  if (!upright) return base::Error{"the picture could not be turned upright"};
  int uw = gdk_pixbuf_get_width(upright), uh = gdk_pixbuf_get_height(upright);
  double shownHeight = std::max(1.0, std::round(static_cast<double>(uh) * width / uw));
  // A narrow, tall file shown at a width would grow far past its own size.
  if (shownHeight > StageNumbers::kMaxPictureSide) {
    g_object_unref(upright);
    return base::Error{"the picture is " + std::to_string(fw) + " x " + std::to_string(fh) +
                       " px, too tall to show " + std::to_string(width) + " px wide"};
  }
  int height = static_cast<int>(shownHeight);
  GdkPixbuf* sized = uw == width
                         ? g_object_ref(upright)
                         : gdk_pixbuf_scale_simple(upright, width, height, GDK_INTERP_BILINEAR);
  g_object_unref(upright);
  if (!sized) return base::Error{"the picture could not be scaled"};
  int w = gdk_pixbuf_get_width(sized), h = gdk_pixbuf_get_height(sized);
  int channels = gdk_pixbuf_get_n_channels(sized), stride = gdk_pixbuf_get_rowstride(sized);
  bool alpha = gdk_pixbuf_get_has_alpha(sized);
  const guchar* data = gdk_pixbuf_read_pixels(sized);
  auto pixels = rig::comp::Pixels::Make(w, h);
  for (int y = 0; y < h; ++y) {
    const guchar* in = data + static_cast<std::size_t>(y) * stride;
    std::uint8_t* out = pixels.Row(y);
    for (int x = 0; x < w; ++x, in += channels, out += 4) {
      int a = alpha ? in[3] : 255;
      out[0] = static_cast<std::uint8_t>((in[2] * a + 127) / 255);
      out[1] = static_cast<std::uint8_t>((in[1] * a + 127) / 255);
      out[2] = static_cast<std::uint8_t>((in[0] * a + 127) / 255);
      out[3] = static_cast<std::uint8_t>(a);
    }
  }
  g_object_unref(sized);
  return pixels;
}

rig::comp::Pixels DesktopPicture::Cover(const rig::comp::Pixels& picture, int width, int height) {
  width = std::max(1, width);
  height = std::max(1, height);
  if (!picture.Bgra || picture.Width <= 0 || picture.Height <= 0) return Sample(width, height);
  if (picture.Width == width && picture.Height == height) return picture;
  double k = std::max(static_cast<double>(width) / picture.Width,
                      static_cast<double>(height) / picture.Height);
  cairo_surface_t* from = cairo_image_surface_create_for_data(
      picture.Bgra->data(), CAIRO_FORMAT_ARGB32, picture.Width, picture.Height, picture.Width * 4);
  cairo_surface_t* to = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(to);
  cairo_translate(cr, (width - picture.Width * k) / 2, (height - picture.Height * k) / 2);
  cairo_scale(cr, k, k);
  cairo_set_source_surface(cr, from, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_destroy(cr);
  auto pixels = fromSurface(to);
  cairo_surface_destroy(to);
  cairo_surface_destroy(from);
  return pixels;
}

std::vector<std::uint8_t> DesktopPicture::LightnessMap(const rig::comp::Pixels& picture, int rows) {
  constexpr int kWidth = StageNumbers::kMapWidth;
  rows = std::max(1, rows);
  std::vector<std::uint8_t> map(static_cast<std::size_t>(kWidth) * rows, 0);
  if (!picture.Bgra || picture.Width <= 0 || picture.Height <= 0) return map;
  // Each cell is the mean of the picture's pixels under it (a box filter).
  for (int row = 0; row < rows; ++row) {
    int y0 = row * picture.Height / rows, y1 = std::max(y0 + 1, (row + 1) * picture.Height / rows);
    for (int col = 0; col < kWidth; ++col) {
      int x0 = col * picture.Width / kWidth,
          x1 = std::max(x0 + 1, (col + 1) * picture.Width / kWidth);
      double r = 0, g = 0, b = 0;
      int n = 0;
      for (int y = y0; y < std::min(y1, picture.Height); ++y) {
        const std::uint8_t* p = picture.Row(y) + static_cast<std::size_t>(x0) * 4;
        for (int x = x0; x < std::min(x1, picture.Width); ++x, p += 4, ++n) {
          b += p[0];
          g += p[1];
          r += p[2];
        }
      }
      if (n == 0) continue;
      map[static_cast<std::size_t>(row) * kWidth + col] =
          StageNumbers::Lightness(static_cast<int>(r / n + 0.5), static_cast<int>(g / n + 0.5),
                                  static_cast<int>(b / n + 0.5));
    }
  }
  return map;
}

GdkTexture* DesktopPicture::Texture(const rig::comp::Pixels& picture) {
  auto* kept = new rig::comp::Pixels(picture);
  GBytes* bytes = g_bytes_new_with_free_func(
      kept->Bgra->data(), kept->Bgra->size(),
      +[](gpointer p) { delete static_cast<rig::comp::Pixels*>(p); }, kept);
  GdkTexture* texture =
      gdk_memory_texture_new(picture.Width, picture.Height, GDK_MEMORY_B8G8R8A8_PREMULTIPLIED,
                             bytes, static_cast<gsize>(picture.Width) * 4);
  g_bytes_unref(bytes);
  return texture;
}

void DesktopPicture::DrawWithCairo(bool cairo) {
  drawWithCairo = cairo;
}

namespace {

// Puts `picture` in a scaled picture, letting go of what it held.
void holdPicture(OskelScaledPicture* scaled, const rig::comp::Pixels& picture, int scale) {
  g_clear_object(&scaled->texture);
  // A drawing of GTK's that still shows the image gets cairo's own copy of it.
  if (scaled->surface) cairo_surface_destroy(scaled->surface);
  scaled->surface = nullptr;
  // Under the cairo renderer the picture is drawn from the image alone.
  if (!drawWithCairo) scaled->texture = DesktopPicture::Texture(picture);
  if (drawWithCairo && picture.Bgra && picture.Width > 0 && picture.Height > 0) {
    // The image reads the picture's own bytes, which it keeps alive.
    auto* kept = new rig::comp::Pixels(picture);
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        kept->Bgra->data(), CAIRO_FORMAT_ARGB32, kept->Width, kept->Height, kept->Width * 4);
    static cairo_user_data_key_t key;
    cairo_surface_set_user_data(
        surface, &key, kept, +[](void* p) { delete static_cast<rig::comp::Pixels*>(p); });
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS)
      scaled->surface = surface;
    else
      cairo_surface_destroy(surface);
  }
  scaled->width = std::max(1, picture.Width / std::max(1, scale));
  scaled->height = std::max(1, picture.Height / std::max(1, scale));
}

}  // namespace

GdkPaintable* DesktopPicture::AtScale(const rig::comp::Pixels& picture, int scale) {
  auto* scaled =
      static_cast<OskelScaledPicture*>(g_object_new(oskel_scaled_picture_get_type(), nullptr));
  holdPicture(scaled, picture, scale);
  return GDK_PAINTABLE(scaled);
}

GdkPaintable* DesktopPicture::Changing() {
  auto* scaled =
      static_cast<OskelScaledPicture*>(g_object_new(oskel_scaled_picture_get_type(), nullptr));
  scaled->changing = true;
  return GDK_PAINTABLE(scaled);
}

void DesktopPicture::Replace(GdkPaintable* changing, const rig::comp::Pixels& picture) {
  auto* scaled = reinterpret_cast<OskelScaledPicture*>(changing);
  if (!scaled || !scaled->changing) return;
  holdPicture(scaled, picture, 1);
  gdk_paintable_invalidate_contents(changing);
}

}  // namespace oskel::settings::gtk
