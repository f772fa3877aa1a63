/*
 * Writes a whole board below hostDir/c, the directory the editor is given as drive C.
 * MakeSampleBoard takes its content from the fixed tables here, MakeGeneratedBoard from a seeded
 * random generator. Both look for an existing configuration file, clear old directories, and then
 * pass one Writer through the steps for configuration, users and areas. Writing an area gives back
 * its record with the totals counted on the way, so the area list is written after all areas. The
 * Writer keeps the first error, which is read once at the end.
 */
#include "tools/sample_board.h"

#include "bbsdata/area_record.h"
#include "bbsdata/user_record.h"
#include "filebase/records.h"
#include "text/helpers.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace cvfb::bbsdata {

namespace {

namespace fs = std::filesystem;

// The size is used both for the file on disk and for its description record, so the two agree.
struct SampleFile {
  const char *name;
  int32_t size;
  const char *description;
  std::vector<const char *> extendedLines;
};

// dosPath and hostPath have to name one directory. They may differ in case, as
// "c:\\archive\\games\\" and "ARCHIVE/GAMES" do.
struct SampleArea {
  const char *name;
  const char *dosPath;  // the area's filePath as the board stores it
  const char *hostPath; // the same directory below drive C on the host
  std::vector<SampleFile> files;
};

// Sizes straddle the kilobyte rule's edges: empty, 1023, 1024, 2047, 2048 bytes.
std::vector<SampleFile> UtilityFiles() {
  // The order here is the order in the file base, and a file's place also picks its date. It is
  // not sorted by name.
  return {
      {"DISKTOOL.ZIP",
       48213,
       "Disk maintenance tools: surface scan, unerase",
       {"Version 3.2", "Needs 256K of memory", "Shareware, register with the author"}},
      {"A.TXT", 0, "An empty placeholder file", {}},
      {"README", 1023, "Read this first: how the file areas work", {}},
      {"QEDIT.ZIP", 1024, "Quick full-screen text editor", {"Macros and split windows"}},
      {"CALC.COM", 2047, "Pop-up calculator", {}},
      {"CLOCK.EXE", 2048, "Status line clock with alarm", {}},
      {"ZIPFIX.ZIP",
       31850,
       "Repairs damaged archives",
       {"Recovers what the index still names", "", "Line three after an empty line"}},
      {"X.DOC", 500, "Short note on the file formats", {}},
      {"DIRSORT.ZIP", 12000, "Sorts directories by name, size or date", {}},
      {"FASTCOPY.ZIP", 25600, "Copies whole disks in one pass", {}},
      {"MEMINFO.EXE", 9800, "Shows how memory is used", {}},
      {"KEYSTACK.COM", 1500, "Stuffs keys into the keyboard buffer", {}},
      {"VIEWER.ZIP",
       64000,
       "Views text, archives and pictures",
       {"Supports ARC, ZIP and LZH", "Pictures need a VGA card"}},
      {"TREE.COM", 3100, "Draws the directory tree", {}},
      {"UNDEL.ZIP", 18000, "Recovers deleted files", {}},
      {"PRN2FILE.COM", 2600, "Sends printer output to a file", {}},
      {"ANSIVIEW.ZIP", 22000, "Shows ANSI screens one page at a time", {}},
      {"BATCHKIT.ZIP", 41000, "Utilities for batch files: ask, wait, beep", {}},
      {"CRCCHECK.EXE", 7777, "Checks files against a list of CRC values", {}},
      {"DU.COM", 1200, "Disk usage by directory", {}},
      {"FINDDUP.ZIP", 15500, "Finds duplicate files on a disk", {}},
      {"HEXED.ZIP",
       28700,
       "Hex editor for files and sectors",
       {"Undo for every change", "Searches for text and bytes", "Prints a dump",
        "Works on floppies and hard disks", "Fifth extended line, the last one"}},
      {"LABEL2.COM", 900, "Sets the volume label", {}},
      {"MOUSE.ZIP", 19000, "Mouse driver with settings menu", {}},
      {"NEWDATE.COM", 1100, "Sets file dates", {}},
      {"PKFAST.ZIP", 54000, "Fast archiver (demo version)", {}},
      {"SCRNSAVE.ZIP", 8000, "Blanks the screen after a while", {}},
      {"TOUCH.COM", 700, "Gives files today's date", {}},
      {"WHEREIS.EXE", 4500, "Finds a file anywhere on the disks", {}},
  };
}

// The place in this list gives the area number, from 1. The second area has no files, so its index
// is empty and its description file holds just the header.
std::vector<SampleArea> Areas() {
  return {
      {"General Utilities", "C:\\BBS\\FILES\\UTIL\\", "BBS/FILES/UTIL", UtilityFiles()},
      {"New Uploads (empty)", "C:\\BBS\\FILES\\EMPTY\\", "BBS/FILES/EMPTY", {}},
      {"Programming Languages, Tools and Sources",
       "C:\\BBS\\FILES\\PROGRAM\\",
       "BBS/FILES/PROGRAM",
       {{"TCSRC.ZIP", 30500, "C sources for the text examples", {"Compiles with any C compiler"}},
        {"ASMLIB.ZIP", 14000, "Assembler routines for strings and files", {}},
        {"PASTUT.ZIP", 52000, "Pascal tutorial in twelve lessons", {}}}},
      {"Games Archive",
       "c:\\archive\\games\\",
       "ARCHIVE/GAMES",
       {{"CHESS.ZIP", 88000, "Chess against the computer, ten levels", {}},
        {"MINES.ZIP", 6200, "Find the mines on a grid", {}}}},
  };
}

// A file that lies in the upload directory without any record in a file base.
struct SampleUpload {
  const char *name;
  int32_t size;
};

const std::vector<SampleUpload> &Uploads() {
  static const std::vector<SampleUpload> uploads = {
      {"NEWTOOL.ZIP", 5120}, {"NOTES.TXT", 300}, {"BIGFILE.ZIP", 150000}, {"EMPTY.DAT", 0}};
  return uploads;
}

// The board's own directories below hostDir: the only ones --force removes.
const std::vector<const char *> &OwnDirs() {
  // A host path in Areas outside these directories would keep its old files when the board is made
  // again.
  static const std::vector<const char *> dirs = {"c/BBS", "c/ARCHIVE", "c/UPLOADS"};
  return dirs;
}

// Puts files below drive C and remembers the first failure, so callers can write on without a
// check after each step. Later failures often follow from the first and would hide its cause.
class Writer {
public:
  explicit Writer(fs::path driveC) : driveC_(std::move(driveC)) {}

