// The settings program's own small file "window-place.json". Properties: a
// place read is a usable one, and written it reads back as itself.

#include "fuzz/fuzz_check.h"
#include "settings/logic/window_place.h"

using namespace oskel;
using namespace oskel::settings;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto place = WindowPlace::Parse(text);
  if (!place) return 0;
  fuzz::Check(place->Valid(), "a place read is usable");
  fuzz::Check(WindowPlace::Parse(place->ToJson()) == place, "a place written reads back");
  return 0;
}
