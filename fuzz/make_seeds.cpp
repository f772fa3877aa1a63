// Writes the seed corpus of the fuzz targets, one directory per target below the directory it
// is given. The seeds are the files of the sample board and small records built by the record
// code, cut into the input layout of each target (see fuzz_support.h).
#include "archive/archive_test_support.h"
#include "bbsdata/area_record.h"
#include "bbsdata/system_config.h"
#include "bbsdata/user_record.h"
#include "dos/dos.h"
#include "dos/scratch_dir.h"
#include "filebase/records.h"
#include "fuzz_support.h"
#include "tools/sample_board.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cvfb::bbsdata::AreaRecord;
using cvfb::bbsdata::BytesOf;
using cvfb::fuzz::AppendPart;
using namespace cvfb::filebase;
using namespace cvfb::archive;

// Script bytes of the keys, as fuzz::KeyOf reads them.
constexpr char kDown = 0, kUp = 1, kPgDn = 2, kPgUp = 3, kHome = 4, kEnd = 5, kEnter = 6, kEsc = 7,
               kAltE = 8, kBackspace = 9, kTab = 10, kF10 = 12, kSpace = 17;

// A failed write is reported and remembered in ok_, which is never set back. The later seeds are
// still written, and main turns the flag into its exit code.
class SeedWriter {
public:
  explicit SeedWriter(fs::path root) : root_(std::move(root)) {}

  void write(const std::string &target, const std::string &name, const std::string &bytes) {
    const fs::path dir = root_ / target;
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "make_seeds: cannot write %s\n", (dir / name).c_str());
      ok_ = false;
    }
  }
  bool ok() const { return ok_; }

private:
  fs::path root_;
  bool ok_ = true;
};

// The sample board's files, read back as bytes.
struct Sample {
  // The three vectors run in parallel: element a belongs to area a + 1, whose files are named by
  // that number. An area without an entry in one of them would shift the ones after it.
  std::string config, areas, users;
  std::vector<std::string> indexes, infos, fileLists;
};

// Each name ends in a newline, the form ScratchBoard::makeFiles splits. Directory order is
// unspecified, so the sort keeps a seed's bytes the same from run to run. A directory that cannot
// be opened gives an empty string, because the error goes to ec.
std::string Names(const fs::path &dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto &entry : fs::directory_iterator(dir, ec))
    if (entry.is_regular_file())
      names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string lines;
  for (const std::string &name : names)
    lines += name + "\n";
  return lines;
}

// Everything is copied into `sample` here because the scratch directory goes away with `dir` on
// return. An empty area file counts as failure, since the seeds below start from area records.
bool ReadSample(Sample &sample) {
  const cvfb::bbsdata::ScratchDir dir;
  std::string error;
  if (!dir.ok() || !cvfb::bbsdata::MakeSampleBoard(dir.str(), false, error)) {
    std::fprintf(stderr, "make_seeds: no sample board: %s\n", error.c_str());
    return false;
  }
  sample.config = dir.read("c/BBS/bbsstats.cvn");
  sample.areas = dir.read("c/BBS/DATA/udstat.cvn");
  sample.users = dir.read("c/BBS/userlog.cvn");
  // The area records hold DOS paths, and the sample board's environment is what lets hostPath turn
  // them into host directories.
  cvfb::dos::Dos dos(
      cvfb::dos::EnvironmentFromMap(cvfb::bbsdata::SampleBoardEnvironment(dir.str())));
  for (std::size_t a = 0; a * sizeof(AreaRecord) < sample.areas.size(); ++a) {
    const auto record = cvfb::fuzz::RecordFrom<AreaRecord>(
        std::string_view(sample.areas).substr(a * sizeof(AreaRecord)));
    const std::string n = std::to_string(a + 1);
    sample.indexes.push_back(dir.read("c/BBS/DATA/" + n + ".idx"));
    sample.infos.push_back(dir.read("c/BBS/DATA/" + n + ".cvn"));
    const auto host = dos.hostPath(record.filePath.get());
    // An area whose path has no host directory still gets an entry, an empty list, so the vectors
    // stay parallel.
    sample.fileLists.push_back(host ? Names(*host) : std::string());
  }
  return !sample.areas.empty();
}

