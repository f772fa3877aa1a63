/*
 * Runs a program in a detached tmux session and reads back what it shows. The constructor writes a
 * launcher script into a fresh temporary directory and starts it in session "main" of a tmux
 * server of its own; the methods then send keys or bytes to that pane, capture its screen, or ask
 * tmux for its state. The exit code comes back through a file the script writes once the program
 * has ended. tmux reports no event to the test, so the waiting methods poll until a deadline.
 */
#include "tmux_terminal.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace cvfb::e2e {

namespace {

// Inside single quotes the shell expands nothing, so only the quote itself needs care: it closes
// the string, adds an escaped quote and opens the string again. it's becomes 'it'\''s'.
std::string ShellQuote(const std::string &s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Gives only what the command printed. Its exit status is dropped, so a failed command and a
// silent one both give an empty string.
std::string Run(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p)
    return out;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
    out.append(buf.data(), n);
  // Waits for the command to end, so that one tmux command is done before the next starts.
  pclose(p);
  return out;
}

// A file that is not there reads as empty, which waitExit takes to mean that the program is still
// running.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Sleep() { std::this_thread::sleep_for(std::chrono::milliseconds(40)); }

using Clock = std::chrono::steady_clock;

// The clock is steady, so a change of the system time neither shortens nor stretches a wait.
bool Before(Clock::time_point start, double seconds) {
  return std::chrono::duration<double>(Clock::now() - start).count() < seconds;
}

// The characters a VT100-style alternate character set shows for its letters, with the PC
// additions that terminfo names.
std::string AlternateCharacter(char letter) {
  static const std::map<char, std::string> kShown = {
      {'`', "◆"}, {'a', "▒"}, {'f', "°"}, {'g', "±"}, {'j', "┘"}, {'k', "┐"},
      {'l', "┌"}, {'m', "└"}, {'n', "┼"}, {'o', "⎺"}, {'p', "⎻"}, {'q', "─"},
      {'r', "⎼"}, {'s', "⎽"}, {'t', "├"}, {'u', "┤"}, {'v', "┴"}, {'w', "┬"},
      {'x', "│"}, {'y', "≤"}, {'z', "≥"}, {'{', "π"}, {'|', "≠"}, {'}', "£"},
      {'~', "·"}, {'+', "→"}, {',', "←"}, {'-', "↑"}, {'.', "↓"}, {'0', "█"}};
  auto it = kShown.find(letter);
  return it == kShown.end() ? std::string(1, letter) : it->second;
}

// The drawing state in force while captured text is read; -1 is the default colour, as in
// SeenCell.
struct SeenState {
  int fg = -1, bg = -1;
  bool reverse = false, alternate = false;
};

// Applies the parameters of one SGR sequence ("0;1;37;40").
void ApplySgr(SeenState &state, const std::string &params) {
  std::vector<int> p;
  std::stringstream ss(params);
  std::string item;
  while (std::getline(ss, item, ';'))
    p.push_back(item.empty() ? 0 : std::atoi(item.c_str()));
  // "ESC[m" has no parameters and means a reset, the same as 0. An empty item between semicolons
  // also counts as 0.
  if (p.empty())
    p.push_back(0);
  for (size_t i = 0; i < p.size(); ++i) {
    const int v = p[i];
    // The alternate character set stays as it is, since SO and SI switch it and not SGR.
    if (v == 0) {
      state.fg = state.bg = -1;
      state.reverse = false;
    } else if (v == 7) {
      state.reverse = true;
    } else if (v == 27) {
      state.reverse = false;
    } else if (v >= 30 && v <= 37) {
      state.fg = v - 30;
    } else if (v >= 90 && v <= 97) {
      // The bright colours follow the eight plain ones: 91 gives 9.
      state.fg = v - 90 + 8;
    } else if (v == 39) {
      state.fg = -1;
    } else if (v >= 40 && v <= 47) {
      state.bg = v - 40;
    } else if (v >= 100 && v <= 107) {
      state.bg = v - 100 + 8;
    } else if (v == 49) {
      state.bg = -1;
    } else if ((v == 38 || v == 48) && i + 2 < p.size() && p[i + 1] == 5) {
      (v == 38 ? state.fg : state.bg) = p[i + 2];
      // Steps over the operands. In "38;5;7" the 7 is a colour and would otherwise turn on reverse
      // video.
      i += 2;
    } else if ((v == 38 || v == 48) && i + 4 < p.size() && p[i + 1] == 2) {
      (v == 38 ? state.fg : state.bg) = kRgbColour | p[i + 2] << 16 | p[i + 3] << 8 | p[i + 4];
      i += 4;
    }
  }
}

// capture-pane -e output: SGR sequences and SO/SI for the alternate character set, carried
// from row to row.
std::vector<SeenRow> ParseSeen(const std::string &text) {
  // One row exists from the start, so rows.back() is valid for the first character.
  std::vector<SeenRow> rows(1);
  SeenState state;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      rows.emplace_back();
    } else if (c == 0x0E || c == 0x0F) {
      state.alternate = c == 0x0E;
    } else if (c == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
      size_t end = i + 2;
      while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E))
        ++end;
      // Other control sequences are skipped whole, so that their parameters do not end up as
      // cells.
      if (end < text.size() && text[end] == 'm')
        ApplySgr(state, text.substr(i + 2, end - i - 2));
      // The loop's own step passes the final byte; a sequence cut off by the end of the text ends
      // the loop.
      i = end;
    } else if (c == 0x1B && i + 2 < text.size() && (text[i + 1] == '(' || text[i + 1] == ')')) {
      i += 2;
    } else if (c >= 0x80 && c < 0xC0 && !rows.back().empty()) {
      rows.back().back().ch += static_cast<char>(c); // the rest of a UTF-8 character
    } else {
      // A byte that starts a character opens a cell, and the branch above adds its continuation
      // bytes: E2 94 80 makes one cell holding "─".
      SeenCell cell;
      cell.ch = state.alternate && c < 0x80 ? AlternateCharacter(static_cast<char>(c))
                                            : std::string(1, static_cast<char>(c));
      cell.fg = state.fg;
      cell.bg = state.bg;
      cell.reverse = state.reverse;
      // A blank shows no foreground, or no background in reverse video: how the terminal was
      // told it is not seen.
      if (cell.ch == " ")
        (cell.reverse ? cell.bg : cell.fg) = -1;
      rows.back().push_back(cell);
    }
  }
  // The newline after the last captured row has opened one row too many. Blank rows that end in a
  // newline of their own stay.
  if (rows.back().empty())
    rows.pop_back();
  return rows;
}

