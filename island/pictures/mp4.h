#pragma once
// H.264 MP4 files of a list of pictures, with FFmpeg's libraries: libx264,
// BGRA turned into 4:2:0 YUV by libswscale, the MP4 muxer of libavformat.

#include <string>
#include <vector>

#include "island/pictures/picture.h"

namespace oskel::island::Mp4 {

// Each frame's duration in 100 ns ticks at the rate (truncated): 333,333 at 30.
long long FrameTicks(double framesPerSecond);

// Encodes equally sized pictures (the first one's size rounded down to even
// numbers; larger ones give their top-left part) at 2,500,000 bit/s. The
// file is written beside `path` and renamed over it once complete. Throws
// std::runtime_error: "Cannot transcode: CodecNotFound" without the encoder,
// "Cannot transcode: InvalidProfile" when it refuses the settings, else the
// library's message. `encoder` names the encoder to use (tests name a
// missing one).
void Write(const std::string& path, const std::vector<Pixels>& frames, double framesPerSecond,
           const std::string& encoder = "libx264");

}  // namespace oskel::island::Mp4