// Here a counts from 0 and must lie within the area file, since substr throws when its start is
// past the end.
std::string AreaOf(const Sample &sample, std::size_t a) {
  return sample.areas.substr(a * sizeof(AreaRecord), sizeof(AreaRecord));
}

// The base layout of the operation targets: record, index, descriptions, the two temporaries
// (a leading byte, then the file), the area's file names.
std::string Base(const Sample &sample, std::size_t a, const std::string &ibi = {},
                 const std::string &ibh = {}) {
  // ScratchBoard::writeBase takes the parts in exactly this order. An absent temporary must still
  // be written as a part of length zero, or the file names would be read as a temporary. The
  // leading "t" is dropped by writeBase: 34 bytes of ibi become a part of 35 and a file of 34
  // again.
  std::string input;
  AppendPart(input, AreaOf(sample, a));
  AppendPart(input, sample.indexes[a]);
  AppendPart(input, sample.infos[a]);
  AppendPart(input, ibi.empty() ? std::string() : "t" + ibi);
  AppendPart(input, ibh.empty() ? std::string() : "t" + ibh);
  AppendPart(input, sample.fileLists[a]);
  return input;
}

// The first k lines of a list of names.
std::string FirstLines(const std::string &lines, std::size_t k) {
  // From the second round on, the search starts one past the newline just found. With "a\nbb\nc\n"
  // and k = 2, end becomes 1, then 4, and the first five bytes are returned. A list with fewer
  // than k newlines comes back whole.
  std::size_t end = 0;
  for (std::size_t i = 0; i < k && end != std::string::npos; ++i)
    end = lines.find('\n', end + (i ? 1 : 0));
  return end == std::string::npos ? lines : lines.substr(0, end + 1);
}

// A packed index of a base's first k records: what an interrupted pack leaves as n.ibi.
std::string PackedIndex(const std::string &index, std::size_t k) {
  // Just whole records are taken, so a k beyond the index stops at its last full record. Each is
  // renumbered from 1, because the description it points to has that place in a packed base,
  // whatever number it had before.
  std::string out;
  for (std::size_t p = 0; p < k && (p + 1) * sizeof(FileIndexRecord) <= index.size(); ++p) {
    auto record = cvfb::fuzz::RecordFrom<FileIndexRecord>(
        std::string_view(index).substr(p * sizeof(FileIndexRecord)));
    record.infoRecordNo.set(static_cast<int32_t>(p + 1));
    out += BytesOf(record);
  }
  return out;
}

// The damaged configuration differs from the sample by one inserted byte, so a fuzz run starts
// right beside a file that parses.
void ConfigSeeds(SeedWriter &out, const Sample &sample) {
  out.write("system_config_fuzz", "sample", sample.config);
  std::string damaged = sample.config;
  // Seven searches, each starting after the last hit, reach the newline that ends line seven, and
  // one past it is the start of line eight. A file with too few newlines gives 0, which puts the
  // "x" at its very start.
  const std::size_t line8 = [&] {
    std::size_t at = 0;
    for (int i = 0; i < 7 && at != std::string::npos; ++i)
      at = sample.config.find('\n', at + 1);
    return at == std::string::npos ? 0 : at + 1;
  }();
  damaged.insert(line8, "x");
  out.write("system_config_fuzz", "malformed-number", damaged);

  // The braces make each element a string of two bytes, the operation and 60; parentheses would
  // mean op copies of the character 60. The eight pairs become a part of 16 bytes, and the
  // configuration text follows without a length.
  std::string reads;
  for (char op : {0, 1, 2, 3, 4, 2, 0, 1})
    reads += std::string{op, 60};
  std::string input;
  AppendPart(input, reads);
  out.write("text_reader_fuzz", "sample", input + sample.config.substr(0, 2000));
}

