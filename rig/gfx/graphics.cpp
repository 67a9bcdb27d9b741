/*
 * Turns path texts, picture files and drawing callbacks into objects of the compositor, and caches
 * what is costly to make again. Path texts pass through a cache of parsed data and then one of
 * finished paths. For pictures the file's header is read first: it settles the decode size, which
 * becomes part of the key for both the decoded pixels and the texture, so different limits can
 * meet in one entry. Pictures and textures share a byte budget and are dropped together. A cairo
 * target that ends in an error is recorded in `removed_` and thrown as a lost device.
 */
#include "rig/gfx/graphics.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/file_io.h"
#include "rig/gfx/cairo_renderer.h"
#include "rig/gfx/svg_path.h"

namespace oskel::rig::gfx {

namespace {

// Goes through unsigned so that a negative code prints as its bit pattern: -2005270523 gives
// 887A0005.
std::string Hex8(std::int32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<std::uint32_t>(v));
  return buf;
}

// Empties a map that is already above its limit, before an entry is added.
template <class M>
void MakeRoom(M& cache, std::size_t limit) {
  // The test is "above", not "at", so a map peaks at limit + 1 entries: with a limit of 64, the
  // 65th goes in beside the others and the 66th finds an empty map.
  if (cache.size() > limit) cache.clear();
}

}  // namespace

DeviceLostException::DeviceLostException(std::int32_t hresult)
    : std::runtime_error("the GPU device was lost (0x" + Hex8(hresult) + ")"), hresult_(hresult) {}

bool DeviceLostException::Is(std::int32_t hresult) {
  return hresult == kDeviceRemoved || hresult == kDeviceReset || hresult == kRecreateTarget;
}

bool DeviceLostException::Is(const std::exception& error) {
  // The cast is on a pointer, so another kind of exception gives null here instead of throwing
  // std::bad_cast.
  return dynamic_cast<const DeviceLostException*>(&error) != nullptr;
}

Graphics::Graphics(comp::Compositor& compositor) : compositor_(compositor) {}

std::shared_ptr<const PathData> Graphics::PathDataOf(const std::string& text, bool evenOdd) {
  auto key = std::make_pair(text, evenOdd);
  if (auto it = pathData_.find(key); it != pathData_.end()) return it->second;
  // Parsed before room is made: if reading the text throws, the cache keeps what it had.
  auto data = std::make_shared<const PathData>(SvgPath::Read(text));
  MakeRoom(pathData_, kPathCacheLimit);
  pathData_[key] = data;
  return data;
}

PathRef Graphics::Path(const std::string& text, bool evenOdd) {
  auto key = std::make_pair(text, evenOdd);
  if (auto it = paths_.find(key); it != paths_.end()) return it->second;
  auto path = std::make_shared<const comp::CompositionPath>(
      comp::CompositionPath{*PathDataOf(text, evenOdd), evenOdd});
  MakeRoom(paths_, kPathCacheLimit);
  paths_[key] = path;
  return path;
}

// Texts that already share a structure come from the path cache, so equal texts give equal
// pointers. Otherwise the figures are turned into cubics and padded to a common shape, and those
// paths are made anew on each call. No texts give no paths.
std::vector<PathRef> Graphics::TrackPaths(const std::vector<std::string>& texts, bool evenOdd) {
  // Holding the shared pointers keeps the parsed data alive even if a later text makes the cache
  // empty itself.
  std::vector<std::shared_ptr<const PathData>> datas;
  std::vector<std::vector<std::string>> structures;
  for (const auto& t : texts) {
    datas.push_back(PathDataOf(t, evenOdd));
    structures.push_back(PathShape::Structure(*datas.back()));
  }
  std::vector<PathRef> out;
  bool alike = std::all_of(structures.begin(), structures.end(),
                           [&](const auto& s) { return s == structures.front(); });
  if (alike) {
    for (const auto& t : texts) out.push_back(Path(t, evenOdd));
    return out;
  }
  std::vector<std::vector<PathShape::Figure>> cubics;
  std::size_t figures = 0;
  for (const auto& d : datas) {
    cubics.push_back(PathShape::Cubics(*d));
    figures = std::max(figures, cubics.back().size());
  }
  // The largest number of cubics any text has in each figure. Texts with figures of {1} and {2, 1}
  // cubics give counts of {2, 1}, and both are padded to that.
  std::vector<std::size_t> counts(figures, 0);
  for (const auto& c : cubics)
    for (std::size_t i = 0; i < c.size(); ++i) counts[i] = std::max(counts[i], c[i].Cubics.size());
  for (const auto& c : cubics)
    out.push_back(std::make_shared<const comp::CompositionPath>(
        comp::CompositionPath{PathShape::Padded(c, counts), evenOdd}));
  return out;
}

