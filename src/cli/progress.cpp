/*
 * Keeps one status line on stderr up to date by overwriting it in place. An update only stores its
 * text while the last drawing is recent, and finish draws such a held-back text before it erases
 * the line, so the two share the pending and shown flags.
 */
#include "cli/progress.h"

#include "cli/output.h"

#include <cstdio>
#include <unistd.h>

namespace cvfb::cli {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr std::size_t kLineWidth = 79; // never wrap an 80-column terminal

} // namespace

ProgressLine::ProgressLine(ProgressMode mode)
    : enabled_(mode == ProgressMode::kAlways ||
               (mode == ProgressMode::kAuto && ::isatty(STDERR_FILENO) == 1)) {}

ProgressLine::~ProgressLine() { finish(); }

void ProgressLine::update(const std::string &what, int64_t done, int64_t total) {
  if (!enabled_) {
    return;
  }
  pending_ = what + " " + std::to_string(done) + "/" + std::to_string(total);
  pendingDrawn_ = false;
  const auto now = std::chrono::steady_clock::now();
  if (!shown_ || now - lastDraw_ >= kRedrawInterval) {
    lastDraw_ = now;
    draw();
  }
}

void ProgressLine::finish() {
  if (!enabled_ || !shown_) {
    return;
  }
  if (!pendingDrawn_) {
    draw();
  }
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

void ProgressLine::draw() {
  std::string line = Printable(pending_);
  if (line.size() > kLineWidth) {
    std::size_t cut = kLineWidth;
    // A UTF-8 continuation byte has the top bits 10. With a three-byte character in bytes 78 to
    // 80, cut steps from 79 to 78 and the character goes whole.
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) {
      --cut; // never half a character
    }
    line.resize(cut);
  }
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
  pendingDrawn_ = true;
  shown_ = true;
}

} // namespace cvfb::cli
