// A later launch for the request channel's tests: sends one request to
// whoever listens on the name and prints what became of it.
//   request_sender <object name> <request> [ack]

#include <chrono>
#include <iostream>
#include <string>

#include "common/requests/request_channel.h"

using namespace oskel::common;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::optional<std::chrono::milliseconds> ackWait;
  if (argc > 3 && std::string(argv[3]) == "ack") ackWait = std::chrono::seconds(30);
  switch (SendRequest(argv[1], argv[2], ackWait)) {
    case SendResult::Missing:
      std::cout << "missing" << std::endl;
      break;
    case SendResult::Delivered:
      std::cout << "delivered" << std::endl;
      break;
    case SendResult::NotAnswered:
      std::cout << "not answered" << std::endl;
      break;
  }
  return 0;
}
