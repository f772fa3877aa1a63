// Boards for the end-to-end tests, made with the project's own sample-board code.
#pragma once

#include "tools/sample_board.h"
#include "tmux_terminal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace cvfb::e2e {

// Gives each test its own board on disk and the path of the editor to run on it. Constructing a
// SampleBoard fills a temporary directory, env() supplies the environment for starting the editor,
// and host() turns a path inside the board into one the test can read. Tests run REQUIRE_E2E
// first, then check ok() before using the board.
inline std::string Editor() { return BuildDir() + "/cvfbedit"; }

// A sample board in a fresh temporary directory, removed afterwards.
class SampleBoard {
public:
  SampleBoard() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/cvfb-board-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::string error;
    ok_ = bbsdata::MakeSampleBoard(dir_, false, error);
    error_ = error;
  }
  ~SampleBoard() { std::filesystem::remove_all(dir_); }

  bool ok() const { return ok_; }
  const std::string &error() const { return error_; }
  std::string host(const std::string &relative) const { return dir_ + "/" + relative; }
  std::map<std::string, std::string> env() const { return bbsdata::SampleBoardEnvironment(dir_); }

  // Replaces line `n` (1-based) of the configuration file.
  void setConfigLine(int n, const std::string &value) {
    std::string path = host("c/BBS/bbsstats.cvn");
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str(), out;
    int line = 1;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find("\r\n", pos);
      if (end == std::string::npos)
        end = text.size();
      // Each line is written back with CR LF, even a last one that had none. With n = 2 and value
      // "0", "A\r\nB\r\n" becomes "A\r\n0\r\n"; an n past the end replaces nothing.
      out += (line == n ? value : text.substr(pos, end - pos)) + "\r\n";
      pos = end + 2;
      ++line;
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << out;
  }

private:
  std::string dir_, error_;
  bool ok_ = false;
};

// A macro, because GTEST_SKIP and FAIL return only from the function they stand in.
#define REQUIRE_E2E()                                                                              \
  do {                                                                                             \
    if (!::cvfb::e2e::TmuxAvailable())                                                             \
      GTEST_SKIP() << "tmux is not installed";                                                     \
    if (!std::filesystem::exists(::cvfb::e2e::Editor()))                                           \
      FAIL() << "the editor is not built at " << ::cvfb::e2e::Editor()                             \
             << " (run the tests through ctest, which sets CV_BUILD_DIR)";                         \
  } while (0)

} // namespace cvfb::e2e
