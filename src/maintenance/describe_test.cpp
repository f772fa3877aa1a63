/*
 * Runs the describing of an area against a small base and real archives in a scratch directory
 * that stands in for drive C. Each test writes the index and description files byte by byte, puts
 * archives beside them, runs DescribeArea or DescribeRegisteredFiles and reads the files back raw.
 * Records are filled with a byte pattern, so a write outside the description fields shows in a
 * comparison. The progress callback doubles as a hook: it runs between two archives, which is
 * where tests change or pack the base under a running describe.
 */
#include "maintenance/describe.h"

#include "maintenance/pack.h"

#include "archive/archive_test_support.h"
#include "archive/legacy_archive_test_support.h"
#include "dos/scratch_dir.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace cvfb::maintenance {

using namespace filebase;

using namespace archive;
namespace {

using bbsdata::BytesOf;
using testing::ArchiveFormat;
using testing::WriteArchive;

constexpr unsigned kArea = 3;
constexpr const char *kDataDir = "C:\\DATA\\";
constexpr const char *kAreaDir = "C:\\FILES\\";
// Offsets for masking the two fields a run may change. The second range goes on to the end of the
// record, so a field placed behind extendedLines would escape the comparison.
constexpr std::size_t kDescriptionAt = offsetof(FileInfoRecord, description);
constexpr std::size_t kExtendedAt = offsetof(FileInfoRecord, extendedLines);
constexpr std::size_t kExtendedEnd = sizeof(FileInfoRecord);

// A description record with a distinct byte everywhere, so that any byte a run changes shows.
FileInfoRecord Patterned(int n, const std::string &description) {
  FileInfoRecord record;
  auto *bytes = reinterpret_cast<uint8_t *>(&record);
  // The bytes go up by 11 modulo 256, which repeats only after 256 bytes, and each n shifts the
  // start by 37: record 0 begins with 5, record 1 with 42.
  for (std::size_t i = 0; i < sizeof record; ++i)
    bytes[i] = static_cast<uint8_t>((n * 37 + i * 11 + 5) & 0xFF);
  // Set after the pattern, which would otherwise leave a meaningless length byte in these fields.
  // The old extended lines are there to show whether a run empties them.
  record.description.set(description);
  for (std::size_t k = 0; k < kExtendedLineCount; ++k)
    record.extendedLines[k].set("old line " + std::to_string(k + 1));
  return record;
}

// The second member makes the reader pick the description out of several.
std::string Zip(const std::string &diz) {
  return WriteArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", diz}, {"PROGRAM.EXE", "MZ..."}});
}

class DescribeTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    std::filesystem::create_directories(scratch_.path() / "DATA");
    std::filesystem::create_directories(scratch_.path() / "FILES");
  }

  // A base of the files (name, description), in order; the header is patterned too.
  void writeBase(const std::vector<std::pair<std::string, std::string>> &files) {
    // Record 0 is the header, here filled with one byte value, so the file at index position i has
    // description record i + 1.
    std::string index, info(sizeof(FileInfoRecord), '\xA5');
    for (std::size_t i = 0; i < files.size(); ++i) {
      index += BytesOf(NewFileIndexRecord(files[i].first, static_cast<int32_t>(i + 1)));
      info += BytesOf(Patterned(static_cast<int>(i), files[i].second));
    }
    // The base files are named by the area number, so the 3 here has to agree with kArea.
    scratch_.write("DATA/3.idx", index);
    scratch_.write("DATA/3.cvn", info);
  }
  void putFile(const std::string &name, const std::string &bytes) {
    scratch_.write("FILES/" + name, bytes);
  }

  DescribeReport describe(DescribeRequest request = {}, const DescribeProgress &progress = {}) {
    return DescribeArea(dos_, kDataDir, kArea, kAreaDir, request, progress);
  }

  std::string infoFile() const { return scratch_.read("DATA/3.cvn"); }
  // Record n starts at n times the record size, as the header takes place 0. The number is not
  // checked against the file's length, so a test has to name a record that exists.
  FileInfoRecord storedInfo(int32_t infoRecordNo) const {
    FileInfoRecord record;
    const std::string bytes = infoFile();
    std::memcpy(&record, bytes.data() + infoRecordNo * sizeof record, sizeof record);
    return record;
  }
  // Gives six strings with the description first. Lines not used come back empty, where
  // DescribedFile::lines simply ends.
  static std::vector<std::string> Lines(const FileInfoRecord &record) {
    std::vector<std::string> lines = {record.description.get()};
    for (const auto &line : record.extendedLines)
      lines.push_back(line.get());
    return lines;
  }

  // The description file's bytes outside the two fields of the records named.
  static std::string OutsideDescriptions(std::string file, const std::vector<int32_t> &records) {
    // Blanks both fields of the given records, so that two files compare equal when nothing else
    // differs. A change in a record not named still shows.
    for (int32_t r : records) {
      const std::size_t at = static_cast<std::size_t>(r) * sizeof(FileInfoRecord);
      // 51 bytes are the length byte and the 50 characters of the field.
      std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(at + kDescriptionAt), 51, '\0');
      std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(at + kExtendedAt),
                  kExtendedEnd - kExtendedAt, '\0');
    }
    return file;
  }

  static std::vector<DescribeOutcome> Outcomes(const DescribeReport &report) {
    std::vector<DescribeOutcome> outcomes;
    for (const DescribedFile &file : report.files)
      outcomes.push_back(file.outcome);
    return outcomes;
  }

  // Declared before dos_, whose initializer takes the scratch path: members are built in the order
  // of declaration.
  bbsdata::ScratchDir scratch_;
  dos::Dos dos_{dos::EnvironmentFromMap({{"CV_DRIVE_C", scratch_.str()}})};
};

