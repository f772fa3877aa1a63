/*
 * Turns typed texts, dates and list lines into what a description record can hold, finds index
 * records by name or mask, and works out which parts of a description record changed. The change
 * functions share one table of byte ranges: a before and an after record are compared range by
 * range, and the differing ranges are then named, written to the description file or copied into
 * memory. Nothing outside the table is noticed or written, so a field missing there would be lost
 * silently.
 */
#include "maintenance/record_fields.h"

#include "dos/host_io.h"
#include "filebase/base_files.h"
#include "filebase/field_write.h"
#include "text/helpers.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace cvfb::maintenance {

using namespace filebase;

namespace {

// Taken from the description field, but Wrap and FitListLines hold the extended lines to it as
// well.
constexpr std::size_t kLineCapacity = decltype(FileInfoRecord::description)::kCapacity;
constexpr std::size_t kRecordLines = 1 + kExtendedLineCount;

struct Field {
  const char *name;
  std::size_t offset, size;
};

// Every field a record command may change, as the record lays them out.
constexpr Field kFields[] = {
    {"description", offsetof(FileInfoRecord, description), sizeof(FileInfoRecord::description)},
    {"uploaderName", offsetof(FileInfoRecord, uploaderName), sizeof(FileInfoRecord::uploaderName)},
    {"uploaderNumber", offsetof(FileInfoRecord, uploaderNumber),
     sizeof(FileInfoRecord::uploaderNumber)},
    {"uploadDate", offsetof(FileInfoRecord, uploadDate), sizeof(FileInfoRecord::uploadDate)},
    {"fileSize", offsetof(FileInfoRecord, fileSize), sizeof(FileInfoRecord::fileSize)},
    {"extendedLines", offsetof(FileInfoRecord, extendedLines),
     sizeof(FileInfoRecord::extendedLines)},
};

const uint8_t *Bytes(const FileInfoRecord &record) {
  return reinterpret_cast<const uint8_t *>(&record);
}

// Compares raw bytes, not texts: two fields that read alike but differ in any stored byte count as
// changed.
bool Differs(const FileInfoRecord &a, const FileInfoRecord &b, std::size_t offset,
             std::size_t size) {
  return std::memcmp(Bytes(a) + offset, Bytes(b) + offset, size) != 0;
}

// Cuts `line` into pieces of at most kLineCapacity characters at blanks where it can.
void Wrap(std::string_view line, std::vector<std::string> &out) {
  while (line.size() > kLineCapacity) {
    // The search looks one character past the capacity, so a blank right after a full piece counts
    // as a word end: with 50, a blank at index 50 gives a piece of all 50 characters. With no
    // blank, or only a leading one, the cut falls inside the word; cutting at 0 would put out an
    // empty piece.
    std::size_t cut = line.substr(0, kLineCapacity + 1).find_last_of(' ');
    if (cut == std::string_view::npos || cut == 0)
      cut = kLineCapacity;
    std::string_view piece = line.substr(0, cut);
    while (!piece.empty() && piece.back() == ' ')
      piece.remove_suffix(1);
    out.emplace_back(piece);
    line.remove_prefix(cut);
    while (!line.empty() && line.front() == ' ')
      line.remove_prefix(1);
  }
  // The rest can be empty, as for a line of 51 blanks; FitListLines removes such lines when they
  // end the list.
  out.emplace_back(line);
}

} // namespace

// The control character check covers the whole text before any cut: a tab at character 55 is
// refused for a 50-character field even with `truncate` set.
std::optional<std::string> FieldText(std::string_view text, std::size_t capacity, bool truncate,
                                     std::string &error) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, code page 437 characters above 127 would be negative and be taken for
    // control characters without this cast.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 32) {
      char code[8];
      std::snprintf(code, sizeof code, "%u", c);
      error = "a control character (code " + std::string(code) + ") at character " +
              std::to_string(i + 1) + " cannot be stored";
      return std::nullopt;
    }
  }
  if (text.size() > capacity && !truncate) {
    error = std::to_string(text.size()) + " characters, the field holds " +
            std::to_string(capacity) + " (--truncate cuts it)";
    return std::nullopt;
  }
  return std::string(text.substr(0, capacity));
}

std::optional<int32_t> DateNumber(std::string_view text) { return text::DayNumber(text); }

std::optional<std::string> NormalDate(std::string_view text) {
  // The second argument admits the short forms that DateNumber refuses. Going through the day
  // number gives every accepted spelling of a day the same stored text.
  const std::optional<int32_t> day = text::DayNumber(text, true);
  if (!day)
    return std::nullopt;
  return text::DateTextOf(*day);
}

