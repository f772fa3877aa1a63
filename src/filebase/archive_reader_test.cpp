/*
 * Checks how a description text is taken out of an archive, and that one bad archive does not cost
 * the others their results. Layout cases are built in memory for six formats and read directly.
 * The fixture instead writes archives below a scratch directory and has them read in child
 * processes under limits of time and memory, with a callback collecting one result for each path
 * in order. A replacement reader can be passed in, so that a child hangs, crashes or writes a file
 * at a chosen archive.
 */
#include "filebase/archive_reader.h"

#include "dos/scratch_dir.h"
#include "filebase/archive_test_support.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace cvfb::filebase {
namespace {

using testing::ArchiveFormat;
using testing::Member;
using testing::WriteArchive;

// The two description texts differ, so the bytes returned show which member was read.
const std::string kDiz = "Great Game v1.0\r\nThe best game\r\n";
const std::string kSdi = "From DESC.SDI\r\n";
const std::string kBody(16 * 1024, 'b');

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
  // Reached only by a value outside the enumeration; with no default label, a compiler can warn
  // about a format that lacks its case.
  return "?";
}

// `member` is compared with the spelling stored in the archive, so a lower case name comes back in
// lower case. An empty description still counts as found, so empty `bytes` alone do not mean that
// none was there.
struct LayoutCase {
  const char *what;
  std::vector<Member> members;
  ArchiveOutcome outcome;
  std::string member; // the member read, when found
  std::string bytes;
};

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
  // All layouts of a format run inside one test, so each check prints the layout's name to tell
  // them apart.
  for (const LayoutCase &c : Layouts()) {
    const std::string archive = WriteArchive(GetParam(), c.members);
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
                           // Test names in GoogleTest may not hold a dot, so "tar.gz" becomes
                           // "targz".
                           std::erase(name, '.');
                           return name;
                         });

TEST(ArchiveReaderTest, RecognisesTheLegacyFormatsByTheirFirstBytes) {
  // The length is given because the signature ends in a zero byte, where a plain C string would
  // stop after three bytes.
  EXPECT_EQ(LegacyArchiveFormat(std::string("\x60\xEA\x29\x00", 4)), "ARJ");
  std::string zoo = "ZOO 2.10 Archive.\x1A";
  // The text and its end mark take 18 bytes; two zeros fill up to 20, the offset at which the four
  // signature bytes have to stand.
  zoo.resize(20, '\0');
  zoo += "\xDC\xA7\xC4\xFD";
  EXPECT_EQ(LegacyArchiveFormat(zoo), "ZOO");
  // Two marker bytes, then the eight-character name filled with zeros to 13 bytes: 15 in all. The
  // marker alone, tested below, is too short to count as ARC.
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

  std::vector<ArchiveDescription> readAll(const std::vector<std::string> &paths,
                                          const ArchiveLimits &limits,
                                          const ArchiveReaderFn &reader = {}) {
    std::vector<ArchiveDescription> results;
    // The callback fills a local vector by reference, so this relies on every result being
    // delivered before the call returns.
    ReadArchiveDescriptionsBounded(
        paths, limits,
        [&](std::size_t index, ArchiveDescription result) {
          // The number of results so far is the index due next: the third call has to carry 2. A
          // skipped or repeated index fails here; results missing at the end show only in the
          // callers' checks.
          EXPECT_EQ(index, results.size()) << "results come in order, one each";
          results.push_back(std::move(result));
        },
        reader);
    return results;
  }

  // Comparing the whole vector checks the number of results together with their outcomes.
  static std::vector<ArchiveOutcome> Outcomes(const std::vector<ArchiveDescription> &results) {
    std::vector<ArchiveOutcome> outcomes;
    for (const ArchiveDescription &r : results)
      outcomes.push_back(r.outcome);
    return outcomes;
  }

  // Every file below the scratch directory with its size.
  std::map<std::string, std::uintmax_t> listing() const {
    // Directories and other entries that are not plain files are listed with size 0, so a new one
    // still changes the map.
    std::map<std::string, std::uintmax_t> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(scratch_.path()))
      files[entry.path().string()] = entry.is_regular_file() ? entry.file_size() : 0;
    return files;
  }

  bbsdata::ScratchDir scratch_;
};

// Zeros in 1 MiB pieces, `pieces` of them.
std::function<std::string()> Zeros(int pieces) {
  // The closure counts down its own copy of `pieces` and then returns an empty string as the end.
  // Zeros(1024) thus supplies 1 GiB while making only 1 MiB at a time.
  return [pieces]() mutable { return pieces-- > 0 ? std::string(1 << 20, '\0') : std::string(); };
}

// `make` builds the archive only when called, so the list can be fetched again just for the names
// without building the large ones.
struct HostileCase {
  const char *what;
  std::function<std::string()> make;
  ArchiveOutcome outcome;
};

