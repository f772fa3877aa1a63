/*
 * Drives whole runs of CopyAndRegisterFiles against a board kept in scratch files, then judges
 * them by what is left behind: the bytes of the index, description and area records, the files in
 * the source and area directories, and the report. Typically a test writes the base first, then
 * the source files, then adds. Where it rewrites the area record it also selects the area again,
 * because a run takes its counts from the working area in memory. Tests that need callbacks build
 * their request themselves instead of going through the fixture's helper.
 */
#include "filebase/new_record.h"
#include "maintenance/add_files.h"

#include "maintenance/pack.h"
#include "maintenance/pack_test_support.h"
#include "text/helpers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace cvfb::maintenance {

using namespace filebase;
namespace {

using bbsdata::BytesOf;
using testing::BoardFixture;

// Adds to the board fixture the one request most tests share and short forms for the values they
// compare.
class AddFilesTest : public BoardFixture {
protected:
  // Runs without an observer and with the request's defaults: no upload tests, links not followed.
  // Uploader and date are read on each call, so a user written just before the call shows up in
  // the records.
  AddReport Add(std::vector<std::string> names, bool erase = false,
                const std::string &sourceDir = kSourceDir) {
    AddRequest request;
    request.sourceDir = sourceDir;
    request.names = std::move(names);
    request.eraseOriginals = erase;
    request.uploaderName = ReadUploaderName(dos_, board_.config);
    request.dateText = TodayText(dos_);
    return CopyAndRegisterFiles(board_, request);
  }

  // Takes the date from the same dos_ the request's date text is made from, so the expected record
  // is tied to no fixed day.
  std::string Today() const {
    const dos::Dos::Date today = dos_.today();
    return text::DateText(today.year, today.month, today.day);
  }

