// Claude Code's session registrations (one small JSON file per running
// session). Property: a registration read has a positive process id.

#include "engine/sources/claude/claude_session_file.h"
#include "fuzz/fuzz_check.h"

using namespace oskel;
using namespace oskel::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto file = ClaudeSessionFile::parse(bytes, base::Instant::fromUnixSeconds(1.7e9));
  if (file) fuzz::Check(file->pid > 0, "a registration names a process");
  ClaudeSessionFile::parseProcStart(bytes);
  return 0;
}
