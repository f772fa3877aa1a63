// Record files on arbitrary bytes, driven by a sequence of operations and compared with a model
// of the file's bytes: every read gives what the model holds, every refusal is one the model
// predicts, and the file never holds more or other bytes than the model. The area and user
// readers then read the same bytes as "udstat.cvn" and "userlog.cvn".
#include "bbsdata/area_record.h"
#include "bbsdata/user_record.h"
#include "dos/dos.h"
#include "fuzz_support.h"

#include <array>
#include <cstring>
#include <vector>

namespace {

using cvfb::fuzz::Check;

// The input's first byte, modulo 6, picks one. With size 1 no file can end in part of a record;
// the larger sizes make that case reachable.
constexpr std::array<std::size_t, 6> kRecordSizes = {17, 255, 396, 426, 1, 7};

// Each step does one operation on the real file and on the copy in bytes_, then compares the
// outcomes. The file at `path` must already hold the same bytes. position_ never passes count(),
// so a write never leaves a gap.
class Model {
public:
  Model(cvfb::dos::Dos &dos, std::string path, std::size_t recordSize, std::string bytes)
      : file_(dos, recordSize), dos_(dos), path_(std::move(path)), size_(recordSize),
        bytes_(std::move(bytes)) {
    Check(file_.openExisting(path_), "an existing file did not open");
  }

  // Only whole records count: 20 bytes of 7-byte records are 2, with 6 bytes left over.
  int64_t count() const { return static_cast<int64_t>(bytes_.size() / size_); }

  void step(uint8_t op, uint8_t arg) {
    // Four records leave room for the three that readMany may ask for, and the 0x55 filling shows
    // whether a failed read wrote to the buffer.
    std::vector<char> buffer(size_ * 4, '\x55');
    switch (op % 8) {
    case 0: {
      // An argument of 7 modulo 8 becomes -1, so negative positions are tried too. Seeking to
      // count() itself is allowed, being the place just behind the last whole record, and a
      // refused seek leaves the position alone.
      const int64_t to = arg % 8 == 7 ? -1 : arg % 8;
      const bool ok = file_.seek(to);
      Check(ok == (to >= 0 && to <= count()), "seek refused or allowed another position");
      if (ok)
        position_ = to;
      break;
    }
    case 1: {
      const bool ok = file_.read(buffer.data());
      Check(ok == (position_ < count()), "read succeeded or failed against the model");
      if (ok) {
        Check(std::memcmp(buffer.data(), bytes_.data() + position_ * size_, size_) == 0,
              "read gave other bytes than the file holds");
        ++position_;
      } else {
        Check(buffer[0] == '\x55', "a failed read touched the buffer");
      }
      break;
    }
    case 2:
    case 3: {
      std::memset(buffer.data(), arg, size_);
      const bool append = op % 8 == 3;
      if (append && bytes_.size() % size_ != 0) {
        // A file ending in part of a record is being appended to by someone else: an append
        // waits a moment, then refuses rather than land in or after that record.
        Check(!file_.append(buffer.data()), "an append after a partial record succeeded");
        break;
      }
      // An append goes behind the last record wherever the position was, and both kinds of write
      // leave the position after the record written. A plain write may cover a partial record:
      // with size 7, 20 bytes and position 2, it starts at 14 and the file grows to 21.
      const int64_t at = append ? count() : position_;
      Check(append ? file_.append(buffer.data()) : file_.write(buffer.data()), "a write failed");
      const std::size_t offset = static_cast<std::size_t>(at) * size_;
      if (bytes_.size() < offset + size_)
        bytes_.resize(offset + size_);
      bytes_.replace(offset, size_, buffer.data(), size_);
      position_ = at + 1;
      break;
    }
    case 4: {
      // The high four bits give the first record and the low two the number, so 0x12 reads two
      // records from record 1. The model does not move position_, which holds readMany to keeping
      // the position.
      const int64_t first = arg >> 4, n = arg & 3;
      const int64_t got = file_.readMany(first, n, buffer.data());
      // With 2 records in the file, asking for 3 from record 1 gives 1, and starting past the end
      // gives 0 rather than a negative number.
      const int64_t expected = std::min(n, std::max<int64_t>(0, count() - first));
      Check(got == expected, "readMany gave another number of records");
      // The offset is held to the end of the copy, so a start past the end compares zero bytes at
      // a valid pointer.
      Check(std::memcmp(buffer.data(),
                        bytes_.data() + std::min<std::size_t>(first * size_, bytes_.size()),
                        static_cast<std::size_t>(got) * size_) == 0,
            "readMany gave other bytes than the file holds");
      // A short read must show in lastIoResult; asking for no records counts as complete.
      Check((dos_.lastIoResult == 0) == (got == n), "readMany reported another outcome");
      break;
    }
    case 5:
      Check(file_.count() == count(), "count differs from the model");
      Check(file_.eof() == (position_ >= count()), "eof differs from the model");
      break;
    case 6:
      // Opening again puts the position back to the first record.
      Check(file_.close() && file_.openExisting(path_), "close and reopen failed");
      position_ = 0;
      break;
    default:
      Check(file_.position() == position_, "the position differs from the model");
    }
  }

