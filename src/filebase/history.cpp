#include "filebase/history.h"

#include "dos/file_access.h"
#include "dos/host_io.h"
#include "filebase/base_files.h"
#include "filebase/base_lock.h"
#include "filebase/checksum.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace cvfb::filebase {

namespace {

constexpr char kFrameStart[4] = {'C', 'V', 'H', '1'};
constexpr char kFrameEnd[4] = {'1', 'H', 'V', 'C'};
constexpr std::size_t kFrameHead = 8;  // start mark, length
constexpr std::size_t kFrameTail = 12; // checksum, length, end mark
// Version 1 held every record whole, twice for an overwrite. Version 2 holds a description
// record only when there is one (or its bytes are not all zero), and the description record an
// overwrite wrote as the runs of bytes in which it differs from the one before. Version 3 holds
// an overwrite of some fields as those fields alone, before and after (an import of a whole
// list keeps a tenth of what version 2 kept), its numbers as varints and its common fates as
// one byte. All three are read.
constexpr uint8_t kPayloadVersion = 3;
constexpr uint8_t kFirstPayloadVersion = 1;
// The parts of a record in a version 2 or 3 payload.
constexpr uint8_t kInfoKnownPart = 1;  // infoKnown
constexpr uint8_t kInfoStoredPart = 2; // `info` follows (else it is all zero)
constexpr uint8_t kAfterPart = 4;      // `after` follows, as its runs that differ from `info`
constexpr uint8_t kRangesPart = 8;     // version 3: `written`, with its bytes before and after
// A payload larger than this is no entry of ours (a pack of the largest base is about 15 MB).
constexpr uint32_t kLargestPayload = 64u << 20;

HistoryClock &Clock() {
  static HistoryClock clock;
  return clock;
}

// Bytes written into a string through a cursor from `used` on, room made ahead in steps (an
// entry of a whole base is millions of small writes) and left there for the next writes: the
// bytes written are the string's first `used`, which the writer keeps up to date.
class Writer {
public:
  Writer(std::string &out, std::size_t &used) : out_(out), used_(used) {}
  Writer(const Writer &) = delete;
  Writer &operator=(const Writer &) = delete;

  std::size_t size() const { return used_; }
  void u8(uint8_t v) {
    room(1);
    out_[used_++] = static_cast<char>(v);
  }
  void u32(uint32_t v) {
    room(4);
    for (int i = 0; i < 4; ++i) {
      out_[used_++] = static_cast<char>(v >> (8 * i));
    }
  }
  void u64(uint64_t v) {
    room(8);
    for (int i = 0; i < 8; ++i) {
      out_[used_++] = static_cast<char>(v >> (8 * i));
    }
  }
  // Seven bits a byte, low first, the high bit set on every byte but the last.
  void varint(uint64_t v) {
    room(10);
    while (v >= 0x80) {
      out_[used_++] = static_cast<char>((v & 0x7F) | 0x80);
      v >>= 7;
    }
    out_[used_++] = static_cast<char>(v);
  }
  void text(std::string_view s) {
    u32(static_cast<uint32_t>(s.size()));
    bytes(s.data(), s.size());
  }
  void bytes(const void *p, std::size_t n) {
    room(n);
    std::memcpy(out_.data() + used_, p, n);
    used_ += n;
  }

private:
  // The room reserved is taken at once, then the string doubles: each byte is made once, not
  // once for each record written.
  void room(std::size_t n) {
    if (n > out_.size() - used_) {
      out_.resize(std::max({used_ + n + 512, out_.capacity(), 2 * out_.size()}));
    }
  }

  std::string &out_;
  std::size_t &used_;
};

class Reader {
public:
  Reader(const uint8_t *p, std::size_t n) : p_(p), n_(n) {}
  bool ok() const { return ok_; }
  bool atEnd() const { return at_ == n_; }
  uint8_t u8() {
    if (!need(1)) {
      return 0;
    }
    return p_[at_++];
  }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      v |= static_cast<uint32_t>(u8()) << (8 * i);
    }
    return v;
  }
  uint64_t u64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
      v |= static_cast<uint64_t>(u8()) << (8 * i);
    }
    return v;
  }
  uint64_t varint() {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const uint8_t b = u8();
      v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) {
        return v;
      }
    }
    ok_ = false; // longer than any number of ours
    return 0;
  }
  std::string text() {
    const uint32_t n = u32();
    if (!need(n)) {
      return {};
    }
    std::string s(reinterpret_cast<const char *>(p_ + at_), n);
    at_ += n;
    return s;
  }
  void bytes(void *dest, std::size_t n) {
    if (need(n)) {
      std::memcpy(dest, p_ + at_, n);
      at_ += n;
    }
  }
  // The next `n` bytes where they stand, or nullptr when fewer are left.
  const uint8_t *take(std::size_t n) {
    if (!need(n)) {
      return nullptr;
    }
    at_ += n;
    return p_ + at_ - n;
  }

private:
  bool need(std::size_t n) {
    ok_ = ok_ && n <= n_ - at_;
    return ok_;
  }
  const uint8_t *p_;
  std::size_t n_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

