// Stands in for the settings program: ends with the code in
// OSKEL_STAND_IN_EXIT after OSKEL_STAND_IN_SECONDS (both optional).
#include <chrono>
#include <cstdlib>
#include <thread>

int main() {
  const char* seconds = std::getenv("OSKEL_STAND_IN_SECONDS");
  if (seconds) std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(seconds)));
  const char* code = std::getenv("OSKEL_STAND_IN_EXIT");
  return code ? std::atoi(code) : 0;
}
