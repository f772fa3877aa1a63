// A complete small board on the host, for trying the editor and for tests: configuration, area
// records, user log, the file bases of four areas with their files on disk, and a directory of
// new files to add. Drive C of the board is the host directory <hostDir>/c.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace cvfb::bbsdata {

// The environment under which the board is found: CV and the drive mapping of drive C.
std::map<std::string, std::string> SampleBoardEnvironment(const std::string &hostDir);

// Writes the board under `hostDir`. A board that is already there is left alone unless `force`,
// which first removes the board's own directories (nothing else under hostDir). False, with a
// reason in `error`, when a file could not be written.
bool MakeSampleBoard(const std::string &hostDir, bool force, std::string &error);

// The size of a generated board, for benchmarks up to the format's limits (255 areas, 32,767
// files an area). The same seed makes the same board: names, sizes, dates, descriptions and
// contents, about one file in fifty alike in content with another of its size.
struct GeneratedBoard {
  unsigned areas = 4;
  unsigned filesPerArea = 100;
  uint32_t seed = 1;
  int32_t largestFile = 4096; // sizes run from 0 to this many bytes
};

// Writes a board of generated areas under `hostDir` as MakeSampleBoard writes its own (the same
// home, drive mapping and user log): area n is "Area n" in C:\FILES\Annn\, its base and its files
// with their totals. False, with a reason in `error`, when the size is beyond the format's or a
// file could not be written.
bool MakeGeneratedBoard(const std::string &hostDir, const GeneratedBoard &size, bool force,
                        std::string &error);

} // namespace cvfb::bbsdata
