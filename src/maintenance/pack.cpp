#include "maintenance/pack.h"

#include "dos/file_access.h"
#include "dos/host_io.h"
#include "filebase/base_lock.h"
#include "filebase/new_record.h"
#include "filebase/open_writers.h"
#include "filebase/replace.h"
#include "maintenance/check.h"
#include "maintenance/in_place_writes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace cvfb::maintenance {

using namespace filebase;

namespace {

void Notify(const PackStepHook &hook, PackStep step) {
  if (hook) {
    hook(step);
  }
}

// One temporary of the new base, written in blocks and flushed before it replaces anything.
class TemporaryFile {
public:
  TemporaryFile(dos::Dos &dos, std::size_t recordSize) : dos_(dos), recordSize_(recordSize) {}
  ~TemporaryFile() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  TemporaryFile(const TemporaryFile &) = delete;
  TemporaryFile &operator=(const TemporaryFile &) = delete;

  // The temporary gets the access of the file it is to replace (`replaces`), whatever the umask.
  bool create(const std::string &path, const std::string &replaces) {
    const auto host = dos_.hostPath(path);
    const auto replacedHost = dos_.hostPath(replaces);
    if (!host || !replacedHost) {
      return fail(dos::kIoInvalidDrive);
    }
    uint16_t code = dos::kIoOk;
    fd_ = dos::OpenRegularFile(*host, O_WRONLY | O_CREAT | O_TRUNC, code);
    host_ = *host;
    written_ = handedToDisk_ = 0;
    if (fd_ < 0) {
      return fail(code);
    }
    const std::optional<dos::FileAccess> access = dos::ReplacementAccessOf(*replacedHost);
    return !access || dos::ApplyAccess(fd_, *access) || fail(dos::kIoAccessDenied);
  }

  bool add(const void *record) {
    const auto *bytes = static_cast<const uint8_t *>(record);
    buffer_.insert(buffer_.end(), bytes, bytes + recordSize_);
    return buffer_.size() < recordSize_ * kBlockRecords || flush();
  }

  bool flush() {
    if (buffer_.empty()) {
      return true;
    }
    if (!dos::WriteFull(fd_, buffer_.data(), buffer_.size())) {
      return fail(dos::kIoWriteFault);
    }
    written_ += static_cast<off_t>(buffer_.size());
    buffer_.clear();
    // The disk starts on each megabyte while the next is made, so that the flush before the
    // renames waits only for the last one. A hint only: the flush is what is checked.
    if (written_ - handedToDisk_ >= kHandToDiskEvery) {
      ::sync_file_range(fd_, handedToDisk_, written_ - handedToDisk_, SYNC_FILE_RANGE_WRITE);
      handedToDisk_ = written_;
    }
    return true;
  }

  // Writes one record again where it was written before (a record the board rewrote in place
  // while the pack ran).
  bool rewrite(int64_t position, const void *record) {
    if (!flush()) {
      return false;
    }
    const off_t at = static_cast<off_t>(position) * static_cast<off_t>(recordSize_);
    if (at + static_cast<off_t>(recordSize_) > written_ ||
        !dos::WriteFullAt(fd_, record, recordSize_, at)) {
      return fail(dos::kIoWriteFault);
    }
    return true;
  }

  bool sync() {
    return flush() &&
           (dos::HostSync(fd_, dos::HostCall::kSyncFile, host_) == 0 || fail(dos::kIoWriteFault));
  }

  bool close() {
    const int closed = ::close(fd_);
    const int err = errno;
    fd_ = -1;
    return closed == 0 || err == EINTR || fail(dos::kIoWriteFault);
  }

private:
  bool fail(uint16_t code) {
    dos_.lastIoResult = code;
    return false;
  }

  dos::Dos &dos_;
  std::size_t recordSize_;
  static constexpr off_t kHandToDiskEvery = 1 << 20;

  int fd_ = -1;
  off_t written_ = 0;      // bytes written so far
  off_t handedToDisk_ = 0; // bytes whose writing to the disk was started
  std::string host_;
  std::vector<uint8_t> buffer_;
};

// How the live files compare with the ones the pack read.
enum class LiveState { kAsRead, kAppended, kOtherwiseChanged };

constexpr int kAttempts = 5;      // packs started again before the pack is refused
constexpr int kCatchUpRounds = 8; // rounds of carrying appends over before starting again

// One run of the pack over an opened base.
class Packer {
public:
  Packer(dos::Dos &dos, std::string_view filePath, const PackPaths &paths, FileSizeLookup &files,
         const PackOptions &options, PackReport &report)
      : dos_(dos), filePath_(filePath), paths_(paths), files_(files), options_(options),
        report_(report), newIndex_(dos, sizeof(FileIndexRecord)),
        newInfo_(dos, sizeof(FileInfoRecord)) {}

  // Writes the temporaries completely, not yet flushed; false leaves them for the caller to
  // remove. `read` is what the old files were when the base was opened.
  bool writeTemporaries(FileBase &base) {
    if (!newInfo_.create(paths_.newInfo, paths_.info)) {
      return false;
    }
    Notify(options_.onStep, PackStep::kInfoTemporaryCreated);
    if (!newIndex_.create(paths_.newIndex, paths_.index)) {
      return false;
    }
    Notify(options_.onStep, PackStep::kIndexTemporaryCreated);
    if (!openRewrites()) {
      return false;
    }
    // Only what the snapshot saw is packed against the listing of the directory, which is
    // younger than the snapshot; what came later is an upload, carried over by catchUp.
    InfoReader infos(base.infoFile(), info_->size / static_cast<off_t>(sizeof(FileInfoRecord)));
    if (!copyHeader(base, infos)) {
      return false;
    }
    Notify(options_.onStep, PackStep::kHeaderWritten);
    const int64_t count = index_->size / static_cast<off_t>(sizeof(FileIndexRecord));
    listed_ = count;
    if (options_.plan) {
      journal_.oldIndexCount = count;
      journal_.oldInfoCount = infos.count();
      return writePlanned(base, infos, count);
    }
    const bool copied = ForEachIndexRecord(
        base.indexFile(),
        [&](int64_t position, auto &record) {
          readPosition_ = position;
          readIndex_ = record;
          return choose(infos, position, record) && afterRecord(position, count);
        },
        count);
    journal_.oldIndexCount = count;
    journal_.oldInfoCount = infos.count();
    return copied;
  }

