// The board the editor works on for one run: the DOS services, the home directory, the system
// configuration and the working file base. Start-up fills it once; the operations share it.
// Each test makes its own.
#pragma once

#include "bbsdata/area_record.h"
#include "bbsdata/system_config.h"
#include "dos/dos.h"

#include <string>

namespace cvfb::bbsdata {

struct Board {
  explicit Board(dos::Dos &d) : dos(d) {}

  dos::Dos &dos;
  std::string homeDir; // HomeDir
  SystemConfig config; // SystemConfig
  WorkingArea working; // CurrentArea and CurrentAreaRecord

  const std::string &dataDir() const { return config.DataDir(); }
};

} // namespace cvfb::bbsdata