TEST_F(DescribeTest, DescribesTheNewFilesAndChangesOnlyTheirTwoFields) {
  // The middle file has a typed description, so the run must pass it by without an entry in the
  // report.
  writeBase({{"NEW.ZIP", "None."}, {"OLD.ZIP", "Typed by the sysop"}, {"LATER.ZIP", "None."}});
  // Spelled in another case than in the index, so the file is found only if the lookup ignores
  // case.
  putFile("New.Zip", Zip("First line\r\nSecond line\r\n"));
  putFile("OLD.ZIP", Zip("Never read\r\n"));
  putFile("LATER.ZIP", Zip("Only line"));
  const std::string indexBefore = scratch_.read("DATA/3.idx");
  const std::string infoBefore = infoFile();

  const DescribeReport report = describe();

  ASSERT_TRUE(report.baseOpened);
  EXPECT_EQ(Outcomes(report), (std::vector<DescribeOutcome>{DescribeOutcome::kDescribed,
                                                            DescribeOutcome::kDescribed}));
  EXPECT_EQ(report.files[0].name, "NEW.ZIP");
  EXPECT_EQ(report.files[1].name, "LATER.ZIP");
  EXPECT_EQ(Lines(storedInfo(1)),
            (std::vector<std::string>{"First line", "Second line", "", "", "", ""}));
  EXPECT_EQ(Lines(storedInfo(3)), (std::vector<std::string>{"Only line", "", "", "", "", ""}));
  // Covers the header and the rest of both written records. The next comparison takes all of
  // record 2, which belongs to OLD.ZIP.
  EXPECT_EQ(OutsideDescriptions(infoFile(), {1, 3}), OutsideDescriptions(infoBefore, {1, 3}));
  EXPECT_EQ(infoFile().substr(2 * sizeof(FileInfoRecord), sizeof(FileInfoRecord)),
            infoBefore.substr(2 * sizeof(FileInfoRecord), sizeof(FileInfoRecord)));
  EXPECT_EQ(scratch_.read("DATA/3.idx"), indexBefore);
  EXPECT_EQ(report.failures(), 0u);
}

TEST_F(DescribeTest, ALongDescriptionIsCutToSixLinesOfFifty) {
  writeBase({{"LONG.ZIP", "None."}});
  std::string diz;
  // Each line has its own letter, so a line stored in the wrong place would show. Of twelve lines
  // six are dropped, and each of the six kept loses ten characters.
  for (int i = 0; i < 12; ++i)
    diz += std::string(60, static_cast<char>('a' + i)) + "\r\n";
  putFile("LONG.ZIP", Zip(diz));

  const DescribeReport report = describe();

  ASSERT_EQ(report.files.size(), 1u);
  EXPECT_EQ(report.files[0].outcome, DescribeOutcome::kDescribed);
  EXPECT_EQ(report.files[0].linesDropped, 6u);
  EXPECT_EQ(report.files[0].linesCut, 6u);
  const std::vector<std::string> lines = Lines(storedInfo(1));
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(lines[static_cast<std::size_t>(i)], std::string(50, static_cast<char>('a' + i)));
}

