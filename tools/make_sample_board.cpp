// Writes a sample board for trying the editor:
//   make_sample_board [--force] <dir>
// or a generated one of any size up to the format's limits, for benchmarks:
//   make_sample_board [--force] --areas N --files-per-area M [--seed S] [--largest-file BYTES]
//   <dir>
#include "tools/sample_board.h"

#include <charconv>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

constexpr const char *kUsage =
    "usage: make_sample_board [--force] [--areas N --files-per-area M [--seed S] "
    "[--largest-file BYTES]] <dir>\n";

// The whole text has to be one number: "", "-1", "12k" and a value beyond 64 bits are all refused.
bool Number(const char *text, unsigned long long &value) {
  const std::string_view s(text);
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size();
}

} // namespace

// Returns 2 for a bad command line, 1 when the board could not be made, and 0 after printing the
// environment that points the editor at it.
int main(int argc, char **argv) {
  bool force = false, generated = false;
  cvfb::bbsdata::GeneratedBoard size;
  std::string dir;
  bool ok = true;
  for (int i = 1; i < argc && ok; ++i) {
    const std::string arg = argv[i];
    unsigned long long value = 0;
    const bool takesValue =
        arg == "--areas" || arg == "--files-per-area" || arg == "--seed" || arg == "--largest-file";
    if (arg == "--force") {
      force = true;
    } else if (takesValue) {
      // The bound keeps the casts below to 32 bits from losing digits. A missing or bad value ends
      // the loop and leads to the usage text.
      ok = i + 1 < argc && Number(argv[++i], value) && value <= 0xFFFFFFFFull;
      if (arg == "--areas") {
        size.areas = static_cast<unsigned>(value);
      } else if (arg == "--files-per-area") {
        size.filesPerArea = static_cast<unsigned>(value);
      } else if (arg == "--seed") {
        size.seed = static_cast<uint32_t>(value);
      } else {
        // Capped at the largest int32_t, so a bigger request is lowered and not refused.
        size.largestFile = static_cast<int32_t>(std::min<unsigned long long>(value, 0x7FFFFFFF));
      }
      // A seed alone does not ask for a generated board; the fixed sample is made then.
      generated = generated || arg != "--seed";
    } else if (dir.empty() && !arg.empty() && arg[0] != '-') {
      dir = arg;
    } else {
      ok = false;
    }
  }
  if (!ok || dir.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  std::error_code ec;
  // Made absolute so that the printed settings still hold when used from another directory.
  const std::string absolute = std::filesystem::absolute(dir, ec).lexically_normal().string();
  std::string error;
  const bool made =
      !ec && (generated ? cvfb::bbsdata::MakeGeneratedBoard(absolute, size, force, error)
                        : cvfb::bbsdata::MakeSampleBoard(absolute, force, error));
  if (!made) {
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
