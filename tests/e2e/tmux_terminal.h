// Runs the built editor in a real terminal emulator (tmux, detached, 80 x 25 by default) and
// lets a test type keys and read the screen back, as an operator would see it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cvfb::e2e {

// One cell as the operator sees it: its character, with the line-drawing characters of the
// terminal's alternate set given as the Unicode characters they show, and the colours and reverse
// video it is drawn in. Bold is left out: on reverse video and on many terminals it does not show.
inline constexpr int kRgbColour = 1 << 24; // a direct colour: kRgbColour | 0xRRGGBB

struct SeenCell {
  std::string ch = " ";
  int fg = -1, bg = -1; // -1 is the terminal's default, 0-255 a palette colour, or kRgbColour
  bool reverse = false;
  bool operator==(const SeenCell &) const = default;
};
using SeenRow = std::vector<SeenCell>;

// The text of a row of seen cells, right-trimmed.
std::string TextOf(const SeenRow &row);

// The directory of the build under test, from CV_BUILD_DIR (set by CTest).
std::string BuildDir();

bool TmuxAvailable();

class TmuxTerminal {
public:
  // Starts `program` with exactly the environment variables given (plus PATH, TERM from
  // tmux, and LANG=C.UTF-8 unless given). The pane stays open after the program ends so that its
  // last output can be read.
  TmuxTerminal(const std::string &program, const std::map<std::string, std::string> &env,
               int cols = 80, int rows = 25);
  ~TmuxTerminal();
  TmuxTerminal(const TmuxTerminal &) = delete;
  TmuxTerminal &operator=(const TmuxTerminal &) = delete;

  // tmux key names ("Down", "Enter", "Escape", "M-t", "F10", "Space") or, with literal, text.
  void keys(const std::vector<std::string> &names);
  void type(const std::string &text);

  std::vector<std::string> screen() const; // the visible rows, as UTF-8 text
  std::string row(int row) const;          // 1-based, right-trimmed
  // The visible rows cell by cell, alternate-set characters and colours included.
  std::vector<SeenRow> seen() const;
  // Raw bytes as the terminal would send them, in one piece ("\x1bOA"), or a byte at a time
  // with `gapMs` between the bytes, as they come over a slow line.
  void sendBytes(const std::string &bytes);
  void sendBytesApart(const std::string &bytes, int gapMs);
  // Waits until the text shows anywhere on the screen; false after `seconds`.
  bool waitFor(const std::string &text, double seconds = 10) const;
  // Waits until the program has ended; its exit code, or nothing after `seconds`.
  std::optional<int> waitExit(double seconds = 10) const;
  // True when the terminal is back in its normal state: main screen, cursor shown.
  bool restored() const;
  void resize(int cols, int rows);
  // A tmux format of the pane ("#{keypad_cursor_flag}"), expanded.
  std::string format(const std::string &pattern) const;
  void signal(int sig);   // sends the signal to the program
  int programPid() const; // the program's process id, found once so a signal can be sent at once
  std::string dir() const { return dir_; }

private:
  std::string tmux(const std::string &args) const;

  std::string dir_;
  std::string socket_;
};

} // namespace cvfb::e2e
