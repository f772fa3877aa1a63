// A headless backend for the tests of the dialogs that keeps every screen it showed.
#pragma once

#include "tui/headless_backend.h"
#include "tui/screen.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cvfb::screens::testing {

// A headless backend that keeps every screen it was shown, so that a test can read what a
// window showed while it was open.
class RecordingBackend : public tui::HeadlessBackend {
public:
  void present(const tui::Screen &screen) override {
    tui::HeadlessBackend::present(screen);
    frames.push_back(screen);
  }

  std::optional<tui::InputEvent> nextEvent(int timeoutMs) override {
    if (beforeEachEvent) {
      beforeEachEvent(presented());
    }
    return tui::HeadlessBackend::nextEvent(timeoutMs);
  }

  // Runs before the program reads each event, with the screen it shows while it waits.
  std::function<void(const tui::Screen &)> beforeEachEvent;

  // The first screen shown that holds `text`, or nullptr.
  const tui::Screen *firstShowing(const std::string &text) const {
    for (const tui::Screen &frame : frames) {
      for (int row = 1; row <= tui::kScreenRows; ++row) {
        if (frame.row(row).find(text) != std::string::npos) {
          return &frame;
        }
      }
    }
    return nullptr;
  }

  // The lines printed in the hold window (columns 11 to 69, rows 9 to 11), in order: each
  // present that changed its text added the lowest line written.
  std::vector<std::string> holdLines() const {
    std::vector<std::string> lines;
    std::vector<std::string> previous;
    for (const tui::Screen &frame : frames) {
      if (frame.text(8, 10, 10) != "┌" || frame.text(12, 70, 70) != "┘" ||
          frame.attr(10, 8) != tui::Attr(tui::kBlack, tui::kLightGrey)) {
        previous.clear();
        continue;
      }
      std::vector<std::string> rows;
      for (int row = 9; row <= 11; ++row) {
        rows.push_back(Trimmed(frame.text(row, 11, 69)));
      }
      if (rows != previous) {
        const auto last = std::find_if(rows.rbegin(), rows.rend(),
                                       [](const std::string &r) { return !r.empty(); });
        if (last != rows.rend()) {
          lines.push_back(*last);
        }
      }
      previous = rows;
    }
    return lines;
  }

  // The texts among `candidates` in the order screens first showed them.
  std::vector<std::string> shownInOrder(const std::vector<std::string> &candidates) const {
    std::vector<std::string> shown;
    for (const tui::Screen &frame : frames) {
      for (const std::string &text : candidates) {
        const bool onScreen = [&] {
          for (int row = 1; row <= tui::kScreenRows; ++row) {
            if (frame.row(row).find(text) != std::string::npos) {
              return true;
            }
          }
          return false;
        }();
        if (onScreen && std::find(shown.begin(), shown.end(), text) == shown.end()) {
          shown.push_back(text);
        }
      }
    }
    return shown;
  }

  std::vector<tui::Screen> frames;

private:
  static std::string Trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') {
      text.pop_back();
    }
    return text;
  }
};

} // namespace cvfb::screens::testing
