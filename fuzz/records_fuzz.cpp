// The record decoders on arbitrary bytes: every field of every record reads without leaving the
// record, and storing back what a field read changes no byte unless the field was damaged.
#include "bbsdata/area_record.h"
#include "bbsdata/user_record.h"
#include "filebase/records.h"
#include "fuzz_support.h"

#include <cstring>

namespace {

using cvfb::fuzz::Check;
using cvfb::fuzz::RecordFrom;

// The whole storage is compared, so bytes that belong to no checked field count as well.
template <typename R> bool SameBytes(const R &a, const R &b) {
  return std::memcmp(&a, &b, sizeof(R)) == 0;
}

// bytes[0] is the length and the text starts at bytes[1]. A length above N is damage and must read
// as N: in a field of 12, a length byte of 200 gives 12 characters.
template <std::size_t N> void CheckText(const cvfb::bbsdata::PascalText<N> &field) {
  const std::string text = field.get();
  Check(text.size() == field.length() && text.size() <= N, "a text read past its capacity");
  auto copy = field;
  copy.set(text);
  // Comparing all bytes also proves that set leaves the old bytes behind the text alone. A damaged
  // length cannot come back unchanged, so there only the corrected length is checked.
  if (field.bytes[0] <= N)
    Check(copy.bytes == field.bytes, "storing a text's own value changed its bytes");
  else
    Check(copy.length() == N, "a damaged length was not read as the capacity");
  copy.setClearingRest(text);
  for (std::size_t i = 1 + text.size(); i <= N; ++i)
    Check(copy.bytes[i] == 0, "setClearingRest left bytes behind the text");
}

// Any bit pattern is a valid integer, so unlike a text this must round-trip without exception.
template <typename T, std::size_t N> void CheckInt(const cvfb::bbsdata::LeInt<T, N> &field) {
  auto copy = field;
  copy.set(field.get());
  Check(copy.bytes == field.bytes, "an integer did not round-trip");
}

void Area(std::string_view bytes) {
  const auto r = RecordFrom<cvfb::bbsdata::AreaRecord>(bytes);
  CheckText(r.areaName);
  CheckText(r.filePath);
  CheckInt(r.totalKilobytes);
  CheckInt(r.fileCount);
  // A size of 0 must count as at least one kilobyte too; only negative sizes, which arbitrary
  // bytes can hold, are exempt.
  const int32_t kb = cvfb::bbsdata::KilobytesOf(r.totalKilobytes.get());
  Check(r.totalKilobytes.get() < 0 || kb >= 1, "a size counted less than a kilobyte");
}

void User(std::string_view bytes) {
  const auto r = RecordFrom<cvfb::bbsdata::UserRecord>(bytes);
  CheckText(r.firstName);
  const std::string last = r.lastName();
  Check(last.size() <= cvfb::bbsdata::UserRecord::kLastNameMaxLength, "a last name overran");
  // The last name sits in `rest` with its length in the first byte. Writing it back must change
  // nothing in the whole record, provided that length was within its limit.
  auto copy = r;
  copy.setLastName(last);
  if (r.rest.bytes[0] <= cvfb::bbsdata::UserRecord::kLastNameMaxLength)
    Check(SameBytes(copy, r), "storing the last name changed the record");
  // Up to 300 bytes, more than a length byte can express, must be cut by setLastName before they
  // reach the neighbouring field.
  copy.setLastName(std::string(bytes.substr(0, 300)));
  Check(copy.firstName.bytes == r.firstName.bytes, "a long last name reached the first name");
}

// Both records are decoded from the start of the same input, so they overlap in its bytes.
void FileRecords(std::string_view bytes) {
  using namespace cvfb::filebase;
  const auto index = RecordFrom<FileIndexRecord>(bytes);
  CheckText(index.fileName);
  CheckInt(index.infoRecordNo);

  const auto info = RecordFrom<FileInfoRecord>(bytes);
  CheckText(info.reservedText1);
  CheckText(info.description);
  CheckText(info.uploaderName);
  CheckText(info.uploadDate);
  CheckText(info.reservedText2);
  for (const auto &line : info.extendedLines)
    CheckText(line);
  CheckInt(info.uploaderNumber);
  CheckInt(info.reservedValue);
  CheckInt(info.fileSize);

  // Up to 80 characters go into fields of 30, 10 and 12, so the makers must cut them: the stored
  // value has to be the text's beginning, or all of it when it is shorter.
  const std::string_view text = bytes.substr(0, 80);
  const FileInfoRecord made = NewFileInfoRecord(text, text, info.fileSize.get());
  Check(made.uploaderName.get() == text.substr(0, 30), "the uploader was not stored");
  Check(made.uploadDate.get() == text.substr(0, 10), "the date was not stored");
  Check(made.description.get() == kNewFileDescription, "a new record has another description");
  const FileIndexRecord named = NewFileIndexRecord(text, index.infoRecordNo.get());
  Check(named.fileName.get() == text.substr(0, 12), "the file name was not stored");
}

} // namespace

// Nothing here touches the disk, so no scratch directory is needed. Inputs shorter than a record
// are zero-filled by RecordFrom.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  Area(bytes);
  User(bytes);
  FileRecords(bytes);
  return 0;
}
