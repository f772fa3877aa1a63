// check and repair as a sysop runs them: the built program against a sample board damaged in
// one way at a time. check reports the damage and writes nothing, a dry run of repair writes
// nothing, repair fixes it and prints every text it drops, a second check is clean and a second
// repair changes nothing.
#include "run_program.h"

#include "filebase/records.h"
#include "tools/sample_board.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

namespace cvfb::clitest {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using filebase::FileIndexRecord;
using filebase::FileInfoRecord;

// Helpers that damage area 3 of the sample board and read it back. They are public, host()
// included, because the damage functions in kCases are plain lambdas that receive the fixture from
// outside. They are const because that reference is const: they change files on disk, not the
// fixture.
class CheckRepairTest : public SampleBoardTest {
public:
  std::string data(const std::string &name) const { return ReadFile(host("BBS/DATA/" + name)); }
  void write(const std::string &relative, const std::string &bytes) const {
    std::ofstream(host(relative), std::ios::binary | std::ios::trunc) << bytes;
  }
  void writeData(const std::string &name, const std::string &bytes) const {
    write("BBS/DATA/" + name, bytes);
  }

  // Rewrites one record of 3.idx in place. position counts from 0 and the index has no leading
  // record, so position 2 is what the program reports as record 3. infoRecordNo is a record number
  // in 3.cvn, where record 0 is not a description, so the first description is number 1.
  void setInfoRecordNo(std::size_t position, int32_t infoRecordNo) const {
    std::string index = data("3.idx");
    FileIndexRecord record;
    std::memcpy(&record, index.data() + position * sizeof record, sizeof record);
    record.infoRecordNo.set(infoRecordNo);
    index.replace(position * sizeof record, sizeof record,
                  std::string(reinterpret_cast<const char *>(&record), sizeof record));
    writeData("3.idx", index);
  }

  // Every description and extended line in area 3's description file.
  std::set<std::string> texts() const {
    const std::string bytes = data("3.cvn");
    std::set<std::string> texts;
    // Starts behind record 0, which describes no file, and stops before a partial record at the
    // end, so a file cut short can still be read. Being a set, the result tells whether a wording
    // survives, not how many copies of it there are.
    for (std::size_t at = sizeof(FileInfoRecord); at + sizeof(FileInfoRecord) <= bytes.size();
         at += sizeof(FileInfoRecord)) {
      FileInfoRecord record;
      std::memcpy(&record, bytes.data() + at, sizeof record);
      texts.insert(record.description.get());
      for (const auto &line : record.extendedLines) {
        texts.insert(line.get());
      }
    }
    return texts;
  }

  using SampleBoardTest::host;
};

// One kind of damage and what the program must make of it. options are passed on to repair;
// repairExit is the exit code expected from it, where 3 means that the repair is refused and must
// leave the board untouched.
struct DamageCase {
  const char *name;
  std::function<void(const CheckRepairTest &)> damage;
  std::vector<std::string> kinds; // every kind check must report
  std::vector<std::string> options = {};
  int repairExit = 0;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name where it
// would otherwise dump the bytes of the struct.
void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.name; }

class DamagedBoard : public CheckRepairTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedBoard, CheckReportsRepairFixesNothingIsLost) {
  const DamageCase &c = GetParam();
  c.damage(*this);
  // Taken after the damage, so that texts the damage itself destroyed, as when the description
  // file is cut short, are not expected back from the repair.
  const std::set<std::string> before = texts();
  const Snapshot damaged = TakeSnapshot(dir_);

