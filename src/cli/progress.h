// The progress line a command draws on stderr while it works through many files or records:
// only on a terminal unless asked for, at most ten redraws a second, the last state always
// drawn, the line cleared at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace cvfb::cli {

enum class ProgressMode { kAuto, kAlways, kNever };

class ProgressLine {
public:
  explicit ProgressLine(ProgressMode mode);
  ~ProgressLine();
  ProgressLine(const ProgressLine &) = delete;
  ProgressLine &operator=(const ProgressLine &) = delete;

  // "<what> <done>/<total>", drawn when the last redraw is a tenth of a second old.
  void update(const std::string &what, int64_t done, int64_t total);
  // Draws the last state if it was not drawn, then clears the line.
  void finish();

private:
  void draw();

  bool enabled_;
  std::string pending_;
  bool pendingDrawn_ = true;
  bool shown_ = false;
  std::chrono::steady_clock::time_point lastDraw_{};
};

} // namespace cvfb::cli
