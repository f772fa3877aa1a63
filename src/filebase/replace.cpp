/*
 * Brings records that reached the old pair of base files late into the new pair, and stores the
 * leftover work in two small binary files. JoinLateWrites drives one JoinRun: late descriptions
 * are copied first, then late index records, then index records already in the new base are
 * checked for split uploads. The steps share the journal's unclaimed map, from old description
 * position to new, and an entry leaves it as soon as an index record takes it. KeepCarriedClaims
 * saves the entries left over, and JoinCarriedClaims later resumes from them with the same
 * IsSplitUpload test.
 */
#include "filebase/replace.h"

#include "bbsdata/area_record.h"
#include "dos/file_access.h"
#include "dos/host_io.h"
#include "filebase/new_record.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace cvfb::filebase {

namespace {

// The two magics differ in one letter, so a journal is not accepted as a claims file or the
// reverse. The final NUL is one of the eight bytes compared.
constexpr char kJournalMagic[8] = {'C', 'V', 'F', 'B', 'P', 'J', '1', '\0'};
constexpr char kClaimsMagic[8] = {'C', 'V', 'F', 'B', 'P', 'C', '1', '\0'};

// Appends eight bytes, lowest first: 258 becomes 02 01 and six zeros. The unsigned cast makes the
// shift work on the plain bit pattern of a negative value.
void PutInt(std::string &out, int64_t value) {
  for (int i = 0; i < 8; ++i) {
    out += static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xFF);
  }
}

// Starts at the highest byte and shifts it up, undoing PutInt. Nothing is checked here, so the
// caller must know that eight bytes exist from `at` on. Without the uint8_t cast, a byte such as
// 0xFF could be sign-extended and overwrite the higher bits.
int64_t GetInt(const std::string &in, std::size_t at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) {
    value = (value << 8) | static_cast<uint8_t>(in[at + static_cast<std::size_t>(i)]);
  }
  return static_cast<int64_t>(value);
}