// The form send-keys -H takes: "\x1bOA" becomes "1b 4f 41 ".
std::string Hex(const std::string &bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02x ", c);
    out += buf;
  }
  return out;
}

} // namespace

std::string TextOf(const SeenRow &row) {
  std::string s;
  for (const SeenCell &cell : row)
    s += cell.ch;
  while (!s.empty() && s.back() == ' ')
    s.pop_back();
  return s;
}

std::string BuildDir() {
  const char *d = std::getenv("CV_BUILD_DIR");
  return d ? d : "build";
}

bool TmuxAvailable() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

TmuxTerminal::TmuxTerminal(const std::string &program,
                           const std::map<std::string, std::string> &env, int cols, int rows) {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char tmpl[] = "/tmp/cvfb-e2e-XXXXXX";
  if (!mkdtemp(tmpl))
    throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  // A socket name of its own gives each terminal a separate server, so tests can run side by side
  // and kill-server ends this one only.
  socket_ = "cvfb-" + std::to_string(getpid()) + "-" + dir_.substr(dir_.size() - 6);

  std::ofstream script(dir_ + "/run.sh");
  script << "#!/bin/sh\n";
  script << "unset CV COMSPEC NO_COLOR LC_ALL LC_CTYPE\n";
  script << "export LANG=C.UTF-8\n";
  // No console mouse server runs behind tmux; with TERM=linux ncurses would load its library
  // all the same and leak from it, which the sanitizer build reports as the program's leak.
  script << "export NCURSES_GPM_TERMS=\n";
  // Exported after the unset and the LANG line, so that a value given by the test wins. Only
  // values are quoted; names have to be valid shell names.
  for (const auto &[name, value] : env)
    script << "export " << name << "=" << ShellQuote(value) << "\n";
  script << ShellQuote(program) << "\n";
  script << "echo $? > " << ShellQuote(dir_ + "/exit") << "\n";
  // Keeps the pane, and with it the last screen, for ten minutes after the program has ended.
  script << "exec sleep 600\n";
  script.close();

  // Quoted twice: the inner quotes are for the shell in the pane, the outer ones for the shell
  // that popen starts. /dev/null keeps the user's tmux settings out.
  tmux("-f /dev/null new-session -d -s main -x " + std::to_string(cols) + " -y " +
       std::to_string(rows) + " " + ShellQuote("sh " + ShellQuote(dir_ + "/run.sh")));
  // The status line takes a row of the screen, so the window gets its full size only after it is
  // off.
  tmux("set-option -g status off");
  tmux("resize-window -t main -x " + std::to_string(cols) + " -y " + std::to_string(rows));
}

TmuxTerminal::~TmuxTerminal() {
  tmux("kill-server");
  std::system(("rm -rf " + ShellQuote(dir_)).c_str());
}