  void bytes(const std::string &relative, const std::string &content) {
    const fs::path path = driveC_ / relative;
    std::error_code ec;
    // The result is not looked at here: without the directory the open below fails and is
    // reported.
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closed before the test because buffered data may fail to reach the disk only at this point.
    out.close();
    if (!out && error_.empty()) {
      error_ = "cannot write " + path.string();
    }
  }

  // Lays the records end to end just as they are in memory, so a record type has to match its file
  // format byte for byte. No records give an empty file.
  template <typename Record>
  void records(const std::string &relative, const std::vector<Record> &records) {
    std::string content;
    for (const Record &record : records) {
      content.append(reinterpret_cast<const char *>(&record), sizeof record);
    }
    bytes(relative, content);
  }

  // For directories that have to exist even when no file is put in them.
  void directory(const std::string &relative) {
    std::error_code ec;
    fs::create_directories(driveC_ / relative, ec);
    if (ec && error_.empty()) {
      error_ = "cannot create " + (driveC_ / relative).string();
    }
  }

  const std::string &error() const { return error_; }

private:
  fs::path driveC_;
  std::string error_;
};

// Readable text of exactly `size` bytes, so that viewing a sample file shows what it is.
std::string FileContent(const std::string &name, int32_t size) {
  // Adds whole lines until the size is reached, then cuts the last one. README has lines of 47
  // bytes: 22 of them make 1034, cut to 1023. Size 0 gives an empty file; a negative size is not
  // allowed.
  std::string content;
  const std::string line = "Sample file " + name + " of the board's file areas.\r\n";
  while (content.size() < static_cast<std::size_t>(size)) {
    content += line;
  }
  content.resize(static_cast<std::size_t>(size));
  return content;
}

// The lines carry no names, so a value is known by its position alone, and a line added or dropped
// moves all that follow. Of the areas only their number is used.
std::string ConfigText(const std::vector<SampleArea> &areas) {
  std::vector<std::string> lines = {
      "Harbor Light BBS",     "Pat Doe", "Springfield", "555-0100", "555-0199",
      "Welcome to the board", "1.00",    "3",           "1000"};
  lines.push_back(std::string(100, '-'));
  lines.push_back(std::string(100, '='));
  const int areaCount = static_cast<int>(areas.size());
  // The fourth value has to agree with the number of records in the area file.
  for (int value : {1, 0, 16, areaCount, 60, 0, 2, 9}) {
    lines.push_back(std::to_string(value));
  }
  lines.push_back("1.5");
  for (int item = 1; item <= 21; ++item) {
    // The values run 10, 20 and so on to 210, except that item 12 is 5 and not 120.
    lines.push_back(std::to_string(item == 12 ? 5 : item * 10));
  }
  lines.push_back("86400");
  lines.push_back("The board is for friends of old computers.");
  lines.push_back("Please upload something useful.");
  for (const char *dir : {"C:\\BBS\\MSG\\", "C:\\BBS\\DOORS\\", "C:\\BBS\\DATA\\", "C:\\BBS\\",
                          "C:\\BBS\\OFFLINE\\", "C:\\BBS\\TEMP\\"}) {
    lines.push_back(dir);
  }
  lines.push_back("10110000000000000000000000000000");
  lines.push_back("00000000000000000000000000000001");
  lines.push_back("11111111111111110000000000000000");
  lines.push_back("1:234/56");
  lines.push_back("1:234/56.7");
  lines.push_back("2:345/67");
  std::string text;
  for (const std::string &line : lines) {
    text += line + "\r\n";
  }
  return text;
}

UserRecord SampleUser(const char *first, const char *last) {
  UserRecord user{};
  user.firstName.setClearingRest(first);
  user.setLastName(last);
  // Bytes the board keeps behind the names; the editor carries them unread.
  for (std::size_t i = 40; i < user.rest.bytes.size(); ++i) {
    user.rest.bytes[i] = static_cast<uint8_t>(i);
  }
  return user;
}

void WriteUsers(Writer &writer) {
  // The first record has blank names, which makes JOHN SMITH record 1 when counting from 0.
  writer.records<UserRecord>("BBS/userlog.cvn",
                             {SampleUser("", ""), SampleUser("JOHN", "SMITH"),
                              SampleUser("MARY", "O'NEIL"), SampleUser("ALEX", "JONES"),
                              SampleUser("SAM", "LEE"), SampleUser("CHRIS", "BROWN")});
}

// The number spreads the dates over 1993: 0 gives January 1, 13 gives February 14. Days stop at
// 28, so the date exists in every month.
filebase::FileInfoRecord SampleInfo(const SampleFile &file, int number) {
  filebase::FileInfoRecord info = filebase::NewFileInfoRecord(
      "John Smith", text::DateText(1993, 1 + number % 12, 1 + number % 28), file.size);
  info.description.setClearingRest(file.description);
  // Lines beyond what the record has room for are left out.
  for (std::size_t k = 0; k < file.extendedLines.size() && k < filebase::kExtendedLineCount; ++k) {
    info.extendedLines[k].setClearingRest(file.extendedLines[k]);
  }
  return info;
}

// The area's file base, its files on disk, and its record with matching totals.
AreaRecord WriteArea(Writer &writer, const SampleArea &area, unsigned number) {
  std::vector<filebase::FileIndexRecord> index;
  filebase::FileBaseHeader header{};
  for (std::size_t i = 0; i < header.bytes.bytes.size(); ++i) {
    // A repeating pattern from A0 to AF, so that a header which was not carried over unchanged
    // shows.
    header.bytes.bytes[i] = static_cast<uint8_t>(0xA0 + i % 16);
  }
  // The header takes the place of record 0 in the description file, so the descriptions count from
  // 1.
  std::string infos(reinterpret_cast<const char *>(&header), sizeof header);
  int32_t kilobytes = 0;
  writer.directory(area.hostPath);
  for (std::size_t i = 0; i < area.files.size(); ++i) {
    const SampleFile &file = area.files[i];
    const auto info = SampleInfo(file, static_cast<int>(i));
    infos.append(reinterpret_cast<const char *>(&info), sizeof info);
    // The index entry points at the description just appended: the first file, i = 0, has record
    // 1.
    index.push_back(filebase::NewFileIndexRecord(file.name, static_cast<int32_t>(i + 1)));
    writer.bytes(std::string(area.hostPath) + "/" + file.name, FileContent(file.name, file.size));
    // Converted file by file and then added; converting the sum of the bytes could give another
    // total.
    kilobytes += KilobytesOf(file.size);
  }
  writer.records(filebase::IndexFileName("BBS/DATA/", number), index);
  writer.bytes(filebase::InfoFileName("BBS/DATA/", number), infos);

  AreaRecord record{};
  record.areaName.setClearingRest(area.name);
  record.filePath.setClearingRest(area.dosPath);
  record.totalKilobytes.set(kilobytes);
  record.fileCount.set(static_cast<int16_t>(area.files.size()));
  // Values the board keeps in the spans the editor does not interpret.
  for (std::size_t i = 0; i < record.reserved140.bytes.size(); ++i) {
    // Tells both area and position: area 2 starts at 32 and goes on with 33, 34.
    record.reserved140.bytes[i] = static_cast<uint8_t>(number * 16 + i);
  }
  record.reserved132.bytes = {1, 2, 3, 4, 5, static_cast<uint8_t>(number)};
  return record;
}

// The generated boards' random numbers: a 64-bit linear congruential generator, the same on
// every platform, unlike the standard library's distributions.
class Random {
public:
  // The factor spreads seeds that lie close together; with the 1 added, seed 0 starts from state
  // 1.
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  // Gives a number from 0 to n - 1; n must not be 0.
  uint32_t below(uint32_t n) {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of such a generator repeat after short periods, so the upper 31 are used. They
    // reach up to 2^31 - 1, enough for the largest file size there is.
    return static_cast<uint32_t>((state_ >> 33) % n);
  }

private:
  uint64_t state_;
};

// "F" + the area in base 36 (2 characters) + the file's number (5 digits): unique on the board.
std::string GeneratedName(unsigned area, unsigned number, Random &random) {
  static const char *const kExtensions[] = {"ZIP", "ARJ", "LZH", "TXT", "EXE", "COM", "DOC", "GIF"};
  constexpr const char *kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  char name[16];
  // Area 37 with number 12 gives "F1100012" and an extension, a full 8.3 name. Two base 36 digits
  // hold areas up to 1295, and five decimal digits hold the 32767 files an area may have.
  std::snprintf(name, sizeof name, "F%c%c%05u.%s", kDigits[area / 36], kDigits[area % 36], number,
                kExtensions[random.below(8)]);
  return name;
}

// Bytes that depend on the size and a variant only: two files of one size and one variant are
// alike in content.
std::string GeneratedContent(int32_t size, uint32_t variant) {
  std::string content(static_cast<std::size_t>(size), '\0');
  // Size and variant fill separate halves of the starting value, so no two pairs start alike. The
  // board's Random is not used, so the length of a file does not change the draws after it.
  uint64_t x = (static_cast<uint64_t>(size) << 32) | variant;
  for (char &c : content) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    c = static_cast<char>(x >> 56);
  }
  return content;
}