std::optional<std::array<float, 4>> Graphics::PathBounds(const std::string& text) {
  auto data = PathDataOf(text, false);
  // The surface is there just to get a context: path extents ignore the surface's size and the
  // clip, so one pixel is enough.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = cairo_create(s);
  AppendPath(cr, *data);
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  cairo_path_extents(cr, &x1, &y1, &x2, &y2);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  // Written as negated comparisons so that NaN is refused too. A horizontal line has y2 == y1 and
  // so has no bounds.
  if (!(x2 > x1) || !(y2 > y1)) return std::nullopt;
  return std::array<float, 4>{static_cast<float>(x1), static_cast<float>(y1),
                              static_cast<float>(x2), static_cast<float>(y2)};
}

namespace {

// Files as large as `ReadPng` reads.
constexpr std::size_t kPictureFileLimit = 64u * 1024 * 1024;

std::string PictureBytes(const std::string& path) {
  auto bytes = base::readFileLimited(path, kPictureFileLimit);
  if (!bytes) throw std::runtime_error(path + ": " + bytes.error().message);
  return *std::move(bytes);
}

}  // namespace

// The pointer leads into `sizes_` and holds until a call for another file empties the map or
// `Dispose` runs. A file without a readable header gets null and no entry, so it is read again
// next time.
const Graphics::PictureSize* Graphics::SizeOf(const std::string& path) {
  auto it = sizes_.find(path);
  if (it == sizes_.end()) {
    // Only the header is read: a size asked before a decode (the reservation
    // a build makes) must not read the whole file for the decode to read it
    // again.
    auto head = base::readFileHead(path, 8 + 8 + 13, kPictureFileLimit);
    if (!head) throw std::runtime_error(path + ": " + head.error().message);
    auto header = ReadPngHeader(*head);
    // A picture that cannot be read says why when it is decoded.
    if (!header) return nullptr;
    std::error_code error;
    auto bytes = std::filesystem::file_size(path, error);
    MakeRoom(sizes_, kPictureCacheLimit);
    PictureSize size{std::clamp<std::int64_t>(header->Width, 1, kPngSideLimit),
                     std::clamp<std::int64_t>(header->Height, 1, kPngSideLimit),
                     error ? std::size_t{0} : static_cast<std::size_t>(bytes)};
    it = sizes_.emplace(path, size).first;
  }
  return &it->second;
}

int Graphics::DecodeSize(const std::string& path, int limit) {
  limit = std::max(1, limit);
  const PictureSize* size = SizeOf(path);
  if (!size) return limit;
  // A picture of 1000 x 500 gives 100 for a limit of 100, and 1000 for both 1000 and 7000.
  return std::min(limit, static_cast<int>(std::max(size->Width, size->Height)));
}

int Graphics::DecodedSide(const std::string& path, int limit) {
  return DecodeSize(path, limit);
}

Graphics::DecodeBytes Graphics::DecodingBytes(const std::string& path, int limit) {
  const PictureSize* size = SizeOf(path);
  if (!size) return {};
  // `DecodeSize` looks up the same path again, which is in the map by now, so `size` stays valid.
  // For 1000 x 500 at a limit of 100, Held is the file plus 2,000,000 bytes and Made is 100 * 50 *
  // 4 = 20,000.
  auto [w, h] = PngDecodedSize(size->Width, size->Height, DecodeSize(path, limit));
  return {size->FileBytes + static_cast<std::size_t>(size->Width * size->Height) * 4,
          static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4};
}

Pixels Graphics::Decode(const std::string& path, int limit) {
  return DecodeAtSize(path, DecodeSize(path, limit));
}

