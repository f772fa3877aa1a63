#include "tui/redraw_limiter.h"

#include <gtest/gtest.h>

namespace cvfb::tui {
namespace {

using Clock = RedrawLimiter::Clock;
using std::chrono::milliseconds;

// Offers a redraw every `step` for `span` and counts those the limiter lets through.
int RedrawsAllowed(milliseconds step, milliseconds span, int perSecond = 25) {
  RedrawLimiter limiter(perSecond);
  const Clock::time_point start{};
  int allowed = 0;
  for (milliseconds t{0}; t < span; t += step) {
    if (limiter.due(start + t)) {
      limiter.drew(start + t);
      ++allowed;
    }
  }
  return allowed;
}

TEST(RedrawLimiter, NeverMoreThanTheLimitInAnySecond) {
  struct Case {
    milliseconds step, span;
    int allowed;
  } cases[] = {
      {milliseconds(1), milliseconds(1000), 25},   // a burst is cut at the limit
      {milliseconds(1), milliseconds(3000), 75},   // and again in each second after
      {milliseconds(100), milliseconds(1000), 10}, // slower progress is drawn whole
      {milliseconds(40), milliseconds(2000), 50},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(RedrawsAllowed(c.step, c.span), c.allowed) << c.step.count() << " ms steps";
  }
}

TEST(RedrawLimiter, RedrawsMadeAnywayCountAgainstTheLimit) {
  RedrawLimiter limiter(2);
  const Clock::time_point t{};
  limiter.drew(t);
  limiter.drew(t + milliseconds(10));
  EXPECT_FALSE(limiter.due(t + milliseconds(20)));
  EXPECT_FALSE(limiter.due(t + milliseconds(999)));
  EXPECT_TRUE(limiter.due(t + milliseconds(1000)));
}

} // namespace
} // namespace cvfb::tui