// All choices come from the one generator passed in, so a draw added or taken away here changes
// the files and areas that follow.
AreaRecord WriteGeneratedArea(Writer &writer, unsigned number, const GeneratedBoard &size,
                              Random &random) {
  static const char *const kWords[] = {"Utility", "Game",   "Editor", "Archive", "Driver",
                                       "Viewer",  "Player", "Tool",   "Library", "Demo"};
  char dir[32];
  std::snprintf(dir, sizeof dir, "FILES/A%03u", number);
  writer.directory(dir);
  std::vector<filebase::FileIndexRecord> index;
  filebase::FileBaseHeader header{};
  std::string infos(reinterpret_cast<const char *>(&header), sizeof header);
  // Room for all records at once, so that a large area does not copy the text again and again as
  // it grows.
  infos.reserve(sizeof header + size.filesPerArea * sizeof(filebase::FileInfoRecord));
  int32_t kilobytes = 0;
  for (unsigned i = 0; i < size.filesPerArea; ++i) {
    const std::string name = GeneratedName(number, i + 1, random);
    // The largest size itself can be drawn, hence the 1. It is added after the cast, since
    // 0x7FFFFFFF + 1 does not fit an int32_t.
    const auto bytes =
        static_cast<int32_t>(random.below(static_cast<uint32_t>(size.largestFile) + 1));
    filebase::FileInfoRecord info = filebase::NewFileInfoRecord(
        "John Smith",
        text::DateText(1990 + random.below(10), 1 + random.below(12), 1 + random.below(28)), bytes);
    info.description.setClearingRest(std::string(kWords[random.below(10)]) + " " +
                                     kWords[random.below(10)] + " number " + std::to_string(i + 1));
    // About one file in four gets an extended line.
    if (random.below(4) == 0) {
      info.extendedLines[0].setClearingRest("Version " + std::to_string(1 + random.below(9)) + "." +
                                            std::to_string(random.below(10)));
    }
    infos.append(reinterpret_cast<const char *>(&info), sizeof info);
    index.push_back(filebase::NewFileIndexRecord(name, static_cast<int32_t>(i + 1)));
    // With 50 variants for a size, files of equal size may be true duplicates or differ in
    // content.
    writer.bytes(std::string(dir) + "/" + name, GeneratedContent(bytes, random.below(50)));
    kilobytes += KilobytesOf(bytes);
  }
  writer.records(filebase::IndexFileName("BBS/DATA/", number), index);
  writer.bytes(filebase::InfoFileName("BBS/DATA/", number), infos);
  AreaRecord record{};
  record.areaName.setClearingRest("Area " + std::to_string(number));
  // Filled up to three digits to match the host directory made above: area 7 lies in A007 on both
  // sides.
  record.filePath.setClearingRest(std::string("C:\\FILES\\A") +
                                  (number < 100 ? number < 10 ? "00" : "0" : "") +
                                  std::to_string(number) + "\\");
  record.totalKilobytes.set(kilobytes);
  record.fileCount.set(static_cast<int16_t>(size.filesPerArea));
  return record;
}

} // namespace

