// Writes a sample board for trying the editor: make_sample_board [--force] <dir>
#include "tools/sample_board.h"

#include <filesystem>
#include <iostream>
#include <string>

int main(int argc, char **argv) {
  bool force = false;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--force") {
      force = true;
    } else if (dir.empty() && !arg.empty() && arg[0] != '-') {
      dir = arg;
    } else {
      dir.clear();
      break;
    }
  }
  if (dir.empty()) {
    std::cerr << "usage: make_sample_board [--force] <dir>\n";
    return 2;
  }
  std::error_code ec;
  const std::string absolute = std::filesystem::absolute(dir, ec).lexically_normal().string();
  std::string error;
  if (ec || !cvfb::bbsdata::MakeSampleBoard(absolute, force, error)) {
    std::cerr << "make_sample_board: " << (ec ? ec.message() : error) << "\n";
    return 1;
  }
  std::string line;
  for (const auto &[name, value] : cvfb::bbsdata::SampleBoardEnvironment(absolute)) {
    line += (line.empty() ? "" : " ") + name + "=" + value;
  }
  std::cout << line << "\n";
  return 0;
}