  // Keeps the order of the report. Names a run did not reach are missing from it, so comparing the
  // whole vector checks the number of outcomes too.
  std::vector<AddOutcome> Outcomes(const AddReport &report) const {
    std::vector<AddOutcome> outcomes;
    for (const AddedFile &file : report.files) {
      outcomes.push_back(file.outcome);
    }
    return outcomes;
  }
};

TEST_F(AddFilesTest, BothRecordsHoldEveryFieldAsANewFileHasThem) {
  WriteBase({});
  WriteSourceFile("NEW.ZIP", 5000);

  const AddReport report = Add({"NEW.ZIP"});

  ASSERT_EQ(Outcomes(report), std::vector<AddOutcome>{AddOutcome::kAdded});
  // An index record is 17 bytes: a length byte and up to 12 characters of name, then the
  // description record's number in the four bytes from 13, lowest byte first.
  std::string index(17, '\0');
  index.replace(0, 8, "\x07NEW.ZIP");
  // The length is passed because the literal holds zero bytes; without it the string would end
  // after the first byte and the replace would shorten the record.
  index.replace(13, 4, std::string("\x01\x00\x00\x00", 4));
  EXPECT_EQ(dataFile("1.idx"), index);
  // Starts from zeros, so a stray byte in any field not set below fails the comparison as well.
  std::string info(426, '\0');
  info.replace(51, 6, "\x05None.");
  info.replace(102, 11, "\x0AJohn Smith");
  info.replace(133, 2, std::string("\x01\x00", 2));
  info.replace(135, 11, "\x0A" + Today());
  // 5000 is 0x1388, stored lowest byte first as 88 13 00 00.
  info.replace(150, 4, std::string("\x88\x13\x00\x00", 4)); // 5000
  EXPECT_EQ(BytesOf(StoredInfo(1)), info);
  // Appending a file must leave the header at position 0 byte for byte as it was.
  EXPECT_EQ(BytesOf(StoredInfo(0)), BytesOf(testing::DistinctHeader()));
  EXPECT_EQ(scratch_.read("FILES/NEW.ZIP"), std::string(5000, 's'));
}

TEST_F(AddFilesTest, UploaderIsUserOneInProperCaseCutToThirty) {
  struct Case {
    const char *first, *last, *uploader;
  };
  // The third name joins to 11 + 1 + 20 = 32 characters and loses its last two; the fourth joins
  // to 9 + 1 + 20 = 30 and just fits uncut.
  for (const Case c :
       {Case{"JOHN", "SMITH", "John Smith"}, Case{"mary", "o'neil", "Mary O'neil"},
        Case{"BARTHOLOMEW", "VANDERSCHOOTENBERGHE", "Bartholomew Vanderschootenberg"},
        Case{"ALEXANDRA", "VANDERSCHOOTENBERGHE", "Alexandra Vanderschootenberghe"}}) {
    WriteUser(c.first, c.last);
    EXPECT_EQ(ReadUploaderName(dos_, board_.config), c.uploader) << c.first;
  }
  WriteBase({});
  WriteSourceFile("A.ZIP", 1);
  // The loop left its last case's user in the log; the name that gets cut is put back so that the
  // stored field is checked with it.
  WriteUser("BARTHOLOMEW", "VANDERSCHOOTENBERGHE");
  ASSERT_TRUE(Add({"A.ZIP"}).files.at(0).registered());
  EXPECT_EQ(StoredInfo(1).uploaderName.get(), "Bartholomew Vanderschootenberg");
}

// A log that cannot be read gives an empty name instead of an error, and Add passes that name on
// as it is.
TEST_F(AddFilesTest, UnreadableUserLogLeavesTheUploaderEmpty) {
  std::filesystem::remove(host("DATA/userlog.cvn"));
  EXPECT_EQ(ReadUploaderName(dos_, board_.config), "");
  board_.config.wordValues[11] = 0;
  EXPECT_EQ(ReadUploaderName(dos_, board_.config), "");
}

TEST_F(AddFilesTest, InfoRecordNumbersFollowTheDescriptionFile) {
  struct Case {
    std::vector<std::string> existing;
    int32_t first;
  };
  // Position 0 is the header, so the first file of an empty base gets number 1; after two existing
  // files the next free number is 3.
  for (const Case &c : {Case{{}, 1}, Case{{"OLD1.ZIP", "OLD2.ZIP"}, 3}}) {
    WriteBase(c.existing);
    for (const char *name : {"A.ZIP", "B.ZIP", "C.ZIP"}) {
      // The copies of the case before must go, or the second case would find the three names taken
      // and register nothing.
      std::filesystem::remove(host(std::string("FILES/") + name));
      WriteSourceFile(name, 1);
    }

    const AddReport report = Add({"A.ZIP", "B.ZIP", "C.ZIP"});

    const std::vector<FileIndexRecord> index = StoredIndex();
    ASSERT_EQ(index.size(), c.existing.size() + 3);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(report.files[k].infoRecordNo, c.first + k);
      EXPECT_EQ(index[c.existing.size() + k].infoRecordNo.get(), c.first + k);
    }
    EXPECT_EQ(StoredInfoCount(), index.size() + 1);
  }
}

TEST_F(AddFilesTest, TotalsCountEachFileByTheKilobyteRule) {
  WriteBase({"OLD.ZIP"});
  WriteAreaRecord(1, 100);
  // The run counts from board_.working, so the rewritten record of 1 file and 100 kilobytes has to
  // be selected into it before adding.
  ASSERT_TRUE(bbsdata::SelectWorkingArea(dos_, board_.config, 1, board_.working));
  // The sizes lie on both sides of each kilobyte boundary, with the empty file as the lowest case.
  const std::vector<std::pair<std::string, std::size_t>> files = {{"S0.BIN", 0},
                                                                  {"S1023.BIN", 1023},
                                                                  {"S1024.BIN", 1024},
                                                                  {"S2047.BIN", 2047},
                                                                  {"S2048.BIN", 2048}};
  std::vector<std::string> names;
  for (const auto &[name, size] : files) {
    WriteSourceFile(name, size);
    names.push_back(name);
  }

  const AddReport report = Add(names);

  EXPECT_EQ(report.filesAdded, 5);
  // Kilobytes are rounded down but count as at least 1: 0, 1023, 1024 and 2047 bytes give 1 each,
  // 2048 gives 2.
  EXPECT_EQ(report.kilobytesAdded, 1 + 1 + 1 + 1 + 2);
  EXPECT_TRUE(report.areaWritten);
  // 1 + 5 files and 100 + 6 kilobytes. Five files do not fit in one batch of four, so the totals
  // are reached by more than one write, and none may count a batch twice.
  EXPECT_EQ(BytesOf(StoredAreaRecord()), BytesOf(AreaRecordWith(6, 106)));
  EXPECT_EQ(BytesOf(board_.working.currentAreaRecord), BytesOf(AreaRecordWith(6, 106)));
}

