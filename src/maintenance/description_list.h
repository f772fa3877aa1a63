// Description lists as other boards and CD-ROM collections ship them, read into (name,
// description lines) entries: FILES.BBS in its common variants and DESCRIPT.ION. Pure: bytes in,
// entries and the lines it could not read out; nothing is looked up or written.
//
// FILES.BBS: a line starting with a file name, then blanks and the description. A size and a
// date may stand between them (the layout `export --format files` writes, and many boards'
// lists). A line that continues the description of the file above is indented, or starts (after
// blanks) with '|' or '+'; it becomes one extended line. A line starting with ';', '-' or '=' or
// one that holds only blanks is a comment or spacer; any other line whose first word is not a
// file name is reported as unparsable.
// DESCRIPT.ION: one line a file: the name, or the name in double quotes (long names with
// blanks), one blank, the description. Lines end in CR LF or LF; texts stay in the list's bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cvfb::maintenance {

enum class ListFormat { kFilesBbs, kDescriptIon, kAuto };

struct ListEntry {
  std::size_t lineNumber = 0;     // of the name's line, from 1
  std::string name;               // as the list spells it
  std::vector<std::string> lines; // the description first, then the continuation lines
};

struct ListProblem {
  std::size_t lineNumber = 0;
  std::string text; // the line as it stands
  std::string why;
};

struct DescriptionList {
  ListFormat format = ListFormat::kFilesBbs; // the one read (kAuto decided)
  std::vector<ListEntry> entries;
  std::vector<ListProblem> problems;
};

// kAuto: DESCRIPT.ION when some line starts with a quoted name, or when no line is indented or
// carries a continuation mark and the file is named DESCRIPT.ION; FILES.BBS otherwise.
DescriptionList ParseDescriptionList(std::string_view bytes, ListFormat format,
                                     std::string_view fileName = {});

// True for a name a DOS directory can hold (8.3, no blanks or reserved characters).
bool IsDosFileName(std::string_view name);

} // namespace cvfb::maintenance