std::vector<HostileCase> HostileCases() {
  return {
      {"a description member that inflates to 1 GiB",
       [] {
         return WriteArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", Zeros(1024)}});
       },
       ArchiveOutcome::kTooLarge},
      {"100,000 members",
       [] {
         std::vector<Member> members;
         for (int i = 0; i < 100000; ++i)
           members.push_back({"F" + std::to_string(i), ""});
         // The description stands behind all the other members, so finding it would mean that the
         // member limit had not stopped the reader.
         members.push_back({"FILE_ID.DIZ", kDiz});
         return WriteArchive(ArchiveFormat::kZip, members);
       },
       ArchiveOutcome::kTooManyMembers},
      {"member names leaving the root",
       [] {
         // Each name ends in a description's name but has a directory part or a leading slash, so
         // none of them counts as a root member.
         return WriteArchive(
             ArchiveFormat::kTar,
             {{"../FILE_ID.DIZ", kDiz}, {"/FILE_ID.DIZ", kDiz}, {"/tmp/../DESC.SDI", kSdi}});
       },
       ArchiveOutcome::kNoDescription},
      {"an encrypted description",
       [] {
         return WriteArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", kDiz}, {"GAME.EXE", kBody}},
                             {"secret"});
       },
       ArchiveOutcome::kEncrypted},
      {"a truncated archive",
       [] {
         const std::string whole =
             WriteArchive(ArchiveFormat::kTarGz,
                          {{"GAME.EXE", std::string(200000, 'g')}, {"FILE_ID.DIZ", kDiz}});
         // Half of the compressed bytes leaves a stream without its end; that has to be reported
         // as damage, not as an archive without a description.
         return whole.substr(0, whole.size() / 2);
       },
       ArchiveOutcome::kDamaged},
      {"a .ZIP that is not an archive", [] { return std::string("Just some text.\r\n", 17); },
       ArchiveOutcome::kNotAnArchive},
      {"a zero-byte file", [] { return std::string(); }, ArchiveOutcome::kNotAnArchive},
      {"a description member whose header claims 4 GiB",
       [] { return testing::TarClaimingSize("FILE_ID.DIZ", kDiz, 4ull << 30); },
       ArchiveOutcome::kTooLarge},
  };
}

TEST_F(BoundedReaderTest, HostileArchivesEndInAnOutcomeAndTheRunGoesOn) {
  std::vector<std::string> paths;
  std::vector<ArchiveOutcome> expected;
  for (const HostileCase &c : HostileCases()) {
    // The number is the position in `paths`, which keeps the names apart: H0.ZIP, OK1.ZIP, H2.ZIP,
    // OK3.ZIP and so on.
    paths.push_back(put("H" + std::to_string(paths.size()) + ".ZIP", c.make()));
    expected.push_back(c.outcome);
    paths.push_back(put("OK" + std::to_string(paths.size()) + ".ZIP",
                        WriteArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", kDiz}})));
    expected.push_back(ArchiveOutcome::kFound);
  }
  // Taken after the inputs are written, so a difference later can only come from the reading.
  const auto before = listing();

  ArchiveLimits limits;
  limits.batchSize = 4;
  const std::vector<ArchiveDescription> results = readAll(paths, limits);

  // Stops the test on a wrong count, since the loop below uses the same index for `expected`.
  ASSERT_EQ(results.size(), paths.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    // Each case put two archives in the list, so results 6 and 7 both belong to case 3.
    const char *what = HostileCases()[i / 2].what;
    EXPECT_EQ(results[i].outcome, expected[i]) << (i % 2 ? "the archive after: " : "") << what;
    // Text read before a limit or an error struck must not be handed out as a description.
    if (expected[i] != ArchiveOutcome::kFound) {
      EXPECT_TRUE(results[i].bytes.empty()) << what;
    }
  }
  EXPECT_EQ(listing(), before) << "nothing was written";
}

TEST_F(BoundedReaderTest, MissingFilesAndDevicesAreNotOpened) {
  // /dev/zero would supply bytes without end if it were read; like the directory, it exists but is
  // no plain file, hence an outcome other than that of the missing one.
  const std::vector<ArchiveDescription> results =
      readAll({scratch_.str() + "/in/NONE.ZIP", "/dev/zero", scratch_.str()}, {});
  EXPECT_EQ(Outcomes(results),
            (std::vector<ArchiveOutcome>{ArchiveOutcome::kFileMissing, ArchiveOutcome::kCannotOpen,
                                         ArchiveOutcome::kCannotOpen}));
}

[[noreturn]] void Spin() {
  // A loop without any side effect may be assumed to end and be removed by the compiler; the
  // atomic addition keeps it running.
  std::atomic<unsigned> turns{0};
  for (;;)
    turns.fetch_add(1, std::memory_order_relaxed);
}

// Stands for readers that misbehave on the archive named "BAD": the rest read normally.
ArchiveReaderFn Misbehaving(std::function<void()> misbehave) {
  // `misbehave` is captured by value because the returned function outlives this call.
  return [misbehave](const std::string &path, const std::string &workDir) {
    if (path.ends_with("BAD"))
      misbehave();
    // A misbehaviour that returns is followed by a normal read of a sound archive. The expected
    // kDamaged of the file-writing case therefore shows that the child was stopped before it could
    // deliver kFound.
    return ReadArchiveDescription(path, ArchiveLimits{}, workDir);
  };
}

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
         const int fd = open(blocked.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
         (void)!write(fd, "x", 1);
         close(fd);
       },
       ArchiveOutcome::kDamaged},
      {"eats memory",
       [] {
         // Blocks of 64 MiB, cleared so that the memory is really used; with the 256 MiB limit set
         // below, the fourth cannot fit beside the program itself.
         std::vector<std::unique_ptr<char[]>> blocks;
         for (;;)
           blocks.emplace_back(new char[64 << 20]());
       },
       ArchiveOutcome::kDamaged, true},
  };
  const std::string good = WriteArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", kDiz}});
  // The bad archive has one sound neighbour before it and two after it, so both a lost earlier
  // result and a run that stops early would show.
  const std::vector<std::string> paths = {put("A.ZIP", good), put("BAD", good), put("C.ZIP", good),
                                          put("D.ZIP", good)};
  ArchiveLimits limits;
  limits.wallTime =
      std::chrono::milliseconds(1000); // ample for a sound archive on a loaded machine
  limits.addressSpace = 256u << 20;
  for (const MisbehaviourCase &c : cases) {
    // Without the limit in force, the allocation loop would go on until the host itself ran short
    // of memory.
    if (c.needsAddressLimit && !AddressSpaceLimited()) {
      std::cout << "[ SKIPPED  ] " << c.what << ": no address-space limit under the sanitizers\n";
      continue;
    }
    EXPECT_EQ(Outcomes(readAll(paths, limits, Misbehaving(c.misbehave))),
              (std::vector<ArchiveOutcome>{ArchiveOutcome::kFound, c.outcome,
                                           ArchiveOutcome::kFound, ArchiveOutcome::kFound}))
        << c.what;
  }
  // An empty file is accepted, since opening may create the name; what must not arrive is the byte
  // written to it.
  EXPECT_FALSE(std::filesystem::exists(blocked) && std::filesystem::file_size(blocked) > 0)
      << "a child can write no file";
}

