/*
 * Turns the failure to read a file base into a sentence for the user. BaseReadFailure picks the
 * words by result and hands the cannot-open case to CannotOpenReason, which looks at the files on
 * disk for the cause. Both use the session's lastIoResult, so call them straight after the failed
 * operation, before other I/O can change it.
 */
#include "cli/base_messages.h"

#include "cli/output.h"
#include "filebase/base_lock.h"
#include "filebase/records.h"
#include "filebase/replace.h"

#include <vector>

namespace cvfb::cli {

std::string CannotOpenReason(Session &session, uint8_t area) {
  const std::string &dataDir = session.board().dataDir();
  // Tested first, because the file checks below may change lastIoResult.
  if (session.dos().lastIoResult == dos::kIoSharingViolation) {
    return "the file base is in use by another cvfbedit process (waited " +
           std::to_string(filebase::BaseLockWait().count()) + " ms)";
  }
  if (const std::string lock = filebase::LockFileProblem(session.dos(), dataDir); !lock.empty()) {
    return lock;
  }
  // Pack leftovers are looked for before missing base files, so a base with both is told as an
  // interrupted pack.
  std::vector<std::string> leftovers;
  for (const std::string &path :
       {filebase::PackIndexFileName(dataDir, area), filebase::PackInfoFileName(dataDir, area),
        filebase::PackJournalFileName(dataDir, area)}) {
    if (session.dos().exists(path)) {
      leftovers.push_back(Utf8(path));
    }
  }
  if (!leftovers.empty()) {
    std::string names;
    for (const std::string &name : leftovers) {
      names += (names.empty() ? "" : ", ") + name;
    }
    return "an interrupted pack left " + names +
           ", which cannot be finished safely; nothing was changed ('cvfbedit check " +
           std::to_string(area) + "' tells more)";
  }
  // The index comes first: when both files are missing, the index is the one named.
  for (const std::string &path :
       {filebase::IndexFileName(dataDir, area), filebase::InfoFileName(dataDir, area)}) {
    if (!session.dos().exists(path)) {
      return "the file base could not be opened: " + Utf8(session.where(path)) + " is missing";
    }
  }
  return "the file base could not be opened: " +
         Utf8(session.where(filebase::IndexFileName(dataDir, area))) + " or " +
         Utf8(session.where(filebase::InfoFileName(dataDir, area))) + " cannot be read or written";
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
  // Reached only by a value outside the enumeration. Without a default case, compilers can warn
  // when a new result is not handled above.
  return {};
}

} // namespace cvfb::cli