  // Carries over what the board appended since the files were read, until the live files are
  // the ones the temporaries were made from and the temporaries are flushed; then, at the final
  // look, what it rewrote in place (in_place_writes.h), flushed again when there was any.
  LiveState catchUp(FileBase &base) {
    bool synced = false;
    for (int round = 0; round < kCatchUpRounds; ++round) {
      const LiveState state = compare();
      if (state == LiveState::kOtherwiseChanged) {
        return state;
      }
      if (state == LiveState::kAppended) {
        if (!carryAppends(base)) {
          return LiveState::kOtherwiseChanged;
        }
        synced = false;
        continue;
      }
      if (!synced) {
        if (!syncTemporaries()) {
          return LiveState::kOtherwiseChanged;
        }
        synced = true;
        Notify(options_.onStep, PackStep::kTemporariesSynced);
        continue;
      }
      return carryRewrites(base);
    }
    return LiveState::kOtherwiseChanged;
  }

  // After the renames: what the board rewrote in the old files since the final look goes into
  // the new base in place, unless the board has written that record of the new base since.
  bool carryLateRewrites(FileBase &old, std::string_view dataDir, unsigned area) {
    FileBase live(dos_, dataDir, area);
    if (!live.open()) {
      return false;
    }
    InPlaceWrites::Target to;
    to.writeIndex = [&](int64_t p, const FileIndexRecord &r) {
      return live.indexFile().write(p, r);
    };
    to.writeInfo = [&](int64_t p, const FileInfoRecord &r) { return live.infoFile().write(p, r); };
    to.sumNow = [&](bool index, int64_t p) -> std::optional<uint64_t> {
      if (index) {
        FileIndexRecord r;
        return live.readIndex(p, r) ? std::optional<uint64_t>(RecordSum(&r, sizeof r))
                                    : std::nullopt;
      }
      FileInfoRecord r;
      const bool read = p == 0 ? live.infoFile().readMany(0, 1, &r) == 1 : live.readInfo(p, r);
      return read ? std::optional<uint64_t>(RecordSum(&r, sizeof r)) : std::nullopt;
    };
    const InPlaceWrites::Carry carried =
        rewrites_.carry(old, to, options_.selection != nullptr, report_.rewritesCarried);
    return live.close() && carried == InPlaceWrites::Carry::kDone;
  }

  bool failed() const { return failed_; }

  bool closeTemporaries() { return newInfo_.close() && newIndex_.close(); }

  // The snapshot against which the live files are compared: taken on the open descriptors
  // before anything is read from them.
  bool snapshot(FileBase &base) {
    index_ = StatOpenFile(base.indexFile().descriptor());
    info_ = StatOpenFile(base.infoFile().descriptor());
    return index_ && info_;
  }

  // The whole records dropped so far, for the history.
  std::vector<HistoryRecord> &dropped() { return dropped_; }

  // The guard (pack.h): true when this pack must not go on.
  bool dropGuardRefuses(const PackGuard &guard, PackReport &report) const {
    report.listedRecords = listed_;
    const int64_t unexpected = report.droppedRecords - expectedDrops_;
    if (guard.force || unexpected <= 0) {
      return false;
    }
    report.noneListedPresent = report.keptRecords == 0;
    const bool tooMany = guard.maxDropPercent &&
                         unexpected * 100 > static_cast<int64_t>(*guard.maxDropPercent) * listed_;
    return report.noneListedPresent || tooMany;
  }

  PackJournal &journal() {
    journal_.newIndexCount = report_.keptRecords + report_.carriedRecords;
    journal_.newInfoCount = nextInfo_;
    return journal_;
  }

  int64_t kilobytes() const { return kilobytes_; }

private:
  // The live files against the snapshot: the same files, grown by the board's appends or not.
  // A rewrite in place changes neither size and is looked for record by record instead
  // (carryRewrites); anything else (a file replaced or cut short) starts the pack again.
  LiveState compare() {
    const auto index = StatLiveFile(dos_, paths_.index);
    const auto info = StatLiveFile(dos_, paths_.info);
    if (!index || !info || !SameFile(*index, *index_) || !SameFile(*info, *info_) ||
        index->size < index_->size || info->size < info_->size) {
      return LiveState::kOtherwiseChanged;
    }
    const bool asRead = index->size == index_->size && info->size == info_->size;
    return asRead ? LiveState::kAsRead : LiveState::kAppended;
  }

  // The table of what the pack read lives beside the temporaries, on the base's own disk.
  bool openRewrites() {
    const auto host = dos_.hostPath(paths_.newIndex);
    const std::size_t cut = host ? host->find_last_of('/') : std::string::npos;
    return cut != std::string::npos && remembered(rewrites_.open(host->substr(0, cut + 1)));
  }

  // A failure to write the table of what was read fails the pack as a write to the disk would.
  bool remembered(bool written) {
    if (!written) {
      dos_.lastIoResult = dos::kIoWriteFault;
    }
    return written;
  }

  bool syncTemporaries() {
    if (!newInfo_.sync() || !newIndex_.sync()) {
      failed_ = true;
      return false;
    }
    return true;
  }

