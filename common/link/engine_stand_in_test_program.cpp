// A stand-in engine for the supervisor's tests: a program of the platform's
// own kind, so that on Windows the supervisor starts a real .exe in its job,
// as it starts the engine. What it does is written in the
// file that OSKEL_STAND_IN_ROLE names, read at its start, so a test changes
// what the next run does as it would rewrite an engine:
//   exit <code>    writes "boom" to standard error and exits with <code>
//   hang           writes nothing and sleeps for ten minutes
//   hang-after     writes a status line, a blank line and "junk", then sleeps
//   newer          writes a frame line of protocol 2 and a frame of protocol
//                  1, reads a line: exits 0 when it is "stop", else 9
// A test program, not installed.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace {

constexpr const char* kEmptyFrame =
    R"({"v":1,"type":"frame","seq":1,"at":1000,"teams":[],"counts":{"working":0,"teams":0,"finishedToday":0}})";

// The supervisor ends it long before: this only bounds a stand-in left behind.
[[noreturn]] void sleepLong() {
  std::this_thread::sleep_for(std::chrono::minutes(10));
  std::exit(0);
}

}  // namespace

int main() {
  const char* roleFile = std::getenv("OSKEL_STAND_IN_ROLE");
  std::string role, argument;
  if (roleFile) std::ifstream(roleFile) >> role >> argument;
  if (role == "exit") {
    std::cerr << "boom" << std::endl;
    return std::atoi(argument.c_str());
  }
  if (role == "hang") sleepLong();
  if (role == "hang-after") {
    std::cout << R"({"v":1,"type":"status"})"
              << "\n\njunk" << std::endl;
    sleepLong();
  }
  if (role == "newer") {
    std::cout << R"({"v":2,"type":"frame"})"
              << "\n"
              << kEmptyFrame << std::endl;
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line == "stop" ? 0 : 9;
  }
  std::cerr << "engine_stand_in: unknown role " << role << std::endl;
  return 2;
}
