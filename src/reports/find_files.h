// Finding files in the chosen areas by name and by the words of their descriptions.
#pragma once

#include "filebase/area_listing.h"

#include <string>
#include <vector>

namespace cvfb::reports {

// Texts are code page 437, as the records hold them.
struct FindQuery {
  // DOS wildcard masks ("*.ZIP", "A?C.*"), letters in either case alike; a file matches when
  // its name matches any of them, and every name matches when there are none.
  std::vector<std::string> patterns;
  // When not empty, a file matches only when every word occurs in its description or one of
  // its extended lines, letters folded as DOS folds them ("CAF\x90" finds "caf\x82").
  std::vector<std::string> words;
};

struct FoundFile {
  unsigned area = 0;
  std::string areaName;
  filebase::ListedFile file;
};

// Matches in area order as chosen, then index order.
std::vector<FoundFile> FindFiles(const std::vector<filebase::AreaListing> &areas,
                                 const FindQuery &query);

// The blank-separated words of a text, for FindQuery::words.
std::vector<std::string> WordsOf(std::string_view text);

} // namespace cvfb::reports