TEST_F(AddFilesTest, EraseRemovesOnlyTheRegisteredSources) {
  for (const bool erase : {false, true}) {
    WriteBase({});
    // The second pass needs an empty area directory; the A.ZIP copied by the first would otherwise
    // make the name taken.
    std::filesystem::remove_all(host("FILES"));
    std::filesystem::create_directories(host("FILES"));
    WriteSourceFile("A.ZIP", 10);
    WriteSourceFile("TAKEN.ZIP", 10);
    // Differs from the source in length and content, so an overwrite would show in the check
    // below.
    WriteAreaFile("TAKEN.ZIP", 99);

    const AddReport report = Add({"A.ZIP", "TAKEN.ZIP"}, erase);

    EXPECT_EQ(Outcomes(report),
              (std::vector<AddOutcome>{AddOutcome::kAdded, AddOutcome::kNameTaken}));
    EXPECT_EQ(hostExists("SOURCE/A.ZIP"), !erase);
    EXPECT_EQ(report.files[0].sourceErased, erase);
    EXPECT_TRUE(hostExists("SOURCE/TAKEN.ZIP"));
    EXPECT_EQ(scratch_.read("FILES/TAKEN.ZIP"), std::string(99, 'x')) << "never overwritten";
    EXPECT_EQ(StoredIndex().size(), 1u);
  }
}

// B.ZIP is never written. Having no spelling in the source directory, it is not copied ahead but
// waits for its turn and fails there; C.ZIP is looked up after that and must still go through.
TEST_F(AddFilesTest, FailingCopyAmongThreeIsNeitherRegisteredNorCounted) {
  WriteBase({});
  WriteSourceFile("A.ZIP", 2048);
  WriteSourceFile("C.ZIP", 4096);

  const AddReport report = Add({"A.ZIP", "B.ZIP", "C.ZIP"}, true);

  EXPECT_EQ(Outcomes(report), (std::vector<AddOutcome>{AddOutcome::kAdded, AddOutcome::kCopyFailed,
                                                       AddOutcome::kAdded}));
  EXPECT_EQ(report.files[1].copyResult, dos::kCopySourceFailed);
  const std::vector<FileIndexRecord> index = StoredIndex();
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index[1].fileName.get(), "C.ZIP");
  // The failed file uses up no record number: C.ZIP follows A.ZIP directly.
  EXPECT_EQ(index[1].infoRecordNo.get(), 2);
  EXPECT_EQ(StoredAreaRecord().fileCount.get(), 2);
  EXPECT_EQ(StoredAreaRecord().totalKilobytes.get(), 2 + 4);
}

TEST_F(AddFilesTest, SameHostFileIsRegisteredAndNeverErased) {
  struct Case {
    const char *name;
    std::string sourceDir;
  };
  // Three spellings of one directory. The run compares device and inode, not paths, so each must
  // be recognised as the file's own destination.
  const std::vector<Case> cases = {{"the area's own directory", kFilePath},
                                   {"another spelling of it", "c:\\files\\"},
                                   {"a native path to it", host("FILES") + "/"}};
  for (const Case &c : cases) {
    WriteBase({});
    WriteAreaFile("HERE.ZIP", 3000);

    const AddReport report = Add({"HERE.ZIP"}, true, c.sourceDir);

    // Erasing is asked for, yet the file must stay: source and destination are one file, and
    // removing it would lose the only copy.
    ASSERT_EQ(Outcomes(report), std::vector<AddOutcome>{AddOutcome::kAddedSameFile}) << c.name;
    EXPECT_EQ(report.files[0].copyResult, dos::kCopySameFile);
    EXPECT_FALSE(report.files[0].sourceErased);
    EXPECT_EQ(scratch_.read("FILES/HERE.ZIP"), std::string(3000, 'x')) << c.name;
    EXPECT_EQ(StoredIndex().size(), 1u);
    EXPECT_EQ(StoredInfo(1).fileSize.get(), 3000);
  }
}