bool AllZero(const FileInfoRecord &record) {
  static constexpr std::array<uint8_t, sizeof(FileInfoRecord)> kZero{};
  return std::memcmp(&record, kZero.data(), sizeof record) == 0;
}

// The fates most records have, one byte each in a version 3 payload (0: the text follows).
constexpr std::array<const char *, 7> kCommonFates = {kFateKept,        kFateMissing, kFateDeleted,
                                                      kFateOverwritten, kFateAdded,   kFateUnnamed,
                                                      kFateReordered};

constexpr uint8_t FateCode(std::string_view fate) {
  for (std::size_t k = 0; k < kCommonFates.size(); ++k) {
    if (fate == kCommonFates[k]) {
      return static_cast<uint8_t>(k + 1);
    }
  }
  return 0;
}
constexpr uint8_t kOverwrittenCode = FateCode(kFateOverwritten);
static_assert(kOverwrittenCode != 0);

// The runs of bytes in which `after` differs from `before` (both `n` bytes): their count, then
// each as its offset, its length and its bytes; `number` writes each count, offset and length.
// The runs are found twice, once to count them and once to write them: cheaper than keeping
// them, for the few dozen bytes of a field.
template <typename Number>
void WriteRuns(Writer &w, const uint8_t *before, const uint8_t *after, std::size_t n,
               Number number) {
  const auto forEachRun = [&](auto &&run) {
    for (std::size_t i = 0; i < n;) {
      if (before[i] == after[i]) {
        ++i;
        continue;
      }
      std::size_t end = i + 1;
      while (end < n && before[end] != after[end]) {
        ++end;
      }
      run(i, end - i);
      i = end;
    }
  };
  std::size_t count = 0;
  forEachRun([&](std::size_t, std::size_t) { ++count; });
  number(count);
  forEachRun([&](std::size_t offset, std::size_t length) {
    number(offset);
    number(length);
    w.bytes(after + offset, length);
  });
}

// `after` (n bytes) made from `before` and the runs WriteRuns wrote; false when they do not fit.
template <typename Number>
bool ReadRuns(Reader &r, const uint8_t *before, uint8_t *after, std::size_t n, Number number) {
  std::memcpy(after, before, n);
  const std::size_t runs = number();
  for (std::size_t k = 0; k < runs && r.ok(); ++k) {
    const std::size_t offset = number();
    const std::size_t length = number();
    if (offset > n || length > n - offset) {
      return false;
    }
    r.bytes(after + offset, length);
  }
  return r.ok();
}

// Version 2's numbers in the runs: two bytes each.
std::size_t U16(Reader &r) {
  const std::size_t low = r.u8();
  return low | static_cast<std::size_t>(r.u8()) << 8;
}

