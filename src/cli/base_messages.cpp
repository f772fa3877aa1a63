#include "cli/base_messages.h"

#include "cli/output.h"
#include "filebase/records.h"

namespace cvfb::cli {

std::string CannotOpenReason(Session &session, uint8_t area) {
  const std::string &dataDir = session.board().dataDir();
  for (const std::string &path :
       {filebase::IndexFileName(dataDir, area), filebase::InfoFileName(dataDir, area)}) {
    if (!session.dos().exists(path)) {
      return "the file base could not be opened: " + Utf8(path) + " is missing";
    }
  }
  return "the file base could not be opened: " + Utf8(filebase::IndexFileName(dataDir, area)) +
         " or " + Utf8(filebase::InfoFileName(dataDir, area)) + " cannot be read or written";
}

std::string BaseReadFailure(Session &session, uint8_t area, filebase::BaseReadResult result) {
  switch (result) {
  case filebase::BaseReadResult::kRead:
    return "read";
  case filebase::BaseReadResult::kCannotOpen:
    return CannotOpenReason(session, area);
  case filebase::BaseReadResult::kReadFailed:
    return "the file base could not be read to its end (I/O error " +
           std::to_string(session.dos().lastIoResult) + ")";
  case filebase::BaseReadResult::kPackInterrupted:
    return "an interrupted pack must be finished first: run 'cvfbedit pack " +
           std::to_string(area) + "'";
  }
  return {};
}

} // namespace cvfb::cli