LiveFile FromStat(const struct stat &st) {
  return LiveFile{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

// A board record at new position p can carry that number too. A position the board cannot
// have written (one of the new base's own, one the join wrote, one not yet in the file) makes
// it the split; otherwise the description whose fileSize is the file's own wins, and failing
// that the split: the board writes an upload whole before the next, so the split one's index
// record comes first.
bool IsSplitUpload(const dos::Dos &dos, std::string_view filePath, FileBase &live,
                   const FileIndexRecord &record, int64_t p, int64_t carriedAt,
                   int64_t newInfoCount, const std::set<int64_t> &written) {
  // With newInfoCount 100, written {103} and 105 records, p = 40, 103 and 105 all return here; p =
  // 104 may be a description of the board's own and goes on to the size comparison.
  if (p < newInfoCount || written.count(p) != 0 || p >= live.infoCount()) {
    return true;
  }
  FileInfoRecord carried, fresh;
  if (!live.readInfo(carriedAt, carried) || !live.readInfo(p, fresh)) {
    return true;
  }
  const int32_t size = SizeInArea(dos, filePath, record.fileName.get());
  const bool carriedFits = carried.fileSize.get() == size;
  const bool freshFits = fresh.fileSize.get() == size;
  // Sizes decide only when exactly one description fits. For a file of 700 bytes, carried 5000
  // against fresh 700 gives false; if both or neither match, the answer is true.
  return carriedFits != freshFits ? carriedFits : true;
}

// The new base's two files, open for the join, with the positions of what the join put there.
class JoinRun {
public:
  // The journal is held by reference: the join advances its old counts and removes claims in the
  // caller's object, so it must outlive the run.
  JoinRun(dos::Dos &dos, std::string_view dataDir, unsigned area, std::string_view filePath,
          PackJournal &journal)
      : dos_(dos), filePath_(filePath), journal_(journal), live_(dos, dataDir, area) {}

  bool open() { return live_.open(); }

  void carryLateDescriptions(dos::DataFile<FileInfoRecord> &oldInfo) {
    // The count is taken once. A record appended to the old file during the loop stays outside
    // both the loop and the new oldInfoCount, so it is not recorded as held.
    const int64_t count = oldInfo.count();
    for (int64_t p = journal_.oldInfoCount; p < count && report_.ok; ++p) {
      FileInfoRecord info;
      if (const auto q = oldInfo.read(p, info) ? appendInfo(info) : std::nullopt) {
        // Every copy starts as unclaimed. With oldInfoCount 50, a count of 52 and a new base of 60
        // descriptions, this adds 50 to 60 and 51 to 61, if nothing else is appended meanwhile.
        journal_.unclaimed[p] = *q;
      }
    }
    // The maximum keeps the count from going back when the old file is shorter than the journal
    // says.
    journal_.oldInfoCount = std::max(journal_.oldInfoCount, count);
  }

  void carryLateIndex(dos::DataFile<FileIndexRecord> &oldIndex,
                      dos::DataFile<FileInfoRecord> *oldInfo) {
    const int64_t count = oldIndex.count();
    for (int64_t i = journal_.oldIndexCount; i < count && report_.ok; ++i) {
      FileIndexRecord record;
      if (!oldIndex.read(i, record)) {
        report_.ok = false;
        break;
      }
      const std::optional<int64_t> q = descriptionFor(record, oldInfo);
      if (!q) {
        break;
      }
      // The record still holds its old-base number; it has to be changed before the append,
      // because the board can read the new index as soon as the record is there.
      record.infoRecordNo.set(static_cast<int32_t>(*q));
      if (!live_.indexFile().append(record)) {
        report_.ok = false;
        break;
      }
      // joinSplitUploads skips these positions. Their numbers are already new ones, and one that
      // happened to equal an unclaimed old position would otherwise be re-pointed a second time.
      ours_.insert(live_.indexFile().appendedAt());
    }
    journal_.oldIndexCount = std::max(journal_.oldIndexCount, count);
  }

  // Index records the board appended to the new n.idx: a split upload's names its description
  // by the old position. Any other names a description the board appended to the new n.cvn.
  void joinSplitUploads() {
    const int64_t count = live_.indexCount();
    for (int64_t pos = journal_.newIndexCount; pos < count && report_.ok; ++pos) {
      FileIndexRecord record;
      if (!live_.readIndex(pos, record)) {
        report_.ok = false;
        break;
      }
      // Only the board's own appends are counted here; descriptionFor has already counted the
      // records the join carried over.
      if (ours_.count(pos) == 0) {
        ++report_.records;
        report_.kilobytes +=
            bbsdata::KilobytesOf(SizeInArea(dos_, filePath_, record.fileName.get()));
      }
      const int64_t p = record.infoRecordNo.get();
      const auto carried = journal_.unclaimed.find(p);
      // The order of the tests matters: isSplit may run only once the claim is known to exist.
      if (ours_.count(pos) != 0 || carried == journal_.unclaimed.end() || !isSplit(record, p)) {
        continue;
      }
      record.infoRecordNo.set(static_cast<int32_t>(carried->second));
      // Each claim serves one index record. A later record with the same number no longer finds it
      // and keeps its number.
      journal_.unclaimed.erase(carried);
      if (!live_.indexFile().write(pos, record)) {
        report_.ok = false;
      }
      ++report_.repointed;
    }
  }

  JoinReport finish() {
    // Read while the base is still open; KeepCarriedClaims uses it as the place where the next
    // search begins.
    report_.indexEnd = live_.indexCount();
    report_.writtenInfo = ours_info_;
    // A failed close also fails the join, even when each single write was reported as good.
    if (!live_.close()) {
      report_.ok = false;
    }
    return report_;
  }

private:
  std::optional<int64_t> appendInfo(const FileInfoRecord &info) {
    if (!live_.infoFile().append(info)) {
      report_.ok = false;
      return std::nullopt;
    }
    // The position comes from the append itself, not from a count taken earlier, since the board
    // takes no lock and may have appended in between.
    const int64_t q = live_.infoFile().appendedAt();
    ours_info_.insert(q);
    return q;
  }

  // Where the carried index record's description is in the new base: the carried copy, a copy
  // from the old file, or, when the old file never held it, a new one as adding files makes it.
  std::optional<int64_t> descriptionFor(const FileIndexRecord &record,
                                        dos::DataFile<FileInfoRecord> *oldInfo) {
    const int64_t p = record.infoRecordNo.get();
    const int32_t size = SizeInArea(dos_, filePath_, record.fileName.get());
    // Counted before the description is found, so the totals include a record whose description
    // has to be made anew.
    ++report_.records;
    report_.kilobytes += bbsdata::KilobytesOf(size);
    // The claim is tried before the old file; reading the old file first would append a second
    // copy of a description the new base already holds.
    if (const auto carried = journal_.unclaimed.find(p); carried != journal_.unclaimed.end()) {
      const int64_t q = carried->second;
      journal_.unclaimed.erase(carried);
      return q;
    }
    FileInfoRecord info;
    // Position 0 and anything below it is not accepted as a description, nor is a position past
    // the end of the old file. A missing upload has size -1, which the new description stores as
    // 0.
    if (oldInfo == nullptr || p < 1 || p >= oldInfo->count() || !oldInfo->read(p, info)) {
      info = NewFileInfoRecord("", "", std::max(size, 0));
    }
    return appendInfo(info);
  }

  bool isSplit(const FileIndexRecord &record, int64_t p) {
    // operator[] would insert a missing key with the value 0, so p must already be in the map.
    return IsSplitUpload(dos_, filePath_, live_, record, p, journal_.unclaimed[p],
                         journal_.newInfoCount, ours_info_);
  }

  dos::Dos &dos_;
  std::string filePath_;
  PackJournal &journal_;
  FileBase live_;
  std::set<int64_t> ours_;      // index positions the join appended
  std::set<int64_t> ours_info_; // description positions the join appended
  JoinReport report_;
};

} // namespace

// Works on the descriptor, so it still describes the opened file after a rename has given its name
// to another one. StatLiveFile looks up the name instead, and comparing the two results shows a
// replacement.
std::optional<LiveFile> StatOpenFile(int fd) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    return std::nullopt;
  }
  return FromStat(st);
}

