// One read of a base and its area directory as check and repair both need it: the whole index in
// memory, which description record each index record owns, and which index record first lists
// each file. Reading writes nothing; the base read is the one a recovery of an interrupted pack
// would leave.
#pragma once

#include "dos/dos.h"
#include "filebase/base_files.h"
#include "filebase/records.h"
#include "filebase/replace.h"
#include "filebase/totals.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cvfb::maintenance {

// A file of the base opened for reading only, whatever its size in records.
class ReadOnlyFile {
public:
  ReadOnlyFile() = default;
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile &) = delete;
  ReadOnlyFile &operator=(const ReadOnlyFile &) = delete;

  bool open(const dos::Dos &dos, std::string_view path);
  int64_t bytes() const { return bytes_; }
  // False unless all `n` bytes at `offset` arrived.
  bool read(int64_t offset, void *buffer, std::size_t n) const;

private:
  int fd_ = -1;
  int64_t bytes_ = 0;
};

struct BaseSurvey {
  explicit BaseSurvey(std::string_view dataDir, unsigned area)
      : paths(dataDir, area), journalPath(filebase::PackJournalFileName(dataDir, area)) {}

  filebase::PackPaths paths;
  std::string journalPath;      // n.ibj
  bool journal = false;         // a pack wrote its journal and was cut short after it
  bool infoTemporary = false;   // n.ibh: a recovery removes both temporaries (or, with the
                                // journal and no n.ibi, renames it over n.cvn)
  bool indexTemporary = false;  // n.ibi
  bool packWouldFinish = false; // a recovery would finish the pack: the pair read below is the
                                // base it would leave
  std::string indexPath;        // the index read: n.idx, or n.ibi when a recovery would finish
  std::string infoPath;         // the descriptions read: n.cvn, or n.ibh when a recovery would
                                // rename it over n.cvn

  bool directoryListed = false;
  filebase::DirectorySizes files;

  bool indexOpened = false;
  bool infoOpened = false;
  bool read = false; // both files read to their ends
  int64_t indexBytes = 0;
  int64_t infoBytes = 0;
  int64_t infoCount = 0; // whole description records, the header included
  std::vector<filebase::FileIndexRecord> index;
  // By description record number: the first index position naming it, -1 for none.
  std::vector<int64_t> owner;
  // By index position: the position of the first index record of the same file.
  std::vector<int64_t> firstOfName;

  bool names(int64_t infoRecordNo) const { return infoRecordNo >= 1 && infoRecordNo < infoCount; }
  // The index record at `position` is the first to name its description record.
  bool ownsDescription(int64_t position) const {
    const int64_t no = index[static_cast<std::size_t>(position)].infoRecordNo.get();
    return names(no) && owner[static_cast<std::size_t>(no)] == position;
  }
  // The size of the listed file, nullopt when it is not in the area directory.
  std::optional<int32_t> sizeOf(int64_t position) const;
};

// Fills `survey` for the base of `area` and the directory `filePath`. The files that cannot be
// opened or listed show in the flags; nothing is written, whatever the outcome.
void SurveyBase(dos::Dos &dos, std::string_view filePath, BaseSurvey &survey);

// The texts of a description record a sysop or an uploader wrote.
// Reads the description records 1 to infoCount - 1 of the surveyed base in blocks, front to
// back, and calls `visit` with each number and record; false when the file cannot be read.
bool ForEachDescription(
    const dos::Dos &dos, const BaseSurvey &survey,
    const std::function<void(int64_t, const filebase::FileInfoRecord &)> &visit);

struct DescriptionTexts {
  std::string description;
  std::vector<std::string> extendedLines; // the five lines, empty ones included
  std::string uploaderName;
  std::string uploadDate;
};
DescriptionTexts TextsOf(const filebase::FileInfoRecord &record);

} // namespace cvfb::maintenance
