#pragma once
// Live recordings of the island: the compositor's own rendering of its root
// visual sampled 30 times a second while a scene plays, written as a GIF at
// full size, an MP4 and a contact sheet at double size, and a short report.
// The crop and the contact sheet are shared with films.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/dispatch/dispatcher_queue.h"
#include "island/pictures/picture.h"
#include "island/pictures/still.h"

namespace oskel::island {

// One rectangle for every frame of an animation: the drawn content of all
// distinct pictures with 16 px around it (not past the first picture's
// right and bottom edges, nor left of 0), sized to even numbers.
struct FrameCrop {
  int X = 0, Y = 0, Width = 0, Height = 0;
  bool operator==(const FrameCrop&) const = default;
};
// `fromTop`: the crop starts at the top row (the island hangs from its
// window's top); otherwise it starts 16 px above the content, not above 0.
FrameCrop CropFor(const std::vector<Pixels>& frames, bool fromTop);
// Each frame over the ground and cut to the crop; a picture that stands
// many times is composited once and its result shared.
std::vector<Pixels> CropFrames(const std::vector<Pixels>& frames, const FrameCrop& crop,
                               Rgb ground);
// The MP4 of the frames enlarged twice (each distinct picture once).
void WriteDoubledMp4(const std::string& path, const std::vector<Pixels>& frames);
// The frames at every `interval`-th index, enlarged twice, four per row on
// white with 8 px margins and gaps. The indices it took go to `taken`.
Pixels ContactSheet(const std::vector<Pixels>& frames, int interval,
                    std::vector<int>* taken = nullptr);

namespace Recorder {

// The encoder the MP4 files use; tests name a missing one.
inline std::string Mp4Encoder = "libx264";

// Samples the visual's latest picture on a 1/30 s timer for `seconds`, then
// writes the four files and calls `done` once.
void Start(rig::comp::ObjectRef visual, common::DispatcherQueue& queue, std::string path,
           double seconds, PictureLog log, std::function<void()> done);
// base.gif, base.mp4, base-sheet.png and base.txt of the frames (`distinct`
// pictures among them, `seconds` long). A failing MP4 is logged and the
// other files are still written; other failures throw.
void Write(const std::vector<Pixels>& frames, const std::string& path, int distinct, double seconds,
           const PictureLog& log);

}  // namespace Recorder

}  // namespace oskel::island