std::optional<LiveFile> StatLiveFile(const dos::Dos &dos, const std::string &path) {
  const auto host = dos.hostPath(path);
  struct stat st;
  if (!host || ::stat(host->c_str(), &st) != 0) {
    return std::nullopt;
  }
  return FromStat(st);
}

bool SameFile(const LiveFile &a, const LiveFile &b) {
  // Inode numbers are unique only within one file system, hence the device as well.
  return a.device == b.device && a.inode == b.inode;
}

bool Unchanged(const LiveFile &a, const LiveFile &b) {
  return SameFile(a, b) && a.size == b.size && a.modified.tv_sec == b.modified.tv_sec &&
         a.modified.tv_nsec == b.modified.tv_nsec;
}

namespace {

// Writes and flushes a small file of the data directory and the directory itself. It belongs to
// the base of `area` and gets the access of its n.idx.
bool WriteFlushedFile(dos::Dos &dos, std::string_view dataDir, unsigned area,
                      const std::string &path, const std::string &bytes) {
  // Both names are resolved before the open, so a failure here leaves no new or emptied file
  // behind.
  const auto host = dos.hostPath(path);
  const auto index = dos.hostPath(IndexFileName(dataDir, area));
  if (!host || !index) {
    return false;
  }
  // O_TRUNC drops the old contents at once, so an interrupted write can leave a short file; the
  // readers compare the length with the stored counts for that reason. O_NOFOLLOW makes the open
  // fail when the name is a symbolic link.
  const int fd = ::open(host->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    return false;
  }
  const std::optional<dos::FileAccess> access = dos::ReplacementAccessOf(*index);
  // Access is set before any byte is written, and the flush comes last so that it covers the data.
  // With no access to copy, the file keeps the mode it was created with.
  const bool written = (!access || dos::ApplyAccess(fd, *access)) &&
                       dos::WriteFull(fd, bytes.data(), bytes.size()) &&
                       dos::HostSync(fd, dos::HostCall::kSyncFile, *host) == 0;
  // EINTR counts as closed: Linux has released the descriptor by then, and a second close could
  // hit one that was opened since.
  const bool closed = ::close(fd) == 0 || errno == EINTR;
  // Flushing the file does not make its name durable; the directory entry needs its own flush.
  return written && closed && SyncDirectory(dos, dataDir);
}

// The whole of a small file of the data directory, or nullopt.
std::optional<std::string> ReadSmallFile(const dos::Dos &dos, const std::string &path) {
  const auto host = dos.hostPath(path);
  if (!host) {
    return std::nullopt;
  }
  uint16_t code = dos::kIoOk;
  const int fd = dos::OpenRegularFile(*host, O_RDONLY, code);
  if (fd < 0) {
    return std::nullopt;
  }
  std::string bytes(1 << 20, '\0');
  const ssize_t got = dos::ReadFullAt(fd, bytes.data(), bytes.size(), 0);
  ::close(fd);
  if (got < 0) {
    return std::nullopt;
  }
  // Cuts the buffer to the bytes read, because the callers check the size against the counts in
  // the header.
  bytes.resize(static_cast<std::size_t>(got));
  return bytes;
}

// A file that is not there changes nothing in the directory, so there is nothing to flush.
bool RemoveAreaFile(dos::Dos &dos, std::string_view dataDir, const std::string &path) {
  if (!IsRegularFile(dos, path)) {
    return true;
  }
  // Put back afterwards, so that this housekeeping does not change the I/O result the caller may
  // still look at.
  const uint16_t kept = dos.lastIoResult;
  const bool removed = dos.deleteFile(path);
  dos.lastIoResult = kept;
  return removed && SyncDirectory(dos, dataDir);
}

} // namespace

