/*
 * Counts redraws in a sliding one-second window; due() records nothing, so callers report each
 * redraw through drew().
 */
#include "tui/redraw_limiter.h"

namespace cvfb::tui {

void RedrawLimiter::forgetBefore(Clock::time_point since) {
  // A redraw exactly one second old no longer counts.
  while (!recent_.empty() && recent_.front() <= since) {
    recent_.pop_front();
  }
}

bool RedrawLimiter::due(Clock::time_point now) {
  forgetBefore(now - std::chrono::seconds(1));
  return static_cast<int>(recent_.size()) < perSecond_;
}

void RedrawLimiter::drew(Clock::time_point now) {
  forgetBefore(now - std::chrono::seconds(1));
  recent_.push_back(now);
}

} // namespace cvfb::tui