bool MakeGeneratedBoard(const std::string &hostDir, const GeneratedBoard &size, bool force,
                        std::string &error) {
  // 32767 is the most the 16-bit file count of an area record can hold. Areas without files are
  // allowed.
  if (size.areas < 1 || size.areas > 255 || size.filesPerArea > 32767 || size.largestFile < 0) {
    error = "a board has 1 to 255 areas of at most 32767 files";
    return false;
  }
  const fs::path root(hostDir);
  std::error_code ec;
  // The configuration file marks a board. Finding one without force is an error here, while
  // MakeSampleBoard leaves it alone and reports success.
  if (fs::exists(root / "c/BBS" / kSystemConfigFileName, ec) && !force) {
    error = (root / "c/BBS" / kSystemConfigFileName).string() +
            " is there already (--force replaces the board)";
    return false;
  }
  // Cleared first, since a smaller board would otherwise keep files of the larger one before it.
  // Other directories on the drive stay.
  for (const char *dir : {"c/BBS", "c/FILES"}) {
    fs::remove_all(root / dir, ec);
  }
  Writer writer(root / "c");
  // Blank areas, there only to give ConfigText the right number.
  std::vector<SampleArea> names(size.areas);
  writer.bytes(std::string("BBS/") + kSystemConfigFileName, ConfigText(names));
  WriteUsers(writer);
  // One generator serves the whole board, so an area's content depends on the areas before it.
  Random random(size.seed);
  std::vector<AreaRecord> records;
  for (unsigned n = 1; n <= size.areas; ++n) {
    records.push_back(WriteGeneratedArea(writer, n, size, random));
  }
  // Record n - 1 belongs to area n, the number its base files are named by.
  writer.records(std::string("BBS/DATA/") + kAreaFileName, records);
  for (const char *dir : {"BBS/OFFLINE", "BBS/MSG", "BBS/TEMP", "UPLOADS"}) {
    writer.directory(dir);
  }
  error = writer.error();
  return error.empty();
}

