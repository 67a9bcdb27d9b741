// settings.json, the file people edit by hand (comments and trailing commas
// allowed), and the board styles inside it. Properties: settings read and
// written read back as the same settings and write the same bytes; a board
// style read from any value writes a text that reads back as itself.

#include <algorithm>

#include "common/settings/board_style.h"
#include "common/settings/oskel_settings.h"
#include "fuzz/fuzz_check.h"

using namespace oskel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto settings = common::OskelSettings::Parse(text)) {
    std::string written = settings->ToJson();
    auto again = common::OskelSettings::Parse(written);
    fuzz::Check(again.ok(), "written settings read back");
    // A file without a version (or an older one) is written as version 1.
    common::OskelSettings expected = *settings;
    expected.version = std::max(expected.version, 1);
    fuzz::Check(*again == expected, "as the same settings");
    fuzz::Check(again->ToJson() == written, "and write the same bytes");
  }
  auto node = base::parseJson(text, {1 << 20, 64});
  if (!node) return 0;
  if (auto style = common::BoardStyle::Read(*node)) {
    auto again = common::BoardStyle::Read(base::Json(style->Text()));
    fuzz::Check(again && *again == *style, "a board style's text reads back as the style");
    auto fromJson = common::BoardStyle::Read(common::BoardStyle::ToJson(*style));
    fuzz::Check(fromJson && *fromJson == *style, "so does its JSON");
  }
  return 0;
}