// The last free place is taken by the file before; the next file's copy is never begun.
TEST_F(AddFilesTest, FullBaseTakesNoMoreFiles) {
  struct Case {
    int16_t fileCount;
    std::vector<std::string> names;
    std::vector<AddOutcome> outcomes;
  };
  // In the second case LAST.ZIP takes the last place. While its copy is outstanding, ONEMORE.ZIP
  // counts as one file too many and is not copied ahead; at its turn the base is full.
  const std::vector<Case> cases = {
      {kMaxFileCount, {"ONEMORE.ZIP"}, {AddOutcome::kBaseFull}},
      {kMaxFileCount - 1, {"LAST.ZIP", "ONEMORE.ZIP"}, {AddOutcome::kAdded, AddOutcome::kBaseFull}},
  };
  for (const Case &c : cases) {
    WriteBase({});
    std::filesystem::remove_all(host("FILES"));
    std::filesystem::create_directories(host("FILES"));
    // The index stays empty and only the area record claims the files. The run takes the larger of
    // the two counts, so a full base needs no thousands of records.
    WriteAreaRecord(c.fileCount, 40000);
    ASSERT_TRUE(bbsdata::SelectWorkingArea(dos_, board_.config, 1, board_.working));
    for (const std::string &name : c.names) {
      WriteSourceFile(name, 10);
    }

    const AddReport report = Add(c.names, true);

    EXPECT_EQ(Outcomes(report), c.outcomes) << c.fileCount;
    EXPECT_TRUE(hostExists("SOURCE/ONEMORE.ZIP"));
    EXPECT_FALSE(hostExists("FILES/ONEMORE.ZIP"));
    // One name leaves 0 index records, two names leave 1.
    EXPECT_EQ(StoredIndex().size(), c.names.size() - 1);
    EXPECT_EQ(StoredAreaRecord().fileCount.get(), kMaxFileCount);
  }
}

// A signal that ends the program comes at some moment of a run; the run ends between two files,
// so the area's directory holds no copy without its records and the totals count every record.
TEST_F(AddFilesTest, AnEndingSignalEndsTheRunBetweenFiles) {
  // Enough data that the run has a good chance of still being busy when the signal arrives.
  std::vector<std::string> names;
  for (int n = 0; n < 80; ++n) {
    names.push_back("F" + std::to_string(n) + ".ZIP");
    WriteSourceFile(names.back(), 128 * 1024);
  }
  int endedEarly = 0;
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    for (const std::size_t after : {1u, 7u, 30u}) {
      WriteBase({});
      // With the totals starting at zero, the stored file count can be compared directly with the
      // number of index records.
      WriteAreaRecord(0, 0);
      ASSERT_TRUE(bbsdata::SelectWorkingArea(dos_, board_.config, 1, board_.working));
      std::filesystem::remove_all(host("FILES"));
      std::filesystem::create_directories(host("FILES"));
      // The signal has to end a process, so the run goes into a child and the test judges the
      // files it leaves.
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::signal(sig, SIG_DFL);
        // The child checks nothing and leaves through _exit, so the exit handlers and output
        // buffers inherited from the test program are not run or written a second time.
        Add(names);
        ::_exit(0);
      }
      // The signal is sent once the index holds `after` records, at any moment of the run.
      const std::string index = host("DATA/1.idx");
      // Polls every 100 microseconds or so, for 20000 rounds at most, and stops early when the
      // child has already ended.
      for (int wait = 0; wait < 20000 && ::waitpid(child, nullptr, WNOHANG) == 0; ++wait) {
        std::error_code ec;
        // For 7 records of 17 bytes this waits until the index reaches 119 bytes.
        if (std::filesystem::file_size(index, ec) >= after * sizeof(FileIndexRecord)) {
          break;
        }
        ::usleep(100);
      }
      ::kill(child, sig);
      // Starts at 0 because a child already collected by the loop leaves nothing for the next
      // waitpid; 0 reads as a normal exit and is not counted as ended early.
      int status = 0;
      ::waitpid(child, &status, 0);
      endedEarly += WIFSIGNALED(status) && WTERMSIG(status) == sig;

      const std::vector<FileIndexRecord> records = StoredIndex();
      std::set<std::string> registered;
      for (const FileIndexRecord &record : records) {
        registered.insert(record.fileName.get());
      }
      for (const auto &entry : std::filesystem::directory_iterator(host("FILES"))) {
        EXPECT_EQ(registered.count(entry.path().filename().string()), 1u)
            << entry.path().filename() << " has no records, signal " << sig << " after " << after;
      }
      // The set drops duplicates, so equal sizes mean no file was registered twice.
      EXPECT_EQ(registered.size(), records.size());
      EXPECT_EQ(StoredAreaRecord().fileCount.get(), static_cast<int16_t>(records.size()));
      EXPECT_EQ(StoredInfoCount(), records.size() + 1);
    }
  }
  // A single run may finish before its signal, so just one of the nine has to be cut short for the
  // test to have shown something.
  EXPECT_GT(endedEarly, 0) << "no signal came before the run's end";
}