// How many of the first `n` bytes matter: those up to the last one that is not zero, or (with
// `other`) up to the last one that differs from other's. Eight bytes a step from the end.
std::size_t Significant(const uint8_t *bytes, const uint8_t *other, std::size_t n) {
  const auto word = [](const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  while (n >= 8 && (other == nullptr ? word(bytes + n - 8) == 0
                                     : word(bytes + n - 8) == word(other + n - 8))) {
    n -= 8;
  }
  while (n > 0 && bytes[n - 1] == (other == nullptr ? 0 : other[n - 1])) {
    --n;
  }
  return n;
}

// The written ranges of a record: their count, then each as its offset and size, its bytes
// before up to the last one that is not zero (the rest are zero), and its bytes after up to the
// last one that differs from the bytes before (the rest are the same). A text is set keeping the
// bytes behind its new length, so what is kept of it is about its old and its new text.
void WriteRanges(Writer &w, const FileInfoRecord &beforeRecord, const FileInfoRecord &afterRecord,
                 const std::vector<FieldWrites::Range> &written) {
  const auto *before = reinterpret_cast<const uint8_t *>(&beforeRecord);
  const auto *after = reinterpret_cast<const uint8_t *>(&afterRecord);
  w.varint(written.size());
  for (const FieldWrites::Range &range : written) {
    w.varint(range.offset);
    w.varint(range.size);
    const std::size_t kept = Significant(before + range.offset, nullptr, range.size);
    w.varint(kept);
    w.bytes(before + range.offset, kept);
    const std::size_t changed =
        Significant(after + range.offset, before + range.offset, range.size);
    w.varint(changed);
    w.bytes(after + range.offset, changed);
  }
}

// One range as WriteRanges wrote it, its bytes where they stand in the payload.
struct KeptRange {
  std::size_t offset = 0, size = 0;
  const uint8_t *before = nullptr; // `kept` bytes, the rest of the range zero
  std::size_t kept = 0;
  const uint8_t *after = nullptr; // `changed` bytes, the rest as before
  std::size_t changed = 0;
};

// Calls `each` with every range WriteRanges wrote from the start of `r`; false when they do not
// fit a description record (or `each` returns false).
template <typename Each> bool ForEachKeptRange(Reader &r, Each each) {
  const uint64_t count = r.varint();
  for (uint64_t k = 0; k < count && r.ok(); ++k) {
    KeptRange range;
    range.offset = static_cast<std::size_t>(r.varint());
    range.size = static_cast<std::size_t>(r.varint());
    range.kept = static_cast<std::size_t>(r.varint());
    range.before = r.take(range.kept);
    range.changed = static_cast<std::size_t>(r.varint());
    range.after = r.take(range.changed);
    if (!r.ok() || range.offset > sizeof(FileInfoRecord) ||
        range.size > sizeof(FileInfoRecord) - range.offset || range.kept > range.size ||
        range.changed > range.size || !each(range)) {
      return false;
    }
  }
  return r.ok();
}

// Whether the description record at `record` holds in `range` the bytes it kept from before.
bool HoldsBefore(const uint8_t *record, const KeptRange &range) {
  static constexpr std::array<uint8_t, sizeof(FileInfoRecord)> kZero{};
  const uint8_t *now = record + range.offset;
  return std::memcmp(now, range.before, range.kept) == 0 &&
         std::memcmp(now + range.kept, kZero.data(), range.size - range.kept) == 0;
}

bool ReadRanges(Reader &r, HistoryRecord &record) {
  auto *before = reinterpret_cast<uint8_t *>(&record.info);
  FileInfoRecord after{};
  auto *afterBytes = reinterpret_cast<uint8_t *>(&after);
  const uint64_t count = r.varint();
  if (count == 0 || count > sizeof(FileInfoRecord)) {
    return false;
  }
  std::size_t end = 0; // the ranges are in order and apart
  for (uint64_t k = 0; k < count && r.ok(); ++k) {
    const uint64_t offset = r.varint();
    const uint64_t size = r.varint();
    const uint64_t kept = r.varint();
    if (offset < end || size == 0 || offset > sizeof after || size > sizeof after - offset ||
        kept > size) {
      return false;
    }
    end = static_cast<std::size_t>(offset + size);
    r.bytes(before + offset, static_cast<std::size_t>(kept));
    std::memcpy(afterBytes + offset, before + offset, static_cast<std::size_t>(size));
    const uint64_t changed = r.varint();
    if (changed > size) {
      return false;
    }
    r.bytes(afterBytes + offset, static_cast<std::size_t>(changed));
    record.written.push_back({static_cast<std::size_t>(offset), static_cast<std::size_t>(size)});
  }
  record.after = after;
  return r.ok();
}

// The payload up to the records an entry holds already encoded (entry.encoded), which follow it.
void EncodePayloadHead(Writer &w, const HistoryEntry &entry);

// A record's position, fate, index record and parts, as every record of a version 3 payload
// begins.
// `code` is the fate's FateCode, `fate` its text (written when the code is 0).
void EncodeRecordHead(Writer &w, int64_t position, uint8_t code, std::string_view fate,
                      const FileIndexRecord &index, uint8_t parts) {
  w.varint(static_cast<uint64_t>(position + 1));
  w.u8(code);
  if (code == 0) {
    w.text(fate);
  }
  w.bytes(&index, sizeof index);
  w.u8(parts);
}

void EncodeRecord(Writer &w, const HistoryRecord &record) {
  const bool ranges = record.after && !record.written.empty();
  const bool stored = !ranges && (record.infoKnown || !AllZero(record.info));
  EncodeRecordHead(w, record.position, FateCode(record.fate), record.fate, record.index,
                   static_cast<uint8_t>(
                       (record.infoKnown ? kInfoKnownPart : 0) | (stored ? kInfoStoredPart : 0) |
                       (record.after && !ranges ? kAfterPart : 0) | (ranges ? kRangesPart : 0)));
  if (stored) {
    w.bytes(&record.info, sizeof record.info);
  }
  if (ranges) {
    WriteRanges(w, record.info, *record.after, record.written);
  } else if (record.after) {
    WriteRuns(w, reinterpret_cast<const uint8_t *>(&record.info),
              reinterpret_cast<const uint8_t *>(&*record.after), sizeof(FileInfoRecord),
              [&](std::size_t v) { w.varint(v); });
  }
}

void EncodePayloadHead(Writer &w, const HistoryEntry &entry) {
  const std::size_t more = entry.encoded == nullptr ? 0 : entry.encoded->size();
  w.u8(kPayloadVersion);
  w.u64(entry.id);
  w.u64(static_cast<uint64_t>(entry.time));
  w.u64(entry.undoes);
  w.text(entry.user);
  w.text(entry.action);
  w.text(entry.kind);
  w.u32(static_cast<uint32_t>(entry.records.size() + more));
  for (const HistoryRecord &record : entry.records) {
    EncodeRecord(w, record);
  }
}

// One record of a version 1 payload: everything whole.
void ReadFirstVersionRecord(Reader &r, HistoryRecord &record) {
  r.bytes(&record.info, sizeof record.info);
  record.infoKnown = r.u8() != 0;
  if (r.u8() != 0) {
    FileInfoRecord after{};
    r.bytes(&after, sizeof after);
    record.after = after;
  }
}

// The parts of a version 2 or 3 record, behind its index record.
bool ReadRecordParts(Reader &r, uint8_t version, HistoryRecord &record) {
  const uint8_t parts = r.u8();
  record.infoKnown = (parts & kInfoKnownPart) != 0;
  if ((parts & kInfoStoredPart) != 0) {
    r.bytes(&record.info, sizeof record.info);
  }
  if ((parts & kRangesPart) != 0) {
    return version >= 3 && (parts & (kInfoStoredPart | kAfterPart)) == 0 && ReadRanges(r, record);
  }
  if ((parts & kAfterPart) != 0) {
    FileInfoRecord after{};
    const auto *before = reinterpret_cast<const uint8_t *>(&record.info);
    auto *bytes = reinterpret_cast<uint8_t *>(&after);
    const bool read = version == 2
                          ? ReadRuns(r, before, bytes, sizeof after, [&] { return U16(r); })
                          : ReadRuns(r, before, bytes, sizeof after,
                                     [&] { return static_cast<std::size_t>(r.varint()); });
    if (!read) {
      return false;
    }
    record.after = after;
  }
  return r.ok();
}

bool DecodeRecord(Reader &r, uint8_t version, HistoryRecord &record);

std::optional<HistoryEntry> DecodePayload(const uint8_t *p, std::size_t n) {
  Reader r(p, n);
  const uint8_t version = r.u8();
  if (version < kFirstPayloadVersion || version > kPayloadVersion) {
    return std::nullopt;
  }
  HistoryEntry entry;
  entry.id = r.u64();
  entry.time = static_cast<int64_t>(r.u64());
  entry.undoes = r.u64();
  entry.user = r.text();
  entry.action = r.text();
  entry.kind = r.text();
  const uint32_t count = r.u32();
  // Each record takes at least this many bytes, so a damaged count cannot reserve gigabytes.
  const std::size_t kSmallestRecord =
      version == 1   ? 8 + 4 + sizeof(FileIndexRecord) + sizeof(FileInfoRecord) + 2
      : version == 2 ? 8 + 4 + sizeof(FileIndexRecord) + 1
                     : 1 + 1 + sizeof(FileIndexRecord) + 1;
  if (!r.ok() || count > n / kSmallestRecord) {
    return std::nullopt;
  }
  entry.records.reserve(count);
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    HistoryRecord record;
    if (!DecodeRecord(r, version, record)) {
      return std::nullopt;
    }
    entry.records.push_back(std::move(record));
  }
  if (!r.ok() || !r.atEnd()) {
    return std::nullopt;
  }
  return entry;
}

