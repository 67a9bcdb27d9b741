// The MP4 encoder on Windows. Media Foundation's sink writer is not part of
// this build yet, so there is no H.264 encoder to ask for: every MP4 is
// reported as not written with the same error as a missing encoder, and the
// GIF, the sheet and the report beside it are still written.
#include <stdexcept>

#include "island/pictures/mp4.h"

namespace oskel::island::Mp4 {

void EncodeFile(const std::string&, const std::vector<Pixels>&, double, const std::string&) {
  throw std::runtime_error("Cannot transcode: CodecNotFound");
}

}  // namespace oskel::island::Mp4
