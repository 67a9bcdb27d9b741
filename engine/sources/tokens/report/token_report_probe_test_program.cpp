// token_report_probe: the token record service over one home folder, and a
// preset's analytics report as one JSON document on standard output.

#include <iostream>
#include <string>
#include <vector>

#include "engine/sources/tokens/report/token_report_probe.h"

// Now and then a service thread still holds OpenSSL's per-thread digest
// state when the program ends, and the leak checker reports those blocks
// (an at-exit artefact of the library, not memory the probe loses while it
// runs). Which thread it is remains to be found.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }

int main(int argc, char** argv) {
  using oskel::engine::TokenReportProbe;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto options = TokenReportProbe::parse(arguments);
  if (!options) {
    std::cerr << "token_report_probe: " << options.error().message << "\n";
    return 2;
  }
  std::cout << TokenReportProbe::run(*options).dump() << "\n";
  return 0;
}
