// A limit on how often progress is drawn: at most a given number of redraws in any second, so
// that work printing a line per item is not held up by the terminal. Times are passed in, so
// that the rule can be checked without waiting.
#pragma once

#include <chrono>
#include <deque>

namespace cvfb::tui {

class RedrawLimiter {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kProgressRedrawsPerSecond = 25;

  explicit RedrawLimiter(int perSecond = kProgressRedrawsPerSecond) : perSecond_(perSecond) {}

  // True when a redraw at `now` stays within the limit over the second that ends then.
  bool due(Clock::time_point now);
  // Counts a redraw made at `now`, whether it was due or had to be made anyway.
  void drew(Clock::time_point now);

private:
  void forgetBefore(Clock::time_point since);

  int perSecond_;
  std::deque<Clock::time_point> recent_; // the redraws of the last second, oldest first
};

} // namespace cvfb::tui
