// Reading a whole base front to back without writing anything: the index in blocks, each
// description record it names read with its neighbours, so a base in order costs two sequential
// reads however large it is.
#pragma once

#include "dos/dos.h"
#include "filebase/records.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace cvfb::filebase {

// One file of the base: its index record and the description record it names, or nullptr when
// infoRecordNo names none (0, the header, or past the end of the description file).
struct BaseEntry {
  int64_t position = 0; // of the index record, from 0
  const FileIndexRecord *index = nullptr;
  const FileInfoRecord *info = nullptr;
};

enum class BaseReadResult {
  kRead,
  kCannotOpen,       // a file of the base is missing or unreadable; lastIoResult says why
  kReadFailed,       // a read failed part way
  kPackInterrupted,  // a pack left its new index behind: the pairing of the two files is not
                     // known until the pack is finished (any write to the base does that)
};

// Calls `visit` for every index record in order; a visit that returns false stops the read.
// The board's header record is never read.
BaseReadResult ReadBase(dos::Dos &dos, std::string_view dataDir, unsigned area,
                        const std::function<bool(const BaseEntry &)> &visit);

// True when a pack of the base stopped after its description file was replaced: only n.ibi is
// left, and the index in place does not yet belong to the description file.
bool PackLeftNewIndex(const dos::Dos &dos, std::string_view dataDir, unsigned area);

} // namespace cvfb::filebase
