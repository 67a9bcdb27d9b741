// A windowed program (no console of its own) for the console tests: it
// attaches as the island's command-line modes do, then writes a line to
// each standard stream.
#include <cstdio>
#include <iostream>

#include "common/install/console_out.h"

int main() {
  bool attached = oskel::common::ConsoleOut::Attach();
  std::cout << "to standard output (" << (attached ? "attached" : "as started") << ")" << std::endl;
  std::fprintf(stderr, "to standard error\n");
  return 0;
}