TEST_F(DescribeTest, TheTextIsCleanedAsTheBoardWouldShowIt) {
  writeBase({{"ART.ZIP", "None."}});
  // A SAUCE record is a trailer of 128 bytes that begins with its name. It follows the end-of-file
  // byte and must not reach the description.
  std::string sauce = "SAUCE00";
  sauce.resize(128, ' ');
  // The colour sequences vanish, the cursor move by three becomes three spaces, the tab fills up
  // to column 8, trailing spaces go, and the text ends at the 0x1A byte before "junk".
  putFile("ART.ZIP", Zip("\x1B[1;36m\xDB\xDB Cool\x1B[3Ctool\x1B[0m  \r\n\tv2\r\n\x1A"
                         "junk" +
                         sauce));

  describe();

  EXPECT_EQ(Lines(storedInfo(1)),
            (std::vector<std::string>{"\xDB\xDB Cool   tool", "        v2", "", "", "", ""}));
}

TEST_F(DescribeTest, FilesThatCannotBeDescribedKeepTheirRecordsAndTheRunGoesOn) {
  // One file for each way to end without a description, and the good one last, so it is reached
  // only if the run goes on after the others. GONE.ZIP is never put on disk.
  writeBase({{"TEXT.ZIP", "None."},
             {"GONE.ZIP", "None."},
             {"EMPTY.ZIP", "None."},
             {"NODIZ.ZIP", "None."},
             {"GOOD.ZIP", "None."}});
  putFile("TEXT.ZIP", "not an archive at all");
  putFile("EMPTY.ZIP", Zip("\r\n  \r\n"));
  putFile("NODIZ.ZIP", WriteArchive(ArchiveFormat::kZip, {{"README.TXT", "hello"}}));
  putFile("GOOD.ZIP", Zip("Good one"));
  const std::string before = infoFile();

  const DescribeReport report = describe();

  EXPECT_EQ(Outcomes(report), (std::vector<DescribeOutcome>{
                                  DescribeOutcome::kNotAnArchive, DescribeOutcome::kFileMissing,
                                  DescribeOutcome::kEmpty, DescribeOutcome::kNoDescription,
                                  DescribeOutcome::kDescribed}));
  EXPECT_EQ(OutcomeText(report.files[0]), "not an archive");
  EXPECT_EQ(OutcomeText(report.files[2]), "empty FILE_ID.DIZ");
  EXPECT_EQ(OutcomeText(report.files[3]), "no FILE_ID.DIZ");
  EXPECT_EQ(report.failures(), 1u)
      << "a plain file or an archive without a description is no failure; a missing file is";
  // Five records are the header and the four files that were not described. GOOD.ZIP has record 5,
  // just behind them.
  EXPECT_EQ(infoFile().substr(0, 5 * sizeof(FileInfoRecord)),
            before.substr(0, 5 * sizeof(FileInfoRecord)));
  EXPECT_EQ(storedInfo(5).description.get(), "Good one");
}

TEST_F(DescribeTest, LegacyArchivesAreReadThroughTheExternalReaderWhenItIsThere) {
  writeBase({{"OLD.ARJ", "None."}, {"OLD.ARC", "None."}, {"GOOD.ZIP", "None."}});
  putFile("OLD.ARJ", testing::WriteArj({{"GAME.EXE", "MZ..."}, {"file_id.diz", "From an ARJ"}}));
  putFile("OLD.ARC", testing::WriteArc({{"FILE_ID.DIZ", "From an ARC"}}));
  putFile("GOOD.ZIP", Zip("Good one"));
  const std::string before = infoFile();

  // Points both tools at paths that do not exist, so this half behaves alike on a machine with
  // unar and on one without.
  ArchiveLimits absent;
  absent.unarPath = scratch_.str() + "/no-unar";
  absent.lsarPath = scratch_.str() + "/no-lsar";
  const DescribeReport without = DescribeArea(dos_, kDataDir, kArea, kAreaDir, {}, {}, absent);
  EXPECT_EQ(Outcomes(without),
            (std::vector<DescribeOutcome>{DescribeOutcome::kNoReader, DescribeOutcome::kNoReader,
                                          DescribeOutcome::kDescribed}));
  EXPECT_EQ(OutcomeText(without.files[0]), "no reader for ARJ");
  EXPECT_EQ(OutcomeText(without.files[1]), "no reader for ARC");
  // The header and the two legacy files. Their records must be untouched, as the second run takes
  // them only while they still say "None.".
  EXPECT_EQ(infoFile().substr(0, 3 * sizeof(FileInfoRecord)),
            before.substr(0, 3 * sizeof(FileInfoRecord)));

  const ArchiveLimits installed;
  // Skips only the second half: the checks for a missing reader have run by now.
  if (access(installed.unarPath.c_str(), X_OK) != 0 ||
      access(installed.lsarPath.c_str(), X_OK) != 0)
    GTEST_SKIP() << "unar is not installed; ARJ and ARC are not read";
  const DescribeReport with = DescribeArea(dos_, kDataDir, kArea, kAreaDir, {}, {}, installed);
  // Two outcomes and not three: GOOD.ZIP got its description in the first run, and a file that has
  // one is not reported when no names are given.
  EXPECT_EQ(Outcomes(with), (std::vector<DescribeOutcome>{DescribeOutcome::kDescribed,
                                                          DescribeOutcome::kDescribed}));
  EXPECT_EQ(storedInfo(1).description.get(), "From an ARJ");
  EXPECT_EQ(storedInfo(2).description.get(), "From an ARC");
}

