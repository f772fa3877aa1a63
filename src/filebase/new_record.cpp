/*
 * Turns user 1's record and the date that dos reports into the texts stored in new description
 * records.
 */
#include "filebase/new_record.h"

#include "filebase/records.h"
#include "text/helpers.h"

namespace cvfb::filebase {

std::string UploaderNameOf(const bbsdata::UserRecord &user) {
  const std::string name = text::ProperCase(user.firstName.get() + " " + user.lastName());
  // The cut counts the joined name, so a long first name shortens the last; shorter names pass
  // whole.
  return name.substr(0, decltype(FileInfoRecord::uploaderName)::kCapacity);
}

std::string ReadUploaderName(dos::Dos &dos, const bbsdata::SystemConfig &config) {
  bbsdata::UserRecord user;
  const uint16_t before = dos.lastIoResult;
  const bool read = bbsdata::ReadUserRecord(dos, config, 1, user);
  // A refused read (no users, no user directory) does not touch lastIoResult either.
  const bool filled = read && dos.lastIoResult == dos::kIoOk;
  // Must follow the test above, which needs the read's own status; callers see a failure only as
  // an empty name.
  dos.lastIoResult = before;
  return filled ? UploaderNameOf(user) : std::string();
}

std::string TodayText(const dos::Dos &dos) {
  const dos::Dos::Date today = dos.today();
  return text::DateText(today.year, today.month, today.day);
}

} // namespace cvfb::filebase
