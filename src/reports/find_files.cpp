/*
 * Walks the listings area by area and keeps each file that passes two tests in turn, its name
 * against the masks and then its folded description against the folded words. A test whose list is
 * empty lets the file through. Words are folded once before the walk and descriptions as they are
 * reached, so a plain substring search disregards letter case.
 */
#include "reports/find_files.h"

#include "dos/dos.h"
#include "text/cp437.h"

#include <algorithm>

namespace cvfb::reports {

using namespace filebase;

namespace {

bool NameMatches(const std::vector<std::string> &patterns, const std::string &name) {
  return patterns.empty() ||
         std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string &p) { return dos::MatchesDosMask(p, name); });
}

// The texts a word may occur in, folded, one per line so no word spans two lines.
std::string FoldedDescription(const FileInfoRecord &info) {
  std::string all = text::Cp437Upper(info.description.get());
  for (const auto &line : info.extendedLines)
    all += '\n' + text::Cp437Upper(line.get());
  return all;
}

} // namespace

std::vector<std::string> WordsOf(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < text.size()) {
    // With no blank left, find gives npos, which min turns into the text's size. "a  b" gives "a"
    // with blank 1, nothing with start and blank both 2, then "b" from 3 to 4.
    const std::size_t blank = std::min(text.find(' ', start), text.size());
    if (blank > start)
      words.emplace_back(text.substr(start, blank - start));
    start = blank + 1;
  }
  return words;
}

std::vector<FoundFile> FindFiles(const std::vector<AreaListing> &areas, const FindQuery &query) {
  std::vector<std::string> words;
  for (const std::string &word : query.words)
    words.push_back(text::Cp437Upper(word));
  std::vector<FoundFile> found;
  for (const AreaListing &area : areas) {
    for (const ListedFile &file : area.files) {
      if (!NameMatches(query.patterns, file.name()))
        continue;
      if (!words.empty()) {
        // A file without its description record is searched as empty text, so a non-empty word
        // rules it out.
        const std::string folded = file.described ? FoldedDescription(file.info) : std::string();
        if (!std::all_of(words.begin(), words.end(),
                         [&](const std::string &w) { return folded.find(w) != std::string::npos; }))
          continue;
      }
      found.push_back({area.number, area.name(), file});
    }
  }
  return found;
}

} // namespace cvfb::reports