bool WritePackJournal(dos::Dos &dos, std::string_view dataDir, unsigned area,
                      const PackJournal &journal) {
  // Layout: the magic, five integers at offsets 8 to 40, then 16 bytes for each pair from offset
  // 48. Two pairs make 80 bytes. ReadPackJournal depends on this order.
  std::string bytes(kJournalMagic, sizeof kJournalMagic);
  for (int64_t value : {journal.oldIndexCount, journal.oldInfoCount, journal.newIndexCount,
                        journal.newInfoCount, static_cast<int64_t>(journal.unclaimed.size())}) {
    PutInt(bytes, value);
  }
  for (const auto &[from, to] : journal.unclaimed) {
    PutInt(bytes, from);
    PutInt(bytes, to);
  }
  return WriteFlushedFile(dos, dataDir, area, PackJournalFileName(dataDir, area), bytes);
}

std::optional<PackJournal> ReadPackJournal(const dos::Dos &dos, std::string_view dataDir,
                                           unsigned area) {
  const std::optional<std::string> read = ReadSmallFile(dos, PackJournalFileName(dataDir, area));
  constexpr std::size_t kFixed = sizeof kJournalMagic + 5 * 8;
  // The size is tested first, since neither memcmp nor GetInt checks how many bytes there are.
  if (!read || read->size() < kFixed || std::memcmp(read->data(), kJournalMagic, 8) != 0) {
    return std::nullopt;
  }
  const std::string &bytes = *read;
  PackJournal journal;
  journal.oldIndexCount = GetInt(bytes, 8);
  journal.oldInfoCount = GetInt(bytes, 16);
  journal.newIndexCount = GetInt(bytes, 24);
  journal.newInfoCount = GetInt(bytes, 32);
  const int64_t pairs = GetInt(bytes, 40);
  // The length must match exactly: three pairs need 48 + 48 = 96 bytes. A journal cut off within
  // its pairs is refused whole instead of being used in part.
  if (pairs < 0 || bytes.size() != kFixed + static_cast<std::size_t>(pairs) * 16) {
    return std::nullopt;
  }
  for (int64_t i = 0; i < pairs; ++i) {
    const std::size_t at = kFixed + static_cast<std::size_t>(i) * 16;
    journal.unclaimed[GetInt(bytes, at)] = GetInt(bytes, at + 8);
  }
  return journal;
}

