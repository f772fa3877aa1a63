// The board's system configuration, "bbsstats.cvn" in the home directory: a text file read once
// at start-up. Only four of its values are used, but every line is read so that the values land
// where the board's own layout puts them.
#pragma once

#include "dos/dos.h"
#include "dos/text_file.h"

#include <array>
#include <cstdint>
#include <string>

namespace cvfb::bbsdata {

inline constexpr const char *kSystemConfigFileName = "bbsstats.cvn";

// Exit codes of a failed start-up search for the home directory.
inline constexpr int kExitNoHomeVariable = 6;
inline constexpr int kExitNoConfigInHome = 7;

struct SystemConfig {
  std::string text1, text2, text3, text4, text5, text6, text7; // lines 1 to 7
  int16_t number1 = 0;                                         // line 8
  int32_t number2 = 0;                                         // line 9
  std::string chars1, chars2;                        // lines 10 and 11, exactly 100 characters each
  std::array<uint8_t, 8> byteValues{};               // lines 12 to 19
  double realValue = 0;                              // line 20
  std::array<int16_t, 21> wordValues{};              // lines 21 to 41
  int32_t longValue = 0;                             // line 42
  std::string text60a, text60b;                      // lines 43 and 44
  std::array<std::string, 6> dirs;                   // lines 45 to 50
  std::array<bool, 32> flags1{}, flags2{}, flags3{}; // lines 51 to 53

  uint8_t AreaCount() const { return byteValues[3]; }
  int16_t UserCount() const { return wordValues[11]; }
  // Plain prefixes before a file name: the board writes them with their closing backslash.
  const std::string &DataDir() const { return dirs[2]; }
  const std::string &UserDir() const { return dirs[3]; }
};

// Fills `config` from lines 1 to 53 of the reader's text; nothing after line 53 is read. A
// malformed number leaves that value and all later ones empty or 0 (the reader's error says so).
void ParseSystemConfig(dos::TextReader &reader, SystemConfig &config);

// Finds the home directory from the variable CV: sets `homeDir` (with its closing backslash,
// none after a bare drive) and makes it the current drive and directory. Returns 0, or the exit
// code of the failure: kExitNoHomeVariable, kExitNoConfigInHome. A failure to change directory
// is not reported here.
int FindHomeDir(dos::Dos &dos, std::string &homeDir);

// Reads homeDir + "bbsstats.cvn" into `config` and stores the outcome in lastIoResult: the
// first error of the open, the reads and the close. False only when the file could not be
// opened; `config` is then left as it was.
bool ReadSystemConfig(dos::Dos &dos, const std::string &homeDir, SystemConfig &config);

} // namespace cvfb::bbsdata