  // The final look before the renames: every record read is compared with the old file as it
  // is now, and one the board rewrote goes to its place in the temporaries.
  LiveState carryRewrites(FileBase &base) {
    InPlaceWrites::Target to;
    to.writeIndex = [&](int64_t p, const FileIndexRecord &r) { return newIndex_.rewrite(p, &r); };
    to.writeInfo = [&](int64_t p, const FileInfoRecord &r) { return newInfo_.rewrite(p, &r); };
    to.appendInfo = [&](const FileInfoRecord &r) -> std::optional<int64_t> {
      if (!newInfo_.add(&r) || !newInfo_.flush()) {
        return std::nullopt;
      }
      return nextInfo_++;
    };
    int64_t carried = 0;
    switch (rewrites_.carry(base, to, options_.selection != nullptr, carried)) {
    case InPlaceWrites::Carry::kDone:
      break;
    case InPlaceWrites::Carry::kIndexRewritten:
      return LiveState::kOtherwiseChanged;
    case InPlaceWrites::Carry::kFailed:
      failed_ = true;
      return LiveState::kOtherwiseChanged;
    }
    report_.rewritesCarried += carried;
    if (carried > 0 && !syncTemporaries()) {
      return LiveState::kOtherwiseChanged;
    }
    return LiveState::kAsRead;
  }

  // The whole records appended to the old files since the snapshot; a record the board is still
  // writing is taken in the next round.
  bool carryAppends(FileBase &base) {
    const auto index = StatOpenFile(base.indexFile().descriptor());
    const auto info = StatOpenFile(base.infoFile().descriptor());
    if (!index || !info) {
      return false;
    }
    const int64_t infoEnd = info->size / static_cast<off_t>(sizeof(FileInfoRecord));
    const int64_t indexEnd = index->size / static_cast<off_t>(sizeof(FileIndexRecord));
    for (int64_t p = journal_.oldInfoCount; p < infoEnd; ++p) {
      FileInfoRecord record;
      if (!base.infoFile().read(p, record) || !newInfo_.add(&record)) {
        return false;
      }
      if (!remembered(rewrites_.infoRead(p, record, nextInfo_, record))) {
        return false;
      }
      journal_.unclaimed[p] = nextInfo_++;
    }
    for (int64_t i = journal_.oldIndexCount; i < indexEnd; ++i) {
      FileIndexRecord record;
      if (!base.indexFile().read(i, record) || !carryIndexRecord(base, i, record, infoEnd)) {
        return false;
      }
    }
    journal_.oldInfoCount = std::max(journal_.oldInfoCount, infoEnd);
    journal_.oldIndexCount = std::max(journal_.oldIndexCount, indexEnd);
    // The snapshot moves to what was carried; a record still being written keeps the sizes apart
    // until the next round takes it.
    *index_ = *index;
    *info_ = *info;
    index_->size = indexEnd * static_cast<off_t>(sizeof(FileIndexRecord));
    info_->size = infoEnd * static_cast<off_t>(sizeof(FileInfoRecord));
    return newInfo_.flush() && newIndex_.flush();
  }

  // An upload the board made while the pack ran is kept whatever the listing of the directory
  // said, since the listing is older than the upload.
  bool carryIndexRecord(FileBase &base, int64_t position, FileIndexRecord record, int64_t infoEnd) {
    const FileIndexRecord read = record;
    const int64_t p = record.infoRecordNo.get();
    const int32_t size = SizeInArea(dos_, filePath_, record.fileName.get());
    int64_t q;
    if (const auto carried = journal_.unclaimed.find(p); carried != journal_.unclaimed.end()) {
      q = carried->second;
      journal_.unclaimed.erase(carried);
    } else {
      FileInfoRecord info;
      const bool copied = p >= 1 && p < infoEnd && base.infoFile().read(p, info);
      if (!copied) {
        info = NewFileInfoRecord(options_.uploaderName, options_.dateText, std::max(size, 0));
        ++report_.descriptionsMade;
      }
      if (!newInfo_.add(&info)) {
        return false;
      }
      if (copied && !remembered(rewrites_.infoRead(p, info, nextInfo_, info))) {
        return false;
      }
      q = nextInfo_++;
    }
    record.infoRecordNo.set(static_cast<int32_t>(q));
    if (!newIndex_.add(&record) ||
        !remembered(rewrites_.indexRead(position, read, nextIndex_, q))) {
      return false;
    }
    ++nextIndex_;
    ++report_.carriedRecords;
    kilobytes_ += bbsdata::KilobytesOf(size);
    return true;
  }

  bool copyHeader(FileBase &base, InfoReader &infos) {
    // A description file without its header gets an empty one, so that record 1 is the first
    // file's, as readers expect.
    FileBaseHeader header{};
    if (infos.count() > 0 && base.infoFile().readMany(0, 1, &header) != 1) {
      return false;
    }
    if (infos.count() > 0) {
      FileInfoRecord asRecord;
      std::memcpy(static_cast<void *>(&asRecord), &header, sizeof asRecord);
      if (!remembered(rewrites_.infoRead(0, asRecord, 0, asRecord))) {
        return false;
      }
    }
    return newInfo_.add(&header);
  }

  bool choose(InfoReader &infos, int64_t position, const FileIndexRecord &record) {
    const RepairSelection *selection = options_.selection;
    if (selection == nullptr || position >= static_cast<int64_t>(selection->records.size())) {
      return packRecord(infos, position, record);
    }
    return repairRecord(infos, position, selection->records[static_cast<std::size_t>(position)],
                        record);
  }

