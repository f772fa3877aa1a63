#include "filebase/base_reader.h"

#include "filebase/base_files.h"
#include "filebase/replace.h"

#include <vector>

namespace cvfb::filebase {

bool PackLeftBaseUnpaired(const dos::Dos &dos, std::string_view dataDir, unsigned area) {
  const PackPaths paths(dataDir, area);
  const bool newIndex = IsRegularFile(dos, paths.newIndex);
  // With its journal, a pack has replaced n.idx once n.ibi is gone; without one, only a pack of
  // the earlier order leaves n.ibi alone, after it replaced n.cvn.
  if (IsRegularFile(dos, PackJournalFileName(dataDir, area))) {
    return !newIndex;
  }
  return newIndex && !IsRegularFile(dos, paths.newInfo);
}

BaseReadResult ReadBase(dos::Dos &dos, std::string_view dataDir, unsigned area,
                        const std::function<bool(const BaseEntry &)> &visit) {
  if (PackLeftBaseUnpaired(dos, dataDir, area)) {
    return BaseReadResult::kPackInterrupted;
  }
  dos::DataFile<FileIndexRecord> index(dos);
  dos::DataFile<FileInfoRecord> info(dos);
  // Read-only: a reader works on a read-only board (a restored backup, a read-only mount).
  if (!index.openReadOnly(IndexFileName(dataDir, area)) ||
      !info.openReadOnly(InfoFileName(dataDir, area))) {
    return BaseReadResult::kCannotOpen;
  }
  InfoReader infos(info, info.count());
  FileInfoRecord described;
  bool failed = false;
  bool stopped = false;
  const bool read = ForEachIndexRecord(index, [&](int64_t position, const FileIndexRecord &r) {
    const int64_t no = r.infoRecordNo.get();
    const bool names = infos.names(no);
    failed = names && !infos.read(no, described);
    stopped = !failed && !visit(BaseEntry{position, &r, names ? &described : nullptr});
    return !failed && !stopped;
  });
  if (failed || (!read && !stopped)) {
    return BaseReadResult::kReadFailed;
  }
  return BaseReadResult::kRead;
}

} // namespace cvfb::filebase
