#include <string>
#include <vector>

#include "settings/logic/program.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return oskel::settings::Program::Main(args);
}