// The directory goes in as given, so a relative one holds only for a program started from the same
// place.
std::map<std::string, std::string> SampleBoardEnvironment(const std::string &hostDir) {
  return {{"CV", "C:\\BBS"}, {"CV_DRIVE_C", (fs::path(hostDir) / "c").string()}};
}

bool MakeSampleBoard(const std::string &hostDir, bool force, std::string &error) {
  const fs::path root(hostDir);
  std::error_code ec;
  // A board that is there already is kept with any changes made to it, and counts as success.
  if (fs::exists(root / "c/BBS" / kSystemConfigFileName, ec) && !force) {
    return true;
  }
  for (const char *dir : OwnDirs()) {
    fs::remove_all(root / dir, ec);
  }
  Writer writer(root / "c");
  const std::vector<SampleArea> areas = Areas();
  writer.bytes(std::string("BBS/") + kSystemConfigFileName, ConfigText(areas));
  WriteUsers(writer);
  std::vector<AreaRecord> records;
  for (std::size_t i = 0; i < areas.size(); ++i) {
    records.push_back(WriteArea(writer, areas[i], static_cast<unsigned>(i + 1)));
  }
  writer.records(std::string("BBS/DATA/") + kAreaFileName, records);
  // Files only, with no index or description record. Writing them also creates the UPLOADS
  // directory, which is why it is not in the list below.
  for (const SampleUpload &upload : Uploads()) {
    writer.bytes(std::string("UPLOADS/") + upload.name, FileContent(upload.name, upload.size));
  }
  for (const char *dir : {"BBS/OFFLINE", "BBS/MSG", "BBS/TEMP"}) {
    writer.directory(dir);
  }
  error = writer.error();
  return error.empty();
}

} // namespace cvfb::bbsdata
