// Small texts the engine reads from other programs' files, one chosen by
// the first byte: an application bundle's Info.plist (XML or binary) and a
// /proc/<pid>/stat line. Properties: a plist read answers texts only for
// keys it holds; a start time is taken from the line's own field 22.

#include "engine/core/access/info_plist.h"
#include "engine/core/access/pid_domain.h"
#include "fuzz/fuzz_check.h"

using namespace oskel;
using namespace oskel::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  std::uint8_t selector = in.Byte();
  std::string_view text = in.Rest();
  if (selector % 2 == 0) {
    if (auto plist = InfoPlist::parse(text)) {
      (void)plist->text("CFBundleIdentifier");
      fuzz::Check(!plist->text(std::string(1, '\0') + "no such key"), "an absent key has no text");
    }
    return 0;
  }
  if (auto ticks = LinuxPidDomain::startTicksOfStatLine(text)) {
    // Field 22 counts from the end of the command's closing parenthesis.
    std::size_t close = text.rfind(')');
    fuzz::Check(close != std::string_view::npos, "a start time follows the command");
    fuzz::Check(text.substr(close).find(std::to_string(*ticks)) != std::string_view::npos,
                "the start time is written in the line");
  }
  return 0;
}