// Copies are made ahead and registered a few at a time; the progress still tells each file's
// turn and outcome in the request's order, one after the other, a large file among them.
TEST_F(AddFilesTest, ProgressTellsEachFileInTurnAndInOrder) {
  WriteBase({});
  std::vector<std::string> names;
  // Eleven names exceed the nine copies that may be unregistered at once, so looking ahead has to
  // resume during the run.
  for (int n = 0; n < 11; ++n) {
    names.push_back("P" + std::to_string(n) + ".ZIP");
    // 2 << 20 is 2097152 bytes. Name 5 lies inside what would be the second batch of four, 4 to 7,
    // where a large file may not stand behind another.
    WriteSourceFile(names.back(), n == 5 ? 2 << 20 : 100 + n);
  }
  AddRequest request;
  request.sourceDir = kSourceDir;
  request.names = names;
  std::vector<std::string> events, expected;
  AddObserver observer;
  // Both callbacks run on the calling thread, so the vector needs no lock although copies are made
  // on another.
  observer.copying = [&](const std::string &source) { events.push_back("copying " + source); };
  observer.done = [&](const AddedFile &file) { events.push_back("done " + file.sourcePath); };

  const AddReport report = CopyAndRegisterFiles(board_, request, observer);

  // Strict pairs are expected even within a batch: for the files after its first, the turn is told
  // just before the outcome.
  for (const std::string &name : names) {
    expected.push_back("copying " + std::string(kSourceDir) + name);
    expected.push_back("done " + std::string(kSourceDir) + name);
  }
  EXPECT_EQ(events, expected);
  EXPECT_EQ(report.filesAdded, 11);
  const std::vector<FileIndexRecord> index = StoredIndex();
  ASSERT_EQ(index.size(), names.size());
  for (std::size_t k = 0; k < names.size(); ++k) {
    EXPECT_EQ(index[k].fileName.get(), names[k]);
    EXPECT_EQ(report.files[k].infoRecordNo, static_cast<int32_t>(k + 1));
  }
}

// A stop asked for ends the run once the copies made by then are registered and counted: no
// copy without its records, the names after them untouched.
TEST_F(AddFilesTest, AStopEndsTheRunWithEveryCopyMadeRegistered) {
  WriteBase({});
  WriteAreaRecord(0, 0);
  ASSERT_TRUE(bbsdata::SelectWorkingArea(dos_, board_.config, 1, board_.working));
  std::vector<std::string> names;
  for (int n = 0; n < 40; ++n) {
    names.push_back("Q" + std::to_string(n) + ".ZIP");
    WriteSourceFile(names.back(), 4096);
  }
  AddRequest request;
  request.sourceDir = kSourceDir;
  request.names = names;
  // With erasing on, a file must be in exactly one of the two directories, which shows for each
  // name whether it was reached.
  request.eraseOriginals = true;
  int asked = 0;
  AddObserver observer;
  // Says yes to the first question and no to later ones, so a run that forgot the answer would go
  // on.
  observer.stop = [&asked] { return ++asked == 1; };

  const AddReport report = CopyAndRegisterFiles(board_, request, observer);

  // The run remembers the stop and does not ask again while it registers the copies still under
  // way.
  EXPECT_EQ(asked, 1);
  ASSERT_GE(report.files.size(), 1u);
  // The bound is 2 * 4 + 1 = 9: the copies handed over before the question was asked.
  EXPECT_LE(report.files.size(), static_cast<std::size_t>(kAddUnregisteredCopies));
  const std::vector<FileIndexRecord> index = StoredIndex();
  ASSERT_EQ(index.size(), report.files.size());
  for (std::size_t k = 0; k < names.size(); ++k) {
    // The names reached are the first ones of the request, without gaps.
    const bool reached = k < report.files.size();
    EXPECT_EQ(hostExists("FILES/" + names[k]), reached) << names[k];
    EXPECT_EQ(hostExists("SOURCE/" + names[k]), !reached) << names[k];
    if (reached) {
      EXPECT_EQ(index[k].fileName.get(), names[k]);
      EXPECT_TRUE(report.files[k].registered()) << names[k];
    }
  }
  EXPECT_EQ(StoredAreaRecord().fileCount.get(), static_cast<int16_t>(index.size()));
}