bool DecodeRecord(Reader &r, uint8_t version, HistoryRecord &record) {
  {
    if (version < 3) {
      record.position = static_cast<int64_t>(r.u64());
      record.fate = r.text();
    } else {
      record.position = static_cast<int64_t>(r.varint()) - 1;
      const uint8_t fate = r.u8();
      if (fate > kCommonFates.size()) {
        return false;
      }
      record.fate = fate == 0 ? r.text() : std::string(kCommonFates[fate - 1]);
    }
    r.bytes(&record.index, sizeof record.index);
    if (version == kFirstPayloadVersion) {
      ReadFirstVersionRecord(r, record);
      return r.ok();
    }
    return ReadRecordParts(r, version, record);
  }
}

uint32_t LoadU32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The whole frame at `at` of `bytes`: its entry and its length, or nullopt.
std::optional<std::pair<HistoryEntry, std::size_t>> FrameAt(const std::string &bytes,
                                                            std::size_t at) {
  const auto *p = reinterpret_cast<const uint8_t *>(bytes.data()) + at;
  const std::size_t left = bytes.size() - at;
  if (left < kFrameHead + kFrameTail || std::memcmp(p, kFrameStart, 4) != 0) {
    return std::nullopt;
  }
  const uint32_t length = LoadU32(p + 4);
  if (length > kLargestPayload || left < kFrameHead + length + kFrameTail) {
    return std::nullopt;
  }
  const uint8_t *tail = p + kFrameHead + length;
  if (LoadU32(tail) != Crc32(p + kFrameHead, length) || LoadU32(tail + 4) != length ||
      std::memcmp(tail + 8, kFrameEnd, 4) != 0) {
    return std::nullopt;
  }
  auto entry = DecodePayload(p + kFrameHead, length);
  if (!entry) {
    return std::nullopt;
  }
  return std::make_pair(std::move(*entry), kFrameHead + length + kFrameTail);
}

struct Parsed {
  std::vector<HistoryEntry> entries;
  std::vector<std::size_t> offsets; // where each entry's frame begins
  std::size_t wholeEnd = 0;         // the end of the last whole frame
};

// Whole frames from the start; a torn or damaged frame ends the reading.
Parsed ParseFrames(const std::string &bytes) {
  Parsed parsed;
  std::size_t at = 0;
  while (at < bytes.size()) {
    auto frame = FrameAt(bytes, at);
    if (!frame) {
      break;
    }
    parsed.offsets.push_back(at);
    parsed.entries.push_back(std::move(frame->first));
    at += frame->second;
  }
  parsed.wholeEnd = at;
  return parsed;
}