TEST_F(DescribeTest, NamesAndMasksChooseTheFilesWithoutRegardToCase) {
  writeBase({{"GAME1.ZIP", "None."}, {"GAME2.ZIP", "Typed"}, {"TOOL.ZIP", "None."}});
  for (const char *name : {"GAME1.ZIP", "GAME2.ZIP", "TOOL.ZIP"})
    putFile(name, Zip(std::string("About ") + name));

  DescribeRequest request;
  // The first mask is in lower case and fits two files, the second fits none. TOOL.ZIP is new as
  // well but not asked for, so it must stay as it is.
  request.names = {"game?.zip", "NOSUCH.*"};
  const DescribeReport named = describe(request);
  EXPECT_EQ(Outcomes(named),
            (std::vector<DescribeOutcome>{DescribeOutcome::kDescribed, DescribeOutcome::kKept}));
  EXPECT_EQ(named.unmatchedNames, (std::vector<std::string>{"NOSUCH.*"}));
  EXPECT_EQ(storedInfo(2).description.get(), "Typed");
  EXPECT_EQ(storedInfo(3).description.get(), "None.");

  request.force = true;
  // GAME1.ZIP was described a moment ago and GAME2.ZIP was typed, so both count as described only
  // because force ignores what a record holds.
  const DescribeReport forced = describe(request);
  EXPECT_EQ(forced.count(DescribeOutcome::kDescribed), 2u);
  EXPECT_EQ(storedInfo(2).description.get(), "About GAME2.ZIP");
}

TEST_F(DescribeTest, ADryRunReportsAndWritesNothing) {
  writeBase({{"A.ZIP", "None."}, {"B.ZIP", "None."}});
  putFile("A.ZIP", Zip("Alpha"));
  putFile("B.ZIP", Zip("Beta"));
  const std::string before = infoFile();
  std::vector<std::pair<std::size_t, std::size_t>> progress;

  DescribeRequest request;
  request.dryRun = true;
  const DescribeReport report = describe(
      request, [&](std::size_t done, std::size_t total) { progress.emplace_back(done, total); });

  EXPECT_EQ(report.count(DescribeOutcome::kDescribed), 2u);
  // The text is in the report although the file comparison below shows that none of it was
  // written.
  EXPECT_EQ(report.files[1].lines, (std::vector<std::string>{"Beta"}));
  EXPECT_EQ(infoFile(), before);
  // The count starts at 1, since progress is called after an archive and not before it.
  EXPECT_EQ(progress, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 2}, {2, 2}}));
}

TEST_F(DescribeTest, ADescriptionTypedWhileTheArchivesWereReadIsKept) {
  writeBase({{"A.ZIP", "None."}, {"B.ZIP", "None."}});
  putFile("A.ZIP", Zip("Alpha"));
  putFile("B.ZIP", Zip("Beta"));
  // Built with a pattern number that writeBase does not use here, so that every part of the record
  // differs from the one it replaces.
  const FileInfoRecord typed = Patterned(7, "Typed meanwhile");

  // Acts once, after the first archive. No record has been written by then, since the writes wait
  // for the last archive.
  const DescribeReport report = describe({}, [&](std::size_t done, std::size_t) {
    if (done != 1)
      return;
    FileBase base(dos_, kDataDir, kArea);
    ASSERT_TRUE(base.open());
    // Record 2 belongs to B.ZIP, which was chosen while it still said "None.".
    ASSERT_TRUE(base.writeInfo(2, typed));
    base.close();
  });

  EXPECT_EQ(Outcomes(report),
            (std::vector<DescribeOutcome>{DescribeOutcome::kDescribed, DescribeOutcome::kKept}));
  // Compares whole records, so a partial write over the typed one would show as well.
  EXPECT_EQ(BytesOf(storedInfo(2)), BytesOf(typed));
}