// The fixed slices are single records. An index file starts with its first record, but a
// description file starts with a header of 426 bytes, so its first description is the second block
// of that size.
void RecordSeeds(SeedWriter &out, const Sample &sample) {
  out.write("records_fuzz", "area", AreaOf(sample, 0));
  out.write("records_fuzz", "user", sample.users.substr(255, 255));
  out.write("records_fuzz", "info", sample.infos[0].substr(426, 426));
  out.write("records_fuzz", "index", sample.indexes[0].substr(0, 17));

  // The operation numbers are the cases of Model::step in record_file_fuzz.cpp, and all of them
  // get the argument 0x12. There it means seek to record 2 (18 % 8), fill a written record with
  // 0x12, or read two records starting at record 1.
  std::string ops;
  for (char op : {5, 0, 1, 1, 7, 4, 2, 3, 5, 6, 1})
    ops += std::string{op, 0x12};
  // The first byte picks the record size and the second is the selector: 2 picks 396 bytes and 3
  // selects area 3. The user input below picks 255 bytes and selector 2 the same way.
  std::string areaInput = {2, 3};
  AppendPart(areaInput, ops);
  out.write("record_file_fuzz", "areas", areaInput + sample.areas);
  std::string userInput = {1, 2};
  AppendPart(userInput, ops);
  out.write("record_file_fuzz", "users", userInput + sample.users);
}

// Besides area 0, the add_files seeds use area index 1, so the sample board must have at least two
// areas.
void OperationSeeds(SeedWriter &out, const Sample &sample) {
  // kDown is 0, so key scripts are built from braced character lists; a C string would end at the
  // first such key.
  const std::string browse = {kDown, kDown, kPgDn, kPgDn, kUp, kPgUp, kEnd, kHome, kEsc};
  const std::string edit = std::string{kDown, kDown} + "New words" + std::string{kEnter, kDown} +
                           std::string{kAltE, kDown} + "Second line" +
                           std::string{kEnter, kBackspace, kEsc, kPgDn, kDown} + "x" +
                           std::string{kEsc};
  // The editor's keys follow the base with no length of their own. The pack target reads nothing
  // behind the base, so its seed is the base alone.
  for (std::size_t a = 0; a < sample.indexes.size(); ++a) {
    const std::string n = std::to_string(a + 1);
    out.write("statistics_editor_fuzz", "area" + n + "-browse", Base(sample, a) + browse);
    out.write("pack_fuzz", "area" + n + "-all-files", Base(sample, a));
  }
  out.write("statistics_editor_fuzz", "area1-edit", Base(sample, 0) + edit);

  // This base is put together by hand because Base would list every file of the area. The index
  // and descriptions stay complete while three files exist, and the two empty parts hold the
  // places of the temporaries.
  const std::string &index = sample.indexes[0];
  std::string input;
  AppendPart(input, AreaOf(sample, 0));
  AppendPart(input, index);
  AppendPart(input, sample.infos[0]);
  AppendPart(input, {});
  AppendPart(input, {});
  AppendPart(input, FirstLines(sample.fileLists[0], 3));
  out.write("pack_fuzz", "area1-three-files-left", input);
  // Both temporaries are present: two packed index records, and a header with their two
  // descriptions, hence 3 * 426 bytes. The seed after it has a complete packed index and no
  // description temporary.
  out.write("pack_fuzz", "area1-interrupted-before-info",
            Base(sample, 0, PackedIndex(index, 2), sample.infos[0].substr(0, 3 * 426)));
  out.write("pack_fuzz", "area1-interrupted-after-info",
            Base(sample, 0, PackedIndex(index, index.size() / sizeof(FileIndexRecord))));

  // After the base come the uploads as a part, two single bytes with the erase flag first, and
  // then a list of names without a length. That list adds a file the area already holds and a name
  // of 16 characters, longer than the 12 an index record stores.
  const std::string uploads = "NEWTOOL.ZIP\nNOTES.TXT\nEMPTY.DAT\n";
  for (const bool erase : {false, true}) {
    std::string add = Base(sample, 1);
    AppendPart(add, uploads);
    add += static_cast<char>(erase);
    add += '\0';
    add += uploads + FirstLines(sample.fileLists[1], 1) + "TOOLONGNAME.ZIPX\n";
    out.write("add_files_fuzz", erase ? "uploads-erased" : "uploads-kept", add);
  }
  // The uploads part is empty here, and both names in the closing list are files the area already
  // has.
  std::string same = Base(sample, 0);
  AppendPart(same, {});
  same += std::string{0, 1};
  same += FirstLines(sample.fileLists[0], 2);
  out.write("add_files_fuzz", "same-files", same);

  // The layout is one byte for the number of areas, the area file as a part, then the keys. In the
  // "click" script, ScriptBackend reads 0x7F, 10, 8 as a single click on column 11, row 9, since
  // it adds 1 to each and the column's top bit is clear.
  const auto areaCount = static_cast<char>(sample.areas.size() / sizeof(AreaRecord));
  for (const auto &[name, keys] :
       std::vector<std::pair<std::string, std::string>>{{"pick-third", {kDown, kDown, kEnter}},
                                                        {"back-out", {kDown, kEsc}},
                                                        {"buttons", {kTab, kEnter, kF10}},
                                                        {"click", {0x7F, 10, 8, kSpace}}}) {
    std::string chooser(1, areaCount);
    AppendPart(chooser, sample.areas);
    out.write("area_chooser_fuzz", name, chooser + keys);
  }
}