// Wraps first, then drops empty lines at the end, then counts, so trailing empty lines never add
// to `dropped`. An empty list stays empty, while a list of only empty lines keeps one.
std::vector<std::string> FitListLines(std::vector<std::string> lines, std::size_t &dropped) {
  std::vector<std::string> wrapped;
  // The common case, nothing to wrap, keeps the lines where they are: nothing copied or made.
  if (std::all_of(lines.begin(), lines.end(),
                  [](const std::string &line) { return line.size() <= kLineCapacity; })) {
    wrapped = std::move(lines);
  } else {
    wrapped.reserve(lines.size() + 1);
    for (std::string &line : lines) {
      if (line.size() <= kLineCapacity)
        wrapped.push_back(std::move(line));
      else
        Wrap(line, wrapped);
    }
  }
  // Empty lines at the end hold nothing a record should keep.
  while (wrapped.size() > 1 && wrapped.back().empty())
    wrapped.pop_back();
  // Counted before the resize, which would hide it: 8 lines left after wrapping give 2 dropped and
  // 6 kept.
  dropped = wrapped.size() > kRecordLines ? wrapped.size() - kRecordLines : 0;
  wrapped.resize(std::min(wrapped.size(), kRecordLines));
  return wrapped;
}

bool MatchesAnyName(const std::vector<std::string> &names, std::string_view fileName) {
  for (const std::string &name : names)
    if (dos::MatchesDosMask(name, fileName))
      return true;
  return false;
}

// Tries every name on every record, without stopping at the first match as MatchesAnyName does:
// with "A.ZIP" and "*.ZIP", the file A.ZIP is selected once and neither name is reported as
// unmatched. `index` must be the whole index in order, since the place in it becomes the position.
NameSelection SelectByName(const std::vector<FileIndexRecord> &index,
                           const std::vector<std::string> &names) {
  NameSelection selection;
  std::vector<bool> used(names.size(), false);
  for (std::size_t p = 0; p < index.size(); ++p) {
    bool matched = false;
    const std::string fileName = index[p].fileName.get();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (dos::MatchesDosMask(names[i], fileName)) {
        used[i] = true;
        matched = true;
      }
    }
    if (matched)
      selection.matches.push_back({static_cast<int64_t>(p), index[p]});
  }
  for (std::size_t i = 0; i < names.size(); ++i)
    if (!used[i])
      selection.unmatched.push_back(names[i]);
  return selection;
}

bool ReadIndex(FileBase &base, std::vector<FileIndexRecord> &index) {
  index.clear();
  return ForEachIndexRecord(base.indexFile(), [&](int64_t, const FileIndexRecord &record) {
    index.push_back(record);
    return true;
  });
}

// Tries the given position first, so that among records with the same name the caller's own is
// preferred over an earlier one.
std::optional<int64_t> FindNow(FileBase &base, int64_t position, std::string_view name) {
  FileIndexRecord record;
  const std::string wanted = dos::AsciiUpper(name);
  if (base.readIndex(position, record) && dos::AsciiUpper(record.fileName.get()) == wanted)
    return position;
  std::optional<int64_t> found;
  ForEachIndexRecord(base.indexFile(), [&](int64_t p, const FileIndexRecord &r) {
    if (dos::AsciiUpper(r.fileName.get()) == wanted) {
      found = p;
      // False ends the walk, which keeps the first match; ReadIndex returns true to go on to the
      // end.
      return false;
    }
    return true;
  });
  return found;
}

// Names come in table order, and "extendedLines" appears once however many of its lines differ.
std::vector<std::string> ChangedFields(const FileInfoRecord &before, const FileInfoRecord &after) {
  std::vector<std::string> names;
  for (const Field &field : kFields)
    if (Differs(before, after, field.offset, field.size))
      names.emplace_back(field.name);
  return names;
}

FieldWrites ChangedFieldWrites(const FileInfoRecord &before, const FileInfoRecord &after) {
  FieldWrites writes;
  ChangedFieldWrites(before, after, writes);
  return writes;
}

void ChangedFieldWrites(const FileInfoRecord &before, const FileInfoRecord &after,
                        FieldWrites &writes) {
  writes.clear();
  for (const Field &field : kFields) {
    if (!Differs(before, after, field.offset, field.size))
      continue; // the common case: one comparison of the field, not one of each line
    // Any other field is one step, so the loop below runs once for it. For the extended lines each
    // line is its own step: when only the second differs, just that line's bytes are added.
    const std::size_t step = field.offset == offsetof(FileInfoRecord, extendedLines)
                                 ? sizeof(FileInfoRecord::extendedLines[0])
                                 : field.size;
    for (std::size_t at = field.offset; at < field.offset + field.size; at += step)
      writes.addIfChanged(&before, &after, at, step);
  }
}

bool WriteChangedFields(dos::Dos &dos, FileBase &base, int64_t infoRecordNo,
                        const FileInfoRecord &before, const FileInfoRecord &after) {
  // A pack by another process renumbered the base since it was opened: the number no longer
  // names this file's record.
  if (!base.infoFile().stillAtItsPath() || !base.indexFile().stillAtItsPath()) {
    // No disk operation failed here, so the result is set by hand for the caller to find a reason.
    dos.lastIoResult = dos::kIoAccessDenied;
    return false;
  }
  return ChangedFieldWrites(before, after).writeTo(dos, base.infoFile(), infoRecordNo, &after);
}

// `record` must point to the start of a whole description record, since the ranges are offsets
// from there. Bytes outside the changed ranges keep what they hold now, even where that differs
// from `before`.
void CopyChangedFields(uint8_t *record, const FileInfoRecord &before, const FileInfoRecord &after) {
  ChangedFieldWrites(before, after).copyTo(record, &after);
}

} // namespace cvfb::maintenance