bool RemovePackJournal(dos::Dos &dos, std::string_view dataDir, unsigned area) {
  return RemoveAreaFile(dos, dataDir, PackJournalFileName(dataDir, area));
}

bool RemoveCarriedClaims(dos::Dos &dos, std::string_view dataDir, unsigned area) {
  return RemoveAreaFile(dos, dataDir, CarriedClaimsFileName(dataDir, area));
}

namespace {

bool WriteCarriedClaims(dos::Dos &dos, std::string_view dataDir, unsigned area,
                        const CarriedClaims &claims) {
  // Layout: the magic, four integers at offsets 8 to 32, the pairs from offset 40, then the
  // written positions. One pair and two positions make 40 + 16 + 16 = 72 bytes.
  std::string bytes(kClaimsMagic, sizeof kClaimsMagic);
  for (int64_t value :
       {claims.indexFrom, claims.newInfoCount, static_cast<int64_t>(claims.unclaimed.size()),
        static_cast<int64_t>(claims.writtenInfo.size())}) {
    PutInt(bytes, value);
  }
  for (const auto &[from, to] : claims.unclaimed) {
    PutInt(bytes, from);
    PutInt(bytes, to);
  }
  for (const int64_t position : claims.writtenInfo) {
    PutInt(bytes, position);
  }
  return WriteFlushedFile(dos, dataDir, area, CarriedClaimsFileName(dataDir, area), bytes);
}

std::optional<CarriedClaims> ReadCarriedClaims(const dos::Dos &dos, std::string_view dataDir,
                                               unsigned area) {
  const std::optional<std::string> read = ReadSmallFile(dos, CarriedClaimsFileName(dataDir, area));
  constexpr std::size_t kFixed = sizeof kClaimsMagic + 4 * 8;
  if (!read || read->size() < kFixed || std::memcmp(read->data(), kClaimsMagic, 8) != 0) {
    return std::nullopt;
  }
  const std::string &bytes = *read;
  CarriedClaims claims;
  claims.indexFrom = GetInt(bytes, 8);
  claims.newInfoCount = GetInt(bytes, 16);
  const int64_t pairs = GetInt(bytes, 24);
  const int64_t written = GetInt(bytes, 32);
  if (pairs < 0 || written < 0 ||
      bytes.size() !=
          kFixed + static_cast<std::size_t>(pairs) * 16 + static_cast<std::size_t>(written) * 8) {
    return std::nullopt;
  }
  // One offset runs through both loops, so the positions are read from where the pairs end.
  std::size_t at = kFixed;
  for (int64_t i = 0; i < pairs; ++i, at += 16) {
    claims.unclaimed[GetInt(bytes, at)] = GetInt(bytes, at + 8);
  }
  for (int64_t i = 0; i < written; ++i, at += 8) {
    claims.writtenInfo.insert(GetInt(bytes, at));
  }
  return claims;
}

} // namespace

bool KeepCarriedClaims(dos::Dos &dos, std::string_view dataDir, unsigned area,
                       const PackJournal &journal, const JoinReport &join) {
  // An n.ibc from an earlier replace must go too, as its positions refer to a base that is no
  // longer there.
  if (journal.unclaimed.empty()) {
    return RemoveCarriedClaims(dos, dataDir, area);
  }
  CarriedClaims claims;
  // The join has looked at all index records before this one. newInfoCount and writtenInfo are
  // kept because IsSplitUpload needs them to tell the board's descriptions from the others.
  claims.indexFrom = join.indexEnd;
  claims.newInfoCount = journal.newInfoCount;
  claims.unclaimed = journal.unclaimed;
  claims.writtenInfo = join.writtenInfo;
  return WriteCarriedClaims(dos, dataDir, area, claims);
}