// Description texts as uploads carry them, and small archives holding them in each format the
// tests write.
void DescriptionSeeds(SeedWriter &out) {
  // The tag is padded to 128 bytes, the size of a SAUCE record. The comment block in front of it
  // is "COMNT" and one line of 64 bytes, and the 0x1A closing the art marks where the text ends.
  std::string sauce = "SAUCE00";
  sauce.resize(128, ' ');
  const std::string art = "\x1B[1;33m\xDB\xDB\x1B[5CTool v1.0\x1B[0m\r\n\tA tool\r\n\x1A";
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"plain", "Great Game v1.0\r\nThe best game ever\r\n"},
      {"ansi-sauce", art + "COMNT" + std::string(64, 'c') + sauce},
      {"line-ends", "\r\n\r\na\rb\nc\r\n  \r\n"}};
  using cvfb::archive::testing::ArchiveFormat;
  // The "line-ends" text mixes CR LF, a lone CR and a lone LF, with blank lines in front and a
  // line of spaces at the end, which the cleaning must not leave as a leading or trailing blank
  // line.
  for (const auto &[name, text] : texts)
    out.write("description_text_fuzz", name, text);
  // All archives hold the same three members, so these seeds differ only in their container
  // format.
  for (const auto &[name, format] :
       std::vector<std::pair<std::string, ArchiveFormat>>{{"zip", ArchiveFormat::kZip},
                                                          {"7z", ArchiveFormat::kSevenZip},
                                                          {"tar", ArchiveFormat::kTar},
                                                          {"tgz", ArchiveFormat::kTarGz},
                                                          {"cpio", ArchiveFormat::kCpio}})
    out.write("archive_reader_fuzz", name,
              cvfb::archive::testing::WriteArchive(format, {{"README.TXT", "read me"},
                                                            {"DESC.SDI", texts[0].second},
                                                            {"file_id.diz", art}}));
}

} // namespace

// The exit code is 2 for wrong usage and 1 when the sample board cannot be made or read, or when a
// seed failed to write.
int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds <corpus directory>\n");
    return 2;
  }
  Sample sample;
  if (!ReadSample(sample))
    return 1;
  SeedWriter out(argv[1]);
  ConfigSeeds(out, sample);
  RecordSeeds(out, sample);
  OperationSeeds(out, sample);
  DescriptionSeeds(out);
  return out.ok() ? 0 : 1;
}
