/*
 * Checks that a description is found inside an archive, that whole reads detect damage, and that
 * broken archives or misbehaving readers cost only their own result. The layout tests read from
 * memory in this process, while the fixture tests write archives below a scratch directory and
 * mostly read them through the forked children. Bad archives are mixed with good ones, so a lost,
 * repeated or shifted result shows against a list of expected outcomes built alongside the paths.
 * A reader function replaces the reading inside the child, and shell scripts replace the external
 * tools, so that crashes, hangs and floods can be produced at will. Some tests change TMPDIR for
 * the whole process, which the children inherit when they are forked.
 */
#include "archive/archive_reader.h"

#include "archive/archive_test_support.h"
#include "archive/legacy_archive_test_support.h"
#include "dos/scratch_dir.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace cvfb::archive {
namespace {

using testing::ArchiveFormat;
using testing::HostileCase;
using testing::HostileCases;
using testing::Member;
using testing::WriteArc;
using testing::WriteArchive;
using testing::WriteArj;

// kDiz and kSdi have to differ: where an archive holds both members, the bytes as well as the name
// tell which one was read.
const std::string kDiz = testing::kTableDiz;
const std::string kSdi = testing::kTableSdi;
const std::string kBody = testing::kTableBody;

// The names serve failure messages and the generated test names. The switch has no default, so a
// compiler that checks switches over enums can point out an enumerator added later without a name.
const char *FormatName(ArchiveFormat format) {
  switch (format) {
  case ArchiveFormat::kZip:
    return "zip";
  case ArchiveFormat::kSevenZip:
    return "7z";
  case ArchiveFormat::kTar:
    return "tar";
  case ArchiveFormat::kTarGz:
    return "tar.gz";
  case ArchiveFormat::kCpio:
    return "cpio";
  case ArchiveFormat::kIso:
    return "iso";
  }
  return "?";
}

// One archive content and what reading it must give. The order of the members matters, because it
// is the order they are handed to the archive writer. For outcomes other than kFound both strings
// stay empty and are compared too, so a stray name or leftover bytes fail the test.
struct LayoutCase {
  const char *what;
  std::vector<Member> members;
  ArchiveOutcome outcome;
  std::string member; // the member read, when found
  std::string bytes;
};

// The format is left out, so the same table runs against each format of the suite. The case with
// both members puts DESC.SDI first: a reader that stopped at the first description it met would
// return kSdi there. The empty description must be kFound with no bytes, which keeps it apart from
// kNoDescription.
std::vector<LayoutCase> Layouts() {
  return {
      {"description first",
       {{"FILE_ID.DIZ", kDiz}, {"GAME.EXE", kBody}},
       ArchiveOutcome::kFound,
       "FILE_ID.DIZ",
       kDiz},
      {"description last behind other members",
       {{"GAME.EXE", kBody}, {"README.TXT", kBody}, {"FILE_ID.DIZ", kDiz}},
       ArchiveOutcome::kFound,
       "FILE_ID.DIZ",
       kDiz},
      {"lower case name",
       {{"GAME.EXE", kBody}, {"file_id.diz", kDiz}},
       ArchiveOutcome::kFound,
       "file_id.diz",
       kDiz},
      {"only in a subfolder",
       {{"SUB", "", true}, {"SUB/FILE_ID.DIZ", kDiz}},
       ArchiveOutcome::kNoDescription,
       "",
       ""},
      {"DESC.SDI only",
       {{"GAME.EXE", kBody}, {"DESC.SDI", kSdi}},
       ArchiveOutcome::kFound,
       "DESC.SDI",
       kSdi},
      {"both present: FILE_ID.DIZ wins",
       {{"DESC.SDI", kSdi}, {"GAME.EXE", kBody}, {"FILE_ID.DIZ", kDiz}},
       ArchiveOutcome::kFound,
       "FILE_ID.DIZ",
       kDiz},
      {"empty description",
       {{"FILE_ID.DIZ", ""}, {"GAME.EXE", kBody}},
       ArchiveOutcome::kFound,
       "FILE_ID.DIZ",
       ""},
      {"neither", {{"GAME.EXE", kBody}}, ArchiveOutcome::kNoDescription, "", ""},
      {"a folder named like the description",
       {{"FILE_ID.DIZ", "", true}, {"FILE_ID.DIZ/X", kBody}},
       ArchiveOutcome::kNoDescription,
       "",
       ""},
  };
}

class LayoutTest : public ::testing::TestWithParam<ArchiveFormat> {};

TEST_P(LayoutTest, FindsTheRootDescriptionMember) {
  for (const LayoutCase &c : Layouts()) {
    const std::string archive = WriteArchive(GetParam(), c.members);
    // The empty braces are default limits: members up to 64 KiB and 10000 members, far above what
    // the table needs. This path forks no child, so a crash here would end the test program
    // itself.
    const ArchiveDescription result = ReadArchiveDescriptionFromMemory(archive, {});
    EXPECT_EQ(result.outcome, c.outcome) << c.what;
    EXPECT_EQ(result.member, c.member) << c.what;
    EXPECT_EQ(result.bytes, c.bytes) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, LayoutTest,
                         ::testing::Values(ArchiveFormat::kZip, ArchiveFormat::kSevenZip,
                                           ArchiveFormat::kTar, ArchiveFormat::kTarGz,
                                           ArchiveFormat::kCpio, ArchiveFormat::kIso),
                         [](const ::testing::TestParamInfo<ArchiveFormat> &info) {
                           std::string name = FormatName(info.param);
                           // GoogleTest allows only letters, digits and underscores in a parameter
                           // name, so "tar.gz" becomes "targz".
                           std::erase(name, '.');
                           return name;
                         });

TEST(ArchiveReaderTest, RecognisesTheLegacyFormatsByTheirFirstBytes) {
  // The length is given because the fourth byte is a NUL; built from the bare literal, the string
  // would end after three bytes.
  EXPECT_EQ(LegacyArchiveFormat(std::string("\x60\xEA\x29\x00", 4)), "ARJ");
  std::string zoo = "ZOO 2.10 Archive.\x1A";
  // The text with its closing 0x1A is 18 bytes long, so the resize adds two NULs and the four tag
  // bytes land at offsets 20 to 23.
  zoo.resize(20, '\0');
  zoo += "\xDC\xA7\xC4\xFD";
  EXPECT_EQ(LegacyArchiveFormat(zoo), "ZOO");
  // Two leading bytes, then a name field of 13 bytes: the 8 of GAME.EXE and 5 NULs, 15 in all. The
  // same two leading bytes without a name are checked below and must not count as ARC, since so
  // short a mark could begin many other files.
  EXPECT_EQ(LegacyArchiveFormat(std::string("\x1A\x08GAME.EXE\0\0\0\0\0", 15)), "ARC");
  EXPECT_EQ(LegacyArchiveFormat("PK\x03\x04"), "");
  EXPECT_EQ(LegacyArchiveFormat(std::string("\x1A\x08", 2)), "");
  EXPECT_EQ(LegacyArchiveFormat(""), "");
}

// Archives on disk, read through the children as the file base operation reads them.
class BoundedReaderTest : public ::testing::Test {
protected:
  std::string put(const std::string &name, const std::string &bytes) {
    return scratch_.write("in/" + name, bytes).string();
  }

  // Runs the bounded reading and collects its results. An empty `reader` leaves the normal archive
  // reading in place. Links are not followed here; tests that need them followed call the function
  // directly.
  std::vector<ArchiveDescription> readAll(const std::vector<std::string> &paths,
                                          const ArchiveLimits &limits,
                                          const ArchiveReaderFn &reader = {}) {
    std::vector<ArchiveDescription> results;
    ReadArchiveDescriptionsBounded(
        paths, FinalLink::kNotFollowed, limits,
        [&](std::size_t index, ArchiveDescription result) {
          // Before the push the size equals the index due next, so a skipped, repeated or
          // reordered result fails here even when its outcome happens to match.
          EXPECT_EQ(index, results.size()) << "results come in order, one each";
          results.push_back(std::move(result));
        },
        reader);
    return results;
  }

  // Reduces results to their outcomes, so that one comparison checks both the number and the order
  // and prints the two lists when they differ.
  static std::vector<ArchiveOutcome> Outcomes(const std::vector<ArchiveDescription> &results) {
    std::vector<ArchiveOutcome> outcomes;
    for (const ArchiveDescription &r : results)
      outcomes.push_back(r.outcome);
    return outcomes;
  }

  // Every file below the scratch directory with its size.
  std::map<std::string, std::uintmax_t> listing() const {
    std::map<std::string, std::uintmax_t> files;
    // Directories are entered with size 0, so a directory left behind shows as well as a new or
    // grown file. A file rewritten with the same length would not show.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(scratch_.path()))
      files[entry.path().string()] = entry.is_regular_file() ? entry.file_size() : 0;
    return files;
  }

  bbsdata::ScratchDir scratch_;
};

TEST_F(BoundedReaderTest, HostileArchivesEndInAnOutcomeAndTheRunGoesOn) {
  std::vector<std::string> paths;
  std::vector<ArchiveOutcome> expected;
  for (const HostileCase &c : HostileCases()) {
    // The name takes the size of the list before the push, which is the archive's own index: H0,
    // OK1, H2, OK3 and so on. Hostile archives are therefore at even indices and sound ones at odd
    // indices, which the check of the results relies on.
    paths.push_back(put("H" + std::to_string(paths.size()) + ".ZIP", c.make()));
    expected.push_back(c.description);
    paths.push_back(put("OK" + std::to_string(paths.size()) + ".ZIP",
                        WriteArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", kDiz}})));
    expected.push_back(ArchiveOutcome::kFound);
  }
  // Taken after the last input is written and before the first read, so a difference later can
  // come only from the reading.
  const auto before = listing();

  ArchiveLimits limits;
  // Batches of four hold two hostile and two sound archives each, so sound ones share a child with
  // hostile ones and must still get their result if that child dies.
  limits.batchSize = 4;
  const std::vector<ArchiveDescription> results = readAll(paths, limits);

  ASSERT_EQ(results.size(), paths.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    // Two paths were added for each case, so halving the index gives the case: results 4 and 5
    // both belong to case 2, the hostile archive and the sound one behind it.
    const char *what = HostileCases()[i / 2].what;
    EXPECT_EQ(results[i].outcome, expected[i]) << (i % 2 ? "the archive after: " : "") << what;
    if (expected[i] != ArchiveOutcome::kFound) {
      EXPECT_TRUE(results[i].bytes.empty()) << what;
    }
  }
  EXPECT_EQ(listing(), before) << "nothing was written";
}

// Uses the same hostile archives as the test above but expects `whole` instead of `description`,
// since an archive can yield its description and still be broken further on.
TEST_F(BoundedReaderTest, ReadingWholeFindsDamageBehindTheDescriptionAndReadsGoodOnesWhole) {
  std::vector<std::string> paths;
  std::vector<ArchiveOutcome> expected;
  std::vector<std::string> what;
  for (const HostileCase &c : HostileCases()) {
    paths.push_back(put("H" + std::to_string(paths.size()) + ".ZIP", c.make()));
    expected.push_back(c.whole);
    what.push_back(c.what);
  }
  for (ArchiveFormat format : {ArchiveFormat::kZip, ArchiveFormat::kSevenZip, ArchiveFormat::kTar,
                               ArchiveFormat::kTarGz, ArchiveFormat::kCpio, ArchiveFormat::kIso}) {
    // Zip, 7z, tar and the others are all stored under the extension .ARC, so they read whole only
    // if the contents, not the file name, choose the reader. The subfolder and its file make the
    // whole read go past the root.
    paths.push_back(put("OK" + std::to_string(paths.size()) + ".ARC",
                        WriteArchive(format, {{"GAME.EXE", testing::NoiseBytes(100000)},
                                              {"SUB", "", true},
                                              {"SUB/README.TXT", kBody},
                                              {"FILE_ID.DIZ", kDiz}})));
    expected.push_back(ArchiveOutcome::kReadWhole);
    what.push_back(FormatName(format));
  }
  const auto before = listing();
  ArchiveLimits limits;
  limits.batchSize = 4;
  std::vector<ArchiveDescription> results;
  ReadArchivesWholeBounded(paths, FinalLink::kNotFollowed, limits,
                           [&](std::size_t index, ArchiveDescription result) {
                             EXPECT_EQ(index, results.size());
                             results.push_back(std::move(result));
                           });
  ASSERT_EQ(results.size(), paths.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].outcome, expected[i]) << what[i] << ": " << WholeReadText(results[i]);
  }
  // Index 8 is the ninth entry of HostileCases(), the one damaged inside GAME.EXE. The hostile
  // archives come first in `paths`, one each, so adding or moving a case before that entry changes
  // the index needed here.
  EXPECT_EQ(WholeReadText(results[8]), "damaged archive (member GAME.EXE)");
  EXPECT_EQ(listing(), before) << "nothing was written";
}

TEST_F(BoundedReaderTest, SeveralChildrenAtOnceGiveTheSameResultsInOrder) {
  // A crash among siblings is still a crash, not a time-out: no sibling (the hanging one
  // included) holds the end of its pipe.
  const std::string good = WriteArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", kDiz}});
  std::vector<std::string> paths;
  std::vector<ArchiveOutcome> expected;
  for (int i = 0; i < 40; ++i) {
    // Indices 3, 10, 17, 24, 31 and 38 crash and 20 hangs. With batches of three, 3 is the first
    // of its batch (3 to 5), 10 the middle of 9 to 11 and 17 the last of 15 to 17, so a crash is
    // tried at each position in a batch.
    const bool crash = i % 7 == 3, hang = i == 20;
    paths.push_back(put((crash ? "BAD" : hang ? "HANG" : "OK") + std::to_string(i), good));
    expected.push_back(crash  ? ArchiveOutcome::kDamaged
                       : hang ? ArchiveOutcome::kTimedOut
                              : ArchiveOutcome::kFound);
  }
  ArchiveLimits limits;
  limits.batchSize = 3;
  // Up to four batches, twelve archives, are in progress at once, so later batches can finish
  // while the one with the hanging archive still waits. The results must come in order
  // nevertheless.
  limits.children = 4;
  limits.wallTime = std::chrono::milliseconds(3000);
  // The files all hold the same sound archive; only the file name decides how the reader behaves.
  // `limits` is captured by reference, which is enough because the reading ends before this test
  // returns.
  const ArchiveReaderFn reader = [&limits](const std::string &path, const std::string &workDir) {
    const std::string name = std::filesystem::path(path).filename().string();
    if (name.rfind("BAD", 0) == 0) {
      // Dies at once, as a real crash does: under a sanitizer its own handler would first write a
      // report, which on a busy machine can outlast the siblings' wall-clock limit.
      std::signal(SIGSEGV, SIG_DFL);
      std::raise(SIGSEGV);
    }
    // pause() sleeps without using processor time, so the wall-clock limit has to end this reader.
    if (name.rfind("HANG", 0) == 0)
      pause();
    return ReadArchiveDescription(path, FinalLink::kNotFollowed, limits, workDir);
  };
  EXPECT_EQ(Outcomes(readAll(paths, limits, reader)), expected);
}

// A link planted where an archive was, to a damaged archive, read by each reader: followed
// only where the caller asks for it.
TEST_F(BoundedReaderTest, ALinkIsReadThroughOnlyWhenFollowed) {
  std::string damaged = WriteArchive(
      ArchiveFormat::kZip, {{"FILE_ID.DIZ", kDiz}, {"GAME.EXE", testing::NoiseBytes(65536)}});
  // The first "GAME.EXE" in a zip is in the member's local header, directly before its data, so
  // 1000 bytes further lies within the 65536 bytes of noise. The XOR with a non-zero value is sure
  // to change the byte. The description stands earlier and stays intact: looking for it gives
  // kFound, reading the whole gives kDamaged.
  damaged[damaged.find("GAME.EXE") + 1000] ^= 0x55;
  const std::string target = put("TARGET.ZIP", damaged);
  const std::string link = scratch_.str() + "/in/LINK.ZIP";
  std::filesystem::create_symlink(target, link);
  // The expected outcome for each of the two readers. Unfollowed, both must stop at the opening;
  // followed, they must differ, which proves that the target was really read and not merely
  // opened.
  struct Case {
    FinalLink link;
    ArchiveOutcome description;
    ArchiveOutcome whole;
  };
  for (const Case &c :
       {Case{FinalLink::kNotFollowed, ArchiveOutcome::kCannotOpen, ArchiveOutcome::kCannotOpen},
        Case{FinalLink::kFollowed, ArchiveOutcome::kFound, ArchiveOutcome::kDamaged}}) {
    const char *what = c.link == FinalLink::kFollowed ? "followed" : "not followed";
    std::vector<ArchiveOutcome> described, whole;
    ReadArchiveDescriptionsBounded({link}, c.link, {}, [&](std::size_t, ArchiveDescription r) {
      described.push_back(r.outcome);
    });
    ReadArchivesWholeBounded(
        {link}, c.link, {}, [&](std::size_t, ArchiveDescription r) { whole.push_back(r.outcome); });
    EXPECT_EQ(described, std::vector<ArchiveOutcome>{c.description}) << what;
    EXPECT_EQ(whole, std::vector<ArchiveOutcome>{c.whole}) << what;
  }
}

// /dev/zero can be opened and never ends, so it must be refused for not being a regular file
// rather than read up to a limit. A directory is refused the same way, while a missing path has an
// outcome of its own.
TEST_F(BoundedReaderTest, MissingFilesAndDevicesAreNotOpened) {
  const std::vector<ArchiveDescription> results =
      readAll({scratch_.str() + "/in/NONE.ZIP", "/dev/zero", scratch_.str()}, {});
  EXPECT_EQ(Outcomes(results),
            (std::vector<ArchiveOutcome>{ArchiveOutcome::kFileMissing, ArchiveOutcome::kCannotOpen,
                                         ArchiveOutcome::kCannotOpen}));
}

// The atomic addition keeps the loop in place: C++ lets a compiler assume that a loop without side
// effects ends, and so remove an empty one.
[[noreturn]] void Spin() {
  std::atomic<unsigned> turns{0};
  for (;;)
    turns.fetch_add(1, std::memory_order_relaxed);
}

// Stands for readers that misbehave on the archive named "BAD": the rest read normally.
ArchiveReaderFn Misbehaving(std::function<void()> misbehave) {
  return [misbehave](const std::string &path, const std::string &workDir) {
    // The match is on the end of the path, so the misbehaving archive is stored as plain "BAD"
    // without an extension. When the misbehaviour returns, the archive is read normally and gives
    // kFound; an expected kDamaged thus shows that the child did not get that far.
    if (path.ends_with("BAD"))
      misbehave();
    return ReadArchiveDescription(path, FinalLink::kNotFollowed, ArchiveLimits{}, workDir);
  };
}

// `needsAddressLimit` marks a case that only the address-space limit can stop in the expected way;
// it is skipped where AddressSpaceLimited() is false.
struct MisbehaviourCase {
  const char *what;
  std::function<void()> misbehave;
  ArchiveOutcome outcome;
  bool needsAddressLimit = false;
};

TEST_F(BoundedReaderTest, AReaderThatHangsCrashesOrWritesCostsOnlyItsArchive) {
  const std::string blocked = scratch_.str() + "/written";
  const std::vector<MisbehaviourCase> cases = {
      {"hangs", [] { pause(); }, ArchiveOutcome::kTimedOut},
      {"spins", Spin, ArchiveOutcome::kTimedOut},
      {"crashes", [] { std::raise(SIGSEGV); }, ArchiveOutcome::kDamaged},
      {"aborts", [] { std::abort(); }, ArchiveOutcome::kDamaged},
      {"writes a file",
       [blocked] {
         // Opening may succeed and leave an empty file; it is the byte written next that breaks
         // the limit on file size. For that reason the check at the end of the test accepts a file
         // of size 0.
         const int fd = open(blocked.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
         (void)!write(fd, "x", 1);
         close(fd);
       },
       ArchiveOutcome::kDamaged},
      // Its pipe is descriptor 3 of the child; what it sends there is no result.
      {"floods its pipe",
       [] {
         const std::string junk(1 << 16, '\xff');
         for (;;)
           (void)!write(3, junk.data(), junk.size());
       },
       ArchiveOutcome::kDamaged},
      {"eats memory",
       [] {
         // Each block is 64 MiB and the child may map 256 MiB beyond what it started with, so an
         // allocation fails by about the fourth block. The blocks are kept in the vector because
         // freed ones would never add up to the limit.
         std::vector<std::unique_ptr<char[]>> blocks;
         for (;;)
           blocks.emplace_back(new char[64 << 20]());
       },
       ArchiveOutcome::kDamaged, true},
  };
  const std::string good = WriteArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", kDiz}});
  // BAD is second of four, and the default batch size of 32 puts them all in one child. A.ZIP
  // shows that a result given before the failure is kept, C.ZIP and D.ZIP that the rest of the
  // batch is read again.
  const std::vector<std::string> paths = {put("A.ZIP", good), put("BAD", good), put("C.ZIP", good),
                                          put("D.ZIP", good)};
  ArchiveLimits limits;
  // One second is also below the default of 5 processor seconds, so the spinning reader meets the
  // wall clock first. The processor limit has a test of its own below.
  limits.wallTime =
      std::chrono::milliseconds(1000); // ample for a sound archive on a loaded machine
  limits.addressSpace = 256u << 20;
  for (const MisbehaviourCase &c : cases) {
    // Without the limit this reader would go on taking real memory from the machine until the wall
    // clock stopped it.
    if (c.needsAddressLimit && !AddressSpaceLimited()) {
      std::cout << "[ SKIPPED  ] " << c.what << ": no address-space limit under the sanitizers\n";
      continue;
    }
    EXPECT_EQ(Outcomes(readAll(paths, limits, Misbehaving(c.misbehave))),
              (std::vector<ArchiveOutcome>{ArchiveOutcome::kFound, c.outcome,
                                           ArchiveOutcome::kFound, ArchiveOutcome::kFound}))
        << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists(blocked) && std::filesystem::file_size(blocked) > 0)
      << "a child can write no file";
}

TEST_F(BoundedReaderTest, TheProcessorTimeLimitEndsAReaderTheWallClockWouldNot) {
  const std::string good = WriteArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", kDiz}});
  ArchiveLimits limits;
  // The reverse of the setting above: a spinning reader uses up one processor second long before
  // 30 seconds pass. Spin is needed for this, as a reader asleep in pause() would use no processor
  // time.
  limits.cpuSeconds = 1;
  limits.wallTime = std::chrono::seconds(30);
  const auto results = readAll({put("BAD", good), put("B.ZIP", good)}, limits, Misbehaving(Spin));
  EXPECT_EQ(Outcomes(results),
            (std::vector<ArchiveOutcome>{ArchiveOutcome::kTimedOut, ArchiveOutcome::kFound}));
}

TEST_F(BoundedReaderTest, LegacyFormatsWithoutTheExternalReaderHaveNoReader) {
  ArchiveLimits limits;
  // Pointing both tools at paths that do not exist gives the same outcome on machines where unar
  // is installed.
  limits.unarPath = scratch_.str() + "/no-unar";
  limits.lsarPath = scratch_.str() + "/no-lsar";
  // Only the opening bytes of a ZOO archive are needed, since without a reader the format is
  // recognised and nothing after them is read.
  std::string zoo = "ZOO 2.10 Archive.\x1A";
  zoo.resize(20, '\0');
  zoo += "\xDC\xA7\xC4\xFD";
  const std::string good = WriteArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", kDiz}});
  const auto results = readAll(
      {put("OLD.ARJ", WriteArj({{"FILE_ID.DIZ", kDiz}})), put("A.ZIP", good),
       put("OLD.ARC", WriteArc({{"FILE_ID.DIZ", kDiz}})), put("OLD.ZOO", zoo), put("B.ZIP", good)},
      limits);
  // An assertion rather than an expectation, because the checks below index into the results.
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(Outcomes(results),
            (std::vector<ArchiveOutcome>{ArchiveOutcome::kNoReader, ArchiveOutcome::kFound,
                                         ArchiveOutcome::kNoReader, ArchiveOutcome::kNoReader,
                                         ArchiveOutcome::kFound}));
  // The format is filled in for kNoReader too, so that a report can say which kind of archive
  // could not be read.
  EXPECT_EQ(results[0].format, "ARJ");
  EXPECT_EQ(results[2].format, "ARC");
  EXPECT_EQ(results[3].format, "ZOO");
}

// The legacy formats through the external reader, which the build never requires: where it is
// not installed these tests skip. The temporary directory is one of the test's own, so that
// what the reading leaves there shows.
class ExternalReaderTest : public BoundedReaderTest {
protected:
  void SetUp() override {
    // Both tools are needed, lsar to list and unar to extract, so one of them missing is enough to
    // skip.
    if (access(limits_.unarPath.c_str(), X_OK) != 0 || access(limits_.lsarPath.c_str(), X_OK) != 0)
      GTEST_SKIP() << "unar is not installed; the ARJ, ARC and ZOO reading is not tested";
    std::filesystem::create_directories(tmp_);
    // The value is copied before setenv, which may invalidate the pointer getenv returned. The
    // optional keeps a variable that was not set apart from one set to an empty string.
    if (const char *old = getenv("TMPDIR"))
      oldTmp_ = old;
    setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    if (oldTmp_)
      setenv("TMPDIR", oldTmp_->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

  bool tmpIsEmpty() const { return std::filesystem::is_empty(tmp_); }

  // Every file outside the temporary directory.
  std::map<std::string, std::uintmax_t> filesOutsideTmp() const {
    std::map<std::string, std::uintmax_t> files = listing();
    // A plain prefix test on the path: it drops the temporary directory itself and all below it,
    // and would also drop a neighbour whose name merely begins with "tmp".
    std::erase_if(files, [this](const auto &file) { return file.first.starts_with(tmp_); });
    return files;
  }

  // An executable script standing for the reader.
  std::string script(const std::string &name, const std::string &body) {
    const std::string path = scratch_.write("bin/" + name, "#!/bin/sh\n" + body + "\n").string();
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  ArchiveLimits limits_;
  // scratch_ belongs to the base class and is constructed before this member, so its path is ready
  // here. SetUp creates the directory itself.
  std::string tmp_ = scratch_.str() + "/tmp";
  std::optional<std::string> oldTmp_;
};

// `what` must begin with the three letters of the format, "ARJ" or "ARC", because the test
// compares them with the format reported.
struct LegacyCase {
  const char *what;
  std::string archive;
  ArchiveOutcome outcome;
  std::string member; // the member read, when found
  std::string bytes;
};

// The 8 MiB description is far over the default cap of 64 KiB and must be refused without bytes.
// The case of eight bytes carries the ARJ mark and then junk: it is recognised by the mark, so it
// is a damaged archive and not an unknown file.
std::vector<LegacyCase> LegacyCases() {
  const std::string arj = WriteArj({{"GAME.EXE", kBody}, {"FILE_ID.DIZ", kDiz}});
  std::string badCrc = arj;
  // The search runs from the end because the description is the last member. It needs kDiz to
  // contain "The best" and WriteArj to store it uncompressed; otherwise rfind finds nothing and
  // the index is out of range. The stored checksum is left as it was and no longer matches the
  // text.
  badCrc[badCrc.rfind("The best")] = 'x';
  return {
      {"ARJ, description behind another member", arj, ArchiveOutcome::kFound, "FILE_ID.DIZ", kDiz},
      {"ARJ, lower case name", WriteArj({{"GAME.EXE", kBody}, {"file_id.diz", kDiz}}),
       ArchiveOutcome::kFound, "file_id.diz", kDiz},
      {"ARJ, DESC.SDI only", WriteArj({{"DESC.SDI", kSdi}, {"GAME.EXE", kBody}}),
       ArchiveOutcome::kFound, "DESC.SDI", kSdi},
      {"ARJ, both present: FILE_ID.DIZ wins",
       WriteArj({{"DESC.SDI", kSdi}, {"GAME.EXE", kBody}, {"File_Id.Diz", kDiz}}),
       ArchiveOutcome::kFound, "File_Id.Diz", kDiz},
      {"ARJ, only in a subfolder",
       WriteArj({{"SUB", "", true}, {"SUB/FILE_ID.DIZ", kDiz}, {"GAME.EXE", kBody}}),
       ArchiveOutcome::kNoDescription, "", ""},
      {"ARJ, a folder named like the description",
       WriteArj({{"FILE_ID.DIZ", "", true}, {"FILE_ID.DIZ/X", kDiz}}),
       ArchiveOutcome::kNoDescription, "", ""},
      {"ARJ, names leaving the root",
       WriteArj({{"../FILE_ID.DIZ", kDiz}, {"/FILE_ID.DIZ", kDiz}, {"/tmp/../DESC.SDI", kSdi}}),
       ArchiveOutcome::kNoDescription, "", ""},
      {"ARJ, neither", WriteArj({{"GAME.EXE", kBody}}), ArchiveOutcome::kNoDescription, "", ""},
      {"ARJ, empty description", WriteArj({{"FILE_ID.DIZ", ""}}), ArchiveOutcome::kFound,
       "FILE_ID.DIZ", ""},
      {"ARJ, a description member of 8 MiB", testing::ArjOfZeros("FILE_ID.DIZ", 8 << 20),
       ArchiveOutcome::kTooLarge, "", ""},
      {"ARJ, the description's checksum wrong", badCrc, ArchiveOutcome::kDamaged, "", ""},
      {"ARJ, truncated", arj.substr(0, arj.size() / 2), ArchiveOutcome::kDamaged, "", ""},
      {"ARJ, only the first bytes", std::string("\x60\xEA\x29\x00junk", 8),
       ArchiveOutcome::kDamaged, "", ""},
      {"ARC, mixed case name behind another member",
       WriteArc({{"GAME.EXE", kBody}, {"File_Id.Diz", kDiz}}), ArchiveOutcome::kFound,
       "File_Id.Diz", kDiz},
      {"ARC, neither", WriteArc({{"GAME.EXE", kBody}}), ArchiveOutcome::kNoDescription, "", ""},
  };
}

TEST_F(ExternalReaderTest, ReadsTheRootDescriptionOfLegacyArchivesAndTheRunGoesOn) {
  std::vector<std::string> paths;
  const std::string good = WriteArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", kSdi}});
  const std::vector<LegacyCase> cases = LegacyCases();
  for (const LegacyCase &c : cases) {
    // ARC archives get the extension .ARJ as well, so the format checked below has to come from
    // the contents.
    paths.push_back(put("L" + std::to_string(paths.size()) + ".ARJ", c.archive));
    paths.push_back(put("OK" + std::to_string(paths.size()) + ".ZIP", good));
  }
  const auto before = filesOutsideTmp();

  ArchiveLimits limits = limits_;
  limits.batchSize = 4;
  const std::vector<ArchiveDescription> results = readAll(paths, limits);

  ASSERT_EQ(results.size(), paths.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const LegacyCase &c = cases[i];
    // Each case added two paths: the legacy archive at 2 * i and the sound zip at 2 * i + 1.
    const ArchiveDescription &r = results[2 * i];
    EXPECT_EQ(r.outcome, c.outcome) << c.what;
    EXPECT_EQ(r.member, c.member) << c.what;
    EXPECT_EQ(r.bytes, c.bytes) << c.what;
    EXPECT_EQ(r.format, std::string_view(c.what).substr(0, 3)) << c.what;
    EXPECT_EQ(results[2 * i + 1].outcome, ArchiveOutcome::kFound)
        << "the archive after: " << c.what;
  }
  EXPECT_EQ(filesOutsideTmp(), before) << "nothing was written";
  EXPECT_TRUE(tmpIsEmpty()) << "the private directories were removed";
}

TEST_F(ExternalReaderTest, TheReaderWorksInAGivenDirectoryAndLeavesItEmpty) {
  const std::string work = scratch_.str() + "/work";
  std::filesystem::create_directories(work);
  const ArchiveDescription result = ReadArchiveDescription(
      put("OLD.ARJ", WriteArj({{"FILE_ID.DIZ", kDiz}})), FinalLink::kNotFollowed, limits_, work);
  EXPECT_EQ(result.outcome, ArchiveOutcome::kFound);
  EXPECT_EQ(result.bytes, kDiz);
  EXPECT_TRUE(std::filesystem::is_empty(work));
  // The tools are installed here, or the test would have been skipped, so only the empty directory
  // argument can be the reason for kNoReader.
  EXPECT_EQ(ReadArchiveDescription(put("NEW.ARJ", WriteArj({{"FILE_ID.DIZ", kDiz}})),
                                   FinalLink::kNotFollowed, limits_, {})
                .outcome,
            ArchiveOutcome::kNoReader)
      << "without a directory of its own the reader is never run";
}

TEST_F(ExternalReaderTest, TheMemberBoundHoldsForTheListing) {
  std::vector<testing::LegacyMember> members;
  // Sixty empty members stand before the description, which is therefore the 61st. With a bound of
  // 50 the scan has to give up before it, though a full listing would have found it.
  for (int i = 0; i < 60; ++i)
    members.push_back({"F" + std::to_string(i), ""});
  members.push_back({"FILE_ID.DIZ", kDiz});
  ArchiveLimits limits = limits_;
  limits.maxMembers = 50;
  const auto results = readAll({put("MANY.ARJ", WriteArj(members))}, limits);
  EXPECT_EQ(Outcomes(results), std::vector<ArchiveOutcome>{ArchiveOutcome::kTooManyMembers});
}

// Readers standing for an extraction that never ends or never stops writing: each is cut off
// at the caps, and the run goes on.
TEST_F(ExternalReaderTest, AReaderThatFloodsOrHangsIsCutOff) {
  const std::string arj = put("OLD.ARJ", WriteArj({{"FILE_ID.DIZ", kDiz}}));
  const std::string good =
      put("GOOD.ZIP", WriteArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", kDiz}}));
  struct Case {
    const char *what;
    std::string unar;
    ArchiveOutcome outcome;
  };
  // `exec` puts the command in the place of the shell, so ending the process that was started ends
  // the command too and leaves no sleep or yes behind. The listing still comes from the installed
  // lsar; only the extraction is replaced.
  const std::vector<Case> cases = {
      {"floods its output", script("flood", "exec yes FILE_ID.DIZ"), ArchiveOutcome::kTooLarge},
      {"hangs", script("hang", "exec sleep 60"), ArchiveOutcome::kTimedOut},
      {"fails", script("fail", "exit 3"), ArchiveOutcome::kDamaged},
  };
  for (const Case &c : cases) {
    ArchiveLimits limits = limits_;
    limits.unarPath = c.unar;
    limits.wallTime = std::chrono::milliseconds(3000);
    const auto results = readAll({arj, good}, limits);
    EXPECT_EQ(Outcomes(results), (std::vector<ArchiveOutcome>{c.outcome, ArchiveOutcome::kFound}))
        << c.what;
    // What had arrived before the cut-off must not be passed on as a description.
    EXPECT_TRUE(results.at(0).bytes.empty()) << c.what;
  }
  EXPECT_TRUE(tmpIsEmpty());
}

// The external reader's bound on members, with scripts standing for the reader, so that it is
// tested where the reader is not installed: a listing of more members than the bound, whole or
// cut short by a reader that failed on them, is "too many members", as the scan of libarchive's
// formats reports it; a description among the first members is still found.
class StandInReaderTest : public BoundedReaderTest {
protected:
  // A reader whose listing is `listing` and which exits with `listExit`; its extraction prints
  // the description, its test passes.
  ArchiveLimits standIn(const std::string &listing, int listExit) {
    const std::string listed = scratch_.write("bin/listing.json", listing).string();
    ArchiveLimits limits;
    // The first argument -t asks for a test, which passes at once; any other call prints the
    // prepared listing and ends with `listExit`. The path, like the description in the next
    // script, stands between single quotes in the shell and so must not contain one.
    limits.lsarPath = script("lsar", "[ \"$1\" = -t ] && exit 0\ncat '" + listed + "'\nexit " +
                                         std::to_string(listExit));
    limits.unarPath = script("unar", "printf '%s' '" + std::string(kDiz) + "'");
    limits.maxMembers = 50;
    return limits;
  }

  std::string script(const std::string &name, const std::string &body) {
    const std::string path = scratch_.write("bin/" + name, "#!/bin/sh\n" + body + "\n").string();
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  // A listing of `count` members, the description at `diz` (none when past the end); `whole`
  // false cuts it off inside the last member, as a reader killed while listing leaves it.
  static std::string Listing(int count, int diz, bool whole) {
    std::string out = "{\"lsarFormatName\":\"ARJ\",\"lsarContents\":[";
    for (int i = 0; i < count; ++i) {
      // With `diz` negative or not below `count` no member gets the description's name, and all
      // are called F0, F1 and so on.
      out += (i ? "," : "") + std::string("{\"XADIndex\":") + std::to_string(i) +
             ",\"XADFileName\":\"" + (i == diz ? "FILE_ID.DIZ" : "F" + std::to_string(i)) +
             "\",\"XADFileSize\":5,\"XADCompressedSize\":5}";
    }
    // The ten characters cut are the end of the last size entry, `edSize":5}`, and the closing
    // brackets are left off too. The last member's name is complete but its object is not, so a
    // cut listing of 60 holds 59 complete members.
    return whole ? out + "]}" : out.substr(0, out.size() - 10);
  }
};

TEST_F(StandInReaderTest, MoreMembersThanTheBoundAreTooManyMembers) {
  struct Case {
    const char *what;
    std::string listing;
    int listExit;
    ArchiveOutcome outcome;
  };
  // The bound is 50. A description at index 55 lies behind it and is not found, one at index 3 is.
  // Cut listings of 60 and 10 hold 59 and 9 complete members: the first is past the bound, so the
  // count outweighs the failed exit, while the second is plain damage.
  const std::vector<Case> cases = {
      {"a whole listing past the bound", Listing(60, 55, true), 0, ArchiveOutcome::kTooManyMembers},
      {"a reader that failed after naming more than the bound", Listing(60, -1, false), 1,
       ArchiveOutcome::kTooManyMembers},
      {"a reader that failed on a short listing", Listing(10, -1, false), 1,
       ArchiveOutcome::kDamaged},
      {"the description among the first members", Listing(60, 3, true), 0, ArchiveOutcome::kFound},
  };
  const std::string arj = put("MANY.ARJ", WriteArj({{"FILE_ID.DIZ", kDiz}}));
  for (const Case &c : cases) {
    const ArchiveLimits limits = standIn(c.listing, c.listExit);
    EXPECT_EQ(Outcomes(readAll({arj}, limits)), std::vector<ArchiveOutcome>{c.outcome}) << c.what;
  }
}

// The external reader reads the archive this process opened, not its path: stand-ins that
// put a link to another file in the archive's place before they read show which one they were
// given, for the description (listing, then extraction) and for the whole read (the test).
TEST_F(StandInReaderTest, AFileSwappedInAfterTheOpeningIsNotRead) {
  const std::string arj = WriteArj({{"FILE_ID.DIZ", kDiz}});
  const std::string secret = put("SECRET", "not for the uploader");
  const std::string path = put("SWAPPED.ARJ", arj);
  // The first tool to run moves the archive to SWAPPED.ARJ.old and puts a link to SECRET in its
  // place. Later runs find the link and change nothing, so listing and extraction together swap
  // once.
  const std::string swap = "[ -L '" + path + "' ] || { mv '" + path + "' '" + path +
                           ".old' && ln -s '" + secret + "' '" + path + "'; }\n";
  const std::string listed = scratch_.write("bin/listing.json", Listing(1, 0, true)).string();
  ArchiveLimits limits;
  // The listing, the extraction and the test of a member name the archive last but one; the
  // test of every member names it last.
  limits.lsarPath = script("lsar", swap +
                                       "for a; do last=$a; done\n"
                                       "[ \"$1\" = -t ] && [ \"$3\" != -i ] && "
                                       "exec cmp -s \"$last\" '" +
                                       path +
                                       ".old'\n"
                                       "[ \"$1\" = -t ] && exit 0\ncat '" +
                                       listed + "'");
  // Shifting until two arguments are left makes $1 the last but one, the archive. Printing it
  // whole turns the archive's own bytes into the "description", which shows directly which file
  // the tool was given.
  limits.unarPath = script("unar", swap + "while [ $# -gt 2 ]; do shift; done\ncat \"$1\"");
  // Puts the real archive back for the second read, which would otherwise refuse the link as
  // kCannotOpen. Removing `path` deletes the link and not its target; the rename throws if no swap
  // took place.
  const auto restore = [&] {
    std::filesystem::remove(path);
    std::filesystem::rename(path + ".old", path);
  };

  const auto described = readAll({path}, limits);
  ASSERT_EQ(described.size(), 1u);
  EXPECT_EQ(described[0].outcome, ArchiveOutcome::kFound);
  EXPECT_EQ(described[0].bytes, arj) << "the extraction read the file opened";
  restore();

  std::vector<ArchiveDescription> whole;
  ReadArchivesWholeBounded({path}, FinalLink::kNotFollowed, limits,
                           [&](std::size_t, ArchiveDescription r) { whole.push_back(r); });
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].outcome, ArchiveOutcome::kReadWhole) << "the test read the file opened";
  // Without this check the test would also pass if the scripts had swapped nothing.
  EXPECT_TRUE(std::filesystem::is_symlink(path)) << "the stand-in swapped the file";
}

// An external reader that floods its output or hangs, listing or extracting, is cut off at the
// caps and the run goes on.
TEST_F(StandInReaderTest, AnExternalReaderThatFloodsOrHangsIsCutOff) {
  const std::string arj = put("OLD.ARJ", WriteArj({{"FILE_ID.DIZ", kDiz}}));
  const std::string good =
      put("GOOD.ZIP", WriteArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", kDiz}}));
  struct Case {
    const char *what;
    bool listing; // the listing misbehaves, else the extraction
    std::string body;
    ArchiveOutcome outcome;
  };
  // The same endless lines give different outcomes by where they appear: in a listing they count
  // as too many members, though they are no valid listing, and from an extraction as a description
  // over the cap. The sleep of 60 seconds far outlasts the limit of 2 seconds.
  const std::vector<Case> cases = {
      {"the listing floods", true, "exec yes FILE_ID.DIZ", ArchiveOutcome::kTooManyMembers},
      {"the listing hangs", true, "exec sleep 60", ArchiveOutcome::kTimedOut},
      {"the extraction floods", false, "exec yes FILE_ID.DIZ", ArchiveOutcome::kTooLarge},
      {"the extraction hangs", false, "exec sleep 60", ArchiveOutcome::kTimedOut},
  };
  for (const Case &c : cases) {
    ArchiveLimits limits = standIn(Listing(1, 0, true), 0);
    (c.listing ? limits.lsarPath : limits.unarPath) = script("misbehaving", c.body);
    limits.wallTime = std::chrono::milliseconds(2000);
    const auto results = readAll({arj, good}, limits);
    EXPECT_EQ(Outcomes(results), (std::vector<ArchiveOutcome>{c.outcome, ArchiveOutcome::kFound}))
        << c.what;
    EXPECT_TRUE(results.at(0).bytes.empty()) << c.what;
  }
}

// A temporary directory that is missing or not writable: the reading goes on, in /tmp, and
// nothing aborts (the program once ended by an uncaught exception there).
TEST_F(StandInReaderTest, AMissingTemporaryDirectoryFallsBackAndNothingAborts) {
  // Copied into a string, since the loop below overwrites the variable and the pointer from getenv
  // may not survive that.
  const std::optional<std::string> old =
      getenv("TMPDIR") ? std::optional<std::string>(getenv("TMPDIR")) : std::nullopt;
  const std::string arj = put("ONE.ARJ", WriteArj({{"FILE_ID.DIZ", kDiz}}));
  const ArchiveLimits limits = standIn(Listing(1, 0, true), 0);
  // An absolute path that does not exist, a relative one and an empty value: three ways in which
  // TMPDIR is set but of no use.
  for (const char *tmp : {"/nonexistent", "relative/dir", ""}) {
    setenv("TMPDIR", tmp, 1);
    const auto results = readAll({arj}, limits);
    ASSERT_EQ(results.size(), 1u) << tmp;
    EXPECT_EQ(results[0].outcome, ArchiveOutcome::kFound) << tmp;
  }
  // An unset variable is unset again and not set to an empty string, which is itself one of the
  // values tried above.
  if (old)
    setenv("TMPDIR", old->c_str(), 1);
  else
    unsetenv("TMPDIR");
}

} // namespace
} // namespace cvfb::archive
