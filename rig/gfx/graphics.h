#pragma once
// The rig's graphics wrapper on Linux: what composition alone cannot do.
// Path texts become composition paths and bounds, pictures are decoded and
// uploaded as drawing surfaces, surfaces are drawn with cairo, and effect
// factories are made once per key. Every cache here is bounded: a cache that
// is full is emptied before the next entry goes in.
//
// A drawing target that falls into an error state stands for a lost device:
// it is raised as `DeviceLostException`, which the rig context answers by
// making a new `Graphics` and rebuilding every character.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "rig/comp/composition.h"

typedef struct _cairo cairo_t;

namespace oskel::rig::gfx {

using comp::ObjectRef;
using comp::PathData;
using comp::PathRef;
using comp::Pixels;

class DeviceLostException : public std::runtime_error {
 public:
  static constexpr std::int32_t kDeviceRemoved = static_cast<std::int32_t>(0x887A0005);
  static constexpr std::int32_t kDeviceReset = static_cast<std::int32_t>(0x887A0007);
  static constexpr std::int32_t kRecreateTarget = static_cast<std::int32_t>(0x8899000C);

  explicit DeviceLostException(std::int32_t hresult);
  std::int32_t HResult() const { return hresult_; }

  static bool Is(std::int32_t hresult);
  static bool Is(const std::exception& error);

 private:
  std::int32_t hresult_;
};

class Graphics {
 public:
  static constexpr std::size_t kPathCacheLimit = 8192;
  static constexpr std::size_t kPictureCacheLimit = 256;
  // What the picture caches keep besides what scenes hold: pictures the
  // scenes that showed them let go stay until the caches drop them, so the
  // share is small; a picture larger than all of it is not kept.
  static constexpr std::size_t kPictureBytesLimit = 16u * 1024 * 1024;
  static constexpr std::size_t kFactoryCacheLimit = 64;

  explicit Graphics(comp::Compositor& compositor);
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  comp::Compositor& Compositor() const { return compositor_; }

  // Parsed once per text; the fill rule is part of the key only.
  std::shared_ptr<const PathData> PathDataOf(const std::string& text, bool evenOdd);
  PathRef Path(const std::string& text, bool evenOdd);
  // One path per text, all of one structure so a path animation can step between them.
  std::vector<PathRef> TrackPaths(const std::vector<std::string>& texts, bool evenOdd);
  // (left, top, right, bottom), when the path spans an area.
  std::optional<std::array<float, 4>> PathBounds(const std::string& text);

  // The picture at `path`, scaled down so its larger side is at most `limit`
  // pixels. A limit past the picture's own size decodes it at that size, so
  // every limit past it shares one decode; what the picture and texture
  // caches hold together stays within `kPictureBytesLimit`.
  Pixels Decode(const std::string& path, int limit);
  ObjectRef Texture(const std::string& path, int limit);
  // The larger side `Decode` and `Texture` give the picture for `limit`.
  int DecodedSide(const std::string& path, int limit);
  // What decoding the picture for `limit` takes while it runs, told from
  // its file's size and header alone (nothing for a file without a readable
  // one), so that it can be reserved before the decode is made: the file's
  // bytes and the picture at its own size, width x height x 4 bytes
  // whatever its depth, held while the picture given back is made from it,
  // and that picture (a copy, or the smaller one).
  struct DecodeBytes {
    std::size_t Held = 0, Made = 0;
  };
  DecodeBytes DecodingBytes(const std::string& path, int limit);
  ObjectRef Surface(int width, int height);
  // Draws the whole surface with cairo: the action gets a cleared context
  // whose units are the surface's pixels.
  void Draw(const ObjectRef& surface, const std::function<void(cairo_t*)>& action);
  ObjectRef Factory(const std::string& key, const std::function<comp::EffectRef()>& make,
                    const std::vector<std::string>& animatable);

  // 0 while the devices work; a device-loss code once a target has failed.
  std::int32_t RemovedReason() const { return removed_; }
  // Marks the devices lost, as a failing target does (tests and tools).
  void MarkLost(std::int32_t hresult) { removed_ = hresult; }
  void Dispose();

  std::size_t PathCacheSize() const { return paths_.size(); }
  std::size_t PathDataCacheSize() const { return pathData_.size(); }
  std::size_t PictureCacheSize() const { return pictures_.size(); }
  // The bytes of the decoded pictures both picture caches hold.
  std::size_t PictureCacheBytes() const { return pictureBytes_; }

 private:
  // The size a picture is decoded at for `limit`; reads the file's header
  // when it is not known yet.
  int DecodeSize(const std::string& path, int limit);
  // A picture's size and its file's bytes; none for a file without a
  // readable header.
  struct PictureSize {
    std::int64_t Width = 0, Height = 0;
    std::size_t FileBytes = 0;
  };
  const PictureSize* SizeOf(const std::string& path);
  Pixels DecodeAtSize(const std::string& path, int size);
  void DropPictures();

  comp::Compositor& compositor_;
  std::map<std::pair<std::string, bool>, std::shared_ptr<const PathData>> pathData_;
  std::map<std::pair<std::string, bool>, PathRef> paths_;
  std::map<std::string, PictureSize> sizes_;  // by file
  std::map<std::string, Pixels> pictures_;
  std::size_t pictureBytes_ = 0;
  std::map<std::string, ObjectRef> textures_;
  std::map<std::string, ObjectRef> factories_;
  std::int32_t removed_ = 0;
};

}  // namespace oskel::rig::gfx