  // The records of the snapshot, each with the description it names, in the order the plan
  // gives them. The whole base is held at once (about 450 bytes a record) since a plan may
  // reorder it: reading it front to back keeps the reads sequential.
  bool writePlanned(FileBase &base, InfoReader &infos, int64_t count) {
    std::vector<PlannedRecord> records(static_cast<std::size_t>(count));
    const bool read = ForEachIndexRecord(
        base.indexFile(),
        [&](int64_t position, const FileIndexRecord &record) {
          PlannedRecord &planned = records[static_cast<std::size_t>(position)];
          planned.position = position;
          planned.index = record;
          return true;
        },
        count);
    if (!read) {
      return false;
    }
    // The sizes of the files, for the totals and for a description made new, are measured on a
    // second thread meanwhile: while the descriptions are read, the plan made, the base written.
    std::vector<std::string> names;
    names.reserve(records.size());
    for (const PlannedRecord &planned : records) {
      names.push_back(planned.index.fileName.get());
    }
    SizesAhead sizes(files_, std::move(names));
    if (!readPlannedInfos(infos, records)) {
      return false;
    }
    const std::optional<std::vector<int64_t>> plan = options_.plan(records);
    if (!plan) {
      report_.planGivenUp = true;
      return false;
    }
    std::vector<bool> kept(records.size(), false);
    for (std::size_t i = 0; i < plan->size(); ++i) {
      const int64_t p = (*plan)[i];
      if (p < 0 || p >= count || kept[static_cast<std::size_t>(p)]) {
        report_.planGivenUp = true;
        return false;
      }
      kept[static_cast<std::size_t>(p)] = true;
      if (!keepPlanned(records[static_cast<std::size_t>(p)], sizes) ||
          !afterRecord(static_cast<int64_t>(i), static_cast<int64_t>(plan->size()))) {
        return false;
      }
    }
    if (!countPlanned(records, *plan, sizes.sizes())) {
      return false;
    }
    for (std::size_t p = 0; p < records.size(); ++p) {
      if (!kept[p]) {
        ++report_.droppedRecords;
        reportRecord(PackedRecord{records[p].index.fileName.get()});
      }
    }
    return newInfo_.flush() && newIndex_.flush();
  }

  // Descriptions are read in the order of their numbers, which for a base in order is the
  // order of the file, whatever the index holds.
  bool readPlannedInfos(InfoReader &infos, std::vector<PlannedRecord> &records) {
    std::vector<std::size_t> byNumber(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      byNumber[i] = i;
    }
    std::stable_sort(byNumber.begin(), byNumber.end(), [&](std::size_t a, std::size_t b) {
      return records[a].index.infoRecordNo.get() < records[b].index.infoRecordNo.get();
    });
    for (std::size_t i : byNumber) {
      PlannedRecord &planned = records[i];
      planned.described = infos.names(planned.index.infoRecordNo.get());
      if (planned.described && !infos.read(planned.index.infoRecordNo.get(), planned.info)) {
        return false;
      }
    }
    return true;
  }

  // A planned record without its description gets one sized from its file, which waits for
  // the sizes; the others are written at once and counted once the sizes are all there.
  bool keepPlanned(const PlannedRecord &planned, SizesAhead &sizes) {
    if (planned.described) {
      return write(planned.index, planned.info);
    }
    const auto size = sizes.sizes()[static_cast<std::size_t>(planned.position)];
    ++report_.descriptionsMade;
    return write(planned.index, NewFileInfoRecord(options_.uploaderName, options_.dateText,
                                                  std::max(size.value_or(0), 0)));
  }

  bool countPlanned(const std::vector<PlannedRecord> &records, const std::vector<int64_t> &plan,
                    const std::vector<std::optional<int32_t>> &sizes) {
    if (files_.failed()) {
      dos_.lastIoResult = dos::kIoPathNotFound; // the directory went while the pack ran
      return false;
    }
    for (const int64_t p : plan) {
      const PlannedRecord &planned = records[static_cast<std::size_t>(p)];
      const int32_t size = sizes[static_cast<std::size_t>(p)].value_or(-1);
      kilobytes_ += bbsdata::KilobytesOf(size);
      reportRecord(PackedRecord{planned.index.fileName.get(), true, !planned.described, size});
    }
    return true;
  }

  // A kept record of a repair: its file may be missing (counted as a size that cannot be
  // measured), and its description is the one the selection names or a new one.
  bool repairRecord(InfoReader &infos, int64_t position, const RecordChoice &choice,
                    FileIndexRecord record) {
    ClampLengths(record);
    PackedRecord outcome{record.fileName.get()};
    const std::optional<int32_t> found = files_.find(outcome.fileName);
    if (!choice.keep) {
      ++report_.droppedRecords;
      return remember(infos, position, record, found ? kFateKept : kFateMissing) &&
             reportRecord(outcome);
    }
    const int32_t size = found.value_or(-1);
    FileInfoRecord info;
    const bool salvaged = choice.salvaged >= 0 &&
                          choice.salvaged < static_cast<int32_t>(selection_().salvaged.size());
    outcome.descriptionMade = !salvaged && !infos.names(choice.source);
    if (salvaged) {
      info = selection_().salvaged[static_cast<std::size_t>(choice.salvaged)];
    } else if (outcome.descriptionMade) {
      info = NewFileInfoRecord(options_.uploaderName, options_.dateText, std::max(size, 0));
      ++report_.descriptionsMade;
    } else if (!infos.read(choice.source, info)) {
      return false;
    }
    const FileInfoRecord read = info;
    ClampLengths(info);
    outcome.kept = true;
    outcome.size = size;
    // Only a record read from the file.
    if (!outcome.descriptionMade && !salvaged &&
        !remembered(rewrites_.infoRead(choice.source, read, nextInfo_, info))) {
      return false;
    }
    return keep(record, info, size) && reportRecord(outcome);
  }

