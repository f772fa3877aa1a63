// The file-area records of "udstat.cvn" in DataDir: one 396-byte record per area, area n at
// record position n - 1, no header.
#pragma once

#include "bbsdata/fields.h"
#include "bbsdata/system_config.h"
#include "dos/dos.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace cvfb::bbsdata {

inline constexpr const char *kAreaFileName = "udstat.cvn";

struct AreaRecord {
  PascalText<40> areaName; // 0
  PascalText<86> filePath; // 41: the area's file directory, a plain prefix
  LeInt32 totalKilobytes;  // 128
  Opaque<6> reserved132;   // 132
  LeInt16 fileCount;       // 138
  Opaque<256> reserved140; // 140
};
static_assert(sizeof(AreaRecord) == 396);
static_assert(alignof(AreaRecord) == 1);
static_assert(offsetof(AreaRecord, filePath) == 41);
static_assert(offsetof(AreaRecord, totalKilobytes) == 128);
static_assert(offsetof(AreaRecord, reserved132) == 132);
static_assert(offsetof(AreaRecord, fileCount) == 138);
static_assert(offsetof(AreaRecord, reserved140) == 140);

// What one file adds to an area's totalKilobytes: 1 below 1024 bytes (an empty file included),
// otherwise the size divided by 1024, rounded down.
int32_t KilobytesOf(int32_t size);

// Reads the record of `area` into `record`. With AreaCount 0 nothing happens at all, neither the
// record nor lastIoResult is touched. A failed read leaves `record` as it was and lastIoResult
// nonzero. The area number is not checked against AreaCount.
bool ReadAreaRecord(dos::Dos &dos, const SystemConfig &config, uint8_t area, AreaRecord &record);
// The same read from the file in `dataDir`, without the AreaCount rule.
bool ReadAreaRecordFrom(dos::Dos &dos, std::string_view dataDir, uint8_t area, AreaRecord &record);

// Writes all 396 bytes of `record` as the record of `area`; sets lastIoResult. When
// "udstat.cvn" does not exist it is created for area 1 only: a record of any other area would
// land at position 0, where area 1 belongs, so that write fails instead and creates nothing.
bool WriteAreaRecord(dos::Dos &dos, std::string_view dataDir, uint8_t area,
                     const AreaRecord &record);

// Write-back of the totals after an operation. Another node may have changed the area's record
// since the editor read it, so the record is read again at the moment of writing, the
// operation's own change is applied to the fresh copy, and that is written whole. When the
// fresh read fails, `current` with the change applied is written instead. After a successful
// write `current` holds the record as written; after a failed one it is left as it was.
//
// Adds the operation's files to the totals found in the file.
bool WriteBackAddedFiles(dos::Dos &dos, std::string_view dataDir, uint8_t area, int16_t filesAdded,
                         int32_t kilobytesAdded, AreaRecord &current);
// Replaces the totals by those of a freshly packed base.
bool WriteBackPackedTotals(dos::Dos &dos, std::string_view dataDir, uint8_t area, int16_t fileCount,
                           int32_t kilobytes, AreaRecord &current);

// The working file base: its number and the copy of its record. A record that could not be
// read is never written back, so no other area's bytes can be stored under this number.
struct WorkingArea {
  uint8_t currentArea = 0;
  AreaRecord currentAreaRecord{};
  bool recordValid = false;
};

// Makes `area` the working base and reads its record. When the read fails the record is
// cleared (it must not show or be used as another area's) and marked invalid.
bool SelectWorkingArea(dos::Dos &dos, const SystemConfig &config, uint8_t area,
                       WorkingArea &working);

// The write-backs for the working base; they refuse (lastIoResult kIoReadFault) while its
// record is not valid.
bool WriteBackAddedFiles(dos::Dos &dos, std::string_view dataDir, WorkingArea &working,
                         int16_t filesAdded, int32_t kilobytesAdded);
bool WriteBackPackedTotals(dos::Dos &dos, std::string_view dataDir, WorkingArea &working,
                           int16_t fileCount, int32_t kilobytes);

// "udstat.cvn" of one data directory, found once for an operation that writes its working
// area's totals back after every file. Its host path is resolved when the operation starts, and
// the file found there is held open while the path still names it (a stat before each
// write-back tells): a file that the board replaced under that name is simply the one opened
// next, and only when nothing is found there any more (the board removed it, or made it again in
// another spelling) is the path looked up again. Each write-back is the one of
// WriteBackAddedFiles: a fresh read of the record, the change, one write of the whole record.
class AreaFileWriter {
public:
  AreaFileWriter(dos::Dos &dos, std::string_view dataDir);
  ~AreaFileWriter();
  AreaFileWriter(const AreaFileWriter &) = delete;
  AreaFileWriter &operator=(const AreaFileWriter &) = delete;

  bool writeBackAddedFiles(WorkingArea &working, int16_t filesAdded, int32_t kilobytesAdded);

  // The descriptor of the file last written and the identity it had when opened.
  struct Held {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    void hold(int file, const struct stat &st);
    bool isFile(const struct stat &st) const; // the held file is the one `st` describes
    void close();
  };

private:
  dos::Dos &dos_;
  std::string dataDir_;
  std::optional<std::string> host_;
  Held held_;
};

} // namespace cvfb::bbsdata
