// A board in a fresh temporary directory with one area whose file base is built by the
// project's own record code, for the tests and the benchmark of the statistics editor. Every
// record carries bytes the editor does not interpret, also behind the used length of its texts,
// so a save that touches more than it should shows in a byte comparison.
#pragma once

#include "bbsdata/board.h"
#include "dos/scratch_dir.h"
#include "filebase/records.h"

#include <cstdio>
#include <string>
#include <vector>

namespace cvfb::screens::editor_testing {

using namespace filebase;

inline std::string FixtureFileName(int file) {
  char name[16];
  std::snprintf(name, sizeof name, "F%05d.ZIP", file);
  return name;
}

inline std::string FixtureDescription(int file) { return "Description " + std::to_string(file); }

inline FileInfoRecord FixtureInfo(int file) {
  FileInfoRecord info = NewFileInfoRecord("Uploader", "01/02/1993", 1000 + file);
  info.description.set(FixtureDescription(file));
  info.reservedText1.set("r1");
  info.reservedValue.set(7000 + file);
  info.reservedText2.set("r2");
  info.reservedByte = 0xA5;
  info.description.bytes[50] = 'Z'; // behind any description the tests type
  for (std::size_t k = 0; k < kExtendedLineCount; ++k) {
    info.extendedLines[k].set("Extended " + std::to_string(k + 1) + " of " + std::to_string(file));
    info.extendedLines[k].bytes[50] = static_cast<uint8_t>('a' + k);
  }
  return info;
}

inline FileBaseHeader FixtureHeader() {
  FileBaseHeader header;
  for (std::size_t i = 0; i < header.bytes.bytes.size(); ++i)
    header.bytes.bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return header;
}

class BoardFixture {
public:
  explicit BoardFixture(uint8_t areaCount = 1) {
    board.config.byteValues[3] = areaCount;
    board.config.dirs[2] = dir.str() + "/";
    board.working.currentArea = 1;
    board.working.recordValid = true;
  }

  bool ok() const { return dir.ok(); }

  // A base of `files` files. Index record p names description record infoOrder[p] when given,
  // else p + 1; the description record at position r describes file r - 1. fileCount is set to
  // `files` unless `fileCount` says otherwise.
  void makeBase(int files, const std::vector<int32_t> &infoOrder = {}) {
    std::string index, info = bbsdata::BytesOf(FixtureHeader());
    for (int p = 0; p < files; ++p) {
      const int32_t no = p < static_cast<int>(infoOrder.size()) ? infoOrder[p] : p + 1;
      index += bbsdata::BytesOf(NewFileIndexRecord(FixtureFileName(p), no));
      info += bbsdata::BytesOf(FixtureInfo(p));
    }
    dir.write(std::to_string(area()) + ".idx", index);
    dir.write(std::to_string(area()) + ".cvn", info);
    setFileCount(files);
  }

  void setFileCount(int count) {
    board.working.currentAreaRecord.fileCount.set(static_cast<int16_t>(count));
  }
  unsigned area() const { return board.working.currentArea; }
  std::string indexFile() const { return dir.read(std::to_string(area()) + ".idx"); }
  std::string infoFile() const { return dir.read(std::to_string(area()) + ".cvn"); }
  void writeInfoFile(const std::string &bytes) const {
    dir.write(std::to_string(area()) + ".cvn", bytes);
  }
  std::string infoRecordBytes(int position) const {
    return infoFile().substr(static_cast<std::size_t>(position) * sizeof(FileInfoRecord),
                             sizeof(FileInfoRecord));
  }

  bbsdata::ScratchDir dir;
  dos::Dos dos{dos::EnvironmentFromMap({})};
  bbsdata::Board board{dos};
};

} // namespace cvfb::screens::editor_testing