  const RepairSelection &selection_() const { return *options_.selection; }

  // Appends a kept pair to the temporaries, the index record naming the description record
  // written with it.
  bool keep(FileIndexRecord record, const FileInfoRecord &info, int32_t size) {
    if (!write(record, info)) {
      return false;
    }
    kilobytes_ += bbsdata::KilobytesOf(size);
    return true;
  }

  bool write(FileIndexRecord record, const FileInfoRecord &info) {
    record.infoRecordNo.set(static_cast<int32_t>(nextInfo_));
    if (!newInfo_.add(&info) || !newIndex_.add(&record) ||
        !remembered(rewrites_.indexRead(readPosition_, readIndex_, nextIndex_, nextInfo_))) {
      return false;
    }
    ++nextIndex_;
    ++nextInfo_;
    ++report_.keptRecords;
    return true;
  }

  bool packRecord(InfoReader &infos, int64_t position, FileIndexRecord record) {
    PackedRecord outcome{record.fileName.get()};
    const std::optional<int32_t> size = files_.find(outcome.fileName);
    if (!size) {
      ++report_.droppedRecords;
      return remember(infos, position, record, kFateMissing) && reportRecord(outcome);
    }
    FileInfoRecord info;
    outcome.descriptionMade = !infos.names(record.infoRecordNo.get());
    if (outcome.descriptionMade) {
      info = NewFileInfoRecord(options_.uploaderName, options_.dateText, std::max(*size, 0));
      ++report_.descriptionsMade;
    } else if (!infos.read(record.infoRecordNo.get(), info)) {
      return false;
    } else if (!remembered(rewrites_.infoRead(record.infoRecordNo.get(), info, nextInfo_, info))) {
      return false;
    }
    if (!keep(record, info, *size)) {
      return false;
    }
    outcome.kept = true;
    outcome.size = *size;
    return reportRecord(outcome);
  }

  // A dropped record goes to the history whole, with the description it named as it is in the
  // file (a number naming none leaves the description unknown).
  bool remember(InfoReader &infos, int64_t position, const FileIndexRecord &record,
                const char *fate) {
    HistoryRecord kept;
    kept.index = record;
    kept.position = position;
    const auto given = options_.history.fates.find(dos::AsciiUpper(record.fileName.get()));
    if (given != options_.history.fates.end()) {
      kept.fate = given->second;
      ++expectedDrops_;
    } else {
      kept.fate = fate;
    }
    kept.infoKnown = infos.names(record.infoRecordNo.get());
    if (kept.infoKnown && !infos.read(record.infoRecordNo.get(), kept.info)) {
      return false;
    }
    dropped_.push_back(std::move(kept));
    return true;
  }

  bool reportRecord(const PackedRecord &outcome) {
    if (options_.onRecord) {
      options_.onRecord(outcome);
    }
    return true;
  }

  bool afterRecord(int64_t position, int64_t count) {
    const bool blockEnds = (position + 1) % kBlockRecords == 0 || position + 1 == count;
    if (!blockEnds) {
      return true;
    }
    if (!newInfo_.flush() || !newIndex_.flush()) {
      return false;
    }
    Notify(options_.onStep, PackStep::kRecordsWritten);
    return true;
  }

