// A complete small board on the host, for trying the editor and for tests: configuration, area
// records, user log, the file bases of four areas with their files on disk, and a directory of
// new files to add. Drive C of the board is the host directory <hostDir>/c.
#pragma once

#include <map>
#include <string>

namespace cvfb::bbsdata {

// The environment under which the board is found: CV and the drive mapping of drive C.
std::map<std::string, std::string> SampleBoardEnvironment(const std::string &hostDir);

// Writes the board under `hostDir`. A board that is already there is left alone unless `force`,
// which first removes the board's own directories (nothing else under hostDir). False, with a
// reason in `error`, when a file could not be written.
bool MakeSampleBoard(const std::string &hostDir, bool force, std::string &error);

} // namespace cvfb::bbsdata