TEST_F(BoundedReaderTest, TheProcessorTimeLimitEndsAReaderTheWallClockWouldNot) {
  const std::string good = WriteArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", kDiz}});
  ArchiveLimits limits;
  // Both time limits give kTimedOut, so they are set far apart: a spinning reader uses up one
  // processor second long before the 30 seconds of wall time.
  limits.cpuSeconds = 1;
  limits.wallTime = std::chrono::seconds(30);
  const auto results = readAll({put("BAD", good), put("B.ZIP", good)}, limits, Misbehaving(Spin));
  EXPECT_EQ(Outcomes(results),
            (std::vector<ArchiveOutcome>{ArchiveOutcome::kTimedOut, ArchiveOutcome::kFound}));
}

TEST_F(BoundedReaderTest, LegacyFormatsWithoutTheExternalReaderHaveNoReader) {
  ArchiveLimits limits;
  // Paths where no program exists give the same result whether or not the host has unar installed.
  limits.unarPath = scratch_.str() + "/no-unar";
  limits.lsarPath = scratch_.str() + "/no-lsar";
  const std::string arj = put("OLD.ARJ", std::string("\x60\xEA\x29\x00junk", 8));
  const auto results = readAll({arj}, limits);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].outcome, ArchiveOutcome::kNoReader);
  // The format is recognised from the first bytes, so it is reported even when nothing can read
  // the archive.
  EXPECT_EQ(results[0].format, "ARJ");
}

TEST_F(BoundedReaderTest, TheExternalReaderLeavesNoWorkDirectoryBehind) {
  const ArchiveLimits limits;
  if (access(limits.unarPath.c_str(), X_OK) != 0 || access(limits.lsarPath.c_str(), X_OK) != 0)
    GTEST_SKIP() << "unar is not installed; the ARJ, ARC and ZOO reading is not tested";
  // Entries are counted because the work directory's name is not known here; the empty braces
  // stand for the end iterator.
  const auto tempBefore = std::distance(
      std::filesystem::directory_iterator(std::filesystem::temp_directory_path()), {});
  // Only the signature is genuine, so the reading fails, and the work directory has to be gone
  // after a failure too.
  const std::string arj = put("OLD.ARJ", std::string("\x60\xEA\x29\x00junk", 8));
  const auto results = readAll({arj}, limits);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_NE(results[0].outcome, ArchiveOutcome::kFound) << "the file is no real ARJ";
  EXPECT_EQ(results[0].format, "ARJ");
  EXPECT_EQ(std::distance(
                std::filesystem::directory_iterator(std::filesystem::temp_directory_path()), {}),
            tempBefore);
}

} // namespace
} // namespace cvfb::filebase
