// What a new description record holds besides its file's size: the uploader and the date of
// the day, as adding files and a pack's new records give them.
#pragma once

#include "bbsdata/system_config.h"
#include "bbsdata/user_record.h"
#include "dos/dos.h"

#include <string>

namespace cvfb::filebase {

// The uploader of every added file: user 1's first and last name in proper case, cut to the
// 30 characters of the field.
std::string UploaderNameOf(const bbsdata::UserRecord &user);
// User 1 of the user log; empty when the record cannot be read.
std::string ReadUploaderName(dos::Dos &dos, const bbsdata::SystemConfig &config);
// Today's date as the description records hold it.
std::string TodayText(const dos::Dos &dos);

} // namespace cvfb::filebase
