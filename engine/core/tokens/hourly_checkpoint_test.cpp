/*
 * Checks that the text depends on the recorded set alone: order and choice of overload do not
 * show, and undoing a change brings the earlier text back.
 */
#include "engine/core/tokens/hourly_checkpoint.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

const TokenLogFileSignature kA{1, 10, 500, 7, 99};
const TokenLogFileSignature kB{1, 11, 800, 8, 98};

TEST(HourlyCheckpoint, TextFollowsTheFileSet) {
  HourlyCheckpoint empty;
  EXPECT_EQ(empty.value(), "hourly-files-v2:0:0:0");

  HourlyCheckpoint ab, ba;
  ab.update("/a", std::optional(kA), 500);
  ab.update("/b", std::optional(kB), 800);
  // Any type with a `signature` member fits the template overload, which `ba` uses while `ab` uses
  // the plain one.
  struct State {
    std::optional<TokenLogFileSignature> signature;
  };
  ba.update("/b", State{kB}, 800);
  ba.update("/a", State{kA}, 500);
  EXPECT_EQ(ab.value(), ba.value());
  EXPECT_EQ(ab.value().rfind("hourly-files-v2:2:", 0), 0u);

  const std::string before = ab.value();
  // Only the offset differs here, and that must be enough.
  ab.update("/a", std::optional(kA), 600);
  EXPECT_NE(ab.value(), before);
  ab.update("/a", std::optional(kA), 500);
  EXPECT_EQ(ab.value(), before);

  ab.remove("/nowhere");
  EXPECT_EQ(ab.value(), before);
  ab.update("/a", std::optional<TokenLogFileSignature>(), 0);
  EXPECT_NE(ab.value(), before);
  ab.remove("/a");
  ab.remove("/b");
  EXPECT_EQ(ab.value(), empty.value());
}

}  // namespace
}  // namespace oskel::engine