  const ProgramRun check = cvfbedit({"check", "3"});
  EXPECT_EQ(check.exitCode, 1) << check.out << check.err;
  for (const std::string &kind : c.kinds) {
    // The colon before and the two spaces after make the whole kind match, not a part of a longer
    // word.
    EXPECT_NE(check.out.find(": " + kind + "  "), std::string::npos) << kind << "\n" << check.out;
  }
  std::vector<std::string> args = {"repair", "3"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  std::vector<std::string> dry = args;
  dry.push_back("--dry-run");
  const ProgramRun planned = cvfbedit(dry);
  // A dry run that finds work to do exits with 1, even where the real repair would exit with 0; a
  // refusal is 3 in both.
  EXPECT_EQ(planned.exitCode, c.repairExit == 3 ? 3 : 1) << planned.out << planned.err;
  EXPECT_EQ(TakeSnapshot(dir_), damaged) << "check or the dry run wrote";

  std::vector<std::string> json = args;
  json.push_back("--json");
  const ProgramRun repair = cvfbedit(json);
  // Fatal on failure, because the output is parsed as JSON below.
  ASSERT_EQ(repair.exitCode, c.repairExit) << repair.out << repair.err;
  if (c.repairExit == 3) {
    EXPECT_NE(repair.err.find("cvfbedit: area 3"), std::string::npos) << repair.err;
    EXPECT_EQ(TakeSnapshot(dir_), damaged) << "a refused repair wrote";
    return;
  }
  // What survives is what the repaired file holds plus what the repair says it dropped. A text
  // missing from both was lost silently. The comparison goes one way only, as a repair may also
  // add texts, for instance when it adopts a file.
  std::set<std::string> after = texts();
  const Json doc = Json::parse(repair.out);
  ASSERT_EQ(doc["areas"].size(), 1u);
  EXPECT_EQ(doc["areas"][0]["outcome"], "repaired");
  for (const Json &change : doc["areas"][0]["changes"]) {
    if (change.contains("texts")) {
      after.insert(change["texts"]["description"].get<std::string>());
      for (const Json &line : change["texts"]["extendedLines"]) {
        after.insert(line.get<std::string>());
      }
    }
  }
  for (const std::string &text : before) {
    EXPECT_TRUE(after.count(text)) << "lost without a word: " << text;
  }

  const ProgramRun again = cvfbedit({"check", "3"});
  EXPECT_EQ(again.exitCode, 0) << again.out;
  EXPECT_EQ(again.out, "area 3 (Programming Languages, Tools and Sources): ok\n"
                       "1 area checked, 0 with findings, 0 findings\n");
  const Snapshot repaired = TakeSnapshot(dir_);
  // The same options again, but without --json, so that the plain sentence can be compared.
  const ProgramRun second = cvfbedit(args);
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(second.out, "area 3 (Programming Languages, Tools and Sources): nothing to repair\n");
  EXPECT_EQ(TakeSnapshot(dir_), repaired) << "a second repair wrote";
}

// Each case breaks one thing. The last one, a missing area directory, is the refused one: it
// expects exit code 3.
const DamageCase kCases[] = {
    {"DescriptionFileCutShort",
     [](const CheckRepairTest &t) {
       // Keeps record 0 and description 1, so the index records naming 2 and 3 point past the end.
       t.writeData("3.cvn", t.data("3.cvn").substr(0, 2 * sizeof(FileInfoRecord)));
     },
     {"description-count", "info-record-past-end"}},
    {"InfoRecordNoShared",
     [](const CheckRepairTest &t) { t.setInfoRecordNo(2, 1); },
     {"info-record-shared", "unnamed-description"}},
    {"FileListedTwice",
     [](const CheckRepairTest &t) {
       const std::string index = t.data("3.idx");
       std::string twice = index.substr(sizeof(FileIndexRecord), sizeof(FileIndexRecord));
       // Byte 1 holds the first letter of the name.
       twice[1] = 'a'; // asmlib.zip: the same file whatever the case
       t.writeData("3.idx", index + twice);
       // Works on the file just written, so it must follow writeData: position 3 is the appended
       // index record, and 4 is the number its description gets when it is appended below.
       t.setInfoRecordNo(3, 4);
       std::string info = t.data("3.cvn");
       FileInfoRecord copy;
       std::memcpy(&copy, info.data() + 2 * sizeof copy, sizeof copy);
       // A wording of its own, so that losing the second description shows up in texts(); an
       // identical copy would hide it.
       copy.description.set("The second copy of the library");
       t.writeData("3.cvn", info + std::string(reinterpret_cast<const char *>(&copy), sizeof copy));
     },
     {"listed-twice", "file-count", "total-kilobytes"}},
    {"FileCountWrong",
     [](const CheckRepairTest &t) {
       std::string area = t.data("udstat.cvn");
       // Offset 930: byte 138 in the third 396-byte record, which is area 3's. The area really has
       // 3 files.
       area[2 * 396 + 138] = 9;
       t.writeData("udstat.cvn", area);
     },
     {"file-count"}},
    {"PackLeftovers",
     [](const CheckRepairTest &t) {
       // The live 3.idx and 3.cvn stay sound; only the presence of these two files is the damage.
       t.writeData("3.ibh", t.data("3.cvn"));
       t.writeData("3.ibi", "part of an index");
     },
     {"pack-leftovers"}},
    {"FileMissingDropped",
     [](const CheckRepairTest &t) { fs::remove(t.host("BBS/FILES/PROGRAM/ASMLIB.ZIP")); },
     {"file-missing", "total-kilobytes"},
     {"--drop-missing"}},
    {"FileUnlistedAdopted",
     [](const CheckRepairTest &t) { t.write("BBS/FILES/PROGRAM/Fresh.Zip", "fresh"); },
     {"file-unlisted"},
     {"--adopt"}},
    {"AreaDirectoryMissing",
     [](const CheckRepairTest &t) { fs::remove_all(t.host("BBS/FILES/PROGRAM")); },
     {"area-directory-missing"},
     {},
     3},
};

// The case name becomes part of the test name, so it must be unique and made of letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(Damage, DamagedBoard, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// PASTUT.ZIP's infoRecordNo names ASMLIB.ZIP's description: its own is the one at its position
// + 1, which no other record names. A copy of that record behind it is named by none: dropped,
// its texts printed, and in the history.
TEST_F(CheckRepairTest, RepairPrintsEveryChangeAndTheTextsItDrops) {
  setInfoRecordNo(2, 1);
  const std::string info = data("3.cvn");
  // Description 3 starts at 3 * 426 = 1278, after record 0 and descriptions 1 and 2. The appended
  // copy becomes record 4.
  writeData("3.cvn", info + info.substr(3 * 426, 426));
  const ProgramRun run = cvfbedit({"repair", "3"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "area 3 (Programming Languages, Tools and Sources): repaired, 2 changes; fileCount 3, "
            "totalKilobytes 92; the old files kept as C:\\BBS\\DATA\\3.idx.bak and "
            "C:\\BBS\\DATA\\3.cvn.bak; undo: cvfbedit undo 3 1\n"
            "  description-paired  PASTUT.ZIP (record 3, description record 3): infoRecordNo "
            "1 is record 1's; description record 3 (the file's place) is named by no other\n"
            "  description-dropped  description record 4: named by no index record\n"
            "      description: Pascal tutorial in twelve lessons\n"
            "      uploaded by John Smith on 03/03/1993\n");
  EXPECT_TRUE(fs::exists(host("BBS/DATA/3.idx.bak")));
  // Pairing changes the index record only; the description itself stays byte for byte.
  EXPECT_EQ(data("3.cvn").substr(3 * 426, 426), info.substr(3 * 426, 426));
}

TEST_F(CheckRepairTest, CheckWithoutAreaChecksEveryAreaAndTellsItAsJson) {
  fs::remove(host("BBS/FILES/UTIL/CALC.COM"));
  const ProgramRun run = cvfbedit({"--json", "check"});
  EXPECT_EQ(run.exitCode, 1);
  const Json doc = Json::parse(run.out);
  EXPECT_EQ(doc["command"], "check");
  ASSERT_EQ(doc["areas"].size(), 4u);
  EXPECT_EQ(doc["areas"][0]["clean"], false);
  EXPECT_EQ(doc["areas"][0]["findings"][0],
            Json::parse(R"({"kind": "file-missing", "fileName": "CALC.COM", "recordNumber": 5,
                "infoRecordNo": null, "expected": "in C:\\BBS\\FILES\\UTIL\\", "found": "missing"})"));
  // A clean area still has its findings array, only empty.
  EXPECT_EQ(doc["areas"][1]["clean"], true);
  EXPECT_EQ(doc["areas"][1]["findings"], Json::array());
}

TEST_F(CheckRepairTest, RepairKeepsAMissingFileUnlessAskedAndSaysItIsLeft) {
  fs::remove(host("BBS/FILES/PROGRAM/ASMLIB.ZIP"));
  const ProgramRun run = cvfbedit({"repair", "3"});
  EXPECT_EQ(run.exitCode, 1);
  // The record is kept, so the count stays 3, but the missing file no longer adds its 12
  // kilobytes: 92 - 12 = 80.
  EXPECT_NE(run.out.find("totals-recounted  udstat.cvn: fileCount 3 -> 3, totalKilobytes 92 -> 80"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("  left  file-missing  ASMLIB.ZIP"), std::string::npos) << run.out;
  EXPECT_EQ(cvfbedit({"check", "3"}).exitCode, 1);
}

TEST_F(CheckRepairTest, UsageErrorsAndHelp) {
  // Unlike check, repair does not take a missing area to mean every area; naming one together with
  // --all is refused too. Each error is a single line on stderr.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"repair"}, {"repair", "1", "--all"}, {"check", "--bogus"}}) {
    const ProgramRun run = cvfbedit(args);
    EXPECT_EQ(run.exitCode, 64) << args[0];
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  // An area that does not exist is no usage error: the command line is well formed, so the code is
  // 3 and not 64.
  EXPECT_EQ(cvfbedit({"check", "Nowhere"}).exitCode, 3);
  const ProgramRun help = cvfbedit({"help", "repair"});
  EXPECT_NE(help.out.find("n.idx.bak"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--drop-missing"), std::string::npos);
}

} // namespace
} // namespace cvfb::clitest