  dos::Dos &dos_;
  std::string filePath_;
  const PackPaths &paths_;
  FileSizeLookup &files_;
  const PackOptions &options_;
  PackReport &report_;
  TemporaryFile newIndex_;
  TemporaryFile newInfo_;
  std::optional<LiveFile> index_, info_;
  PackJournal journal_;
  int64_t nextInfo_ = 1; // the header is record 0
  int64_t nextIndex_ = 0;
  int64_t readPosition_ = -1; // the index record being chosen, as read
  FileIndexRecord readIndex_{};
  InPlaceWrites rewrites_;
  int64_t kilobytes_ = 0;
  bool failed_ = false;
  std::vector<HistoryRecord> dropped_;
  int64_t expectedDrops_ = 0; // dropped records of files the caller took away on purpose
  int64_t listed_ = 0;        // index records read
};

// The entry of this pack, appended and flushed before anything of the base is replaced; no
// entry when nothing is dropped or overwritten.
bool WriteHistory(dos::Dos &dos, std::string_view dataDir, unsigned area,
                  const PackOptions &options, std::vector<HistoryRecord> dropped,
                  PackReport &report) {
  if (options.history.recordedByCaller || (dropped.empty() && options.history.extra.empty())) {
    return true;
  }
  HistoryEntry entry;
  entry.kind = options.history.kind;
  entry.action = options.history.action;
  entry.user = options.history.user;
  entry.records = std::move(dropped);
  entry.records.insert(entry.records.end(), options.history.extra.begin(),
                       options.history.extra.end());
  report.historyId = AppendHistory(dos, dataDir, area, std::move(entry));
  report.historyFailed = !report.historyId;
  return report.historyId.has_value();
}

// The files a repair adopts are registered once the new base is in place, each as adding files
// registers one (both records appended where the files end), and only when no index record
// names it by then: the board may have registered it meanwhile, an upload the repair saw in the
// making.
bool AdoptAfterJoin(dos::Dos &dos, std::string_view dataDir, unsigned area,
                    const PackOptions &options, PackReport &report, int64_t &kilobytes) {
  if (options.selection == nullptr || options.selection->appended.empty()) {
    return true;
  }
  FileBase live(dos, dataDir, area);
  if (!live.open()) {
    return false;
  }
  std::unordered_set<std::string> listed;
  const bool read = ForEachIndexRecord(
      live.indexFile(),
      [&](int64_t, const FileIndexRecord &record) {
        listed.insert(dos::AsciiUpper(record.fileName.get()));
        return true;
      },
      live.indexCount());
  bool ok = read;
  for (const auto &[name, size] : options.selection->appended) {
    if (!ok) {
      break;
    }
    if (listed.count(dos::AsciiUpper(name)) != 0) {
      report.registeredByBoard.push_back(name);
      continue;
    }
    int32_t infoRecordNo = 0;
    const FileInfoRecord info = NewFileInfoRecord(options.uploaderName, options.dateText, size);
    ok = live.appendFile(name, info, infoRecordNo);
    if (ok) {
      ++report.keptRecords;
      ++report.descriptionsMade;
      kilobytes += bbsdata::KilobytesOf(size);
      if (options.onRecord) {
        options.onRecord(PackedRecord{name, true, true, size});
      }
    }
  }
  return live.close() && ok;
}

void FailWith(dos::Dos &dos, PackReport &report) {
  if (dos.lastIoResult == dos::kIoOk) {
    dos.lastIoResult = dos::kIoWriteFault;
  }
  report.ioResult = dos.lastIoResult;
}

// Nothing was renamed yet: the journal goes first, so that temporaries never stand beside a
// journal that a recovery would take for a pack half done.
void Abandon(dos::Dos &dos, std::string_view dataDir, unsigned area, const PackPaths &paths) {
  const uint16_t kept = dos.lastIoResult;
  RemovePackJournal(dos, dataDir, area);
  RemoveTemporaries(dos, paths);
  const std::string link = OldIndexLinkFileName(dataDir, area);
  if (IsRegularFile(dos, link)) {
    dos.deleteFile(link);
  }
  dos.lastIoResult = kept;
}

// The second name of the old index (replace.h, OldIndexLinkFileName); false where the file
// system has no hard links, and the pack then goes on without a way back.
bool LinkOldIndex(dos::Dos &dos, std::string_view dataDir, unsigned area, const PackPaths &paths) {
  const auto index = dos.hostPath(paths.index);
  const auto link = dos.hostPath(OldIndexLinkFileName(dataDir, area));
  if (!index || !link || (::unlink(link->c_str()) != 0 && errno != ENOENT)) {
    return false;
  }
  return ::link(index->c_str(), link->c_str()) == 0;
}

// The second rename failed: the new index stands beside the old descriptions, which the board
// would read as one base. The old index goes back over n.idx, with the index records the board
// appended to the new one since (they name descriptions of the old file, still in place); then
// the pack is undone. n.ibi is made again first, so that a recovery of a crash in between
// undoes the pack too (open_base.cpp). False leaves the journal for the next open to finish.
bool RollBack(dos::Dos &dos, std::string_view dataDir, unsigned area, const PackPaths &paths,
              const PackJournal &journal) {
  const std::string link = OldIndexLinkFileName(dataDir, area);
  const auto index = dos.hostPath(paths.index);
  const auto newIndex = dos.hostPath(paths.newIndex);
  if (!index || !newIndex || !IsRegularFile(dos, link) ||
      ::link(index->c_str(), newIndex->c_str()) != 0 || !SyncDirectory(dos, dataDir)) {
    return false;
  }
  dos::DataFile<FileIndexRecord> fresh(dos), old(dos);
  if (!fresh.openReadOnly(paths.index) || !old.openExisting(link)) {
    return false;
  }
  for (int64_t i = journal.newIndexCount; i < fresh.count(); ++i) {
    FileIndexRecord record;
    if (!fresh.read(i, record) || !old.append(record)) {
      return false;
    }
  }
  if (!old.close() || !dos.renameFile(link, paths.index) || !SyncDirectory(dos, dataDir)) {
    return false;
  }
  return RemovePackJournal(dos, dataDir, area) && (RemoveTemporaries(dos, paths), true);
}

enum class Attempt { kDone, kAgain };

// The name of a file of the base another program holds open for writing past the wait, which
// the renames must not replace (open_writers.h); checked right before the final catching up.
std::optional<std::string> HeldOpenForWriting(const dos::Dos &dos, const PackPaths &paths) {
  for (const std::string *path : {&paths.index, &paths.info}) {
    if (WaitForNoOpenWriters(dos, *path, OpenWriterWait()) == OpenWriters::kHeld) {
      const std::size_t cut = path->find_last_of("\\/:");
      return cut == std::string::npos ? *path : path->substr(cut + 1);
    }
  }
  return std::nullopt;
}

// One try: read, write the temporaries, catch up with the board, replace, join. `hold` is taken
// before the journal is written: from there on the base changes only in steps that recovery or
// the caller's write-back must see finished.
Attempt PackOnce(dos::Dos &dos, std::string_view dataDir, unsigned area, std::string_view filePath,
                 const PackOptions &options, std::optional<dos::SignalHold> &hold,
                 PackReport &report) {
  report = PackReport{};
  const PackPaths paths(dataDir, area);
  FileBase base(dos, dataDir, area);
  FileSizeLookup files;
  // Read-only: the pack only reads the old files, and must not count among their writers.
  if (!base.openReadOnly()) {
    report.ioResult = dos.lastIoResult;
    return Attempt::kDone;
  }
  Packer packer(dos, filePath, paths, files, options, report);
  // The pack's own rule and a repair decide by the listing which records go, so it is made
  // after the snapshot: an upload the snapshot holds has its file in the listing. A plan decides
  // nothing by it and wants only the sizes of the files it keeps, for their totals and for a
  // description made new: those are looked up one by one, the same sizes the listing gives.
  const auto measurable = [&] {
    return options.plan ? files.open(dos, filePath) : files.list(dos, filePath);
  };
  if (!packer.snapshot(base) || !measurable()) {
    base.close();
    report.ioResult = dos.lastIoResult = dos::kIoPathNotFound;
    return Attempt::kDone;
  }
  report.opened = true;
  report.accessRefused = BaseReplacementRefusal(dos, paths);
  if (!report.accessRefused.empty()) {
    base.close();
    report.ioResult = dos.lastIoResult = dos::kIoAccessDenied;
    return Attempt::kDone;
  }
  Notify(options.onStep, PackStep::kOldBaseOpened);
  dos.lastIoResult = dos::kIoOk;
  if (!packer.writeTemporaries(base)) {
    FailWith(dos, report);
    Abandon(dos, dataDir, area, paths);
    return Attempt::kDone;
  }
  // A plan drops what its caller chose to drop: the guard is for the pack's own rule.
  if (options.selection == nullptr && !options.plan &&
      packer.dropGuardRefuses(options.guard, report)) {
    report.refusedDrop = true;
    base.close();
    Abandon(dos, dataDir, area, paths);
    return Attempt::kDone;
  }
  if (const std::optional<std::string> held = HeldOpenForWriting(dos, paths)) {
    report.heldOpen = *held;
    dos.lastIoResult = dos::kIoSharingViolation;
    FailWith(dos, report);
    Abandon(dos, dataDir, area, paths);
    return Attempt::kDone;
  }
  const LiveState state = packer.catchUp(base);
  if (state != LiveState::kAsRead || !packer.closeTemporaries()) {
    const bool again = state == LiveState::kOtherwiseChanged && !packer.failed();
    FailWith(dos, report);
    Abandon(dos, dataDir, area, paths);
    return again ? Attempt::kAgain : Attempt::kDone;
  }
  Notify(options.onStep, PackStep::kTemporariesClosed);
  hold.emplace();
  // What the pack removes is in the history before the base is replaced; without it, nothing
  // is.
  if (!WriteHistory(dos, dataDir, area, options, std::move(packer.dropped()), report)) {
    FailWith(dos, report);
    Abandon(dos, dataDir, area, paths);
    return Attempt::kDone;
  }
  if (options.beforeReplace && !options.beforeReplace()) {
    report.planGivenUp = true;
    FailWith(dos, report);
    Abandon(dos, dataDir, area, paths);
    return Attempt::kDone;
  }
  if (report.historyId || options.beforeReplace) {
    Notify(options.onStep, PackStep::kHistoryWritten);
  }
  PackJournal &journal = packer.journal();
  if (!WritePackJournal(dos, dataDir, area, journal)) {
    report.flushFailed = true;
    FailWith(dos, report);
    Abandon(dos, dataDir, area, paths);
    return Attempt::kDone;
  }
  Notify(options.onStep, PackStep::kJournalWritten);
  const bool linked = LinkOldIndex(dos, dataDir, area, paths);
  if (!dos.renameFile(paths.newIndex, paths.index)) {
    FailWith(dos, report);
    Abandon(dos, dataDir, area, paths);
    return Attempt::kDone;
  }
  // Once n.idx is replaced the pack goes on to the end even when a flush fails: stopping would
  // leave the new index beside the old descriptions. The failure is reported all the same.
  report.flushFailed = !SyncDirectory(dos, dataDir);
  Notify(options.onStep, PackStep::kIndexReplaced);
  if (!dos.renameFile(paths.newInfo, paths.info)) {
    FailWith(dos, report);
    // Back to the old pair; where that fails too, the journal and n.ibh stay and every open
    // finishes the pack from them before the base is used.
    report.rolledBack = linked && RollBack(dos, dataDir, area, paths, journal);
    report.finishPending = !report.rolledBack;
    return Attempt::kDone;
  }
  report.flushFailed = !SyncDirectory(dos, dataDir) || report.flushFailed;
  if (linked) {
    const uint16_t kept = dos.lastIoResult;
    dos.deleteFile(OldIndexLinkFileName(dataDir, area)); // one left is removed by the next open
    dos.lastIoResult = kept;
  }
  Notify(options.onStep, PackStep::kInfoReplaced);
  const bool rewritesCarried = packer.carryLateRewrites(base, dataDir, area);
  const JoinReport join =
      JoinLateWrites(dos, dataDir, area, filePath, journal, &base.indexFile(), &base.infoFile());
  base.close();
  const bool claimsKept = KeepCarriedClaims(dos, dataDir, area, journal, join);
  Notify(options.onStep, PackStep::kLateWritesJoined);
  int64_t adoptedKilobytes = 0;
  const bool adopted = AdoptAfterJoin(dos, dataDir, area, options, report, adoptedKilobytes);
  report.replaced = true;
  report.carriedRecords += join.records;
  report.fileCount = CappedFileCount(report.keptRecords + report.carriedRecords);
  report.totalKilobytes = CappedKilobytes(packer.kilobytes() + join.kilobytes + adoptedKilobytes);
  dos.lastIoResult = dos::kIoOk;
  report.flushFailed = report.flushFailed || !claimsKept;
  if (!join.ok || !adopted || !rewritesCarried || report.flushFailed) {
    report.ioResult = dos.lastIoResult = dos::kIoWriteFault;
  }
  return Attempt::kDone;
}

PackReport PackLocked(dos::Dos &dos, std::string_view dataDir, unsigned area,
                      std::string_view filePath, const PackOptions &options,
                      std::optional<dos::SignalHold> &hold) {
  PackReport report;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (PackOnce(dos, dataDir, area, filePath, options, hold, report) == Attempt::kDone) {
      return report;
    }
  }
  report.keptChanging = true;
  report.ioResult = dos.lastIoResult = dos::kIoSharingViolation;
  return report;
}

