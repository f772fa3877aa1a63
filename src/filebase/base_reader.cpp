#include "filebase/base_reader.h"

#include "filebase/base_files.h"

#include <vector>

namespace cvfb::filebase {

namespace {

// Description records by number: read a block at a time while the numbers run in order, one
// at a time when they jump.
class InfoBlocks {
public:
  explicit InfoBlocks(dos::DataFile<FileInfoRecord> &file) : file_(file), count_(file.count()) {}

  // nullptr when the number names no record; `failed` is set on a read error.
  const FileInfoRecord *find(int64_t number, bool &failed) {
    if (number < 1 || number >= count_) {
      return nullptr;
    }
    if (number < first_ || number >= first_ + static_cast<int64_t>(block_.size())) {
      const bool inStep = number == first_ + static_cast<int64_t>(block_.size());
      const int64_t wanted = inStep ? std::min(kBlockRecords, count_ - number) : 1;
      block_.resize(static_cast<std::size_t>(wanted));
      first_ = number;
      if (file_.readMany(number, wanted, block_.data()) != wanted) {
        block_.clear();
        failed = true;
        return nullptr;
      }
    }
    return &block_[static_cast<std::size_t>(number - first_)];
  }

private:
  dos::DataFile<FileInfoRecord> &file_;
  int64_t count_;
  int64_t first_ = 1;
  std::vector<FileInfoRecord> block_;
};

} // namespace

bool PackLeftNewIndex(const dos::Dos &dos, std::string_view dataDir, unsigned area) {
  const PackPaths paths(dataDir, area);
  return IsRegularFile(dos, paths.newIndex) && !IsRegularFile(dos, paths.newInfo);
}

BaseReadResult ReadBase(dos::Dos &dos, std::string_view dataDir, unsigned area,
                        const std::function<bool(const BaseEntry &)> &visit) {
  if (PackLeftNewIndex(dos, dataDir, area)) {
    return BaseReadResult::kPackInterrupted;
  }
  dos::DataFile<FileIndexRecord> index(dos);
  dos::DataFile<FileInfoRecord> info(dos);
  if (!index.openExisting(IndexFileName(dataDir, area)) ||
      !info.openExisting(InfoFileName(dataDir, area))) {
    return BaseReadResult::kCannotOpen;
  }
  InfoBlocks infos(info);
  bool failed = false;
  bool stopped = false;
  const bool read = ForEachIndexRecord(index, [&](int64_t position, const FileIndexRecord &r) {
    const BaseEntry entry{position, &r, infos.find(r.infoRecordNo.get(), failed)};
    stopped = !failed && !visit(entry);
    return !failed && !stopped;
  });
  if (failed || (!read && !stopped)) {
    return BaseReadResult::kReadFailed;
  }
  return BaseReadResult::kRead;
}

} // namespace cvfb::filebase
