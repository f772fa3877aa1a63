// The user log, "userlog.cvn" in UserDir: 255-byte records, user n at record position n.
#pragma once

#include "bbsdata/fields.h"
#include "bbsdata/system_config.h"
#include "dos/dos.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cvfb::bbsdata {

inline constexpr const char *kUserFileName = "userlog.cvn";

struct UserRecord {
  // The last name's capacity is the board's choice; the editor reads as many characters as its
  // length byte says, but never past the end of the record.
  static constexpr std::size_t kLastNameOffset = 15;
  static constexpr std::size_t kLastNameMaxLength = 255 - kLastNameOffset - 1;

  PascalText<14> firstName; // 0
  Opaque<240> rest;         // 15: the last name, then bytes the editor does not interpret

  std::string lastName() const;
  // Stores at most kLastNameMaxLength characters; the bytes behind them keep their values.
  void setLastName(std::string_view name);
};
static_assert(sizeof(UserRecord) == 255);
static_assert(alignof(UserRecord) == 1);
static_assert(offsetof(UserRecord, rest) == UserRecord::kLastNameOffset);

// Reads the record of `user`. A user below 1 or above UserCount, or an empty UserDir, reads
// nothing and leaves both `record` and lastIoResult as they were. A failed read leaves `record`
// as it was and lastIoResult nonzero.
bool ReadUserRecord(dos::Dos &dos, const SystemConfig &config, int16_t user, UserRecord &record);

} // namespace cvfb::bbsdata
