/*
 * Thins listings by comparing upload dates as yyyymmdd numbers, whose numeric order is calendar
 * order: 19991231 comes before 20000101.
 */
#include "reports/since.h"

#include "text/helpers.h"

#include <algorithm>

namespace cvfb::reports {

bool UploadedSince(const filebase::FileInfoRecord &info, int32_t day) {
  const std::optional<int32_t> uploaded = text::DayNumber(info.uploadDate.get());
  return uploaded && *uploaded >= day;
}

void KeepUploadedSince(std::vector<filebase::AreaListing> &areas, int32_t day) {
  // An area left with no files keeps its listing.
  for (filebase::AreaListing &area : areas) {
    std::erase_if(area.files, [day](const filebase::ListedFile &file) {
      return !file.described || !UploadedSince(file.info, day);
    });
  }
}

} // namespace cvfb::reports
