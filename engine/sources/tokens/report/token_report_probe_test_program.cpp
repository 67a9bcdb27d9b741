// token_report_probe: the token record service over one home folder, and a
// preset's analytics report as one JSON document on standard output.
// "--help" lists the options.

#include <iostream>
#include <string>
#include <vector>

#include "engine/sources/tokens/report/token_report_probe.h"

int main(int argc, char** argv) {
  using oskel::engine::TokenReportProbe;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto options = TokenReportProbe::parse(arguments);
  if (!options) {
    std::cerr << "token_report_probe: " << options.error().message << "\n"
              << TokenReportProbe::usage();
    return 2;
  }
  if (options->help) {
    std::cout << TokenReportProbe::usage();
    return 0;
  }
  std::cout << TokenReportProbe::run(*options).dump() << "\n";
  return 0;
}
