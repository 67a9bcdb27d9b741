/*
 * Checks both ways of being without a server: a display that cannot be opened gives null and one
 * log line, and a server that goes away under an open connection is logged before Xlib ends the
 * process.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "island/platform/display_connection.h"
#include "island/platform/xvfb_linux_test_support.h"

namespace oskel::island {
namespace {

TEST(DisplayConnection, NoDisplayIsALogLineNotACrash) {
  std::vector<std::string> log;
  auto x = DisplayConnection::Open(std::string(":65000"),
                                   [&](const std::string& line) { log.push_back(line); });
  EXPECT_FALSE(x);
  EXPECT_EQ(log, std::vector<std::string>{"island: cannot open display :65000"});
}

TEST(DisplayConnectionDeathTest, LosingTheServerIsLoggedBeforeTheEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (!testing::Xvfb::Binary()) GTEST_SKIP() << "no Xvfb binary";
  // Code 1 is Xlib's own exit; 3 means the server did not start, and 4 that Sync returned although
  // the server was gone.
  EXPECT_EXIT(
      {
        auto* server = new testing::Xvfb;  // left to the dying process
        if (!server->Start()) std::_Exit(3);
        auto x = DisplayConnection::Open(server->Name(), [](const std::string& line) {
          std::fprintf(stderr, "%s\n", line.c_str());
        });
        server->~Xvfb();  // the server goes away under the island
        x->Sync();
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(1),
      "island: the connection to the display was lost; the island ends");
}

}  // namespace
}  // namespace oskel::island
