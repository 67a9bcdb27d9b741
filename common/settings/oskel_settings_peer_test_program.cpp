// A second process for the cross-process tests of the settings file:
//   update <state root> <key prefix> <count>   update the settings <count> times

#include <cstdlib>
#include <iostream>
#include <string>

#include "common/settings/oskel_settings.h"

using namespace oskel::common;

int main(int argc, char** argv) {
  std::string role = argc > 1 ? argv[1] : "";
  if (role == "update" && argc == 5) {
    int count = std::atoi(argv[4]);
    for (int i = 0; i < count; ++i) {
      std::string key = std::string(argv[3]) + std::to_string(i);
      auto saved = OskelSettings::Update(argv[2], [&](OskelSettings& s) { s.Extra[key] = i; });
      // On a busy machine the other writer may hold the lock past the wait;
      // a refused update wrote nothing, so trying it again is what a caller
      // does. Only lost or half-written changes fail the test.
      for (int retry = 0; retry < 100 && !saved.ok() &&
                          saved.error().message.starts_with("settings.json is being changed");
           ++retry) {
        saved = OskelSettings::Update(argv[2], [&](OskelSettings& s) { s.Extra[key] = i; });
      }
      if (!saved.ok()) {
        std::cerr << saved.error().message << std::endl;
        return 1;
      }
    }
    return 0;
  }
  std::cerr << "unknown role" << std::endl;
  return 2;
}