PackReport Failed(uint16_t ioResult) {
  PackReport report;
  report.ioResult = ioResult;
  return report;
}

PackReport RefusedInUse(dos::Dos &dos) {
  PackReport report;
  report.inUse = dos.lastIoResult == dos::kIoSharingViolation;
  report.ioResult = dos.lastIoResult;
  return report;
}

bool FlushAreaFile(const dos::Dos &dos, std::string_view dataDir) {
  const auto host = dos.hostPath(std::string(dataDir) + bbsdata::kAreaFileName);
  return host && dos::FlushFileAndEntry(*host);
}

// The journal goes once the totals are in the area record, or at once when no one writes them.
void FinishJournal(dos::Dos &dos, std::string_view dataDir, unsigned area,
                   const PackOptions &options, PackReport &report) {
  if (!RemovePackJournal(dos, dataDir, area)) {
    report.flushFailed = true;
    report.ioResult = dos.lastIoResult = dos::kIoWriteFault;
  }
  Notify(options.onStep, PackStep::kJournalRemoved);
}

} // namespace

PackReport PackBaseFiles(dos::Dos &dos, std::string_view dataDir, unsigned area,
                         std::string_view filePath, const PackOptions &options) {
  const BaseLock lock(dos, dataDir, area);
  if (!lock.held()) {
    return RefusedInUse(dos);
  }
  std::optional<dos::SignalHold> hold;
  PackReport report = PackLocked(dos, dataDir, area, filePath, options, hold);
  if (report.replaced) {
    FinishJournal(dos, dataDir, area, options, report);
  }
  return report;
}