// An entry's frame in three pieces: the frame's head with the payload up to the records held
// already encoded, those records as their holder keeps them (megabytes for an import of a whole
// list: written from where they stand, never copied into the frame), and the frame's tail, whose
// checksum Seal() works out (an append may have the disk take the rest meanwhile).
struct Frame {
  std::string head;
  std::string_view body;
  std::array<char, kFrameTail> tail{};
  std::size_t size() const { return head.size() + body.size() + tail.size(); }
};

void StoreU32(char *at, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    at[i] = static_cast<char>(v >> (8 * i));
  }
}

Frame MakeFrame(const HistoryEntry &entry) {
  Frame frame;
  if (entry.encoded != nullptr) {
    frame.body = entry.encoded->bytes();
  }
  std::size_t most = kFrameHead + 64 + entry.user.size() + entry.action.size() + entry.kind.size();
  for (const HistoryRecord &record : entry.records) {
    most += 32 + record.fate.size() + sizeof record.index;
    // A range's numbers, its bytes before, its runs after: at most 3 bytes for each number
    // (below 2^21), and a run for every other byte.
    const auto rangeMost = [](std::size_t size) { return 12 + 2 * size + 6 * (size / 2 + 1); };
    if (record.after && !record.written.empty()) {
      for (const FieldWrites::Range &range : record.written) {
        most += rangeMost(range.size);
      }
    } else {
      most += sizeof(FileInfoRecord) + rangeMost(sizeof(FileInfoRecord));
    }
  }
  frame.head.reserve(most);
  std::size_t used = 0;
  {
    Writer w(frame.head, used);
    w.bytes(kFrameStart, 4);
    w.u32(0); // the payload's length, known at its end
    EncodePayloadHead(w, entry);
  }
  frame.head.resize(used);
  const auto length = static_cast<uint32_t>(used - kFrameHead + frame.body.size());
  StoreU32(frame.head.data() + 4, length);
  StoreU32(frame.tail.data() + 4, length);
  std::memcpy(frame.tail.data() + 8, kFrameEnd, 4);
  return frame;
}

// The checksum of the payload into the frame's tail.
void Seal(Frame &frame) {
  const auto *head = reinterpret_cast<const uint8_t *>(frame.head.data()) + kFrameHead;
  const uint32_t crc =
      Crc32(frame.body.data(), frame.body.size(), Crc32(head, frame.head.size() - kFrameHead));
  StoreU32(frame.tail.data(), crc);
}

bool ReadWholeFile(int fd, std::string &bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return false;
  }
  bytes.resize(static_cast<std::size_t>(st.st_size));
  const ssize_t got = dos::ReadFullAt(fd, bytes.data(), bytes.size(), 0);
  if (got < 0) {
    return false;
  }
  bytes.resize(static_cast<std::size_t>(got));
  return true;
}

std::string DirectoryOf(const std::string &host) {
  const auto slash = host.rfind('/');
  return slash == std::string::npos ? std::string(".") : host.substr(0, slash + 1);
}

bool SyncHostDirectory(const std::string &dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const bool ok = dos::HostSync(fd, dos::HostCall::kSyncDirectory, dir) == 0;
  ::close(fd);
  return ok;
}

// The owner, group and mode of the base's index file go to the history (the rule of a file that
// replaces another, dos/file_access.h), so that whoever may read and write the base may read and
// append to its history, and nobody else. Without an index the file keeps what it was made with.
void TakeAccessOf(const std::string &hostModel, int fd) {
  if (const std::optional<dos::FileAccess> access = dos::ReplacementAccessOf(hostModel)) {
    (void)dos::ApplyAccess(fd, *access);
  }
}

std::string IndexHost(const dos::Dos &dos, std::string_view dataDir, unsigned area) {
  return dos.hostPath(IndexFileName(dataDir, area)).value_or(std::string());
}

bool Fail(dos::Dos &dos, uint16_t code) {
  dos.lastIoResult = code;
  return false;
}

class HistoryFile {
public:
  HistoryFile(dos::Dos &dos, std::string_view dataDir, unsigned area)
      : dos_(dos), dataDir_(dataDir), area_(area) {}
  ~HistoryFile() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  HistoryFile(const HistoryFile &) = delete;
  HistoryFile &operator=(const HistoryFile &) = delete;

  bool open() {
    const auto host = dos_.hostPath(HistoryFileName(dataDir_, area_));
    if (!host) {
      return Fail(dos_, dos::kIoInvalidDrive);
    }
    host_ = *host;
    fd_ = ::open(host_.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0 && errno == ENOENT) {
      fd_ = ::open(host_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                   0600);
      if (fd_ >= 0) {
        TakeAccessOf(IndexHost(dos_, dataDir_, area_), fd_);
        created_ = true;
      }
    }
    if (fd_ < 0) {
      return Fail(dos_, dos::CodeForErrno(errno));
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      return Fail(dos_, dos::kIoAccessDenied);
    }
    return true;
  }