Pixels Graphics::DecodeAtSize(const std::string& path, int size) {
  std::string key = path + ":" + std::to_string(size);
  if (auto it = pictures_.find(key); it != pictures_.end()) return it->second;
  auto read = DecodePng(PictureBytes(path), size);
  if (!read) throw std::runtime_error(path + ": " + read.error().message);
  Pixels out = *read;
  std::size_t more = out.Bgra->size();
  // Too large for the whole budget: handed out without dropping what is kept. 2048 x 2048 pixels
  // take exactly 16 MiB and still fit.
  if (more > kPictureBytesLimit) return out;
  if (pictures_.size() >= kPictureCacheLimit || pictureBytes_ + more > kPictureBytesLimit)
    DropPictures();
  pictures_[key] = out;
  pictureBytes_ += more;
  return out;
}

ObjectRef Graphics::Texture(const std::string& path, int limit) {
  int size = DecodeSize(path, limit);
  std::string key = path + ":" + std::to_string(size);
  if (auto it = textures_.find(key); it != textures_.end()) return it->second;
  if (textures_.size() >= kPictureCacheLimit) DropPictures();
  // This may drop both caches, or leave the picture unkept, so whether the texture can be kept is
  // decided afterwards by looking for its key in `pictures_`. That way no texture is kept without
  // its picture, and `pictureBytes_` covers both.
  Pixels pixels = DecodeAtSize(path, size);
  ObjectRef surface = Surface(pixels.Width, pixels.Height);
  surface->Set(comp::prop::Pixels, pixels);
  // Kept only beside its picture, within the share.
  if (pictures_.count(key)) textures_[key] = surface;
  return surface;
}

void Graphics::DropPictures() {
  // A texture holds its decoded picture's pixels: both go together, so the
  // bytes the two caches hold stay within the picture budget.
  pictures_.clear();
  textures_.clear();
  pictureBytes_ = 0;
}

ObjectRef Graphics::Surface(int width, int height) {
  ObjectRef s = compositor_.Create(comp::ObjectKind::DrawingSurface);
  // Sides are held to 1 to 16384, so asking for 0 x 20000 gives 1 x 16384.
  width = std::clamp(width, 1, 16384);
  height = std::clamp(height, 1, 16384);
  s->Set(comp::prop::Size, comp::Vector2{static_cast<float>(width), static_cast<float>(height)});
  s->Set(comp::prop::Pixels, Pixels::Make(width, height));
  return s;
}

void Graphics::Draw(const ObjectRef& surface, const std::function<void(cairo_t*)>& action) {
  comp::Value size = surface->Get(comp::prop::Size);
  auto sz = std::get_if<comp::Vector2>(&size);
  int w = sz ? static_cast<int>(sz->X) : 1, h = sz ? static_cast<int>(sz->Y) : 1;
  // Drawing goes to a new buffer that replaces the surface's pixels at the very end. If the action
  // throws or cairo fails, the surface keeps its former picture.
  Pixels pixels = Pixels::Make(std::max(1, w), std::max(1, h));
  cairo_surface_t* s = cairo_image_surface_create_for_data(
      pixels.Bgra->data(), CAIRO_FORMAT_ARGB32, pixels.Width, pixels.Height, pixels.Width * 4);
  cairo_t* cr = cairo_create(s);
  cairo_rectangle(cr, 0, 0, pixels.Width, pixels.Height);
  cairo_clip(cr);
  try {
    action(cr);
  } catch (...) {
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    throw;
  }
  // Read before the context is destroyed, since the error is kept in it.
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  cairo_surface_destroy(s);
  if (status != CAIRO_STATUS_SUCCESS) {
    // The target is unusable: the same as a device that went away.
    removed_ = DeviceLostException::kRecreateTarget;
    throw DeviceLostException(removed_);
  }
  surface->Set(comp::prop::Pixels, pixels);
}

ObjectRef Graphics::Factory(const std::string& key, const std::function<comp::EffectRef()>& make,
                            const std::vector<std::string>& animatable) {
  // The key alone decides: on a hit `make` is not called and `animatable` is not looked at, so one
  // key has to stand for one effect with one list.
  if (auto it = factories_.find(key); it != factories_.end()) return it->second;
  ObjectRef f = compositor_.CreateEffectFactory(make(), animatable);
  MakeRoom(factories_, kFactoryCacheLimit);
  factories_[key] = f;
  return f;
}

void Graphics::Dispose() {
  DropPictures();
  sizes_.clear();
  paths_.clear();
  pathData_.clear();
  factories_.clear();
}

}  // namespace oskel::rig::gfx
