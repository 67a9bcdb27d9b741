/*
 * Checks a list of pictures, has `EncodeFile` write them to a partial file in the target's folder
 * and renames that over the target only when encoding has succeeded.
 */
#include "island/pictures/mp4.h"

#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "base/file_io.h"
#include "common/supervision/engine_process.h"

namespace oskel::island::Mp4 {

long long FrameTicks(double fps) {
  // The negated comparison also catches NaN.
  if (!(fps > 0) || !std::isfinite(fps)) return 0;
  return static_cast<long long>(10000000.0 / fps);
}

void Write(const std::string& path, const std::vector<Pixels>& frames, double framesPerSecond,
           const std::string& encoder) {
  if (frames.empty()) throw std::invalid_argument("an MP4 needs at least one picture");
  // An odd last column or row is dropped, since 4:2:0 video shares one colour sample between 2 x 2
  // pixels.
  const int width = frames.front().Width / 2 * 2, height = frames.front().Height / 2 * 2;
  if (width < 2 || height < 2)
    throw std::invalid_argument("an MP4 picture needs at least 2 x 2 pixels");
  for (const Pixels& f : frames)
    if (!Whole(f) || f.Width < width || f.Height < height)
      throw std::invalid_argument("a picture of the film is smaller than the first");
  // Rates above 10,000,000 end here too: their ticks truncate to 0.
  if (FrameTicks(framesPerSecond) <= 0)
    throw std::invalid_argument("an MP4 needs a frame rate above 0");

  std::string partial = path + ".part" + std::to_string(common::EngineProcess::OwnPid());
  try {
    EncodeFile(partial, frames, framesPerSecond, encoder);
  } catch (...) {
    std::error_code ec;
    // The error code overload does not throw, so the encoder's own exception is the one passed on.
    std::filesystem::remove(partial, ec);
    throw;
  }
  if (auto moved = base::renameFile(partial, path); !moved) {
    std::error_code ec;
    std::filesystem::remove(partial, ec);
    throw std::runtime_error(moved.error().message);
  }
}

}  // namespace oskel::island::Mp4