  // The id of the last whole entry (0: none) and where the whole entries end; reads only the
  // last frame unless the file ends in a torn one.
  bool lastEntry(uint64_t &lastId, int64_t &oldestTime, off_t &wholeEnd) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      return Fail(dos_, dos::kIoReadFault);
    }
    lastId = 0;
    oldestTime = -1;
    wholeEnd = st.st_size;
    if (st.st_size == 0) {
      return true;
    }
    if (readFirstTime(oldestTime) && readLastId(st.st_size, lastId)) {
      return true;
    }
    std::string bytes;
    if (!ReadWholeFile(fd_, bytes)) {
      return Fail(dos_, dos::kIoReadFault);
    }
    const Parsed parsed = ParseFrames(bytes);
    wholeEnd = static_cast<off_t>(parsed.wholeEnd);
    if (!parsed.entries.empty()) {
      lastId = parsed.entries.back().id;
      oldestTime = parsed.entries.front().time;
    }
    return true;
  }

  // The entries are rewritten without the ones the limits let go, beside the file, flushed and
  // renamed over it; the new file is then the one appended to.
  bool trim(const HistoryLimits &limits, std::size_t incoming, int64_t now) {
    std::string bytes;
    if (!ReadWholeFile(fd_, bytes)) {
      return Fail(dos_, dos::kIoReadFault);
    }
    const Parsed parsed = ParseFrames(bytes);
    std::size_t first = 0;
    const std::size_t count = parsed.entries.size();
    // The size limit is met with a quarter to spare, so that a full history is not rewritten
    // at every append.
    const auto budget = static_cast<std::size_t>(limits.maxBytes - limits.maxBytes / 4);
    while (first < count && (parsed.entries[first].time < now - limits.maxAgeSeconds ||
                             parsed.wholeEnd - parsed.offsets[first] + incoming > budget)) {
      ++first;
    }
    const std::size_t from = first < count ? parsed.offsets[first] : parsed.wholeEnd;
    const std::string kept = bytes.substr(from, parsed.wholeEnd - from);
    const std::string tempHost = host_ + ".new";
    ::unlink(tempHost.c_str());
    const int temp = ::open(tempHost.c_str(),
                            O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (temp < 0) {
      return Fail(dos_, dos::CodeForErrno(errno));
    }
    TakeAccessOf(host_, temp); // the history it replaces
    if (!dos::WriteFull(temp, kept.data(), kept.size()) ||
        dos::HostSync(temp, dos::HostCall::kSyncFile, tempHost) != 0 ||
        dos::HostRename(tempHost, host_) != 0) {
      const int err = errno;
      ::close(temp);
      ::unlink(tempHost.c_str());
      return Fail(dos_, dos::CodeForErrno(err));
    }
    ::close(fd_);
    fd_ = temp;
    return SyncHostDirectory(DirectoryOf(host_)) || Fail(dos_, dos::kIoWriteFault);
  }

  // A torn tail is cut off first, so that the new entry's frame follows a whole one. The frame's
  // head and records go first and the disk is started on them; the checksum is worked out while
  // it takes them, then the tail is written: the frame is whole only once the tail is there, and
  // one cut short before is torn, as one cut short anywhere.
  bool append(Frame &frame, off_t wholeEnd, const WhileFlushing &meanwhile) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      return Fail(dos_, dos::kIoWriteFault);
    }
    if (st.st_size != wholeEnd && ::ftruncate(fd_, wholeEnd) != 0) {
      return Fail(dos_, dos::CodeForErrno(errno));
    }
    bool written = dos::WriteFull(fd_, frame.head.data(), frame.head.size()) &&
                   dos::WriteFull(fd_, frame.body.data(), frame.body.size());
    if (written) {
      startDisk(wholeEnd, frame.head.size() + frame.body.size());
      Seal(frame);
      written = dos::WriteFull(fd_, frame.tail.data(), frame.tail.size());
    }
    if (!written) {
      const int err = errno;
      // What was written of the frame is torn; it goes, so that the file ends in a whole entry.
      (void)::ftruncate(fd_, wholeEnd);
      return Fail(dos_, err == ENOSPC ? dos::kIoWriteFault : dos::CodeForErrno(err));
    }
    if (meanwhile) {
      // The disk takes the entry's bytes while `meanwhile` runs; the flush below then waits only
      // for what is left.
      startDisk(wholeEnd, frame.size());
      meanwhile();
    }
    if (dos::HostSync(fd_, dos::HostCall::kSyncFile, host_) != 0) {
      return Fail(dos_, dos::kIoWriteFault);
    }
    // A new file's name must be on the disk too, or the entry could vanish with it.
    return !created_ || SyncHostDirectory(DirectoryOf(host_)) || Fail(dos_, dos::kIoWriteFault);
  }

