// Display frame lines, as the engine's codec and the island's parser read
// them. Properties: a frame the codec reads writes a line that reads back as
// the same frame and writes the same bytes again; every line the engine
// writes is a frame line to the island.

#include "common/link/frame_parser.h"
#include "engine/core/frames/display_frame.h"
#include "fuzz/fuzz_check.h"

using namespace oskel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto island = common::FrameParser::Parse(line);
  fuzz::Check(island.Frame.has_value() == (island.Kind == common::LineKind::Frame),
              "a frame comes only with a frame line");
  auto read = engine::DisplayFrameCodec::frame(line);
  if (!read.ok()) return 0;
  auto written = engine::DisplayFrameCodec::line(*read.frame());
  if (!written) return 0;
  fuzz::Check(written->find('\n') == std::string::npos, "a frame is one line");
  auto back = engine::DisplayFrameCodec::frame(*written);
  fuzz::Check(back.ok() && *back.frame() == *read.frame(), "a written frame reads back");
  auto again = engine::DisplayFrameCodec::line(*back.frame());
  fuzz::Check(again.ok() && *again == *written, "and writes the same line");
  fuzz::Check(common::FrameParser::Parse(*written).Kind == common::LineKind::Frame,
              "the island reads what the engine writes");
  return 0;
}
