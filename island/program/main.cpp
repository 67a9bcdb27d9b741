#include <string>
#include <vector>

#include "island/program/program.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return oskel::island::Program::Main(arguments);
}
