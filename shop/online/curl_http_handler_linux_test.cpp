#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <stop_token>
#include <thread>

#include "shop/online/curl_http_handler.h"
#include "shop/online/shop_server_test_support.h"
#include "shop/store/installed_packs.h"

namespace oskel::shop {
namespace {

std::chrono::nanoseconds threadCpu() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

enum class Outcome { TimedOut, Broken, Cancelled, Ended };

void PrintTo(Outcome outcome, std::ostream* out) {
  constexpr const char* kNames[] = {"timed out", "broken", "cancelled", "ended"};
  *out << kNames[static_cast<int>(outcome)];
}

// A body that stalls, crawls or breaks after its headers came in: the read
// gives up at its deadline or at the break, and the thread that waits sleeps
// in the meantime instead of turning on the spot.
TEST(CurlHttpHandlerBody, ASilentSlowOrBrokenBodyEndsAtItsDeadlineWithoutSpinning) {
  struct Case {
    const char* what;
    base::Json answer;
    Outcome outcome;
    // The read's deadline: short where the case is about the deadline, and
    // long where the server's break must end the read first however slowly
    // its bytes come.
    std::chrono::seconds limit;
  };
  const std::string body(100000, 'b');
  const Case cases[] = {
      {"headers then silence",
       {{"body", body}, {"silentAfter", 0}},
       Outcome::TimedOut,
       std::chrono::seconds(3)},
      {"a byte every 2 s",
       {{"body", body}, {"trickle", 2}},
       Outcome::TimedOut,
       std::chrono::seconds(3)},
      {"reset mid-body",
       {{"body", body}, {"reset", 60000}},
       Outcome::Broken,
       std::chrono::seconds(60)},
  };
  auto& shop = testing::LoopbackShop::Shared();
  CurlHttpHandler handler(CurlHttpHandler::Options{shop.certificates.Ca});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shop.server.Script({{"/body", base::Json::array({c.answer})}});
    // Should the deadline be ignored, the stop ends the wait so the case fails
    // instead of hanging.
    std::stop_source stop;
    std::jthread watchdog([&](std::stop_token done) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      if (!cv.wait_for(lock, done, std::chrono::seconds(120), [] { return false; }))
        if (!done.stop_requested()) stop.request_stop();
    });
    auto response =
        handler.Send(HttpRequest{shop.server.BaseAddress() + "body", {}},
                     std::chrono::steady_clock::now() + std::chrono::seconds(60), stop.get_token());
    ASSERT_EQ(response->Status, 200);
    const auto deadline = std::chrono::steady_clock::now() + c.limit;
    const auto wallStart = std::chrono::steady_clock::now();
    const auto cpuStart = threadCpu();
    Outcome outcome = Outcome::Ended;
    std::size_t got = 0;
    std::string chunk(65536, '\0');
    try {
      while (std::size_t n = response->Body->Read(chunk, deadline, stop.get_token())) got += n;
    } catch (const TimeoutException&) {
      outcome = Outcome::TimedOut;
    } catch (const CancelledException&) {
      outcome = Outcome::Cancelled;
    } catch (const HttpRequestException&) {
      outcome = Outcome::Broken;
    }
    const auto cpu = threadCpu() - cpuStart;
    const auto wall = std::chrono::steady_clock::now() - wallStart;
    watchdog.request_stop();
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_LT(got, body.size());
    // The CPU this thread spent can only shrink on a busy machine; a loop that
    // spins uses the whole wait.
    EXPECT_LT(cpu, wall / 20 + std::chrono::milliseconds(250))
        << std::chrono::duration_cast<std::chrono::milliseconds>(cpu).count() << " ms of CPU in "
        << std::chrono::duration_cast<std::chrono::milliseconds>(wall).count() << " ms";
  }
}

}  // namespace
}  // namespace oskel::shop
