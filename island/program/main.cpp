#include <string>
#include <vector>

#include "island/program/program.h"

// In a sanitizer build, what is not a leak of ours: fontconfig keeps its
// configuration for the life of the process, and x264 at times leaves blocks
// of its own behind after the films' encoder was closed (everything of
// FFmpeg's and ours freed). Either would end a film or a recording that
// wrote every file with the leak checker's failure.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libx264.so\n";
}

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return oskel::island::Program::Main(arguments);
}