std::string TmuxTerminal::tmux(const std::string &args) const {
  // The terminal and the editor in it speak UTF-8 whatever locale the test runs under, so the
  // screen reads back as the operator sees it.
  return Run("LC_ALL=C.UTF-8 tmux -u -L " + socket_ + " " + args + " 2>/dev/null");
}

void TmuxTerminal::keys(const std::vector<std::string> &names) {
  for (const std::string &k : names) {
    tmux("send-keys -t main " + ShellQuote(k));
    // A pause between keys keeps an Esc apart from the key after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
}

// With -l the text is not looked up as key names: "Enter" types five letters.
void TmuxTerminal::type(const std::string &text) {
  tmux("send-keys -t main -l " + ShellQuote(text));
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

std::vector<SeenRow> TmuxTerminal::seen() const {
  return ParseSeen(tmux("capture-pane -p -e -t main"));
}

void TmuxTerminal::sendBytes(const std::string &bytes) {
  tmux("send-keys -t main -H " + Hex(bytes));
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

void TmuxTerminal::sendBytesApart(const std::string &bytes, int gapMs) {
  // Through one control-mode client, so that no process start lies between two bytes, and each
  // byte at its own moment from the first, so that the time a send takes does not add up.
  FILE *control = popen(
      ("LC_ALL=C.UTF-8 tmux -u -L " + socket_ + " -C attach -t main >/dev/null 2>&1").c_str(), "w");
  if (!control)
    return;
  const auto start = Clock::now();
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(gapMs * static_cast<int>(i)));
    std::fputs(("send-keys -t main -H " + Hex(bytes.substr(i, 1)) + "\n").c_str(), control);
    // Without the flush the bytes would wait in the stdio buffer and go out together.
    std::fflush(control);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  pclose(control);
}

std::vector<std::string> TmuxTerminal::screen() const {
  std::vector<std::string> rows;
  std::stringstream ss(tmux("capture-pane -p -t main"));
  std::string line;
  while (std::getline(ss, line))
    rows.push_back(line);
  return rows;
}

// A row number off the screen gives an empty string, the same as a blank row.
std::string TmuxTerminal::row(int r) const {
  auto rows = screen();
  if (r < 1 || r > static_cast<int>(rows.size()))
    return {};
  std::string s = rows[r - 1];
  while (!s.empty() && s.back() == ' ')
    s.pop_back();
  return s;
}

// Looks at least once, even with zero seconds. The text has to lie within one row; text that wraps
// is not found.
bool TmuxTerminal::waitFor(const std::string &text, double seconds) const {
  auto start = Clock::now();
  do {
    for (const std::string &r : screen())
      if (r.find(text) != std::string::npos)
        return true;
    Sleep();
  } while (Before(start, seconds));
  return false;
}

std::optional<int> TmuxTerminal::waitExit(double seconds) const {
  auto start = Clock::now();
  do {
    std::string s = ReadFile(dir_ + "/exit");
    // The shell creates the file before echo fills it, so the newline marks a complete number. A
    // program killed by signal 9 gives 137, that is 128 + 9.
    if (!s.empty() && s.back() == '\n')
      return std::atoi(s.c_str());
    Sleep();
  } while (Before(start, seconds));
  return std::nullopt;
}

bool TmuxTerminal::restored() const {
  std::string s = tmux("display-message -p -t main '#{alternate_on} #{cursor_flag}'");
  // A prefix test, since tmux ends its answer with a newline.
  return s.rfind("0 1", 0) == 0;
}

std::string TmuxTerminal::format(const std::string &pattern) const {
  std::string s = tmux("display-message -p -t main " + ShellQuote(pattern));
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
    s.pop_back();
  return s;
}

void TmuxTerminal::resize(int cols, int rows) {
  tmux("resize-window -t main -x " + std::to_string(cols) + " -y " + std::to_string(rows));
}

// The pane's process is the launcher shell, so the program is looked up among its children by
// exact name. Gives 0 when there is none; kill() takes 0 as the caller's own process group, so
// rule it out first.
int TmuxTerminal::programPid() const {
  std::string pid = tmux("display-message -p -t main '#{pane_pid}'");
  return std::atoi(
      Run("pgrep -P " + std::to_string(std::atoi(pid.c_str())) + " -x cvfbedit").c_str());
}

void TmuxTerminal::signal(int sig) {
  std::string pid = tmux("display-message -p -t main '#{pane_pid}'");
  // The pane runs the launcher shell; the editor is its child.
  Run("pkill -" + std::to_string(sig) + " -P " + std::to_string(std::atoi(pid.c_str())) +
      " -x cvfbedit");
}

} // namespace cvfb::e2e