private:
  // Has the disk start writing `bytes` from `at`, without waiting for it (a system that cannot
  // leaves the writing to the flush, which waits for it in any case).
  void startDisk(off_t at, std::size_t bytes) {
    (void)::sync_file_range(fd_, at, static_cast<off_t>(bytes), SYNC_FILE_RANGE_WRITE);
  }

  // The time of the first entry, from the head of its frame alone: it only tells whether a trim
  // is due, and a trim reads and checks every frame, so the oldest entry (an import of a whole
  // list is megabytes) is not read and checksummed at every append.
  bool readFirstTime(int64_t &time) {
    uint8_t head[kFrameHead + 1 + 8 + 8]; // the frame's head; the payload's version, id, time
    if (dos::ReadFullAt(fd_, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
        std::memcmp(head, kFrameStart, 4) != 0) {
      return false;
    }
    const uint32_t length = LoadU32(head + 4);
    const uint8_t version = head[kFrameHead];
    uint8_t tail[kFrameTail];
    if (length > kLargestPayload || length < sizeof head - kFrameHead ||
        version < kFirstPayloadVersion || version > kPayloadVersion ||
        dos::ReadFullAt(fd_, tail, sizeof tail, kFrameHead + length) !=
            static_cast<ssize_t>(sizeof tail) ||
        LoadU32(tail + 4) != length || std::memcmp(tail + 8, kFrameEnd, 4) != 0) {
      return false;
    }
    uint64_t seconds = 0;
    for (int i = 0; i < 8; ++i) {
      seconds |= static_cast<uint64_t>(head[kFrameHead + 1 + 8 + i]) << (8 * i);
    }
    time = static_cast<int64_t>(seconds);
    return true;
  }

  bool readLastId(off_t size, uint64_t &id) {
    uint8_t tail[kFrameTail];
    if (size < static_cast<off_t>(kFrameHead + kFrameTail) ||
        dos::ReadFullAt(fd_, tail, sizeof tail, size - static_cast<off_t>(kFrameTail)) !=
            static_cast<ssize_t>(sizeof tail) ||
        std::memcmp(tail + 8, kFrameEnd, 4) != 0) {
      return false;
    }
    const uint32_t length = LoadU32(tail + 4);
    const off_t frameSize = static_cast<off_t>(kFrameHead + length + kFrameTail);
    if (length > kLargestPayload || frameSize > size) {
      return false;
    }
    std::string bytes(static_cast<std::size_t>(frameSize), '\0');
    if (dos::ReadFullAt(fd_, bytes.data(), bytes.size(), size - frameSize) != frameSize) {
      return false;
    }
    const auto frame = FrameAt(bytes, 0);
    if (!frame) {
      return false;
    }
    id = frame->first.id;
    return true;
  }

  dos::Dos &dos_;
  std::string dataDir_;
  unsigned area_;
  std::string host_;
  int fd_ = -1;
  bool created_ = false;
};

std::optional<int64_t> WholeNumber(const std::optional<std::string> &text) {
  if (!text || text->empty() || text->size() > 9 ||
      !std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const int64_t n = std::stoll(*text);
  return n >= 1 ? std::optional<int64_t>(n) : std::nullopt;
}

} // namespace

std::string MovedFate(std::string_view dosDirectory) {
  return "moved:" + std::string(dosDirectory);
}

std::optional<std::string> MovedTo(std::string_view fate) {
  constexpr std::string_view kPrefix = "moved:";
  if (fate.substr(0, kPrefix.size()) != kPrefix) {
    return std::nullopt;
  }
  return std::string(fate.substr(kPrefix.size()));
}

std::string HistoryFileName(std::string_view dataDir, unsigned area) {
  return AreaFileName(dataDir, area, ".history");
}

HistoryLimits HistoryLimitsOf(const dos::Dos &dos) {
  HistoryLimits limits;
  if (const auto days = WholeNumber(dos.getEnv("CVFBEDIT_HISTORY_DAYS"))) {
    limits.maxAgeSeconds = *days * 24 * 3600;
  }
  if (const auto mb = WholeNumber(dos.getEnv("CVFBEDIT_HISTORY_MB"))) {
    limits.maxBytes = *mb << 20;
  }
  return limits;
}

void SetHistoryClock(HistoryClock clock) { Clock() = std::move(clock); }

