// A direct-colour terminal type for test machines whose terminfo database has none: the entry
// ncurses gives xterm in its direct-colour mode, compiled with tic into a directory of the
// test's own (TERMINFO=dir()) and removed with the object.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace cvfb::tui {

// Colour numbers below 8 are the palette's, every other number is a 24-bit RGB value.
inline constexpr char kDirectColourEntry[] =
    "xterm-direct|xterm with direct-colour indexing,\n"
    "\tRGB,\n"
    "\tcolors#0x1000000, pairs#0x10000,\n"
    "\tsetab=\\E[%?%p1%{8}%<%t4%p1%d%e48;2;%p1%{65536}%/%d;%p1%{256}%/%{255}%&%d;%p1%{255}%&%d%;"
    "m,\n"
    "\tsetaf=\\E[%?%p1%{8}%<%t3%p1%d%e38;2;%p1%{65536}%/%d;%p1%{256}%/%{255}%&%d;%p1%{255}%&%d%;"
    "m,\n"
    "\tccc@, initc@, oc@, setb@, setf@,\n"
    "\tuse=xterm-256color,\n";

class DirectColourTerminfo {
public:
  DirectColourTerminfo() {
    char tmpl[] = "/tmp/cvfb-terminfo-XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
      return;
    dir_ = tmpl;
    const std::string source = dir_ + "/xterm-direct.src";
    std::ofstream(source) << kDirectColourEntry;
    const std::string command = "tic -x -o " + dir_ + " " + source + " >/dev/null 2>&1";
    ok_ = std::system(command.c_str()) == 0;
  }
  ~DirectColourTerminfo() {
    if (!dir_.empty())
      std::filesystem::remove_all(dir_);
  }
  DirectColourTerminfo(const DirectColourTerminfo &) = delete;
  DirectColourTerminfo &operator=(const DirectColourTerminfo &) = delete;

  bool ok() const { return ok_; }
  const std::string &dir() const { return dir_; }

private:
  std::string dir_;
  bool ok_ = false;
};

} // namespace cvfb::tui
