#include "tmux_terminal.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace cvfb::e2e {

namespace {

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

std::string Run(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p)
    return out;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
    out.append(buf.data(), n);
  pclose(p);
  return out;
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Sleep() { std::this_thread::sleep_for(std::chrono::milliseconds(40)); }

using Clock = std::chrono::steady_clock;

bool Before(Clock::time_point start, double seconds) {
  return std::chrono::duration<double>(Clock::now() - start).count() < seconds;
}

} // namespace

std::string BuildDir() {
  const char *d = std::getenv("CV_BUILD_DIR");
  return d ? d : "build";
}

bool TmuxAvailable() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

TmuxTerminal::TmuxTerminal(const std::string &program,
                           const std::map<std::string, std::string> &env, int cols, int rows) {
  char tmpl[] = "/tmp/cvfb-e2e-XXXXXX";
  if (!mkdtemp(tmpl))
    throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  socket_ = "cvfb-" + std::to_string(getpid()) + "-" + dir_.substr(dir_.size() - 6);

  std::ofstream script(dir_ + "/run.sh");
  script << "#!/bin/sh\n";
  script << "unset CV COMSPEC NO_COLOR LC_ALL LC_CTYPE\n";
  script << "export LANG=C.UTF-8\n";
  for (const auto &[name, value] : env)
    script << "export " << name << "=" << ShellQuote(value) << "\n";
  script << ShellQuote(program) << "\n";
  script << "echo $? > " << ShellQuote(dir_ + "/exit") << "\n";
  script << "exec sleep 600\n";
  script.close();

  tmux("-f /dev/null new-session -d -s main -x " + std::to_string(cols) + " -y " +
       std::to_string(rows) + " " + ShellQuote("sh " + ShellQuote(dir_ + "/run.sh")));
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

void TmuxTerminal::type(const std::string &text) {
  tmux("send-keys -t main -l " + ShellQuote(text));
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

std::vector<std::string> TmuxTerminal::screen() const {
  std::vector<std::string> rows;
  std::stringstream ss(tmux("capture-pane -p -t main"));
  std::string line;
  while (std::getline(ss, line))
    rows.push_back(line);
  return rows;
}

std::string TmuxTerminal::row(int r) const {
  auto rows = screen();
  if (r < 1 || r > static_cast<int>(rows.size()))
    return {};
  std::string s = rows[r - 1];
  while (!s.empty() && s.back() == ' ')
    s.pop_back();
  return s;
}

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
    if (!s.empty() && s.back() == '\n')
      return std::atoi(s.c_str());
    Sleep();
  } while (Before(start, seconds));
  return std::nullopt;
}

bool TmuxTerminal::restored() const {
  std::string s = tmux("display-message -p -t main '#{alternate_on} #{cursor_flag}'");
  return s.rfind("0 1", 0) == 0;
}

void TmuxTerminal::resize(int cols, int rows) {
  tmux("resize-window -t main -x " + std::to_string(cols) + " -y " + std::to_string(rows));
}

void TmuxTerminal::signal(int sig) {
  std::string pid = tmux("display-message -p -t main '#{pane_pid}'");
  // The pane runs the launcher shell; the editor is its child.
  Run("pkill -" + std::to_string(sig) + " -P " + std::to_string(std::atoi(pid.c_str())) +
      " -x cvfbedit");
}

} // namespace cvfb::e2e
