#include <string>
#include <vector>

#include "island/program/program.h"

// fontconfig keeps its configuration for the life of the process; in a
// sanitizer build that is not a leak of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return oskel::island::Program::Main(arguments);
}
