/*
 * Picks the index and description file that stand for the base, loads the index and derives two
 * lookup tables from it. SurveyBase looks at the pack's leftovers first, because they decide which
 * paths are opened, then lists the directory, opens both files and fills the tables. Its `read`
 * flag is set last, so the tables may be relied on only when it is true. ForEachDescription later
 * opens the chosen description file again and streams it, using the record count the survey
 * stored.
 */
#include "maintenance/base_survey.h"

#include "dos/host_io.h"
#include "filebase/open_base.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace cvfb::maintenance {

using namespace filebase;

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

// When fstat fails the descriptor stays in fd_, and the destructor closes it.
bool ReadOnlyFile::open(const dos::Dos &dos, std::string_view path) {
  const auto host = dos.hostPath(path);
  if (!host) {
    return false;
  }
  uint16_t code = dos::kIoOk;
  fd_ = dos::OpenRegularFile(*host, O_RDONLY, code);
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    return false;
  }
  bytes_ = st.st_size;
  return true;
}

// A read of zero bytes succeeds without a system call, which makes an empty index a valid one. A
// read cut short by the end of the file is a failure.
bool ReadOnlyFile::read(int64_t offset, void *buffer, std::size_t n) const {
  return n == 0 ||
         dos::ReadFullAt(fd_, buffer, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
}

// The position is not checked here and must lie within the index.
std::optional<int32_t> BaseSurvey::sizeOf(int64_t position) const {
  return files.find(index[static_cast<std::size_t>(position)].fileName.get());
}

namespace {

bool ReadIndex(const ReadOnlyFile &file, BaseSurvey &survey) {
  // The division drops a partial record at the end: with records of 100 bytes, a file of 250 gives
  // 2.
  const auto count = static_cast<std::size_t>(file.bytes() / sizeof(FileIndexRecord));
  survey.index.resize(count);
  return file.read(0, survey.index.data(), count * sizeof(FileIndexRecord));
}

// Fills both tables in one pass, the lowest position winning. With infoCount 4 and index records
// naming 1, 2 and 1, `owner` becomes -1, 0, 1, -1: the third record owns nothing and description 3
// is unnamed. Slot 0 is the header and stays -1.
void FindOwners(BaseSurvey &survey) {
  survey.owner.assign(static_cast<std::size_t>(survey.infoCount), -1);
  survey.firstOfName.resize(survey.index.size());
  std::unordered_map<std::string, int64_t> first;
  first.reserve(survey.index.size());
  for (std::size_t p = 0; p < survey.index.size(); ++p) {
    const auto position = static_cast<int64_t>(p);
    const int64_t no = survey.index[p].infoRecordNo.get();
    if (survey.names(no) && survey.owner[static_cast<std::size_t>(no)] < 0) {
      survey.owner[static_cast<std::size_t>(no)] = position;
    }
    // emplace keeps an existing entry, so a repeated name gets the earlier position. Upper case
    // makes names that differ only in case one file.
    const auto [it, fresh] =
        first.emplace(dos::AsciiUpper(survey.index[p].fileName.get()), position);
    survey.firstOfName[p] = it->second;
  }
}

} // namespace

void SurveyBase(dos::Dos &dos, std::string_view filePath, BaseSurvey &survey) {
  const PackPaths &paths = survey.paths;
  survey.journal = IsRegularFile(dos, survey.journalPath);
  survey.infoTemporary = IsRegularFile(dos, paths.newInfo);
  survey.indexTemporary = IsRegularFile(dos, paths.newIndex);
  // Put back once the pair is chosen, so that probing the packed index leaves no trace in
  // lastIoResult.
  const uint16_t before = dos.lastIoResult;
  survey.indexPath = paths.index;
  survey.infoPath = paths.info;
  if (survey.journal) {
    // The journal is written just before n.ibi replaces n.idx: with n.ibi gone, n.idx is the
    // new index, and n.ibh (while it stands) the description file it goes with.
    survey.packWouldFinish = !survey.indexTemporary;
    if (survey.packWouldFinish && survey.infoTemporary) {
      survey.infoPath = paths.newInfo;
    }
  } else {
    // Without a journal, only a lone and complete n.ibi can take the index's place. If n.ibh is
    // there too, the files in place are read.
    survey.packWouldFinish =
        !survey.infoTemporary && survey.indexTemporary && IsCompletePackedIndex(dos, paths);
    if (survey.packWouldFinish) {
      survey.indexPath = paths.newIndex;
    }
  }
  dos.lastIoResult = before;
  survey.directoryListed = survey.files.read(dos, filePath);

  ReadOnlyFile index, info;
  survey.indexOpened = index.open(dos, survey.indexPath);
  survey.infoOpened = info.open(dos, survey.infoPath);
  if (!survey.indexOpened || !survey.infoOpened) {
    return;
  }
  survey.indexBytes = index.bytes();
  survey.infoBytes = info.bytes();
  survey.infoCount = info.bytes() / static_cast<int64_t>(sizeof(FileInfoRecord));
  // On failure `index` already has its full size but not its contents, and `read` stays false.
  if (!ReadIndex(index, survey)) {
    return;
  }
  FindOwners(survey);
  survey.read = true;
}

bool ForEachDescription(const dos::Dos &dos, const BaseSurvey &survey,
                        const std::function<void(int64_t, const FileInfoRecord &)> &visit) {
  ReadOnlyFile info;
  if (!info.open(dos, survey.infoPath)) {
    return false;
  }
  std::vector<FileInfoRecord> block(static_cast<std::size_t>(kBlockRecords));
  // Starts at 1 to skip the header. With blocks of 100 and infoCount 251, the blocks start at 1,
  // 101 and 201 and hold 100, 100 and 50 records. The buffer is reused, so a visitor must copy
  // what it wants to keep.
  for (int64_t first = 1; first < survey.infoCount; first += kBlockRecords) {
    const int64_t n = std::min(kBlockRecords, survey.infoCount - first);
    if (!info.read(first * static_cast<int64_t>(sizeof(FileInfoRecord)), block.data(),
                   static_cast<std::size_t>(n) * sizeof(FileInfoRecord))) {
      // Records of earlier blocks have been visited by then; false does not mean that nothing was
      // seen.
      return false;
    }
    for (int64_t i = 0; i < n; ++i) {
      visit(first + i, block[static_cast<std::size_t>(i)]);
    }
  }
  return true;
}

DescriptionTexts TextsOf(const FileInfoRecord &record) {
  DescriptionTexts texts;
  texts.description = record.description.get();
  for (const auto &line : record.extendedLines) {
    texts.extendedLines.push_back(line.get());
  }
  texts.uploaderName = record.uploaderName.get();
  texts.uploadDate = record.uploadDate.get();
  return texts;
}

} // namespace cvfb::maintenance