int64_t HistoryNow() {
  if (Clock()) {
    return Clock()();
  }
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string HistoryUser() {
  if (const passwd *pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_name != nullptr) {
    return pw->pw_name;
  }
  return "uid " + std::to_string(::geteuid());
}

HistoryRecords::HistoryRecords(const std::vector<HistoryRecord> &records) {
  for (const HistoryRecord &record : records) {
    add(record);
  }
}

HistoryRecords::HistoryRecords(std::initializer_list<HistoryRecord> records) {
  for (const HistoryRecord &record : records) {
    add(record);
  }
}

void HistoryRecords::add(const HistoryRecord &record) {
  Writer w(bytes_, used_);
  EncodeRecord(w, record);
  ++count_;
}

std::size_t HistoryRecords::addOverwrite(const FileIndexRecord &index, int64_t position,
                                         const FileInfoRecord &before, const FileInfoRecord &after,
                                         const std::vector<FieldWrites::Range> &written) {
  // What EncodeRecord writes of such a HistoryRecord, from the records where they stand.
  Writer w(bytes_, used_);
  EncodeRecordHead(w, position, kOverwrittenCode, kFateOverwritten, index,
                   kInfoKnownPart | kRangesPart);
  const std::size_t at = w.size();
  WriteRanges(w, before, after, written);
  ++count_;
  return at;
}

void HistoryRecords::copyAfter(std::size_t at, void *record) const {
  auto *bytes = static_cast<uint8_t *>(record);
  Reader r(reinterpret_cast<const uint8_t *>(bytes_.data()) + at, used_ - at);
  ForEachKeptRange(r, [&](const KeptRange &range) {
    std::memcpy(bytes + range.offset, range.after, range.changed);
    return true;
  });
}

bool HistoryRecords::putAfter(std::size_t at, void *record) const {
  // The ranges found holding their bytes before, kept for the copy: a description record's fields
  // written are a handful (an image of more is checked and copied in two readings).
  constexpr std::size_t kRangesKept = 16;
  std::array<KeptRange, kRangesKept> ranges;
  std::size_t count = 0;
  auto *bytes = static_cast<uint8_t *>(record);
  Reader r(reinterpret_cast<const uint8_t *>(bytes_.data()) + at, used_ - at);
  const bool holds = ForEachKeptRange(r, [&](const KeptRange &range) {
    if (!HoldsBefore(bytes, range))
      return false;
    if (count < kRangesKept)
      ranges[count] = range;
    ++count;
    return true;
  });
  if (!holds)
    return false;
  if (count > kRangesKept) {
    copyAfter(at, record);
    return true;
  }
  for (std::size_t k = 0; k < count; ++k)
    std::memcpy(bytes + ranges[k].offset, ranges[k].after, ranges[k].changed);
  return true;
}

std::vector<HistoryRecord> HistoryRecords::decoded() const {
  std::vector<HistoryRecord> records(count_);
  Reader r(reinterpret_cast<const uint8_t *>(bytes_.data()), used_);
  for (HistoryRecord &record : records) {
    DecodeRecord(r, kPayloadVersion, record); // made by add(): whole
  }
  return records;
}

std::string EncodeHistoryEntry(const HistoryEntry &entry) {
  Frame frame = MakeFrame(entry);
  Seal(frame);
  std::string bytes;
  bytes.reserve(frame.size());
  bytes.append(frame.head).append(frame.body).append(frame.tail.data(), frame.tail.size());
  return bytes;
}

std::optional<uint64_t> AppendHistory(dos::Dos &dos, std::string_view dataDir, unsigned area,
                                      HistoryEntry entry, const WhileFlushing &meanwhile) {
  const BaseLock lock(dos, dataDir, area);
  if (!lock.held()) {
    return std::nullopt;
  }
  HistoryFile file(dos, dataDir, area);
  uint64_t lastId = 0;
  int64_t oldest = -1;
  off_t wholeEnd = 0;
  if (!file.open() || !file.lastEntry(lastId, oldest, wholeEnd)) {
    return std::nullopt;
  }
  entry.id = lastId + 1;
  entry.time = HistoryNow();
  if (entry.user.empty()) {
    entry.user = HistoryUser();
  }
  Frame frame = MakeFrame(entry);
  const HistoryLimits limits = HistoryLimitsOf(dos);
  const bool tooOld = oldest >= 0 && oldest < entry.time - limits.maxAgeSeconds;
  const bool tooLarge = wholeEnd + static_cast<off_t>(frame.size()) > limits.maxBytes;
  if (tooOld || tooLarge) {
    if (!file.trim(limits, frame.size(), entry.time)) {
      return std::nullopt;
    }
    if (!file.lastEntry(lastId, oldest, wholeEnd)) {
      return std::nullopt;
    }
  }
  if (!file.append(frame, wholeEnd, meanwhile)) {
    return std::nullopt;
  }
  dos.lastIoResult = dos::kIoOk;
  return entry.id;
}

HistoryContents ReadHistory(const dos::Dos &dos, std::string_view dataDir, unsigned area) {
  HistoryContents contents;
  const auto host = dos.hostPath(HistoryFileName(dataDir, area));
  if (!host) {
    contents.readable = false;
    return contents;
  }
  const int fd = ::open(host->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    contents.readable = errno == ENOENT;
    return contents;
  }
  std::string bytes;
  const bool read = ReadWholeFile(fd, bytes);
  ::close(fd);
  if (!read) {
    contents.readable = false;
    return contents;
  }
  Parsed parsed = ParseFrames(bytes);
  contents.torn = parsed.wholeEnd != bytes.size();
  contents.entries = std::move(parsed.entries);
  return contents;
}

std::vector<uint64_t> UndoneEntries(const std::vector<HistoryEntry> &entries) {
  std::set<uint64_t> undone;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->undoes != 0 && undone.count(it->id) == 0) {
      undone.insert(it->undoes);
    }
  }
  return {undone.begin(), undone.end()};
}

} // namespace cvfb::filebase