// A pack from another cvfbedit process drops a file and renumbers the base while the archives
// are read: the later files' descriptions go onto their own records, found by name.
TEST_F(DescribeTest, APackWhileTheArchivesAreReadMovesNoDescriptionOntoAnotherFile) {
  // B.ZIP starts with record 3 and C.ZIP with record 4. After the pack record 3 is C.ZIP's, so a
  // write by the old number would put "Beta" onto the wrong file.
  writeBase({{"A.ZIP", "None."}, {"GONE.ZIP", "Typed"}, {"B.ZIP", "None."}, {"C.ZIP", "None."}});
  putFile("A.ZIP", Zip("Alpha"));
  putFile("B.ZIP", Zip("Beta"));
  putFile("C.ZIP", Zip("Gamma"));

  const DescribeReport report = describe({}, [&](std::size_t done, std::size_t) {
    if (done != 1)
      return;
    // GONE.ZIP is not on disk: the pack drops it, and B.ZIP and C.ZIP move up.
    ASSERT_TRUE(PackBaseFiles(dos_, kDataDir, kArea, kAreaDir, {}).replaced);
  });

  EXPECT_EQ(Outcomes(report),
            (std::vector<DescribeOutcome>{DescribeOutcome::kDescribed, DescribeOutcome::kDescribed,
                                          DescribeOutcome::kDescribed}));
  EXPECT_EQ(report.failures(), 0u);
  // The packed base: A.ZIP record 1, B.ZIP record 2, C.ZIP record 3.
  const std::string index = scratch_.read("DATA/3.idx");
  ASSERT_EQ(index.size(), 3 * sizeof(FileIndexRecord));
  // A name is stored behind its length byte, 5 for "B.ZIP", which makes six bytes. The literal is
  // split because B is a hex digit and would be read as part of the escape.
  EXPECT_EQ(index.substr(sizeof(FileIndexRecord), 6), std::string("\x05") + "B.ZIP");
  EXPECT_EQ(Lines(storedInfo(1))[0], "Alpha");
  EXPECT_EQ(Lines(storedInfo(2))[0], "Beta");
  EXPECT_EQ(Lines(storedInfo(3))[0], "Gamma");
  // The dropped file's text must be gone, which shows that the pack really ran in the middle of
  // the describe.
  EXPECT_EQ(infoFile().find("Typed"), std::string::npos);
}

TEST_F(DescribeTest, RegisteredFilesAreDescribedWhateverTheirDescription) {
  // A.ZIP is new but not in the list handed over, while B.ZIP is listed and has a text. Only the
  // list may decide, so B.ZIP changes and A.ZIP does not.
  writeBase({{"A.ZIP", "None."}, {"B.ZIP", "Something"}});
  putFile("B.ZIP", Zip("Fresh"));

  const DescribeReport report =
      DescribeRegisteredFiles(dos_, kDataDir, kArea, kAreaDir, {{"B.ZIP", 2}}, false);

  EXPECT_EQ(Outcomes(report), (std::vector<DescribeOutcome>{DescribeOutcome::kDescribed}));
  EXPECT_EQ(storedInfo(2).description.get(), "Fresh");
  EXPECT_EQ(storedInfo(1).description.get(), "None.");
}

TEST_F(DescribeTest, ABaseThatCannotBeOpenedIsReported) {
  // No base was written, so the opening fails and the run has to stop before it looks for files.
  const DescribeReport report = describe();
  EXPECT_FALSE(report.baseOpened);
  EXPECT_NE(report.ioResult, dos::kIoOk);
  EXPECT_TRUE(report.files.empty());
}

TEST(DescribeHelpersTest, StoringEmptiesTheExtendedLinesNotReached) {
  FileInfoRecord record = Patterned(1, "None.");
  const FileInfoRecord before = record;
  StoreDescription(record, {"One", "Two"});
  EXPECT_EQ(record.description.get(), "One");
  EXPECT_EQ(record.extendedLines[0].get(), "Two");
  EXPECT_EQ(record.extendedLines[4].get(), "");
  // Compared as raw bytes, so a change in the unused tail of a field would count too, which get()
  // would not show.
  EXPECT_EQ(std::memcmp(&record, &before, kDescriptionAt), 0);
  EXPECT_EQ(std::memcmp(&record.uploaderName, &before.uploaderName, kExtendedAt - 102), 0);
}

} // namespace
} // namespace cvfb::maintenance
