// Changing fields of one file's records beside a board and other cvfbedit processes that write
// the same base: the screen's save, describe, and the record commands all go through here.
//
// The rule that keeps every other writer's change. A caller never writes back a copy of a whole
// record it read earlier: under the area's lock, the file's index and description records are
// read again as they are now, only the fields the caller changed are put onto them, and only
// those fields' bytes are written (field_write.h: the board, which takes no lock, may rewrite
// another field of the same record in the meantime). The position the caller read the file at is
// trusted only while it still holds the same file: when the base was replaced since (a pack
// renumbered it: the device or inode of either file differs from the ones read) or the index record
// there names another file, the file is looked for by name in the live base. A file that is no
// longer there, or a name that stands for several files none of which can be told for the caller's,
// is refused with nothing written, so that the caller can keep its text and let the operator try
// again.
#pragma once

#include "dos/dos.h"
#include "filebase/field_write.h"
#include "filebase/records.h"

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace cvfb::filebase {

// Which base a record was read from: both files' device and inode. A pack renames new files
// over the old names, so a base read before a pack differs from the base in place after it.
struct BaseIdentity {
  dev_t indexDevice = 0;
  ino_t indexInode = 0;
  dev_t infoDevice = 0;
  ino_t infoInode = 0;
  bool operator==(const BaseIdentity &) const = default;
};
// The identity of the files open on the two descriptors, or nullopt when either cannot be
// looked at.
std::optional<BaseIdentity> IdentityOf(int indexFd, int infoFd);
std::optional<BaseIdentity> IdentityOf(FileBase &base);

// The fields a caller may change. infoRecordNo is not one of them: which description record an
// index record names is the base's own business (a pack's, a repair's).
enum class RecordField : std::size_t {
  kFileName, // of the index record
  kReservedText1,
  kDescription,
  kUploaderName,
  kUploaderNumber,
  kUploadDate,
  kReservedValue,
  kFileSize,
  kReservedText2,
  kReservedByte,
  kExtendedLine1,
  kExtendedLine2,
  kExtendedLine3,
  kExtendedLine4,
  kExtendedLine5,
  kCount,
};
inline constexpr std::size_t kRecordFieldCount = static_cast<std::size_t>(RecordField::kCount);
RecordField ExtendedLineField(std::size_t line); // 0 to kExtendedLineCount - 1
// The field's name as the records' JSON keys spell it ("description", "extendedLines[2]").
std::string RecordFieldName(RecordField field);

// A field of the description record: where it lies, and whether it is a text (a length byte
// and its characters) or a little-endian number.
struct InfoFieldPlace {
  RecordField field;
  std::size_t offset;
  std::size_t size;
  bool text;
};
// The fields of the description record that lie within the byte ranges (what a history entry
// says a change wrote), in order.
std::vector<InfoFieldPlace> InfoFieldsIn(const std::vector<FieldWrites::Range> &ranges);

// The new values of some fields. `index` and `info` hold them; only the fields marked are ever
// written (a number whole, a text as its length byte and characters, the bytes behind them in
// its capacity as the base held them under the lock), and no byte of another field is written.
struct RecordChanges {
  FileIndexRecord index{};
  FileInfoRecord info{};
  std::bitset<kRecordFieldCount> fields;

  bool empty() const { return fields.none(); }
  bool has(RecordField field) const { return fields.test(static_cast<std::size_t>(field)); }
  void mark(RecordField field) { fields.set(static_cast<std::size_t>(field)); }

  RecordChanges &fileName(std::string_view name);
  RecordChanges &description(std::string_view text);
  RecordChanges &extendedLine(std::size_t line, std::string_view text);
  RecordChanges &uploaderName(std::string_view name);
  RecordChanges &uploaderNumber(int16_t number);
  RecordChanges &uploadDate(std::string_view date);
  RecordChanges &fileSize(int32_t size);

  // The fields in which `after` differs from `before`, byte for byte, with after's values: what
  // an editor changed in its copy of the records.
  static RecordChanges Between(const FileIndexRecord &beforeIndex, const FileInfoRecord &beforeInfo,
                               const FileIndexRecord &afterIndex, const FileInfoRecord &afterInfo);
  // Puts the marked fields onto the records.
  void applyTo(FileIndexRecord &index, FileInfoRecord &info) const;
};

// The file a caller means: where and from which base it read it, and what it saw.
struct RecordTarget {
  int64_t position = -1; // the index position it was read at; -1: look for the name only
  std::string fileName;  // the name the index record had there
  // The base it was read from; nullopt: the caller kept none, and the position is trusted
  // while it holds the name.
  std::optional<BaseIdentity> readFrom;
  // The description record as the caller read it: tells one file from others of the same name
  // when the file has to be looked for.
  std::optional<FileInfoRecord> seenInfo;
  // The description record the caller's index record named (0: not known): tells them apart
  // too while the base is the one read.
  int32_t infoRecordNo = 0;
};

enum class UpdateOutcome {
  kWritten,          // at the position the caller read the file at (or by name, without one)
  kWrittenElsewhere, // the base changed: the file was found by its name at another position
  kSkipped,          // the caller's condition did not hold for the records as they are now
  kFileGone,         // no index record of the live base names the file: nothing written
  kRefused,          // nothing written; `refusal` says why
};

enum class UpdateRefusal {
  kNone,
  kInUse,            // another cvfbedit process held the base's lock past the wait
  kBaseUnusable,     // an interrupted pack could not be finished or undone
  kCannotOpen,       // a file of the base cannot be opened (ioResult)
  kAmbiguous,        // several files of that name, none of them told apart as the caller's
  kRecordUnreadable, // the file's description record cannot be read (a damaged infoRecordNo)
  kNameTaken,        // a new fileName is another file's already
  kWriteFailed,      // ioResult says why; a failed write of the second record leaves the first
  kHistoryFailed,    // the history entry could not be appended: nothing was written
};

struct UpdateResult {
  UpdateOutcome outcome = UpdateOutcome::kRefused;
  UpdateRefusal refusal = UpdateRefusal::kNone;
  uint16_t ioResult = dos::kIoOk;
  int64_t position = -1;    // where the file was found (written or skipped)
  int32_t infoRecordNo = 0; // its description record
  FileIndexRecord index{};  // both records as they are in the base now
  FileInfoRecord info{};
  std::optional<BaseIdentity> base; // the base written, for the caller's next update

  bool written() const {
    return outcome == UpdateOutcome::kWritten || outcome == UpdateOutcome::kWrittenElsewhere;
  }
};

// A test on the records as they are now, before the changes go onto them: false leaves them
// as they are (kSkipped). describe, say, writes only over a description still "None.".
using UpdateCondition = std::function<bool(const FileIndexRecord &, const FileInfoRecord &)>;

// What the area's history (history.h) is told of the change: an entry of this kind and action
// with the records as they are now and the description as it will be, appended before the
// write; when it cannot be appended nothing is written (kHistoryFailed).
struct HistoryNote {
  std::string kind;   // "save", "edit", ...
  std::string action; // the screen action or the command line
};

// Called under the lock once the records have been read again and before any byte is written:
// a test writes there as the board does, which takes no lock, to show that its change of another
// field of the same record is kept.
using BeforeFieldWrite = std::function<void()>;

// Puts `changes` onto the records of `target`'s file in the base of `area`, as the rule at the
// top says. The lock is held for the look-up and the writes only. An interrupted pack is
// finished first. A change that leaves every byte as it is writes nothing and notes nothing.
// Sets lastIoResult (kIoOk, or the failure).
UpdateResult UpdateFileRecords(dos::Dos &dos, std::string_view dataDir, unsigned area,
                               const RecordTarget &target, const RecordChanges &changes,
                               const UpdateCondition &onlyIf = {},
                               const HistoryNote *note = nullptr,
                               const BeforeFieldWrite &beforeWrite = {});

// Finds `target`'s file as UpdateFileRecords does and writes nothing: outcome kWritten or
// kWrittenElsewhere tells where it is now, with its records, for a caller that notes several
// changes in one history entry (holding the lock across) before it makes them.
UpdateResult LocateFileRecords(dos::Dos &dos, std::string_view dataDir, unsigned area,
                               const RecordTarget &target);

// A sentence for a refusal or a gone file, e.g. "README.TXT is no longer in the file base of
// area 1", for a message or an error box.
std::string UpdateFailureText(const UpdateResult &result, std::string_view fileName, unsigned area);

} // namespace cvfb::filebase
