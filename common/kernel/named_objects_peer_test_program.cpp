// A second process for the cross-process tests of the named objects. One
// role per run:
//   hold-mutex <name>   own the mutex until stdin closes
//   hold-event <name>   hold the event until stdin closes
//   try-mutex <name>    say whether the mutex can be owned now ("held" or "busy")
//   set-event <name>    set the event another process holds ("set")
// It prints one line ("held", "ready") once its object is in place.

#include <chrono>
#include <iostream>
#include <string>

#include "common/kernel/named_objects.h"
#include "common/kernel/peer_role_test_support.h"

using namespace oskel::common;
using testing::announce;
using testing::awaitEndOfInput;

int main(int argc, char** argv) {
  std::string role = argc > 1 ? argv[1] : "";
  if (role == "hold-mutex" && argc == 3) {
    auto mutex = NamedMutex::Open(argv[2]);
    if (!mutex.ok() || !mutex->Wait(std::chrono::seconds(60))) return 1;
    announce("held");
    awaitEndOfInput();
    return 0;
  }
  if (role == "hold-event" && argc == 3) {
    auto event = NamedEvent::Create(argv[2], EventReset::Manual, false);
    if (!event.ok()) return 1;
    announce("ready");
    awaitEndOfInput();
    return 0;
  }
  if (role == "try-mutex" && argc == 3) {
    auto mutex = NamedMutex::Open(argv[2]);
    if (!mutex.ok()) return 1;
    announce(mutex->Wait(std::chrono::milliseconds(0)) ? "held" : "busy");
    return 0;
  }
  if (role == "set-event" && argc == 3) {
    auto event = NamedEvent::OpenExisting(argv[2]);
    if (!event.ok()) return 1;
    event->Set();
    announce("set");
    return 0;
  }
  std::cerr << "unknown role" << std::endl;
  return 2;
}