TEST_F(AddFilesTest, NamesThatAreNoBareFileNameAreRefused) {
  WriteBase({});
  // Lies where the first name would lead from the source directory, so the refusal cannot come
  // from a missing file.
  scratch_.write("ESCAPE.ZIP", "outside");

  // The first name holds a directory part, the second has 16 characters where the index field
  // takes 12. Both are refused before a copy is tried.
  const AddReport report = Add({"..\\ESCAPE.ZIP", "TOOLONGNAME.ZIPX"});

  EXPECT_EQ(Outcomes(report),
            (std::vector<AddOutcome>{AddOutcome::kBadName, AddOutcome::kBadName}));
  EXPECT_EQ(dataFile("1.idx"), "");
}

TEST_F(AddFilesTest, BaseThatCannotBeOpenedTakesNothing) {
  std::filesystem::remove(host("DATA/1.idx"));
  std::filesystem::remove(host("DATA/1.cvn"));
  WriteSourceFile("A.ZIP", 10);

  const AddReport report = Add({"A.ZIP"}, true);

  EXPECT_FALSE(report.baseOpened);
  // The run returns before it reaches the first name, so the report lists none, not even as
  // failed.
  EXPECT_TRUE(report.files.empty());
  EXPECT_FALSE(hostExists("FILES/A.ZIP"));
  EXPECT_TRUE(hostExists("SOURCE/A.ZIP"));
  // A failed opening must not leave a new, empty index behind.
  EXPECT_FALSE(hostExists("DATA/1.idx"));
  EXPECT_FALSE(FileBaseOpens(board_));
}

TEST_F(AddFilesTest, InterruptedPackIsFinishedBeforeAdding) {
  // The state a pack leaves between its renames: the new 1.cvn in place, its index in 1.ibi.
  WriteBase({"OLD.ZIP", "GONE.ZIP"});
  // Holds the header and one description, while 1.idx still lists two files; the index that
  // matches it is the one in 1.ibi.
  scratch_.write("DATA/1.cvn",
                 BytesOf(testing::DistinctHeader()) + BytesOf(testing::DistinctInfo(1)));
  scratch_.write("DATA/1.ibi", BytesOf(testing::IndexOf("OLD.ZIP", 1)));
  WriteAreaFile("OLD.ZIP", 1);
  WriteSourceFile("NEW.ZIP", 1);

  const AddReport report = Add({"NEW.ZIP"});

  ASSERT_EQ(Outcomes(report), std::vector<AddOutcome>{AddOutcome::kAdded});
  const std::vector<FileIndexRecord> index = StoredIndex();
  // OLD.ZIP from the recovered index and NEW.ZIP. Opening the base before the recovery would have
  // added to the old index, GONE.ZIP included.
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index[0].fileName.get(), "OLD.ZIP");
  // The header is record 0 and OLD.ZIP record 1, so the new file gets 2.
  EXPECT_EQ(index[1].infoRecordNo.get(), 2);
  EXPECT_FALSE(hostExists("DATA/1.ibi"));
  EXPECT_EQ(StoredAreaRecord().fileCount.get(), 2);
}

} // namespace
} // namespace cvfb::maintenance