  const std::string &bytes() const { return bytes_; }

private:
  cvfb::dos::RecordFile file_;
  cvfb::dos::Dos &dos_;
  std::string path_;
  std::size_t size_;
  std::string bytes_;
  int64_t position_ = 0;
};

// One selector sets the counts in the configuration and also picks the area and user to read, so
// the readers meet numbers inside and outside the file.
void ReadAsBoardFiles(cvfb::dos::Dos &dos, const std::string &bytes, uint8_t selector) {
  cvfb::fuzz::Scratch().write(cvfb::bbsdata::kAreaFileName, bytes);
  cvfb::fuzz::Scratch().write(cvfb::bbsdata::kUserFileName, bytes);
  cvfb::bbsdata::SystemConfig config;
  config.byteValues[3] = selector;
  config.wordValues[11] = static_cast<int16_t>(selector);
  config.dirs[2] = config.dirs[3] = cvfb::fuzz::ScratchPrefix();

  const uint8_t area = selector % 16;
  cvfb::bbsdata::AreaRecord record{};
  // A recognisable name makes a change visible that a record of zeros could hide.
  record.areaName.set("untouched");
  const cvfb::bbsdata::AreaRecord before = record;
  const bool read = cvfb::bbsdata::ReadAreaRecord(dos, config, area, record);
  // For area 0 this wraps around to a huge offset; `whole` tests the area number first, so the
  // offset is not used then.
  const std::size_t at = (static_cast<std::size_t>(area) - 1) * sizeof record;
  const bool whole = area >= 1 && bytes.size() >= at + sizeof record;
  // With a count of 0 the reader may report either outcome but must leave the record alone.
  // Selector 16 gives a count of 16 and area 0, where a successful read would fail the check on
  // `whole`.
  if (selector == 0)
    Check(!read || std::memcmp(&record, &before, sizeof record) == 0, "AreaCount 0 read a record");
  else if (read)
    Check(whole && std::memcmp(&record, bytes.data() + at, sizeof record) == 0,
          "ReadAreaRecord gave other bytes than the file holds");
  else
    Check(std::memcmp(&record, &before, sizeof record) == 0,
          "a failed area read changed the record");

  cvfb::bbsdata::UserRecord user{};
  if (cvfb::bbsdata::ReadUserRecord(dos, config, static_cast<int16_t>(selector % 8), user)) {
    // User numbers start at 0, unlike area numbers, so there is no subtraction here.
    const std::size_t userAt = static_cast<std::size_t>(selector % 8) * sizeof user;
    Check(bytes.size() >= userAt + sizeof user &&
              std::memcmp(&user, bytes.data() + userAt, sizeof user) == 0,
          "ReadUserRecord gave other bytes than the file holds");
    Check(user.lastName().size() <= cvfb::bbsdata::UserRecord::kLastNameMaxLength,
          "a last name overran");
  }
}

} // namespace

// The input is one byte for the record size, one for the selector, a part of operations, and the
// file's bytes as the rest.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  cvfb::fuzz::DescriptorCheck descriptors;
  cvfb::fuzz::FuzzInput in(data, size);
  const std::size_t recordSize = kRecordSizes[in.byte() % kRecordSizes.size()];
  const uint8_t selector = in.byte();
  const std::string ops = in.part();
  const std::string bytes = in.rest();

  cvfb::fuzz::EmptyScratch();
  cvfb::dos::Dos dos(cvfb::dos::EnvironmentFromMap({}));
  const std::string path = cvfb::fuzz::ScratchPrefix() + "records.dat";
  cvfb::fuzz::Scratch().write("records.dat", bytes);
  {
    // The block ends the model and its open file before the board readers run.
    Model model(dos, path, recordSize, bytes);
    // Operations come in pairs of number and argument; an odd last byte is ignored, and at most
    // 256 steps run.
    for (std::size_t i = 0; i + 1 < ops.size() && i < 512; i += 2)
      model.step(static_cast<uint8_t>(ops[i]), static_cast<uint8_t>(ops[i + 1]));
    Check(cvfb::fuzz::Scratch().read("records.dat") == model.bytes(),
          "the file holds other bytes than were written");
  }
  // The readers get the input's bytes, not the file as the steps changed it.
  ReadAsBoardFiles(dos, bytes, selector);
  return 0;
}