PackReport PackFileBase(dos::Dos &dos, std::string_view dataDir, bbsdata::WorkingArea &working,
                        PackOptions options) {
  if (!working.recordValid) {
    dos.lastIoResult = dos::kIoReadFault;
    return Failed(dos::kIoReadFault);
  }
  const BaseLock lock(dos, dataDir, working.currentArea);
  if (!lock.held()) {
    return RefusedInUse(dos);
  }
  const RecoveryReport recovery = RecoverInterruptedPack(dos, dataDir, working.currentArea);
  if (!RecoveryLeavesBaseUsable(recovery)) {
    return Failed(dos.lastIoResult = dos::kIoAccessDenied);
  }
  // A signal between the renames and the write-back would leave the new base with the old
  // totals; the journal stays until they are written, so a kill then is finished on open.
  std::optional<dos::SignalHold> hold;
  PackReport report = PackLocked(dos, dataDir, working.currentArea,
                                 working.currentAreaRecord.filePath.get(), options, hold);
  if (!report.replaced) {
    return report;
  }
  const uint16_t packResult = report.ioResult;
  report.totalsWritten = bbsdata::WriteBackPackedTotals(dos, dataDir, working, report.fileCount,
                                                        report.totalKilobytes);
  // The totals reach the disk before the journal goes: a power cut after its removal must not
  // leave the old totals beside the new base with nothing to recount them.
  if (report.totalsWritten && !FlushAreaFile(dos, dataDir)) {
    report.flushFailed = true;
    report.ioResult = dos.lastIoResult = dos::kIoWriteFault;
    return report; // the journal stays: the next open recounts the totals and removes it
  }
  if (report.totalsWritten) {
    Notify(options.onStep, PackStep::kTotalsWritten);
    FinishJournal(dos, dataDir, working.currentArea, options, report);
    if (packResult != dos::kIoOk) {
      report.ioResult = dos.lastIoResult = packResult;
    }
  } else {
    report.ioResult = dos.lastIoResult;
  }
  return report;
}

PackReport PackFileBase(bbsdata::Board &board, const PackStepHook &onStep) {
  PackOptions options;
  options.uploaderName = ReadUploaderName(board.dos, board.config);
  options.dateText = TodayText(board.dos);
  options.onStep = onStep;
  return PackFileBase(board.dos, board.dataDir(), board.working, std::move(options));
}

} // namespace cvfb::maintenance

namespace cvfb::maintenance {

std::string PackFailureText(const PackReport &report) {
  const std::string io = " (I/O error " + std::to_string(report.ioResult) + ")";
  if (report.inUse) {
    return "the file base is in use by another cvfbedit process";
  }
  if (!report.heldOpen.empty()) {
    return filebase::HeldOpenMessage(report.heldOpen);
  }
  if (!report.accessRefused.empty()) {
    return report.accessRefused;
  }
  if (report.refusedDrop) {
    return report.noneListedPresent
               ? "none of the files the base lists is in the area directory; nothing was changed"
               : "the pack would drop more records than allowed; nothing was changed";
  }
  if (report.historyFailed) {
    return "the dropped records could not be written to the area's history" + io +
           "; nothing was changed";
  }
  if (report.planGivenUp) {
    return "the plan was given up; nothing was changed";
  }
  if (report.keptChanging) {
    return "the base files kept being replaced while they were packed; nothing was changed";
  }
  if (!report.opened) {
    return "the file base or the area directory could not be read" + io;
  }
  if (report.rolledBack) {
    return "the new base could not be put in place" + io + "; the old base was put back";
  }
  if (report.finishPending) {
    return "the new base could be put in place only in part" + io +
           "; the next cvfbedit run finishes it";
  }
  if (!report.replaced) {
    return "the file base could not be packed" + io + "; the old base stands";
  }
  if (!report.totalsWritten && report.ioResult == dos::kIoOk) {
    return {}; // PackBaseFiles writes no totals
  }
  if (report.flushFailed) {
    return "packed, but the disk did not confirm the new base" + io +
           ": a power cut now could lose it; check the disk";
  }
  if (report.ioResult != dos::kIoOk) {
    return "packed, but what the board wrote meanwhile could not all be carried over" + io;
  }
  return {};
}

} // namespace cvfb::maintenance
