/*
 * Walks one state through successive window decisions, applying each accepted move by hand as a
 * caller would: first step, repeat call, next day, other zone, diagnostic mode.
 */
#include "engine/core/tokens/hourly_window.h"

#include <gtest/gtest.h>

namespace oskel::engine {
namespace {

TEST(HourlyWindow, MovesWithTheDayZoneAndMode) {
  const auto berlin = *TokenCalendar::named("Europe/Berlin");
  const Instant day = *berlin.instant(2024, 3, 31);  // a 23-hour day
  HourlyOutputBuilder known("Europe/Berlin");
  HourlyWindow::State state;

  auto first = HourlyWindow::step(state, known, berlin, day);  // the first step always applies
  ASSERT_TRUE(first);
  EXPECT_EQ(first->retainedDays, (std::set<std::string>{"2024-03-30", "2024-03-31"}));
  EXPECT_EQ(first->window->start, *berlin.instant(2024, 3, 30));
  // Start to end spans 47 hours, 24 for March 30 and 23 for March 31.
  EXPECT_EQ(first->window->end(), *berlin.instant(2024, 4, 1));

  known.retain(first->retainedDays);
  // Clearing `windowChanged` matters: while it is set, every step yields a move.
  state = HourlyWindow::State{day, first->window, false, false};
  EXPECT_FALSE(HourlyWindow::step(state, known, berlin, day));  // same day: nothing to do
  EXPECT_TRUE(
      HourlyWindow::step(state, known, berlin, *berlin.instant(2024, 4, 1)));  // after midnight
  EXPECT_TRUE(
      HourlyWindow::step(state, known, *TokenCalendar::named("Asia/Tokyo"), day));  // another zone

  // The builder still retains two days, which diagnostic mode doesn't allow, so a move is due
  // until the window is lifted below.
  state.diagnostic = true;
  auto diagnostic = HourlyWindow::step(state, known, berlin, day);
  ASSERT_TRUE(diagnostic);
  EXPECT_FALSE(diagnostic->window);
  EXPECT_FALSE(diagnostic->retainedDays);
  known.retain(std::nullopt);
  state.window.reset();
  EXPECT_FALSE(HourlyWindow::step(state, known, berlin, day));
}

}  // namespace
}  // namespace oskel::engine
