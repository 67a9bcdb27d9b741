#pragma once
// H.264 MP4 files of a list of pictures. The encoder is the system's own
// (mp4_linux.cpp: FFmpeg's libraries with libx264; mp4_win32.cpp: Media
// Foundation's sink writer, which picks the system's H.264 encoder and
// answers to the default name alone).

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
// "Cannot transcode: InvalidProfile" when it refuses the settings (on
// Windows each followed by the system's error in brackets, and "Unknown" for
// another refusal of the system's), else the library's message. `encoder` names the encoder to use
// (tests name a missing one).
void Write(const std::string& path, const std::vector<Pixels>& frames, double framesPerSecond,
           const std::string& encoder = "libx264");

// The system's encoder behind Write: encodes checked pictures into `file`
// (a partial file that Write renames or removes). Throws as Write does.
void EncodeFile(const std::string& file, const std::vector<Pixels>& frames, double framesPerSecond,
                const std::string& encoder);

}  // namespace oskel::island::Mp4