bool JoinCarriedClaims(dos::Dos &dos, std::string_view dataDir, unsigned area,
                       std::string_view filePath) {
  // A missing n.ibc gives nullopt as well; the removal then finds no file and returns true, so a
  // base without claims passes through unchanged.
  std::optional<CarriedClaims> claims = ReadCarriedClaims(dos, dataDir, area);
  if (!claims) {
    // Unreadable claims name nothing that can be joined safely.
    return RemoveCarriedClaims(dos, dataDir, area);
  }
  FileBase live(dos, dataDir, area);
  if (!live.open()) {
    return false;
  }
  const int64_t count = live.indexCount();
  bool ok = true;
  for (int64_t pos = claims->indexFrom; pos < count && ok && !claims->unclaimed.empty(); ++pos) {
    FileIndexRecord record;
    if (!live.readIndex(pos, record)) {
      ok = false;
      break;
    }
    const int64_t p = record.infoRecordNo.get();
    const auto carried = claims->unclaimed.find(p);
    if (carried == claims->unclaimed.end() ||
        !IsSplitUpload(dos, filePath, live, record, p, carried->second, claims->newInfoCount,
                       claims->writtenInfo)) {
      continue;
    }
    record.infoRecordNo.set(static_cast<int32_t>(carried->second));
    claims->unclaimed.erase(carried);
    ok = live.indexFile().write(pos, record);
  }
  // The index is closed before n.ibc is touched. After a failure n.ibc still has its old contents,
  // and the next call searches again from the same indexFrom.
  const bool closed = live.close();
  if (!ok || !closed) {
    return false;
  }
  if (claims->unclaimed.empty()) {
    return RemoveCarriedClaims(dos, dataDir, area);
  }
  // No index record has come, so n.ibc is already right and need not be written and flushed again.
  if (count == claims->indexFrom) {
    return true;
  }
  // Records before count have been judged. With indexFrom 200 and count 203, the next call starts
  // at 203.
  claims->indexFrom = count;
  return WriteCarriedClaims(dos, dataDir, area, *claims);
}

std::string BaseReplacementRefusal(const dos::Dos &dos, const PackPaths &paths) {
  for (const std::string &path : {paths.index, paths.info}) {
    const auto host = dos.hostPath(path);
    const std::optional<dos::FileAccess> access =
        host ? dos::ReplacementAccessOf(*host) : std::nullopt;
    // A file without a host path or without access to copy gives no reason to refuse; the other
    // file is still asked.
    if (!access) {
      continue;
    }
    const std::size_t slash = host->find_last_of('/');
    // The slash is kept, so a file directly under the root gives "/" and not an empty name; a path
    // without a slash means the current directory.
    const std::string dir = slash == std::string::npos ? "." : host->substr(0, slash + 1);
    if (std::string why = dos::AccessRefusalIn(*access, *host, dir); !why.empty()) {
      return why;
    }
  }
  return {};
}

int32_t SizeInArea(const dos::Dos &dos, std::string_view filePath, std::string_view name) {
  // The parts are joined without a separator, so filePath must bring its own at the end.
  return dos.fileSize(std::string(filePath) + std::string(name));
}

JoinReport JoinLateWrites(dos::Dos &dos, std::string_view dataDir, unsigned area,
                          std::string_view filePath, PackJournal &journal,
                          dos::DataFile<FileIndexRecord> *oldIndex,
                          dos::DataFile<FileInfoRecord> *oldInfo) {
  JoinRun run(dos, dataDir, area, filePath, journal);
  if (!run.open()) {
    JoinReport failed;
    // A new report starts with ok true, so the failure has to be set; the journal is left
    // untouched.
    failed.ok = false;
    return failed;
  }
  const bool infoOpen = oldInfo != nullptr && oldInfo->isOpen();
  // Descriptions go first. In the other order descriptionFor would copy a late description itself,
  // and this step would copy it again and leave a claim that no index record takes.
  if (infoOpen) {
    run.carryLateDescriptions(*oldInfo);
  }
  if (oldIndex != nullptr && oldIndex->isOpen()) {
    // descriptionFor tests only for null, so a closed file is passed as null to keep it from being
    // read.
    run.carryLateIndex(*oldIndex, infoOpen ? oldInfo : nullptr);
  }
  run.joinSplitUploads();
  return run.finish();
}

} // namespace cvfb::filebase
