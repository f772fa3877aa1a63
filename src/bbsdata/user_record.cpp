/*
 * Reads and writes the last name held as a length byte and characters in a record's tail, and
 * fetches single records from the user file. A record is read into a local copy first, so the
 * caller's changes only on full success.
 */
#include "bbsdata/user_record.h"

#include <algorithm>

namespace cvfb::bbsdata {

std::string UserRecord::lastName() const {
  // A stored length of 255 is cut to 239.
  const std::size_t length = std::min<std::size_t>(rest.bytes[0], kLastNameMaxLength);
  return std::string(reinterpret_cast<const char *>(rest.bytes.data() + 1), length);
}

void UserRecord::setLastName(std::string_view name) {
  const std::size_t length = std::min(name.size(), kLastNameMaxLength);
  rest.bytes[0] = static_cast<uint8_t>(length);
  std::copy_n(reinterpret_cast<const uint8_t *>(name.data()), length, rest.bytes.begin() + 1);
}

bool ReadUserRecord(dos::Dos &dos, const SystemConfig &config, int16_t user, UserRecord &record) {
  if (user < 1 || user > config.UserCount() || config.UserDir().empty()) {
    return false;
  }
  dos::DataFile<UserRecord> file(dos);
  UserRecord fresh;
  const bool ok = file.openReadOnly(config.UserDir() + kUserFileName) && file.read(user, fresh);
  // Saved so that closing cannot hide the read's error.
  const uint16_t outcome = dos.lastIoResult;
  if (file.isOpen()) {
    file.close();
  }
  if (!ok) {
    dos.lastIoResult = outcome;
    return false;
  }
  if (dos.lastIoResult == dos::kIoOk) {
    record = fresh;
  }
  return dos.lastIoResult == dos::kIoOk;
}

} // namespace cvfb::bbsdata
