// "New files": only the files uploaded on or after a day, for the lists a board's bulletin shows.
#pragma once

#include "filebase/area_listing.h"
#include "filebase/records.h"

#include <cstdint>
#include <vector>

namespace cvfb::reports {

// True when the record's uploadDate is a date on or after `day` (yyyymmdd). A record whose
// date is no date is not new.
bool UploadedSince(const filebase::FileInfoRecord &info, int32_t day);

// Leaves in each listing only the files uploaded on or after `day`; a file without its
// description record goes too.
void KeepUploadedSince(std::vector<filebase::AreaListing> &areas, int32_t day);

} // namespace cvfb::reports
